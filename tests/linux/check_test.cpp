/* The wiring check on a pseudo-terminal with virtual goggles: what it says while the
   sensor and the button are tried, its exit code, the LEDs and the tone on request,
   the LEDs dark and the terminal given back at every end, crash included; and the
   machine options that end before the terminal is taken. */
#include "pty_program.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string Driver = NB_CHECK_DRIVER;
const std::string Program = NB_LINUX_PROGRAM;

/* A scratch folder with a kernel LED of its own and the FIFO that moves the goggles. */
class Check_Run : public ::testing::Test {
protected:
    void SetUp() override
    {
        char Template[] = "/tmp/nightbeacon-check-XXXXXX";
        Root = mkdtemp(Template);
        std::filesystem::create_directories(Root + "/led");
        std::ofstream(Root + "/led/max_brightness") << "1\n";
        std::ofstream(Root + "/led/brightness") << "0\n";
        ASSERT_EQ(mkfifo((Root + "/goggles").c_str(), 0600), 0);
        /* Read and write, so that opening does not wait for the driver. */
        Commands = open((Root + "/goggles").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(Commands, 0);
    }
    void TearDown() override
    {
        close(Commands);
        std::filesystem::remove_all(Root);
    }
    /* Starts the check once the goggles are as the lines sent so far say. */
    std::unique_ptr<Pty_Program> Start(std::vector<std::string> Arguments)
    {
        Send("go");
        Arguments.insert(Arguments.begin(), Root + "/goggles");
        return std::make_unique<Pty_Program>(Driver, Root, "xterm", false, Arguments);
    }
    void Send(const std::string &Line)
    {
        std::string Text = Line + "\n";
        ASSERT_EQ(write(Commands, Text.data(), Text.size()), (ssize_t)Text.size());
    }
    std::string Brightness()
    {
        std::ifstream In(Root + "/led/brightness");
        std::string Line;
        std::getline(In, Line);
        return Line;
    }
    std::string Led() { return "led:" + Root + "/led"; }
    std::string Root;
    int Commands = -1;
};

int Exit_Code(int Status)
{
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

TEST_F(Check_Run, ValidCountsAndAPressAndReleaseEndWithZero)
{
    auto Check = Start({"--check", "--leds", Led()});
    Check->Expect("NightBeacon wiring check");
    Check->Expect("X count      128  |" + std::string(26, '#') + std::string(14, '-') + "|" + std::string(12, ' ') + "\x1b[K");
    Check->Expect("LEDs         " + Led() + ", dark");
    Check->Expect("- Press and release the goggle button once.");
    Send("button 1");
    Check->Expect("Button 1     held");
    Check->Expect("- Now release the goggle button.");
    Send("button 0");
    Check->Expect("Button 1     released");
    Check->Expect("Sensor and button work: Q ends the check with success.");

    Check->Send("l");
    Check->Expect(", lit");
    EXPECT_EQ(Brightness(), "1");
    Check->Send("t");
    Check->Expect("Alarm tone   sounding at 400 Hz");
    Check->Send("Q");
    EXPECT_EQ(Exit_Code(Check->Wait_End()), 0);
    EXPECT_EQ(Brightness(), "0") << "the LEDs are dark after the check";
    EXPECT_TRUE(Same_Settings(Check->Settings(), Check->Initial_Settings));
}

TEST_F(Check_Run, ACountOutsideTheWindowAndAStuckButtonAreNamedAndEndWithOne)
{
    Send("axis 32767");
    auto Check = Start({"--check", "--leds", "none"});
    Check->Expect("! The count 255 is outside the valid window 3..199.");
    Check->Expect("- No valid count yet.");
    Send("button 1");
    Check->Expect("! The button has been held for 3 seconds: stuck, or wired to the wrong pins?");
    Check->Send("q");
    EXPECT_EQ(Exit_Code(Check->Wait_End()), 1);
    EXPECT_TRUE(Same_Settings(Check->Settings(), Check->Initial_Settings));
}

TEST_F(Check_Run, NoJoystickIsNamed)
{
    auto Check = Start({"--check", "--joystick", "no such goggles", "--leds", "none"});
    Check->Expect("Joystick A   none");
    Check->Expect("! No joystick: plug in the goggles' adapter (nightbeacon --list-devices).");
    Check->Send("q");
    EXPECT_EQ(Exit_Code(Check->Wait_End()), 1);
}

/* Lit when the check ends by a signal: dark afterwards, whichever way it ends. */
TEST_F(Check_Run, LitLedsGoDarkWhenTheCheckIsKilledOrCrashes)
{
    for (int Signal : {SIGTERM, SIGSEGV}) {
        auto Check = Start({"--check", "--leds", Led()});
        Check->Expect("- Press and release");
        Check->Send("L");
        Check->Expect(", lit");
        ASSERT_EQ(Brightness(), "1");
        Check->Signal(Signal);
        int Status = Check->Wait_End();
        if (Signal == SIGSEGV)
            EXPECT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == SIGSEGV) << "dies of its signal";
        else
            EXPECT_EQ(Exit_Code(Status), 255);
        EXPECT_EQ(Brightness(), "0") << strsignal(Signal);
        EXPECT_TRUE(Same_Settings(Check->Settings(), Check->Initial_Settings)) << strsignal(Signal);
    }
}

/* Polls the LED until it reads lit; false after Seconds. */
bool Lit_Within(const std::function<std::string()> &Read, double Seconds)
{
    for (int Tries = 0; Tries < Seconds * 200; Tries++) {
        if (Read() == "1")
            return true;
        usleep(5000);
    }
    return false;
}

/* The program itself drives a chosen output with its start-up flashing, and leaves it
   dark at F1 and after a crash in the middle of a flash. */
TEST_F(Check_Run, TheProgramFlashesAChosenOutputAndLeavesItDark)
{
    for (int Signal : {0, SIGSEGV}) {
        Pty_Program Run(Program, Root, "xterm", false, {"--leds", Led()});
        Run.Expect("<Press Any Key to Continue>\r\n");
        Run.Send("\r");
        Run.Expect("<Press Any Key to Start NightBeacon>\r\n");
        Run.Send("\r");
        ASSERT_TRUE(Lit_Within([this] { return Brightness(); }, 20)) << "the start-up flashing lights the LED";
        if (Signal == 0)
            Run.Send("\x1bOP"); /* F1 */
        else
            Run.Signal(Signal);
        int Status = Run.Wait_End();
        if (Signal == 0)
            EXPECT_EQ(Exit_Code(Status), 0);
        else
            EXPECT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == Signal);
        EXPECT_EQ(Brightness(), "0") << (Signal == 0 ? "F1" : strsignal(Signal));
        EXPECT_TRUE(Same_Settings(Run.Settings(), Run.Initial_Settings));
    }
}

/* A sound library that complains on standard error (ALSA with no device it can open,
   here for want of any configuration) keeps its lines off the screen: the tone is
   silent and the screen is what the program wrote. */
TEST_F(Check_Run, AnAudioLibrarysComplaintsStayOffTheScreen)
{
    std::ofstream(Root + "/asound.conf") << "\n";
    setenv("NB_TEST_AUDIO", "alsa", 1);
    setenv("ALSA_CONFIG_PATH", (Root + "/asound.conf").c_str(), 1);
    Pty_Program Run(Program, Root, "xterm", false, {"--check", "--leds", "none"});
    unsetenv("NB_TEST_AUDIO");
    unsetenv("ALSA_CONFIG_PATH");
    Run.Expect("Alarm tone   off");
    Run.Send("t");
    Run.Expect("Alarm tone   sounding at 400 Hz");
    Run.Collect(0.5);
    Run.Send("q");
    int Status = Run.Wait_End();
    EXPECT_EQ(Exit_Code(Status), 1);
    EXPECT_EQ(Run.Output.find("ALSA"), std::string::npos) << Run.Output;
}

/* An LED output that cannot be had ends the program with 2 and a message, before
   the terminal is taken. */
TEST_F(Check_Run, AnUnusableLedOutputEndsWithTwoBeforeTheTerminalIsTaken)
{
    for (const std::string &Wanted : {std::string("serial:/dev/null"), "led:" + Root + "/absent", std::string("x")}) {
        Pty_Program Run(Program, Root, "xterm", false, {"--leds", Wanted});
        int Status = Run.Wait_End();
        Run.Collect(0.2);
        EXPECT_EQ(Exit_Code(Status), 2) << Wanted;
        EXPECT_EQ(Run.Output.rfind("nightbeacon: --leds " + Wanted + ": ", 0), 0u) << Run.Output;
        EXPECT_EQ(Run.Output.find('\x1b'), std::string::npos) << "no screen was drawn: " << Run.Output;
        EXPECT_TRUE(Same_Settings(Run.Settings(), Run.Initial_Settings)) << Wanted;
    }
    EXPECT_FALSE(std::filesystem::exists(Root + "/somna.out")) << "the program did not start";
}

} // namespace
