/* The start screen and the help screen, the key waits that leave them, and the
   run sequence's start-up up to the log: its screens, its order and its ends. */
#include <algorithm>
#include <string>
#include <vector>

#include "app/app.h"
#include "platform/sim/sim.h"
#include "tests/expected_screens.h"
#include "tests/sim_fixture.h"
#include "timer/timer.h"

namespace {

class Start_Screens : public Sim_Test {};

// Text after the last '\n' is dropped, which fits the screen and trace streams, where each line
// ends with one.
std::vector<std::string> Split_Lines(const std::string &Text)
{
    std::vector<std::string> Lines;
    size_t Start = 0, End;
    while ((End = Text.find('\n', Start)) != std::string::npos) {
        Lines.push_back(Text.substr(Start, End - Start));
        Start = End + 1;
    }
    return Lines;
}

TEST_F(Start_Screens, Both_Screens_Exactly_With_The_Defaults)
{
    Power_On("at 0 key Enter Enter\n");
    // The settings are scrambled after Start_Screen and before the screens, so passing means
    // Show_Start_Screens itself puts the defaults in place.
    ASSERT_EQ(Sim_Call([] {
                  Start_Screen();
                  /* Whatever was there before, the screens show the defaults. */
                  Settings.Rem_Threshold = -9;
                  Settings.Flash_Duration = 9999;
                  Settings.Led_Delay = 1;
                  Settings.Min_Rem_Gap = 2;
                  Settings.Alarm_After = 3;
                  Settings.Alarm_Frequency = 4;
                  Settings.Flash_Delay = 5;
                  Show_Start_Screens();
              }),
              -1);
    std::string Screen = Sim_Screen_Text();
    // The stream is a clear, the 24 start lines, a clear, the help lines, and a final clear.
    ASSERT_EQ(Screen.substr(0, 1), "\f");
    size_t Help_At = Screen.find('\f', 1);
    ASSERT_NE(Help_At, std::string::npos);
    ASSERT_EQ(Screen.substr(Screen.size() - 1), "\f") << "the screen is cleared at the end";

    std::vector<std::string> Start = Split_Lines(Screen.substr(1, Help_At - 1));
    ASSERT_EQ(Start.size(), 24u);
    EXPECT_EQ(Start, Expected_Start_Screen);
    for (int I = 4; I < 13; I++) {
        EXPECT_EQ(Start[I].size(), 65u) << "notice line " << I - 3 << ": '" << Start[I] << "'";
        EXPECT_NE(Start[I].find_first_not_of(' '), std::string::npos) << "notice line " << I - 3;
    }
    // The help screen runs from after its clear up to, but not including, the final clear.
    EXPECT_EQ(Screen.substr(Help_At + 1, Screen.size() - Help_At - 2), Joined_Lines(Expected_Help_Screen, "\n"));

    /* The same lines in the trace, with the three clears. */
    std::string Trace = Sim_Trace_Text();
    std::vector<std::string> Traced = Split_Lines(Trace);
    // 24 start lines, 21 help lines and three clears: the clears sit at 0, at 25 (after 1 + 24)
    // and at 47 (after 25 + 1 + 21).
    ASSERT_EQ(Traced.size(), 24u + 21u + 3u);
    EXPECT_EQ(Traced[0], "0.000000 clear");
    EXPECT_EQ(Traced[25], "0.000000 clear");
    EXPECT_EQ(Traced[47], "0.000000 clear");
    EXPECT_EQ(Traced[1], "0.000000 line                         NightBeacon");
    EXPECT_EQ(Traced[4], "0.000000 line");
    EXPECT_EQ(Traced[32], "0.000000 line Goggle Button will turn on LEDs when they're off  ");

    EXPECT_EQ(Settings.Rem_Threshold, 3);
    EXPECT_EQ(Settings.Flash_Duration, 180);
    EXPECT_EQ(Settings.Led_Delay, 30);
    EXPECT_EQ(Settings.Min_Rem_Gap, 300);
    EXPECT_EQ(Settings.Alarm_After, 3);
    EXPECT_EQ(Settings.Alarm_Frequency, 400);
    EXPECT_EQ(Settings.Flash_Delay, 200);
    /* Neither the LEDs nor the speaker are touched. */
    EXPECT_EQ(Sim_Port_Write_Count(), 0u);
    EXPECT_TRUE(Sim_Speaker_History().empty());
}

struct Keys_Case {
    const char *Keys;
    std::vector<uint8_t> Left; /* what the next reader finds */
};

// Global so that the captureless lambda handed to Sim_Call can fill it.
std::vector<uint8_t> Left_Over;

TEST_F(Start_Screens, A_Key_At_Each_Prompt_Is_Taken_Whole)
{
    // Each prompt must take a key whole, both codes of an extended key included: "F1 Space F2"
    // leaves exactly F2's 0, 60, and "F3 F4 x" leaves only 'x'.
    const Keys_Case Cases[] = {
        {"Enter Enter", {}},
        {"F1 F1", {}},
        {"F3 F4", {}},
        {"Up Del", {}},
        {"F12 a", {}},
        {"a F11", {}},
        {"F3 F4 x", {'x'}},
        {"F1 Space F2", {0, 60}},
    };
    for (const Keys_Case &C : Cases) {
        Power_On(std::string("at 0 key ") + C.Keys + "\n");
        Left_Over.clear();
        ASSERT_EQ(Sim_Call([] {
                      Start_Screen();
                      Show_Start_Screens();
                      // Drains what the two prompts did not take.
                      while (Key_Available())
                          Left_Over.push_back(Read_Key());
                  }),
                  -1)
            << C.Keys;
        EXPECT_EQ(Left_Over, C.Left) << C.Keys;
        std::string Screen = Sim_Screen_Text();
        // Three clears show that both screens were shown and left in every case.
        EXPECT_EQ(std::count(Screen.begin(), Screen.end(), '\f'), 3) << C.Keys;
        EXPECT_NE(Screen.find("<Press Any Key to Start NightBeacon>"), std::string::npos) << C.Keys;
    }
}

TEST_F(Start_Screens, Typed_Ahead_Keys_End_The_Waits_At_Once_And_Later_Keys_When_They_Come)
{
    Power_On("at 0 key Enter F5\n");
    ASSERT_EQ(Sim_Call([] {
                  Start_Screen();
                  Show_Start_Screens();
              }),
              -1);
    // Both keys were queued at 0 s, so neither wait moved the clock.
    EXPECT_EQ(Sim_Now_Us(), 0u);

    Power_On("at 3 key Esc\nat 7.5 key Left\n");
    ASSERT_EQ(Sim_Call([] {
                  Start_Screen();
                  Show_Start_Screens();
              }),
              -1);
    std::vector<std::string> Traced = Split_Lines(Sim_Trace_Text());
    // The same 48 lines as in the first test, now stamped with the instants the keys came: the
    // help screen's clear at 3 s, the final clear at 7.5 s.
    ASSERT_EQ(Traced.size(), 48u);
    EXPECT_EQ(Traced[0], "0.000000 clear");
    EXPECT_EQ(Traced[24], "0.000000 line <Press Any Key to Continue>");
    EXPECT_EQ(Traced[25], "3.000000 clear");
    EXPECT_EQ(Traced[46], "3.000000 line <Press Any Key to Start NightBeacon>");
    EXPECT_EQ(Traced[47], "7.500000 clear");
}

/* ---- the run sequence up to the main loop ---------------------------------------------- */

TEST_F(Start_Screens, Ctrl_Break_While_A_Screen_Waits_For_A_Key_Ends_At_Once)
{
    /* The waits only check whether a key is there; with none coming, the break
       still ends the program, at the first check after it. */
    Sim_Result R = Run("at 0.5 break\nlimit 10\n");
    // 255 is the code a Ctrl-Break ends the program with.
    EXPECT_EQ(R.Exit_Code, 255);
    std::vector<std::string> Traced = Split_Lines(R.Trace);
    ASSERT_FALSE(Traced.empty());
    EXPECT_EQ(Traced.back(), "0.500000 exit 255");
    // The break came before the screens were left, so the log was never reached.
    EXPECT_FALSE(R.Log_Exists);
}

TEST_F(Start_Screens, A_Missing_Log_Is_Created_And_The_Main_Loop_Starts_With_No_Further_Message)
{
    Sim_Result R = Run("clock 23:00:00.00\nat 0 key Enter Enter\nat 2 key F1\n");
    EXPECT_EQ(R.Exit_Code, 0);
    std::vector<std::string> Lines = Screen_Lines(R.Trace);
    ASSERT_GE(Lines.size(), 47u);
    EXPECT_EQ(Lines[45], "Out_File does not exist, Creating...");
    /* From here on the main loop writes: no other message of the start-up. */
    for (size_t I = 46; I < Lines.size(); I++) {
        EXPECT_EQ(Lines[I].find("Out_File"), std::string::npos) << Lines[I];
        EXPECT_EQ(Lines[I].find("Appending"), std::string::npos) << Lines[I];
    }
    EXPECT_TRUE(R.Log_Exists);
    /* The created log was empty: the closing record is its first and only line. */
    EXPECT_EQ(R.Log.substr(0, 11), "# 0 23: 0: ") << R.Log;
    EXPECT_EQ(R.Log.size(), 26u) << R.Log;
    // The guard keeps substr in range for a log shorter than 14 bytes, so a wrong log fails the
    // expectation instead of throwing.
    EXPECT_EQ(R.Log.substr(R.Log.size() < 14 ? 0 : R.Log.size() - 14), " File Closed\r\n") << R.Log;
}

TEST_F(Start_Screens, An_Existing_Log_Is_Appended_To_And_Nothing_Is_Written_At_Start)
{
    Write_Log("# 0 22: 0: 0 File Closed\r\n");
    Power_On("clock 23:00:00.00\nat 0 key Enter Enter\nat 0.5 break\n");
    int Code = Sim_Call(Run_Program);
    Sim_Result R = Collect(Code);
    EXPECT_EQ(R.Exit_Code, 255);
    std::vector<std::string> Lines = Screen_Lines(R.Trace);
    ASSERT_GE(Lines.size(), 46u);
    EXPECT_EQ(Lines[45], "Appending to existing Out_File");
    EXPECT_EQ(R.Log, "# 0 22: 0: 0 File Closed\r\n") << "Ctrl-Break writes no closing record";
}

TEST_F(Start_Screens, A_Log_That_Cannot_Be_Created_Ends_The_Run_With_Code_0)
{
    Sim_Result R = Run("at 0 log readonly\nat 0 key Enter Enter\n");
    EXPECT_EQ(R.Exit_Code, 0);
    std::string Expected_End = "\fOut_File does not exist, Creating...\nUnable to Create Out_File.\n";
    ASSERT_GE(R.Screen.size(), Expected_End.size());
    // The run ends with a clear and the two messages, and nothing follows them.
    EXPECT_EQ(R.Screen.substr(R.Screen.size() - Expected_End.size()), Expected_End);
    std::vector<std::string> Traced = Split_Lines(R.Trace);
    ASSERT_GE(Traced.size(), 3u);
    EXPECT_EQ(Traced[Traced.size() - 3], "0.000000 line Out_File does not exist, Creating...");
    EXPECT_EQ(Traced[Traced.size() - 2], "0.000000 line Unable to Create Out_File.");
    EXPECT_EQ(Traced.back(), "0.000000 exit 0");
    EXPECT_FALSE(R.Log_Exists);
    EXPECT_EQ(Sim_Port_Write_Count(), 0u) << "the main loop never ran";
}

TEST_F(Start_Screens, The_Event_Timer_Counts_From_The_Moment_The_Help_Screen_Was_Left)
{
    /* Keys at 10 s and 20 s; the goggle button is never pressed, so nothing in the
       main loop resets the event timer before F1. */
    Power_On("at 10 key Enter\nat 20 key Enter\nat 40 key F1\n");
    ASSERT_EQ(Sim_Call(Run_Program), 0);
    // Static so the captureless lambda can write them.
    static uint16_t Since_Install, Since_Help;
    ASSERT_EQ(Sim_Call([] {
                  Since_Install = Read_Ticks(0);
                  Since_Help = Read_Ticks(Event_Timer);
              }),
              -1);
    // Channel 0 holds every tick instant since power-on, so it has counted from 0 s, and it is
    // still readable after the program ended.
    EXPECT_EQ(Since_Install, (uint16_t)Sim_Ticks_So_Far());
    // Tick k falls at floor(k x 65536 x 1000000 / 1193182) µs: tick 364 at 19992846 µs and tick
    // 365 at 20047771 µs, so leaving the help screen at 20 s resets the event timer 364 ticks
    // after channel 0 began.
    EXPECT_EQ(Since_Install - Since_Help, 364) << "the tick instants in the first 20 s";
}

} // namespace
