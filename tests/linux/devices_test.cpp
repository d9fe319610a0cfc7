/* Which joystick is joystick A (by default, by index, by part of a name) among SDL2
   virtual joysticks of several shapes, what the game port then reads, the list that
   --list-devices prints from a fake /dev and /sys/class, and those options on the
   real program's command line. */
#include "platform/common.h"
#include "platform/linux/backend.h"

#include <gtest/gtest.h>

#include <SDL.h>
#include <filesystem>
#include <fstream>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <vector>

namespace {

// One joystick to attach: its name, axis count and button count. The tests expect each row's
// position in Attached to be its device index, so reordering Attached changes every expected index
// below.
struct Shape {
    const char *Name;
    int Axes, Buttons;
};

/* In device order: two that look like accelerometers, one without axes, the goggles'
   adapter, and a gamepad. */
const Shape Attached[] = {
    {"Motion Sensor", 3, 0},
    {"ST LIS3LV02DL Accelerometer", 3, 1},
    {"Button Box", 0, 4},
    {"Goggles Adapter", 2, 2},
    {"USB Gamepad", 2, 1},
};

// Each test starts with the five joysticks of Attached attached and opened. It ends with them
// closed and detached, the choice back to the default and the exit chain run, so no test sees
// another's joysticks or choice.
class Joystick_Choice : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Runs before any joystick is attached; TearDown's Run_Exit_Chain is its counterpart.
        Start_Screen();
        for (const Shape &Each : Attached) {
            SDL_VirtualJoystickDesc Desc;
            // Clears every field not set below to zero. version must carry SDL's constant or the
            // description is not accepted.
            SDL_zero(Desc);
            Desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
            Desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
            Desc.naxes = (Uint16)Each.Axes;
            Desc.nbuttons = (Uint16)Each.Buttons;
            Desc.name = Each.Name;
            // The new device's index, or a negative number with SDL_GetError saying why.
            int Index = SDL_JoystickAttachVirtualEx(&Desc);
            ASSERT_GE(Index, 0) << SDL_GetError();
            // The handle is kept so the tests can set the virtual axes and buttons through it.
            Sticks.push_back(SDL_JoystickOpen(Index));
        }
    }
    void TearDown() override
    {
        for (SDL_Joystick *Stick : Sticks)
            SDL_JoystickClose(Stick);
        // Detaching index 0 again and again, because each detach moves the later devices down one
        // index.
        while (SDL_NumJoysticks() > 0)
            SDL_JoystickDetachVirtual(0);
        // An empty choice is the default, as the "" case shows.
        Choose_Joystick("");
        Run_Exit_Chain();
    }
    std::vector<SDL_Joystick *> Sticks;
};

TEST_F(Joystick_Choice, DefaultIndexAndNamePickJoystickA)
{
    // Expected joystick A for each --joystick value, -1 for none. By default the first three are
    // passed over: Motion Sensor has no button, the LIS3LV02DL is an accelerometer, Button Box has
    // no axis. That leaves 3, the goggles' adapter. "5" is past the last index. "007" gives -1
    // rather than index 0, so it is not read as a number. Names match any part of a name in any
    // case, so "GAMEPAD" gives 4, and "sensor" gives 0 despite the default passing it over.
    const struct {
        const char *Choice;
        int Index;
    } Cases[] = {
        {"", 3},        {"0", 0},        {"4", 4},        {"5", -1},       {"007", -1},
        {"goggles", 3}, {"GAMEPAD", 4},  {"accel", 1},    {"sensor", 0},   {"Joystick", -1},
    };
    // Each choice replaces the one before, so the cases do not depend on each other.
    for (const auto &Case : Cases) {
        Choose_Joystick(Case.Choice);
        EXPECT_EQ(Joystick_A_Index(), Case.Index) << "--joystick '" << Case.Choice << "'";
    }
}

TEST_F(Joystick_Choice, TheGamePortReadsJoystickAAndTheNextFittingOneAsB)
{
    // Each axis is set so that the game port reads 10 * device + axis + 1. For example, the
    // goggles' adapter (device 3), axis 1: -32768 + 256 * 32 reads as 32.
    for (int I = 0; I < (int)Sticks.size(); I++)
        for (int Axis = 0; Axis < Attached[I].Axes; Axis++)
            SDL_JoystickSetVirtualAxis(Sticks[I], Axis, (Sint16)(-32768 + 256 * (10 * I + Axis + 1)));
    // Button 0 held on the goggles' adapter and on the gamepad, the expected A and B.
    SDL_JoystickSetVirtualButton(Sticks[3], 0, 1);
    SDL_JoystickSetVirtualButton(Sticks[4], 0, 1);

    // With 84h in AH, interrupt 15h is the BIOS joystick service; the 1 asks for positions, where
    // the 0 in Switches below asks for the buttons. Carry clear means joysticks answered.
    Registers Positions = {0x8400, 0, 0, 1, 0};
    Bios_Interrupt(0x15, &Positions);
    EXPECT_EQ(Positions.Carry, 0);
    EXPECT_EQ(Positions.Ax, 31) << "A is the goggles' adapter, not the accelerometer before it";
    EXPECT_EQ(Positions.Bx, 32);
    EXPECT_EQ(Positions.Cx, 41) << "B is the gamepad";
    Registers Switches = {0x8400, 0, 0, 0, 0};
    Bios_Interrupt(0x15, &Switches);
    // AH keeps 84h. In AL, bits 4 to 7 are the buttons and a held one reads 0. 0xA0 leaves bits 4
    // and 6 clear (button 1 of A and of B) and bits 5 and 7 set (their button 2, released).
    EXPECT_EQ(Switches.Ax, 0x84A0) << "button 1 of A and button 1 of B held";

    // Index 0 is Motion Sensor, whose axis 0 reads 10 * 0 + 0 + 1 = 1. B is then the goggles'
    // adapter, reading 31.
    Choose_Joystick("0");
    Bios_Interrupt(0x15, &(Positions = {0x8400, 0, 0, 1, 0}));
    EXPECT_EQ(Positions.Ax, 1) << "an accelerometer is still taken when asked for by index";
    EXPECT_EQ(Positions.Cx, 31) << "and B is then the first that fits goggles";

    // A name that matches nothing leaves no joystick A: Carry set and Ax 0, not a fallback to the
    // default.
    Choose_Joystick("no such joystick");
    Bios_Interrupt(0x15, &(Positions = {0x8400, 0, 0, 1, 0}));
    EXPECT_EQ(Positions.Carry, 1) << "a chosen joystick that is missing is no joystick";
    EXPECT_EQ(Positions.Ax, 0);
}

/* ---- --list-devices ------------------------------------------------------------------ */

std::string Listing(const std::string &Dev, const std::string &Class)
{
    char *Text = nullptr;
    size_t Size = 0;
    // The stream collects what List_Devices writes in a growing buffer. Text and Size are only
    // final after fclose, so the string is built after it and the buffer then freed.
    FILE *Out = open_memstream(&Text, &Size);
    List_Devices(Out, Dev.c_str(), Class.c_str());
    fclose(Out);
    std::string Result(Text, Size);
    free(Text);
    return Result;
}

TEST_F(Joystick_Choice, ListDevicesShowsEverySection)
{
    // A fake tree: empty files under dev stand for device nodes, and class holds the tty type and
    // LED files the listing reads.
    char Template[] = "/tmp/nightbeacon-devices-XXXXXX";
    std::string Root = mkdtemp(Template);
    auto Put = [&](const std::string &Name, const std::string &Text) {
        std::filesystem::create_directories(std::filesystem::path(Root + "/" + Name).parent_path());
        std::ofstream(Root + "/" + Name) << Text;
    };
    // Made in no particular order. The expected listing puts ttyUSB2 before ttyUSB10, leaves out
    // tty1, and keeps only the ttyS port whose type is not 0.
    for (const char *Device : {"parport0", "ttyUSB10", "ttyUSB2", "ttyACM0", "ttyS0", "ttyS1", "tty1", "gpiochip0"})
        Put(std::string("dev/") + Device, "");
    Put("class/tty/ttyS0/type", "0\n"); /* no UART behind it */
    Put("class/tty/ttyS1/type", "4\n");
    // Each LED is listed with the range 0..max_brightness. The expected order, goggles first, is
    // not the order the files were made.
    Put("class/leds/input3::capslock/max_brightness", "1\n");
    Put("class/leds/goggles/max_brightness", "255\n");
    // Chosen by name, so the listing marks the gamepad, index 4, as joystick A.
    Choose_Joystick("gamepad");
    std::string Text = Listing(Root + "/dev", Root + "/class");
    // Removed before the checks so that no failed expectation leaves the folder behind; Root is
    // still needed for the expected paths.
    std::filesystem::remove_all(Root);

    const std::string Expected_Head = "Joysticks (--joystick INDEX or part of the name):\n"
                                      "  index  axes  buttons  reports/s  name\n";
    EXPECT_EQ(Text.rfind(Expected_Head, 0), 0u) << Text;
    // Each row is searched for anywhere in the text. reports/s is "?" for all, explained by the
    // note checked next.
    const char *Rows[] = {
        "      0     3        0          ?  Motion Sensor  (passed over: not an axis and a button, or an accelerometer)\n",
        "      1     3        1          ?  ST LIS3LV02DL Accelerometer  (passed over: not an axis and a button, or an "
        "accelerometer)\n",
        "      2     0        4          ?  Button Box  (passed over: not an axis and a button, or an accelerometer)\n",
        "      3     2        2          ?  Goggles Adapter\n",
        "      4     2        1          ?  USB Gamepad  <- joystick A\n",
    };
    for (const char *Row : Rows)
        EXPECT_NE(Text.find(Row), std::string::npos) << Row << "\n" << Text;
    EXPECT_NE(Text.find("  (reports/s ?: the kernel does not say; nightbeacon --check measures it)\n"),
              std::string::npos) << "virtual joysticks have no USB endpoint\n" << Text;
    // The port sections must appear as one block in this order. gpiochip0 is an empty plain file,
    // so opening it as a chip fails; only the start of that line is matched, not the reason.
    const std::string Ports = "Parallel ports (--leds parport:DEVICE):\n"
                              "  " + Root + "/dev/parport0\n"
                              "Serial ports (--leds serial:DEVICE[:dtr|:rts]):\n"
                              "  " + Root + "/dev/ttyUSB2\n"
                              "  " + Root + "/dev/ttyUSB10\n"
                              "  " + Root + "/dev/ttyACM0\n"
                              "  " + Root + "/dev/ttyS1\n"
                              "GPIO chips (--leds gpio:CHIP:LINE):\n"
                              "  gpiochip0    (cannot be opened: ";
    EXPECT_NE(Text.find(Ports), std::string::npos) << Text;
    // The audio line is left open here; which output it names depends on the machine.
    const std::string Leds = "LEDs (--leds led:NAME):\n"
                             "  goggles                  brightness 0..255\n"
                             "  input3::capslock         brightness 0..1\n"
                             "Audio output (the alarm tone):\n  ";
    EXPECT_NE(Text.find(Leds), std::string::npos) << Text;
}

TEST(List_Devices_Empty, EachSectionSaysNoneFound)
{
    // Neither root exists, so every section read from them says none found. The joysticks come
    // from SDL, so their section may list real devices; hence at least four, not an exact count.
    std::string Text = Listing("/nonexistent", "/nonexistent");
    size_t Nones = 0;
    // Each search resumes one character past the last match, counting every occurrence.
    for (size_t At = Text.find("  none found\n"); At != std::string::npos; At = Text.find("  none found\n", At + 1))
        Nones++;
    EXPECT_GE(Nones, 4u) << Text; /* the joysticks are those of the machine */
}

} // namespace

namespace {

/* The real program with Arguments: its exit code, and its standard output and error
   together; stdin from /dev/null so that a program that went on would end at once. */
int Program_Said(const std::string &Arguments, std::string *Said)
{
    // Only the program path is quoted, so the shell splits Arguments into words. Standard error is
    // merged into the same pipe.
    std::string Command = std::string("'") + NB_LINUX_PROGRAM + "' " + Arguments + " </dev/null 2>&1";
    FILE *Pipe = popen(Command.c_str(), "r");
    char Buffer[4096];
    size_t Got;
    Said->clear();
    // If popen failed, Said stays empty and the result is -1.
    while (Pipe != nullptr && (Got = fread(Buffer, 1, sizeof Buffer, Pipe)) > 0)
        Said->append(Buffer, Got);
    int Status = Pipe != nullptr ? pclose(Pipe) : -1;
    // Also -1 when the program died of a signal rather than exiting.
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

/* The audio line tells whether the tone will be heard: a driver with no device it can
   open (ALSA without any configuration) is none, and the library's own complaints
   stay out of the listing. */
TEST(Device_Options_Of_Program, AudioOutputIsListedOnlyWhenItOpens)
{
    // The process id in the name keeps concurrent test runs from sharing the file.
    const std::string Config = "/tmp/nightbeacon-empty-asound-" + std::to_string(getpid()) + ".conf";
    FILE *Empty = fopen(Config.c_str(), "w");
    ASSERT_NE(Empty, nullptr);
    fputs("\n", Empty);
    fclose(Empty);
    const struct {
        const char *Driver;
        std::string Line;
    } Cases[] = {
        {"alsa", "Audio output (the alarm tone):\n  none (the alarm tone stays silent): "},
        {"dummy", "Audio output (the alarm tone):\n  dummy, "},
        {"no-such-driver", "Audio output (the alarm tone):\n  none (the alarm tone stays silent): "},
    };
    // Set in this process, so every shell popen starts inherits it, as it does SDL_AUDIODRIVER
    // below.
    setenv("ALSA_CONFIG_PATH", Config.c_str(), 1);
    for (const auto &C : Cases) {
        setenv("SDL_AUDIODRIVER", C.Driver, 1);
        std::string Said;
        // Exit 0 for every driver: an audio output that will not open does not fail the listing.
        EXPECT_EQ(Program_Said("--list-devices", &Said), 0) << C.Driver;
        EXPECT_NE(Said.find(C.Line), std::string::npos) << C.Driver << ":\n" << Said;
        EXPECT_EQ(Said.find("ALSA lib"), std::string::npos) << C.Driver << ":\n" << Said;
    }
    // Unset again so later tests in this process run with the environment they started with.
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("ALSA_CONFIG_PATH");
    unlink(Config.c_str());
}

TEST(Device_Options_Of_Program, ListDevicesEndsWithZeroAndMissingValuesWithTwo)
{
    std::string Said;
    // Exit 0 even with an output spec like x: listing never opens the output, so a spec is not
    // checked.
    EXPECT_EQ(Program_Said("--list-devices --leds x", &Said), 0) << "listing opens no output";
    EXPECT_EQ(Said.rfind("Joysticks (--joystick INDEX or part of the name):\n", 0), 0u) << Said;
    EXPECT_NE(Said.find("\nAudio output (the alarm tone):\n"), std::string::npos) << Said;
    // Each is a usage error ending with 2 and a pointer to --help: a value missing after --leds or
    // --joystick, a stray word after --check, and a misspelled option.
    for (const char *Wrong : {"--leds", "--joystick", "--check stray", "--list-device"}) {
        EXPECT_EQ(Program_Said(Wrong, &Said), 2) << Wrong;
        EXPECT_NE(Said.find("nightbeacon --help"), std::string::npos) << Wrong << ": " << Said;
    }
    // --help ends with 0 even when other valid options come before it.
    EXPECT_EQ(Program_Said("--leds none --joystick 0 --help", &Said), 0);
    for (const char *Option : {"--leds OUTPUT", "--joystick INDEX|NAME", "--list-devices", "--check"})
        EXPECT_NE(Said.find(Option), std::string::npos) << Option << " is missing from the help";
}

} // namespace
