/* Finding joystick A's report interval: a table of report streams (regular, jittery,
   bursty, gone silent, changing pace) and the interval each gives; the event device
   reader over a pipe that carries kernel events; and the kernel's polling interval
   read from a fake /sys/class. */
#include "platform/linux/backend.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <linux/input.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// Every time in these tests is in nanoseconds, so Ms is one millisecond as 1,000,000 of them.
const int64_t Ms = 1000000;

/* One wake-up of the watcher: Reports reports, the newest at At; it had looked and
   seen none of them Looked_Ms before At. */
struct Wake_Up {
    // The time of the wake-up's newest report, in nanoseconds.
    int64_t At;
    uint32_t Reports;
    // Also in nanoseconds, despite its name, since the loop below subtracts it from At to get the
    // time of the look before.
    int64_t Looked_Ms_Before;
};

// Known goes to Start_Interval_Finder, Low and High bound what Found_Interval gives, and Irregular
// is what Reports_Irregular must say.
struct Stream_Case {
    const char *What;
    int64_t Known;                    /* the kernel's figure */
    std::function<std::vector<Wake_Up>()> Stream;
    int64_t Low, High;                /* the interval found lies within */
    bool Irregular;
};

/* Count reports Spacing apart from First, each seen on its own a tenth of a
   millisecond after the look before. */
std::vector<Wake_Up> Regular(int64_t First, int64_t Spacing, int Count)
{
    // Regular(0, 8 * Ms, 3) gives wake-ups at 0, 8 and 16 ms, each with one report.
    std::vector<Wake_Up> Wake_Ups;
    for (int I = 0; I < Count; I++)
        Wake_Ups.push_back({First + I * Spacing, 1, Ms / 10});
    return Wake_Ups;
}

std::vector<Wake_Up> Joined(std::vector<Wake_Up> A, const std::vector<Wake_Up> &B)
{
    // A is taken by value, so this appends to a copy and the caller's stream is left as it was.
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

// Each row runs on a fresh finder, so no row depends on the one before.
const Stream_Case Streams[] = {
    {"regular 125 a second", 0, [] { return Regular(0, 8 * Ms, 40); }, 8 * Ms, 8 * Ms, false},
    {"regular 1000 a second", 0, [] { return Regular(0, Ms, 40); }, Ms, Ms, false},
    {"jittery, 8 ms give or take 2",
     0,
     [] {
         std::vector<Wake_Up> W;
         int64_t At = 0;
         for (int I = 0; I < 64; I++) {
             // (I * 7919) % 5 - 2 runs from -2 to 2; for I = 1, 7919 % 5 is 4, so that spacing is
             // 10 ms.
             At += 8 * Ms + ((I * 7919) % 5 - 2) * Ms; /* 6 to 10 ms */
             W.push_back({At, 1, Ms / 10});
         }
         return W;
     },
     6 * Ms, 8 * Ms, false},
    {"bursty: four reports in each wake-up, kernel-stamped",
     0,
     [] {
         std::vector<Wake_Up> W;
         for (int I = 0; I < 16; I++)
             W.push_back({I * 32 * Ms, 4, 0});
         return W;
     },
     8 * Ms, 8 * Ms, false},
    {"one look after a long time away learns nothing",
     4 * Ms,
     [] {
         std::vector<Wake_Up> W;
         for (int I = 0; I < 16; I++)
             W.push_back({I * 40 * Ms, 1, 40 * Ms});
         return W;
     },
     4 * Ms, 4 * Ms, false},
    {"silent for three seconds, then again",
     0, [] { return Joined(Joined(Regular(0, 8 * Ms, 32), Regular(3256 * Ms, 8 * Ms, 1)), Regular(3264 * Ms, 8 * Ms, 3)); },
     8 * Ms, 8 * Ms, false},
    {"pace changes from 125 to 250 a second",
     0, [] { return Joined(Regular(0, 8 * Ms, 32), Regular(260 * Ms, 4 * Ms, 32)); }, 4 * Ms, 4 * Ms, false},
    {"pace changes from 125 to 60 a second",
     0, [] { return Joined(Regular(0, 8 * Ms, 32), Regular(272 * Ms, 16 * Ms, 32)); }, 16 * Ms, 16 * Ms, false},
    {"the kernel's figure before a few spacings", 8 * Ms, [] { return Regular(0, 4 * Ms, 3); }, 8 * Ms, 8 * Ms, false},
    {"nothing known before a few spacings", 0, [] { return Regular(0, 4 * Ms, 3); }, 0, 0, false},
    {"every other report of 125 a second half an interval late",
     0,
     [] {
         std::vector<Wake_Up> W;
         for (int I = 0; I < 32; I++)
             W.push_back({I * 8 * Ms + (I % 2) * 4 * Ms, 1, Ms / 10});
         return W;
     },
     4 * Ms, 8 * Ms, true},
};

TEST(Interval_Finder, FindsTheReportInterval)
{
    for (const Stream_Case &Case : Streams) {
        Interval_Finder Finder;
        // The finder is started before any reports are noted, with the kernel's figure or 0 when
        // it is not known.
        Start_Interval_Finder(&Finder, Case.Known);
        for (const Wake_Up &W : Case.Stream())
            Note_Reports(&Finder, W.At, W.Reports, W.At - W.Looked_Ms_Before);
        int64_t Found = Found_Interval(&Finder);
        EXPECT_GE(Found, Case.Low) << Case.What;
        EXPECT_LE(Found, Case.High) << Case.What;
        EXPECT_EQ(Reports_Irregular(&Finder), Case.Irregular) << Case.What;
    }
}

/* ---- The kernel's event device --------------------------------------------------------- */

input_event Event(int64_t At_Us, uint16_t Type, uint16_t Code, int32_t Value)
{
    // Zeroed first so fields not set here are 0 in the bytes written to the pipe.
    input_event E = {};
    // At_Us of 5008000 gives 5 seconds and 8000 microseconds.
    E.input_event_sec = At_Us / 1000000;
    E.input_event_usec = At_Us % 1000000;
    E.type = Type;
    E.code = Code;
    E.value = Value;
    return E;
}

TEST(Event_Device, ReportsAreCountedWithTheTimeOfTheNewest)
{
    int Pipe[2];
    // The pipe is non-blocking so a read of an empty pipe returns at once instead of waiting,
    // which the "nothing more has come" check needs.
    ASSERT_EQ(pipe2(Pipe, O_NONBLOCK), 0);
    // Three complete reports, each ended by SYN_REPORT, and a fourth that is not ended yet.
    const input_event Events[] = {
        Event(5000000, EV_ABS, ABS_X, 100), Event(5000000, EV_SYN, SYN_REPORT, 0),
        Event(5008000, EV_ABS, ABS_X, 130), Event(5008000, EV_ABS, ABS_Y, 7), Event(5008000, EV_SYN, SYN_REPORT, 0),
        Event(5016000, EV_MSC, MSC_SCAN, 1), Event(5016000, EV_KEY, BTN_TRIGGER, 1), Event(5016000, EV_SYN, SYN_REPORT, 0),
        Event(5024000, EV_ABS, ABS_X, 100), /* a report still coming in */
    };
    ASSERT_EQ(write(Pipe[1], Events, sizeof Events), (ssize_t)sizeof Events);
    int64_t Newest = -1;
    // Only ended reports count; Newest is the newest report's time in nanoseconds, 5016000 us
    // being 5016000000 ns.
    EXPECT_EQ(Take_Reports(Pipe[0], &Newest), 3);
    EXPECT_EQ(Newest, 5016000000LL);
    EXPECT_EQ(Take_Reports(Pipe[0], &Newest), 0) << "nothing more has come";
    const input_event End = Event(5024000, EV_SYN, SYN_REPORT, 0);
    // Ending the fourth report and then closing the writing end: the read is expected to give -1
    // yet still move Newest to that report.
    ASSERT_EQ(write(Pipe[1], &End, sizeof End), (ssize_t)sizeof End);
    close(Pipe[1]);
    EXPECT_EQ(Take_Reports(Pipe[0], &Newest), -1) << "the report that came, then the device gone";
    EXPECT_EQ(Newest, 5024000000LL);
    close(Pipe[0]);
    // A joystick device path is refused, and so is a null path.
    EXPECT_EQ(Open_Report_Device("/dev/input/js0"), -1) << "only event devices";
    EXPECT_EQ(Open_Report_Device(nullptr), -1);
}

TEST(Event_Device, KernelPollingIntervalComesFromTheUsbEndpoint)
{
    char Template[] = "/tmp/nightbeacon-sysfs-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    namespace fs = std::filesystem;
    const std::string Root = Template;
    const std::string Interface = Root + "/devices/usb1/1-1/1-1:1.0";
    // Writes Text to Path, making any missing parent directories first.
    auto Put = [](const std::string &Path, const std::string &Text) {
        fs::create_directories(fs::path(Path).parent_path());
        std::ofstream(Path) << Text;
    };
    // Event + 5 skips "event", so "event3" makes "input3" under Under, and
    // class/input/event3/device links to it as sysfs does.
    auto Input_Device = [&](const char *Event, const char *Under) {
        std::string Device = std::string(Under) + "/input/input" + (Event + 5);
        fs::create_directories(Device);
        fs::create_directories(Root + "/class/input/" + Event);
        fs::create_symlink(Device, Root + "/class/input/" + Event + "/device");
    };
    // The interface has an interrupt endpoint going out at 1 ms and one coming in at 8 ms; the 8
    // ms expected below shows the incoming one is used.
    Put(Interface + "/ep_02/type", "Interrupt\n");
    Put(Interface + "/ep_02/direction", "out\n");
    Put(Interface + "/ep_02/interval", "1ms\n");
    Put(Interface + "/ep_81/type", "Interrupt\n");
    Put(Interface + "/ep_81/direction", "in\n");
    Put(Interface + "/ep_81/interval", "8ms\n");
    Input_Device("event3", (Interface + "/0003:1234:5678.0001").c_str());
    const std::string Fast = Root + "/devices/usb2/2-1/2-1:1.0";
    Put(Fast + "/ep_81/type", "Interrupt\n");
    Put(Fast + "/ep_81/direction", "in\n");
    // A figure in microseconds: 125us is expected as 125000 ns.
    Put(Fast + "/ep_81/interval", "125us\n");
    Input_Device("event4", (Fast + "/0003:1234:9999.0002").c_str());
    // This device sits under a platform path with no USB endpoint, so its interval is expected to
    // be 0.
    Input_Device("event5", (Root + "/devices/platform/pcspkr").c_str());

    const std::string Class = Root + "/class";
    // The second argument points the lookup at the fake tree instead of the real /sys/class.
    EXPECT_EQ(Kernel_Report_Interval_Ns("/dev/input/event3", Class.c_str()), 8 * Ms);
    EXPECT_EQ(Kernel_Report_Interval_Ns("/dev/input/event4", Class.c_str()), 125000);
    EXPECT_EQ(Kernel_Report_Interval_Ns("/dev/input/event5", Class.c_str()), 0) << "not on USB";
    EXPECT_EQ(Kernel_Report_Interval_Ns("/dev/input/event9", Class.c_str()), 0) << "no such device";
    EXPECT_EQ(Kernel_Report_Interval_Ns("/dev/hidraw0", Class.c_str()), 0);
    EXPECT_EQ(Kernel_Report_Interval_Ns(nullptr, Class.c_str()), 0);
    // Removes the whole fake tree, symlinks included.
    fs::remove_all(Root);
}

} // namespace
