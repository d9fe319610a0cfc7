/* The goggles' LEDs on a Linux PC: what the program writes to the LED port reaches
   one output, chosen on the command line. A parallel port (ppdev), one modem-control
   line of a serial port, a GPIO line (libgpiod) or a kernel LED (/sys/class/leds).
   Every output is dark when opened and made dark again before it is let go; the
   step that darkens it is safe inside a signal handler, so a crash leaves it dark. */
#include "platform/linux/backend.h"

#include <errno.h>
#include <fcntl.h>
#include <gpiod.h>
#include <linux/ppdev.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

static const char Default_Parallel_Port[] = "/dev/parport0";
static const char Consumer_Name[] = "nightbeacon";

int (*Led_Device_Ioctl)(int Fd, unsigned long Request, void *Argument) = [](int Fd, unsigned long Request,
                                                                             void *Argument) {
    return ioctl(Fd, Request, Argument);
};

static char Led_Root[256] = "/sys/class/leds";

void Set_Led_Class_Root(const char *Root)
{
    snprintf(Led_Root, sizeof Led_Root, "%s", Root);
}

/* ---- GPIO through libgpiod, behind a seam the tests can fill with a fake chip ------ */

static struct gpiod_chip *Gpio_Chip;
static struct gpiod_line *Gpio_Line;

static int Real_Gpio_Open(const char *Chip, unsigned Line, std::string *Error)
{
    Gpio_Chip = gpiod_chip_open_lookup(Chip);
    if (Gpio_Chip == 0) {
        *Error = std::string("no GPIO chip ") + Chip + " (" + strerror(errno) + ")";
        return -1;
    }
    if (Line >= gpiod_chip_num_lines(Gpio_Chip)) {
        *Error = std::string("GPIO chip ") + Chip + " has no line " + std::to_string(Line) + " (it has " +
                 std::to_string(gpiod_chip_num_lines(Gpio_Chip)) + ")";
        gpiod_chip_close(Gpio_Chip);
        Gpio_Chip = 0;
        return -1;
    }
    Gpio_Line = gpiod_chip_get_line(Gpio_Chip, Line);
    if (Gpio_Line == 0 || gpiod_line_request_output(Gpio_Line, Consumer_Name, 0) != 0) {
        *Error = std::string("GPIO line ") + std::to_string(Line) + " of " + Chip +
                 " cannot be had as an output (" + strerror(errno) + ")";
        gpiod_chip_close(Gpio_Chip);
        Gpio_Chip = 0;
        Gpio_Line = 0;
        return -1;
    }
    return 0;
}

static int Real_Gpio_Set(int Value)
{
    return gpiod_line_set_value(Gpio_Line, Value);
}

static void Real_Gpio_Close(void)
{
    gpiod_line_release(Gpio_Line);
    gpiod_chip_close(Gpio_Chip);
    Gpio_Line = 0;
    Gpio_Chip = 0;
}

Gpio_Operations Gpio = {Real_Gpio_Open, Real_Gpio_Set, Real_Gpio_Close};

/* ---- The output in use -------------------------------------------------------------- */

enum Led_Kind { Led_Closed, Led_Parallel, Led_Serial, Led_Gpio, Led_Kernel, Led_None };

static Led_Kind Kind = Led_Closed;
static int Device = -1;           /* parallel port, serial port or brightness file */
static int Modem_Line;            /* serial: TIOCM_DTR or TIOCM_RTS */
static char Lit_Text[24];         /* kernel LED: its max_brightness, as written */
static volatile uint8_t Lit;      /* what the output shows now */
static volatile uint8_t Write_Failed;
static char Name[300];

static void Note_Name(const char *Text)
{
    snprintf(Name, sizeof Name, "%s", Text);
}

/* Drives the output; 0 when the device took it. Safe in a signal handler. */
static int Drive(uint8_t On)
{
    switch (Kind) {
    case Led_Parallel: {
        unsigned char Data = On;
        return Led_Device_Ioctl(Device, PPWDATA, &Data);
    }
    case Led_Serial: {
        int Bits = Modem_Line;
        return Led_Device_Ioctl(Device, On ? TIOCMBIS : TIOCMBIC, &Bits);
    }
    case Led_Gpio:
        return Gpio.Set(On);
    case Led_Kernel: {
        const char *Text = On ? Lit_Text : "0\n";
        size_t Length = strlen(Text);
        return pwrite(Device, Text, Length, 0) == (ssize_t)Length ? 0 : -1;
    }
    default:
        return 0;
    }
}

static uint8_t Fail(std::string *Error, const std::string &Text)
{
    *Error = Text;
    if (Device >= 0)
        close(Device);
    Device = -1;
    Kind = Led_Closed;
    return 0;
}

static std::string Errno_Text(void)
{
    return strerror(errno);
}

static uint8_t Open_Parallel(const char *Path, std::string *Error)
{
    Device = open(Path, O_RDWR | O_CLOEXEC);
    if (Device < 0)
        return Fail(Error, std::string("cannot open the parallel port ") + Path + ": " + Errno_Text());
    if (Led_Device_Ioctl(Device, PPCLAIM, 0) != 0)
        return Fail(Error, std::string("cannot claim the parallel port ") + Path + ": " + Errno_Text());
    Kind = Led_Parallel;
    return 1;
}

static uint8_t Open_Serial(const char *Path, int Line, std::string *Error)
{
    /* No termios call: the port's speed and framing stay as they are. */
    Device = open(Path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (Device < 0)
        return Fail(Error, std::string("cannot open the serial port ") + Path + ": " + Errno_Text());
    Modem_Line = Line;
    Kind = Led_Serial;
    /* Opening a serial port raises DTR and RTS; the LED must start dark. A device
       without modem lines (a file, a pseudo-terminal) refuses this. */
    if (Drive(0) != 0)
        return Fail(Error, std::string(Path) + " has no modem-control lines: " + Errno_Text());
    return 1;
}

static uint8_t Open_Gpio(const char *Chip_And_Line, std::string *Error)
{
    const char *Colon = strrchr(Chip_And_Line, ':');
    char *End = 0;
    unsigned long Line = Colon != 0 ? strtoul(Colon + 1, &End, 10) : 0;
    if (Colon == 0 || Colon == Chip_And_Line || End == Colon + 1 || *End != 0 || Line > 65535)
        return Fail(Error, std::string("gpio wants CHIP:LINE, as in gpio:gpiochip0:17, not gpio:") +
                               Chip_And_Line);
    std::string Chip(Chip_And_Line, (size_t)(Colon - Chip_And_Line));
    if (Gpio.Open(Chip.c_str(), (unsigned)Line, Error) != 0)
        return Fail(Error, *Error);
    Kind = Led_Gpio;
    return 1;
}

/* NAME is an LED's folder under the class root, or a path to the folder itself. */
static uint8_t Open_Kernel_Led(const char *Led, std::string *Error)
{
    if (*Led == 0)
        return Fail(Error, "led wants the name of an LED, as in led:input3::capslock");
    std::string Folder = strchr(Led, '/') != 0 ? std::string(Led) : std::string(Led_Root) + "/" + Led;
    FILE *Maximum = fopen((Folder + "/max_brightness").c_str(), "r");
    unsigned long Brightest = 0;
    int Read = Maximum != 0 ? fscanf(Maximum, "%lu", &Brightest) : 0;
    if (Maximum != 0)
        fclose(Maximum);
    if (Read != 1 || Brightest == 0)
        return Fail(Error, "no LED " + Folder + " (its max_brightness cannot be read)");
    snprintf(Lit_Text, sizeof Lit_Text, "%lu\n", Brightest);
    Device = open((Folder + "/brightness").c_str(), O_WRONLY | O_CLOEXEC);
    if (Device < 0)
        return Fail(Error, "cannot write " + Folder + "/brightness: " + Errno_Text());
    Kind = Led_Kernel;
    if (Drive(0) != 0)
        return Fail(Error, "cannot write " + Folder + "/brightness: " + Errno_Text());
    return 1;
}

uint8_t Open_Led_Output(const char *Wanted, std::string *Error)
{
    Close_Led_Output();
    Lit = 0;
    Write_Failed = 0;
    Note_Name(Wanted);
    std::string Text(Wanted);
    size_t Colon = Text.find(':');
    std::string Type = Text.substr(0, Colon);
    std::string Rest = Colon == std::string::npos ? "" : Text.substr(Colon + 1);
    if (Text == "none") {
        Kind = Led_None;
        return 1;
    }
    if (Type == "parport")
        return Open_Parallel(Colon == std::string::npos ? Default_Parallel_Port : Rest.c_str(), Error);
    if (Type == "serial" && !Rest.empty()) {
        int Line = TIOCM_DTR;
        size_t Last = Rest.rfind(':');
        if (Last != std::string::npos && (Rest.substr(Last + 1) == "dtr" || Rest.substr(Last + 1) == "rts")) {
            Line = Rest.substr(Last + 1) == "rts" ? TIOCM_RTS : TIOCM_DTR;
            Rest.erase(Last);
        }
        return Open_Serial(Rest.c_str(), Line, Error);
    }
    if (Type == "gpio" && !Rest.empty())
        return Open_Gpio(Rest.c_str(), Error);
    if (Type == "led" && Colon != std::string::npos)
        return Open_Kernel_Led(Rest.c_str(), Error);
    return Fail(Error, "unknown LED output '" + Text +
                           "': use parport[:DEVICE], serial:DEVICE[:dtr|:rts], gpio:CHIP:LINE, led:NAME or none");
}

void Open_Default_Led_Output(void)
{
    std::string Ignored;
    if (!Open_Led_Output("parport", &Ignored)) {
        /* No parallel port: the LEDs are simply not driven, and nobody asked for them. */
        Kind = Led_None;
        Note_Name("parport");
        Write_Failed = 1;
    }
}

uint8_t Led_Output_Open(void)
{
    return Kind != Led_Closed;
}

const char *Led_Output_Name(void)
{
    return Name;
}

uint8_t Led_Output_Failed(void)
{
    return Write_Failed;
}

void Set_Led_Output(uint8_t On)
{
    if (Kind == Led_Closed || Kind == Led_None)
        return;
    if (Drive(On) == 0)
        Lit = On;
    else
        Write_Failed = 1;
}

void Darken_Led_Output(void)
{
    if (Kind != Led_Closed && Kind != Led_None)
        Drive(0);
    Lit = 0;
}

void Close_Led_Output(void)
{
    if (Kind == Led_Closed)
        return;
    /* Dark in every case: a serial line or a GPIO line may have been lit by a
       write that the device reported as failed. */
    if (Kind != Led_Parallel || Lit != 0)
        Darken_Led_Output();
    if (Kind == Led_Parallel)
        Led_Device_Ioctl(Device, PPRELEASE, 0);
    if (Kind == Led_Gpio && !Ending_In_Signal)
        Gpio.Close(); /* frees memory: not inside a crash; the kernel takes the line back */
    if (Device >= 0)
        close(Device);
    Device = -1;
    Kind = Led_Closed;
}
