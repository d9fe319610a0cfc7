/* The real program on a pseudo-terminal, its goggles a virtual joystick that sends
   60, 125, 250 or 1000 reports a second from a thread of its own, alone and beside a
   CPU-bound process: with the eyes at rest no REM is found, however long; once they
   move at every report, with the gap between detections passed, REM is found within
   a second by the program's own clock, in the passes the level estimator needs. The
   wiring check counts the reports; a joystick with nothing new to report is read
   once an interval. */
#include "pty_program.h"

#include <gtest/gtest.h>

#include <fstream>
#include <signal.h>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string F1 = "\x1bOP", F3 = "\x1bOR", F5 = "\x1b[15~";

/* Threshold 3, flashes of 0 s that start 1 s after a detection, detections at least
   2 s apart. */
const char *const Short_Gap[][2] = {{"REM threshold? ", "3"},      {"Flash Duration? ", "0"},
                                    {"LED activations? ", "1"},    {"REM detections? ", "2"},
                                    {"turning on alarm? ", "3"},   {"Alarm Frequency? ", "400"},
                                    {"Flash Delay? ", "200"}};
const int Gap_S = 2;

/* From counters at rest, the 17th moving pass raises the level to 3 and the 31st
   pass at that level, the 47th, makes the detection. */
const int Passes_To_Detect = 47;

struct Status_Line {
    int Reading, Seconds;
};

/* The status lines of Screen, in order, up to the first " REM Detected" (Detected
   tells whether it came). */
std::vector<Status_Line> Status_Lines(const std::string &Screen, bool *Detected)
{
    std::vector<Status_Line> Lines;
    std::istringstream In(Screen);
    std::string Line;
    *Detected = false;
    while (std::getline(In, Line)) {
        if (!Line.empty() && Line.back() == '\r')
            Line.pop_back();
        if (Line.find(" REM Detected") != std::string::npos) {
            *Detected = true;
            break;
        }
        if (Line.size() == 26 && (Line.rfind("  ", 0) == 0 || Line.rfind("R ", 0) == 0))
            Lines.push_back({std::stoi(Line.substr(2, 3)), std::stoi(Line.substr(8, 6))});
    }
    return Lines;
}

struct Pace_Case {
    int Rate;
    bool Busy;
};

void PrintTo(const Pace_Case &Case, std::ostream *Out)
{
    *Out << Case.Rate << " reports a second" << (Case.Busy ? ", busy machine" : "");
}

class Joystick_Pace : public ::testing::TestWithParam<Pace_Case> {
protected:
    void SetUp() override
    {
        char Template[] = "/tmp/nightbeacon-pace-XXXXXX";
        ASSERT_NE(mkdtemp(Template), nullptr);
        Directory = Template;
        if (GetParam().Busy) {
            Spinner = fork();
            if (Spinner == 0)
                for (volatile unsigned long Spin = 0;; Spin++) {
                }
        }
    }
    void TearDown() override
    {
        if (Spinner > 0) {
            kill(Spinner, SIGKILL);
            waitpid(Spinner, nullptr, 0);
        }
        unsetenv("NB_TEST_EYES");
        unsetenv("NB_TEST_RATE");
        std::string Command = "rm -rf '" + Directory + "'";
        EXPECT_EQ(system(Command.c_str()), 0);
    }
    std::string Directory;
    pid_t Spinner = -1;
};

TEST_P(Joystick_Pace, RemIsFoundWhenTheEyesMoveAndOnlyThen)
{
    setenv("NB_TEST_EYES", "resting", 1);
    setenv("NB_TEST_RATE", std::to_string(GetParam().Rate).c_str(), 1);
    Pty_Program Run(NB_JOYSTICK_PROGRAM, Directory, "xterm");
    Run.Expect("<Press Any Key to Continue>\r\n");
    Run.Send("\r");
    Run.Expect("<Press Any Key to Start NightBeacon>\r\n");
    Run.Send(F5);
    Run.Send(F3);
    for (const auto &Answer : Short_Gap) {
        Run.Expect(Answer[0]);
        Run.Send(std::string(Answer[1]) + "\r");
    }
    Run.Expect("Limits Updated\r\n");
    std::ofstream(Directory + "/press") << "now\n";
    Run.Expect(" Button Pressed\r\n", 20); /* monitoring starts, Event_Timer at 0 */
    size_t Monitoring = Run.Position;

    /* At rest until a second past the gap: the criterion is armed all that second. */
    char Armed[16];
    snprintf(Armed, sizeof Armed, "%6d", Gap_S + 2);
    Run.Expect(std::string(Armed) + " ", 20);
    std::ofstream(Directory + "/move") << "now\n";
    Run.Expect(" REM Detected, Event Queued\r\n", 8);
    Run.Send(F1);
    Run.Expect("File Closed\r\n", 30);
    EXPECT_NE(Run.Wait_End(30), -1);

    bool Detected;
    std::vector<Status_Line> Lines = Status_Lines(Run.Output.substr(Monitoring), &Detected);
    ASSERT_TRUE(Detected);
    size_t First_Moving = 0;
    while (First_Moving < Lines.size() && Lines[First_Moving].Reading != 100 && Lines[First_Moving].Reading != 130)
        First_Moving++;
    ASSERT_LT(First_Moving, Lines.size()) << "the eyes moved before the detection";
    EXPECT_GE(Lines[First_Moving].Seconds, Gap_S + 2) << "no REM while the eyes rested";
    size_t Moving_Passes = Lines.size() - First_Moving, Repeated = 0;
    for (size_t I = First_Moving + 1; I < Lines.size(); I++)
        Repeated += Lines[I].Reading == Lines[I - 1].Reading;
    EXPECT_LE(Lines.back().Seconds - Lines[First_Moving].Seconds, 1) << Moving_Passes << " passes";
    /* Every pass saw a fresh report. On a busy machine a report may come so late that
       a read gives up before it and the pass sees the count unchanged; a pass that read
       the same report again, as a read of a millisecond does at these paces, is a
       fault. */
    EXPECT_GE(Moving_Passes, (size_t)Passes_To_Detect);
    EXPECT_LE(Moving_Passes, (size_t)Passes_To_Detect * 2) << Repeated << " passes saw no new count";
    EXPECT_LE(Repeated * 4, Moving_Passes) << Repeated << " of " << Moving_Passes << " passes saw no new count";
}

INSTANTIATE_TEST_SUITE_P(Rates, Joystick_Pace,
                         ::testing::Values(Pace_Case{60, false}, Pace_Case{125, false}, Pace_Case{250, false},
                                           Pace_Case{1000, false}, Pace_Case{60, true}, Pace_Case{125, true},
                                           Pace_Case{250, true}, Pace_Case{1000, true}));

} // namespace

namespace {

/* The wiring check counts the reports a joystick sends and says when they come too
   slowly for the level. */
class Check_Pace : public ::testing::Test {
protected:
    void SetUp() override
    {
        char Template[] = "/tmp/nightbeacon-check-pace-XXXXXX";
        ASSERT_NE(mkdtemp(Template), nullptr);
        Directory = Template;
    }
    void TearDown() override
    {
        unsetenv("NB_TEST_EYES");
        unsetenv("NB_TEST_RATE");
        std::string Command = "rm -rf '" + Directory + "'";
        EXPECT_EQ(system(Command.c_str()), 0);
    }
    /* The check's screen after Seconds with the joystick at Rate reports a second, and
       the last count of reports a second it showed. */
    std::string Screen_At(int Rate, double Seconds, int *Shown_Rate, bool Uneven = false)
    {
        if (Uneven)
            setenv("NB_TEST_UNEVEN", "1", 1);
        setenv("NB_TEST_EYES", "moving", 1);
        setenv("NB_TEST_RATE", std::to_string(Rate).c_str(), 1);
        Pty_Program Check(NB_JOYSTICK_PROGRAM, Directory, "xterm", false, {"--check"});
        unsetenv("NB_TEST_UNEVEN");
        Check.Expect("NightBeacon wiring check");
        Check.Collect(Seconds);
        Check.Send("q");
        EXPECT_NE(Check.Wait_End(30), -1);
        const std::string Label = "Reports      ";
        size_t At = Check.Output.rfind(Label);
        *Shown_Rate = At != std::string::npos ? atoi(Check.Output.c_str() + At + Label.size()) : -1;
        return Check.Output;
    }
    std::string Directory;
};

TEST_F(Check_Pace, ReportsASecondAreShownAndASlowOrUnevenJoystickIsNamed)
{
    int Shown;
    std::string Screen = Screen_At(125, 2.5, &Shown);
    EXPECT_GE(Shown, 110) << Screen.substr(Screen.size() > 2000 ? Screen.size() - 2000 : 0);
    EXPECT_LE(Shown, 130);
    /* The interval found lies a quarter of the way up the spacings seen: a little
       short of the mean where the thread that feeds the joystick wakes late. */
    size_t Every = Screen.rfind(" a second, one every ");
    ASSERT_NE(Every, std::string::npos);
    double Interval_Ms = atof(Screen.c_str() + Every + 21);
    EXPECT_GE(Interval_Ms, 6.5);
    EXPECT_LE(Interval_Ms, 8.5);
    EXPECT_EQ(Screen.compare(Every + 24, 28, " ms when the sensor moves\x1b[K"), 0);
    EXPECT_EQ(Screen.find("! Too slow"), std::string::npos);
    EXPECT_EQ(Screen.find("! Too uneven"), std::string::npos);

    Screen = Screen_At(30, 2.5, &Shown);
    EXPECT_GE(Shown, 25);
    EXPECT_LE(Shown, 32);
    EXPECT_NE(Screen.find("! Too slow for the level: 30 reports a second; the goggles need 50 or more."),
              std::string::npos)
        << Screen.substr(Screen.size() > 2000 ? Screen.size() - 2000 : 0);

    Screen = Screen_At(125, 2.5, &Shown, true);
    EXPECT_NE(Screen.find("! Too uneven for the level: late reports read as a still eye."), std::string::npos)
        << Screen.substr(Screen.size() > 2000 ? Screen.size() - 2000 : 0);
}

} // namespace

namespace {

/* A joystick whose count stands still sends nothing new: each read gives up after an
   interval and a half of the last and measures the count again, a pass an interval,
   here the interval set by hand. */
TEST(Still_Joystick, IsReadOncePerIntervalSetByHand)
{
    char Template[] = "/tmp/nightbeacon-still-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    std::string Directory = Template;
    setenv("NB_TEST_EYES", "still", 1);
    Pty_Program Run(NB_JOYSTICK_PROGRAM, Directory, "xterm", false, {"--read-interval", "5"});
    unsetenv("NB_TEST_EYES");
    Run.Expect("<Press Any Key to Continue>\r\n");
    Run.Send("\r");
    Run.Expect("<Press Any Key to Start NightBeacon>\r\n");
    Run.Send(F5);
    std::ofstream(Directory + "/press") << "now\n";
    Run.Expect(" Button Pressed\r\n", 20);
    size_t Monitoring = Run.Position;
    Run.Expect("     3 ", 20); /* the third second of monitoring has begun */
    Run.Send(F1);
    Run.Expect("File Closed\r\n", 30);
    EXPECT_NE(Run.Wait_End(30), -1);
    bool Detected;
    std::vector<Status_Line> Lines = Status_Lines(Run.Output.substr(Monitoring), &Detected);
    int In_Second_Two = 0;
    for (const Status_Line &Line : Lines) {
        EXPECT_EQ(Line.Reading, 115);
        In_Second_Two += Line.Seconds == 2;
    }
    /* 200 a second by the interval set; a read of a millisecond would give about
       a thousand, the interval assumed before any report 50. */
    EXPECT_GE(In_Second_Two, 120);
    EXPECT_LE(In_Second_Two, 220);
    std::string Command = "rm -rf '" + Directory + "'";
    EXPECT_EQ(system(Command.c_str()), 0);
}

} // namespace
