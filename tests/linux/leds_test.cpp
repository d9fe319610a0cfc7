/* The LED outputs of the Linux PC: the exact ioctl sequence on a parallel port and
   on a serial port's modem lines (through the recorder seam, since a pseudo-terminal
   has no modem lines), a GPIO line on a fake chip, a kernel LED in a fake /sys tree,
   the refusals with their messages, and the LEDs dark after the exit chain. */
#include "platform/common.h"
#include "platform/linux/backend.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <linux/ppdev.h>
#include <pty.h>
#include <sstream>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

/* A folder of its own for each test, removed afterwards. */
struct Fake_Tree {
    Fake_Tree()
    {
        // mkdtemp replaces the X's in Template itself, so Root copies Template. If mkdtemp fails,
        // Root is empty.
        char Template[] = "/tmp/nightbeacon-leds-XXXXXX";
        Root = mkdtemp(Template) != nullptr ? Template : "";
    }
    ~Fake_Tree() { std::filesystem::remove_all(Root); }
    void Put(const std::string &Name, const std::string &Text) const
    {
        // Parent folders are made first, so a nested path like leds/goggles/brightness takes one
        // call.
        std::filesystem::create_directories(std::filesystem::path(Root + "/" + Name).parent_path());
        std::ofstream(Root + "/" + Name) << Text;
    }
    std::string Get(const std::string &Name) const
    {
        std::ifstream In(Root + "/" + Name);
        std::string Line;
        std::getline(In, Line); /* the first line: what the last write put there */
        return Line;
    }
    std::string Root;
};

// One ioctl as recorded: the request and the value written, or -1 for a request that carries none.
struct Call {
    unsigned long Request;
    int Value;
    bool operator==(const Call &Other) const { return Request == Other.Request && Value == Other.Value; }
};

// Global because Record_Ioctl is a plain function with nowhere else to keep state. Led_Test::SetUp
// empties it.
std::vector<Call> Calls;

// Takes the place of Led_Device_Ioctl and returns 0, so every claim and line change succeeds.
// PPWDATA's argument is read as one byte, TIOCMBIS and TIOCMBIC's as an int bit mask, and PPCLAIM
// and PPRELEASE are recorded with -1.
int Record_Ioctl(int, unsigned long Request, void *Argument)
{
    int Value = -1;
    if (Request == PPWDATA)
        Value = *(unsigned char *)Argument;
    else if (Request == TIOCMBIS || Request == TIOCMBIC)
        Value = *(int *)Argument;
    Calls.push_back({Request, Value});
    return 0;
}

// Lets a failed comparison of call lists print request names instead of raw numbers.
std::ostream &operator<<(std::ostream &Out, const Call &C)
{
    const char *Name = C.Request == PPCLAIM     ? "PPCLAIM"
                       : C.Request == PPRELEASE ? "PPRELEASE"
                       : C.Request == PPWDATA   ? "PPWDATA"
                       : C.Request == TIOCMBIS  ? "TIOCMBIS"
                       : C.Request == TIOCMBIC  ? "TIOCMBIC"
                                                : "other";
    return Out << Name << "(" << C.Value << ")";
}

// Any output left open is closed, and the ioctl hook, the Gpio table and the LED class root are
// put back. This way a test's fakes never reach the next test.
class Led_Test : public ::testing::Test {
protected:
    void SetUp() override { Calls.clear(); }
    void TearDown() override
    {
        Close_Led_Output();
        Led_Device_Ioctl = Saved_Ioctl;
        Gpio = Saved_Gpio;
        Set_Led_Class_Root("/sys/class/leds");
    }
    // Both saved when the fixture is built, before any test body swaps in its fakes.
    int (*Saved_Ioctl)(int, unsigned long, void *) = Led_Device_Ioctl;
    Gpio_Operations Saved_Gpio = Gpio;
};

/* ---- Serial modem lines ------------------------------------------------------------ */

struct Serial_Case {
    const char *Suffix;
    int Line;
};

void PrintTo(const Serial_Case &Case, std::ostream *Out)
{
    *Out << "serial:DEVICE" << Case.Suffix;
}

class Serial_Lines : public Led_Test, public ::testing::WithParamInterface<Serial_Case> {};

TEST_P(Serial_Lines, OneLineIsSetAndClearedAndNothingElseIsTouched)
{
    // A pseudo-terminal gives a real terminal device to open. It has no modem lines, which is why
    // the recorder replaces the ioctls.
    int Master, Slave;
    ASSERT_EQ(openpty(&Master, &Slave, nullptr, nullptr, nullptr), 0);
    std::string Path = ttyname(Slave);
    struct termios Before, After;
    // Captured before opening, to show below that opening and closing leave the port's settings as
    // they were.
    tcgetattr(Slave, &Before);
    Led_Device_Ioctl = Record_Ioctl;

    std::string Error;
    ASSERT_TRUE(Open_Led_Output(("serial:" + Path + GetParam().Suffix).c_str(), &Error)) << Error;
    // Lit, dark, lit: each change is exactly one call, as Expected shows.
    Set_Led_Output(1);
    Set_Led_Output(0);
    Set_Led_Output(1);
    Close_Led_Output();

    int Line = GetParam().Line;
    std::vector<Call> Expected = {
        {TIOCMBIC, Line}, /* dark at once: opening the port raised the line */
        {TIOCMBIS, Line}, {TIOCMBIC, Line}, {TIOCMBIS, Line},
        {TIOCMBIC, Line}, /* dark at the end */
    };
    EXPECT_EQ(Calls, Expected);
    tcgetattr(Slave, &After);
    EXPECT_TRUE(Before.c_iflag == After.c_iflag && Before.c_oflag == After.c_oflag &&
                Before.c_cflag == After.c_cflag && Before.c_lflag == After.c_lflag &&
                cfgetospeed(&Before) == cfgetospeed(&After))
        << "the port's settings were changed";
    close(Slave);
    close(Master);
}

// No suffix means DTR, the same as ":dtr"; ":rts" drives RTS instead.
INSTANTIATE_TEST_SUITE_P(Lines, Serial_Lines,
                         ::testing::Values(Serial_Case{"", TIOCM_DTR}, Serial_Case{":dtr", TIOCM_DTR},
                                           Serial_Case{":rts", TIOCM_RTS}));

TEST_F(Led_Test, SerialWithoutModemLinesIsRefused)
{
    int Master, Slave;
    ASSERT_EQ(openpty(&Master, &Slave, nullptr, nullptr, nullptr), 0);
    std::string Path = ttyname(Slave);
    std::string Error;
    // Without the recorder the real modem-line ioctl fails on a pseudo-terminal, and opening is
    // refused with a message that starts with the path.
    EXPECT_FALSE(Open_Led_Output(("serial:" + Path).c_str(), &Error));
    EXPECT_EQ(Error.rfind(Path + " has no modem-control lines: ", 0), 0u) << Error;
    EXPECT_FALSE(Led_Output_Open());
    close(Slave);
    close(Master);
}

/* ---- Parallel port ------------------------------------------------------------------ */

TEST_F(Led_Test, ParallelPortIsClaimedWrittenDarkenedAndReleased)
{
    Fake_Tree Tree;
    // An empty plain file opens; the claim succeeds only because the recorder replaces the ioctl.
    Tree.Put("parport9", "");
    Led_Device_Ioctl = Record_Ioctl;
    std::string Error;
    ASSERT_TRUE(Open_Led_Output(("parport:" + Tree.Root + "/parport9").c_str(), &Error)) << Error;
    Set_Led_Output(1);
    Close_Led_Output();
    // The output is lit when closed, so close writes 0 before releasing the port.
    std::vector<Call> Lit_At_End = {{PPCLAIM, -1}, {PPWDATA, 1}, {PPWDATA, 0}, {PPRELEASE, -1}};
    EXPECT_EQ(Calls, Lit_At_End);

    Calls.clear();
    ASSERT_TRUE(Open_Led_Output(("parport:" + Tree.Root + "/parport9").c_str(), &Error)) << Error;
    Set_Led_Output(1);
    Set_Led_Output(0);
    Close_Led_Output();
    // The second run is set to 0 before closing. The list is identical, so close darkens only a
    // port that is still lit.
    std::vector<Call> Dark_At_End = {{PPCLAIM, -1}, {PPWDATA, 1}, {PPWDATA, 0}, {PPRELEASE, -1}};
    EXPECT_EQ(Calls, Dark_At_End) << "no second write of 0 when the port is already dark";
}

/* ---- GPIO line ---------------------------------------------------------------------- */

struct Fake_Chip {
    // What the Gpio hooks received. The hooks assigned below capture nothing, so they record here.
    std::string Chip;
    unsigned Line = 0;
    std::vector<int> Values;
    int Closes = 0;
} Chip;

TEST_F(Led_Test, GpioLineIsRequestedLitDarkenedAndReleased)
{
    // Reset so that values from an earlier run of the test are not counted.
    Chip = Fake_Chip();
    Gpio.Open = [](const char *Name, unsigned Line, std::string *) {
        Chip.Chip = Name;
        Chip.Line = Line;
        return 0;
    };
    Gpio.Set = [](int Value) {
        Chip.Values.push_back(Value);
        return 0;
    };
    Gpio.Close = [] { Chip.Closes++; };
    std::string Error;
    ASSERT_TRUE(Open_Led_Output("gpio:gpiochip0:17", &Error)) << Error;
    EXPECT_EQ(Chip.Chip, "gpiochip0");
    EXPECT_EQ(Chip.Line, 17u);
    Set_Led_Output(1);
    Close_Led_Output();
    // Opening wrote nothing to the line; Set wrote 1, then close darkened it with 0 and closed the
    // chip once.
    EXPECT_EQ(Chip.Values, (std::vector<int>{1, 0}));
    EXPECT_EQ(Chip.Closes, 1);
}

TEST_F(Led_Test, LibgpiodRefusesAChipThatIsNotThere)
{
    std::string Error;
    // Runs on the real Gpio table the fixture restored. The error names the chip, with a reason in
    // parentheses after it.
    EXPECT_FALSE(Open_Led_Output("gpio:nightbeacon-no-such-chip:3", &Error));
    EXPECT_EQ(Error.rfind("no GPIO chip nightbeacon-no-such-chip (", 0), 0u) << Error;
}

/* ---- Kernel LED ---------------------------------------------------------------------- */

TEST_F(Led_Test, KernelLedGoesToItsMaxBrightnessAndBackToZero)
{
    Fake_Tree Tree;
    Tree.Put("leds/goggles/max_brightness", "255\n");
    // Starts at 7 to show that opening sets the LED dark.
    Tree.Put("leds/goggles/brightness", "7\n");
    Set_Led_Class_Root((Tree.Root + "/leds").c_str());
    // A bare name is looked up under the class root; a full path to the same LED is accepted too.
    for (const std::string &Wanted : {std::string("led:goggles"), "led:" + Tree.Root + "/leds/goggles"}) {
        std::string Error;
        ASSERT_TRUE(Open_Led_Output(Wanted.c_str(), &Error)) << Error;
        EXPECT_EQ(Tree.Get("leds/goggles/brightness"), "0") << Wanted << ": dark when opened";
        Set_Led_Output(1);
        // Lit means the LED's max_brightness, 255 here, not 1.
        EXPECT_EQ(Tree.Get("leds/goggles/brightness"), "255") << Wanted;
        Close_Led_Output();
        EXPECT_EQ(Tree.Get("leds/goggles/brightness"), "0") << Wanted;
    }
}

/* ---- What an OUTPUT may not be ------------------------------------------------------- */

TEST_F(Led_Test, UnusableSpecsAreRefusedWithASentence)
{
    Fake_Tree Tree;
    // An empty class root, so led:absent resolves to Root/absent and has no max_brightness to
    // read.
    Set_Led_Class_Root(Tree.Root.c_str());
    // Follows the quoted spec in every unknown-output message.
    const std::string Usage =
        "': use parport[:DEVICE], serial:DEVICE[:dtr|:rts], gpio:CHIP:LINE, led:NAME or none";
    const struct {
        std::string Wanted, Error;
    } Cases[] = {
        {"", "unknown LED output '" + Usage},
        {"lpt1", "unknown LED output 'lpt1" + Usage},
        {"serial", "unknown LED output 'serial" + Usage},
        {"serial:", "unknown LED output 'serial:" + Usage},
        {"NONE", "unknown LED output 'NONE" + Usage},
        {"gpio:17", "gpio wants CHIP:LINE, as in gpio:gpiochip0:17, not gpio:17"},
        {"gpio:chip:", "gpio wants CHIP:LINE, as in gpio:gpiochip0:17, not gpio:chip:"},
        {"gpio:chip:x", "gpio wants CHIP:LINE, as in gpio:gpiochip0:17, not gpio:chip:x"},
        {"gpio::4", "gpio wants CHIP:LINE, as in gpio:gpiochip0:17, not gpio::4"},
        {"led:", "led wants the name of an LED, as in led:input3::capslock"},
        {"led:absent", "no LED " + Tree.Root + "/absent (its max_brightness cannot be read)"},
        {"parport:" + Tree.Root + "/none",
         "cannot open the parallel port " + Tree.Root + "/none: No such file or directory"},
        {"serial:" + Tree.Root + "/none",
         "cannot open the serial port " + Tree.Root + "/none: No such file or directory"},
        {"serial:/dev/null", "/dev/null has no modem-control lines: Inappropriate ioctl for device"},
        {"parport:/dev/null", "cannot claim the parallel port /dev/null: Inappropriate ioctl for device"},
    };
    // Specs are case-sensitive, so NONE is unknown. serial needs a non-empty device. gpio needs a
    // chip and a numeric line. /dev/null opens, but its ioctls fail with the system's error text.
    // Each refusal must leave no output open.
    for (const auto &Case : Cases) {
        std::string Error;
        EXPECT_FALSE(Open_Led_Output(Case.Wanted.c_str(), &Error)) << Case.Wanted;
        EXPECT_EQ(Error, Case.Error) << Case.Wanted;
        EXPECT_FALSE(Led_Output_Open()) << Case.Wanted;
    }
    std::string Error;
    // Lowercase none is accepted.
    EXPECT_TRUE(Open_Led_Output("none", &Error));
}

/* ---- Through the program's port and exit chain --------------------------------------- */

TEST_F(Led_Test, AChosenOutputServesThePortAndIsDarkAfterTheExitChain)
{
    Fake_Tree Tree;
    Tree.Put("leds/goggles/max_brightness", "1\n");
    Tree.Put("leds/goggles/brightness", "0\n");
    Set_Led_Class_Root((Tree.Root + "/leds").c_str());
    std::string Error;
    ASSERT_TRUE(Open_Led_Output("led:goggles", &Error)) << Error;
    // Port writes from here on go to the LED already opened.
    Start_Screen();
    // Port 379h is written with 1, and the LED stays dark.
    Port_Out(0x379, 1);
    EXPECT_EQ(Tree.Get("leds/goggles/brightness"), "0") << "only port 378h drives the LEDs";
    Port_Out(0x378, 1);
    EXPECT_EQ(Tree.Get("leds/goggles/brightness"), "1");
    // The exit chain darkens the LED and closes the output.
    Run_Exit_Chain();
    EXPECT_EQ(Tree.Get("leds/goggles/brightness"), "0");
    EXPECT_FALSE(Led_Output_Open());
}

TEST_F(Led_Test, WithoutAChoiceAMissingParallelPortIsSilent)
{
    // The test needs /dev/parport0 to be missing.
    if (access("/dev/parport0", F_OK) == 0)
        GTEST_SKIP() << "this machine has a parallel port";
    Start_Screen();
    // With no output chosen, the first write to 378h tries the default parallel port. The failure
    // is recorded under the name parport instead of stopping the program.
    Port_Out(0x378, 1);
    EXPECT_TRUE(Led_Output_Failed()) << "the wiring check reports the missing port";
    EXPECT_STREQ(Led_Output_Name(), "parport");
    Run_Exit_Chain();
    EXPECT_FALSE(Led_Output_Open());
}

} // namespace
