/* The kernel's event device under a joystick (/dev/input/eventN): each report the
   device sends ends with a SYN_REPORT stamped by the kernel when it came in, so
   the game port can sleep until one comes and know its true pace. The rate at
   which the kernel polls the USB device is read from sysfs. */
#include "platform/linux/backend.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/input.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

static std::string Text_Of(const std::string &Path)
{
    char Text[64] = "";
    FILE *File = fopen(Path.c_str(), "r");
    if (File != 0) {
        if (fgets(Text, sizeof Text, File) == 0)
            Text[0] = 0;
        fclose(File);
    }
    Text[strcspn(Text, "\n")] = 0;
    return Text;
}

/* "8ms" or "125us", as the kernel writes an endpoint's interval. */
static int64_t Interval_Text_Ns(const std::string &Text)
{
    char *Unit;
    long Value = strtol(Text.c_str(), &Unit, 10);
    if (Value <= 0)
        return 0;
    if (strcmp(Unit, "ms") == 0)
        return (int64_t)Value * 1000000;
    if (strcmp(Unit, "us") == 0)
        return (int64_t)Value * 1000;
    return 0;
}

/* The interrupt-in endpoint of the USB interface in Folder, if it has one. */
static int64_t Endpoint_Interval_Ns(const std::string &Folder)
{
    DIR *Listing = opendir(Folder.c_str());
    if (Listing == 0)
        return 0;
    int64_t Interval = 0;
    while (struct dirent *Entry = readdir(Listing)) {
        if (strncmp(Entry->d_name, "ep_", 3) != 0)
            continue;
        std::string Endpoint = Folder + "/" + Entry->d_name;
        if (Text_Of(Endpoint + "/type") == "Interrupt" && Text_Of(Endpoint + "/direction") == "in") {
            Interval = Interval_Text_Ns(Text_Of(Endpoint + "/interval"));
            break;
        }
    }
    closedir(Listing);
    return Interval;
}

int64_t Kernel_Report_Interval_Ns(const char *Device_Path, const char *Class_Root)
{
    if (Device_Path == 0)
        return 0;
    const char *Name = strrchr(Device_Path, '/');
    Name = Name != 0 ? Name + 1 : Device_Path;
    if (strncmp(Name, "event", 5) != 0)
        return 0;
    char Real[PATH_MAX];
    std::string Input = std::string(Class_Root) + "/input/" + Name + "/device";
    if (realpath(Input.c_str(), Real) == 0)
        return 0;
    /* The input device sits under the HID device, which sits under the USB
       interface that holds the endpoints. */
    std::string Folder = Real;
    for (int Up = 0; Up < 4; Up++) {
        size_t Slash = Folder.find_last_of('/');
        if (Slash == std::string::npos || Slash == 0)
            return 0;
        Folder.erase(Slash);
        if (int64_t Interval = Endpoint_Interval_Ns(Folder))
            return Interval;
    }
    return 0;
}

int Open_Report_Device(const char *Device_Path)
{
    if (Device_Path == 0 || strncmp(Device_Path, "/dev/input/event", 16) != 0)
        return -1;
    int Device = open(Device_Path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (Device < 0)
        return -1;
    int Clock = CLOCK_MONOTONIC; /* the kernel stamps reports by the wall clock otherwise */
    if (ioctl(Device, EVIOCSCLOCKID, &Clock) != 0) {
        close(Device);
        return -1;
    }
    return Device;
}

int Take_Reports(int Device, int64_t *Newest_Ns)
{
    int Reports = 0;
    struct input_event Events[64];
    for (;;) {
        ssize_t Got = read(Device, Events, sizeof Events);
        if (Got < 0 && errno == EINTR)
            continue;
        if (Got < 0 && errno == EAGAIN)
            return Reports;
        if (Got <= 0)
            return -1; /* ENODEV: pulled out */
        for (size_t I = 0; I < (size_t)Got / sizeof Events[0]; I++)
            if (Events[I].type == EV_SYN && Events[I].code == SYN_REPORT) {
                Reports++;
                *Newest_Ns = (int64_t)Events[I].input_event_sec * 1000000000 + (int64_t)Events[I].input_event_usec * 1000;
            }
    }
}
