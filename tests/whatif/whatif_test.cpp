/* nightbeacon-whatif: the values a --set takes, the grid and the dialog's refusals,
   the counting of a somna.out, the recorded night's own row, and the command over a
   short recording written here, each row checked against a run of its own. */
#include <stdio.h>
#include <stdlib.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sim/sim.h"
#include "recording/recording.h"
#include "tools/report.h"
#include "tools/whatif.h"
#include "tests/whatif/whatif_command.h"

namespace {

TEST(Whatif_Set, Lists_Ranges_And_Steps)
{
    struct Case {
        const char *Text;
        int Index;
        std::vector<int32_t> Values;
    } Cases[] = {
        {"rem-threshold=2,3,4", 0, {2, 3, 4}},
        {"min-rem-gap=120..600/120", 3, {120, 240, 360, 480, 600}},
        {"min-rem-gap=120..500/120", 3, {120, 240, 360, 480}},
        {"led-delay=-3..-1,7", 2, {-3, -2, -1, 7}},
        {"flash-duration=5", 1, {5}},
        {"alarm-after=1..1", 4, {1}},
        {"alarm-frequency=0,65535", 5, {0, 65535}},
        {"flash-delay=100..300/100", 6, {100, 200, 300}},
    };
    for (const Case &C : Cases) {
        int Index;
        std::vector<int32_t> Values;
        std::string Error;
        ASSERT_TRUE(Whatif_Parse_Set(C.Text, &Index, &Values, &Error)) << C.Text << ": " << Error;
        EXPECT_EQ(Index, C.Index) << C.Text;
        EXPECT_EQ(Values, C.Values) << C.Text;
    }
    const char *Wrong[] = {"threshold=3",         "rem-threshold",      "rem-threshold=",  "rem-threshold=4..2",
                           "rem-threshold=1..5/0", "rem-threshold=2,,3", "rem-threshold=x", "alarm-frequency=-1",
                           "rem-threshold=40000",  "flash-delay=65536",  "led-delay=1..",   "led-delay=1..3/"};
    for (const char *Text : Wrong) {
        int Index;
        std::vector<int32_t> Values;
        std::string Error;
        EXPECT_FALSE(Whatif_Parse_Set(Text, &Index, &Values, &Error)) << Text;
        EXPECT_FALSE(Error.empty()) << Text;
    }
}

TEST(Whatif_Grid, Every_Combination_Others_At_Their_Defaults_And_The_Dialogs_Rule)
{
    std::vector<Whatif_Values> Grid = Whatif_Grid({3, 0}, {{200, 300}, {2, 3, 4}});
    ASSERT_EQ(Grid.size(), 6u);
    const int32_t Expected[6][2] = {{200, 2}, {200, 3}, {200, 4}, {300, 2}, {300, 3}, {300, 4}};
    for (size_t I = 0; I < 6; I++) {
        EXPECT_EQ(Grid[I].Value[3], Expected[I][0]);
        EXPECT_EQ(Grid[I].Value[0], Expected[I][1]);
        for (int P : {1, 2, 4, 5, 6})
            EXPECT_EQ(Grid[I].Value[P], Whatif_Defaults[P]);
    }
    struct Rule_Case {
        int32_t Flash_Duration, Led_Delay, Min_Rem_Gap;
        bool Accepted;
    } Rules[] = {
        {180, 30, 300, true}, {180, 30, 210, false}, {180, 30, 211, true},
        {32767, 1, -32767, true}, /* the sum wraps to -32768 */
        {32767, 1, -32768, false}, {-10, 0, -11, false},
    };
    for (const Rule_Case &R : Rules) {
        Whatif_Values V = Grid[0];
        V.Value[1] = R.Flash_Duration;
        V.Value[2] = R.Led_Delay;
        V.Value[3] = R.Min_Rem_Gap;
        EXPECT_EQ(Whatif_Accepted(V), R.Accepted) << R.Flash_Duration << " " << R.Led_Delay << " " << R.Min_Rem_Gap;
    }
}

class Whatif_Files : public ::testing::Test {
protected:
    void SetUp() override
    {
        char Template[] = "/tmp/nightbeacon-whatif-test-XXXXXX";
        ASSERT_NE(mkdtemp(Template), nullptr);
        Directory = Template;
    }
    void TearDown() override
    {
        std::string Command = "rm -rf '" + Directory + "'";
        ASSERT_EQ(system(Command.c_str()), 0);
    }
    std::string Directory;
};

/* The figures of a log, past midnight: flashing counts the alarm that follows a flash
   period with the LEDs still flashing, and the longest stretch without a cue runs
   from the end of one cue to the start of the next (or the run's end). */
TEST_F(Whatif_Files, A_Logs_Figures_Past_Midnight)
{
    std::string Path = Directory + "/somna.out";
    std::ofstream(Path, std::ios::binary)
        << "# 3 23:50: 0 Button Pressed\r\n"
           "110 10     10 23:55: 0\r\n"
           "#   23:55: 0 REM Detected, Event Queued\r\n"
           "#   23:55:30 Queued REM Detection Processed, LEDs ON\r\n"
           "#   23:58:30 LEDs OFF\r\n"
           "#    0:10: 0 REM Detected, Event Queued\r\n"
           "#    0:10:30 Queued REM Detection Processed, LEDs ON\r\n"
           "#    0:13:30 Alarm On\r\n"
           "# 4  0:14:30 Button Pressed\r\n"
           "#    0:20: 0 Alarm Reset\r\n"
           "# 0  1: 0: 0 File Closed\r\n";
    Night_Figures F;
    std::string Error;
    ASSERT_TRUE(Night_Figures_Read_Log(Path.c_str(), 0, nullptr, &F, &Error)) << Error;
    EXPECT_EQ(F.Detections, 2u);
    EXPECT_EQ(F.Flash_Periods, 2u);
    EXPECT_EQ(F.Alarms, 1u);
    EXPECT_EQ(F.First_Detection_S, (23 * 60 + 55) * 60);
    EXPECT_EQ(F.Flashing_S, 180 + 240);
    /* Quiet from 0:14:30, when the alarm was answered, to the end at 1:00. */
    EXPECT_EQ(F.Longest_Quiet_S, 45 * 60 + 30);
    EXPECT_EQ(F.Longest_Quiet_From_S, 86400 + 14 * 60 + 30);

    /* The clock set back (23 minutes, then an hour and a half) is no new day: what
       follows goes on from the record before the step. */
    std::ofstream(Path, std::ios::binary)
        << "# 3  1: 0: 0 Button Pressed\r\n"
           "#    1:30: 0 Queued REM Detection Processed, LEDs ON\r\n"
           "#    1:33: 0 LEDs OFF\r\n"
           "#    1:10: 0 Queued REM Detection Processed, LEDs ON\r\n"
           "#    1:13: 0 LEDs OFF\r\n"
           "#    2:50: 0 REM Detected, Event Queued\r\n"
           "# 0  1:20: 0 File Closed\r\n";
    ASSERT_TRUE(Night_Figures_Read_Log(Path.c_str(), 0, nullptr, &F, &Error)) << Error;
    EXPECT_EQ(F.Flash_Periods, 2u);
    EXPECT_EQ(F.Flashing_S, 360);
    EXPECT_EQ(F.First_Detection_S, 3 * 3600 + 13 * 60);
    /* From the end of the second flash (placed at 1:36) to the end (placed at 3:13). */
    EXPECT_EQ(F.Longest_Quiet_S, 97 * 60);
    EXPECT_EQ(F.Longest_Quiet_From_S, 3600 + 36 * 60);
}

/* A short night written with the recording writer: eyes at rest, the press that
   starts monitoring at 5 s, a burst of movement at 400 s, and the cues of the night
   as recorded: flashing by hand before the press, one REM flash period of three
   minutes with its beeps, one alarm of 30 s answered 40 s after it began. */
void Write_Short_Night(const std::string &Path)
{
    Recording_Start Start = {2026, 12, 12, 23, 0, 0, 0, "test"};
    std::string Error;
    Recording_Writer *W = Recording_Create(Path.c_str(), Start, &Error);
    ASSERT_NE(W, nullptr) << Error;
    Recording_Wait_For_Disk(W, true);
    std::vector<Recording_Event> Cues;
    auto Cue = [&](double At_S, Recording_Kind Kind, int32_t Value) {
        Cues.push_back({(uint64_t)(At_S * 1e6 + 0.5) + 1, Kind, Value, 0});
    };
    for (double T = 0; T < 5; T += 0.4)
        Cue(T, Recording_Led, 1), Cue(T + 0.2, Recording_Led, 0);
    Cue(5, Recording_Button, 1);
    Cue(5.2, Recording_Button, 0);
    for (double T = 430; T < 610; T += 0.4)
        Cue(T, Recording_Led, 1), Cue(T + 0.2, Recording_Led, 0);
    Cue(611, Recording_Tone_On, 400);
    Cue(611.25, Recording_Tone_Off, 0);
    Cue(700, Recording_Tone_On, 1000);
    Cue(730, Recording_Tone_Off, 0);
    Cue(740, Recording_Button, 1);
    Cue(740.2, Recording_Button, 0);
    size_t Next_Cue = 0;
    uint64_t Read = 0;
    for (uint64_t At = 1000; At < 1200000000ull; At += 1100, Read++) {
        while (Next_Cue < Cues.size() && Cues[Next_Cue].At_Us <= At)
            Recording_Add(W, Cues[Next_Cue++]);
        bool Moving = At >= 400000000ull && At < 460000000ull;
        int32_t Count = Moving ? (Read % 2 ? 130 : 100) : (Read % 2 ? 101 : 100);
        Recording_Add(W, {At, Recording_Read, Count, 0});
    }
    Recording_Finish(W);
}


std::string Csv_Figures(const Night_Figures &F)
{
    char Text[160];
    snprintf(Text, sizeof Text, "%u,%u,%u,%s,%lld,%lld", F.Detections, F.Flash_Periods, F.Alarms,
             F.First_Detection_S < 0 ? "-" : Report_Clock(F.First_Detection_S).c_str(), (long long)F.Flashing_S,
             (long long)F.Longest_Quiet_S);
    return Text;
}

TEST_F(Whatif_Files, The_Recorded_Row_And_Each_Combination_As_A_Run_Of_Its_Own)
{
    std::string Night_Path = Directory + "/night.rec";
    Write_Short_Night(Night_Path);

    Whatif_Night Night;
    std::string Error;
    ASSERT_TRUE(Whatif_Read_Night(Night_Path, Whatif_Grid({}, {})[0], &Night, &Error)) << Error;
    EXPECT_TRUE(Night.Has_Own_Row);
    EXPECT_EQ(Night.First_Press_Us, 5000001u);
    EXPECT_EQ(Night.Answer_Us, 40000000u) << "from the alarm's tone to the press that answered it";
    EXPECT_EQ(Night.Clock_Us, 23 * 3600ull * 1000000);
    /* The LEDs came on at 23:07:10, a detection 30.65 s (31 x 18 ticks) before; the
       flash period ends with its beeps at 23:10:11; the alarm sounds from 23:11:40 to
       its answer at 23:12:20; the last read is at 23:19:59. */
    EXPECT_EQ(Csv_Figures(Night_Figures_Of(Night.Own)), "1,1,1,23:06:39,221,459")
        << "the hand's flashing before the press is no cue";
    EXPECT_EQ(Night.Monitoring_Read_Us, 1100u) << "the reads while monitoring, not while the LEDs flash";

    int Code;
    std::string Out = Run_Command("--csv --keep " + Directory + "/kept --set alarm-after=1,3 --set min-rem-gap=100,300 " +
                                      "--set flash-duration=180 " + Night_Path,
                                  &Code);
    EXPECT_EQ(Code, 0);
    std::vector<std::string> Lines = Lines_Of(Out);
    ASSERT_EQ(Lines.size(), 6u) << Out;
    EXPECT_EQ(Lines[0], "alarm-after,min-rem-gap,flash-duration,detections,flash periods,alarms,first detection,"
                        "flashing for REM (s),longest stretch without a cue (s)");
    EXPECT_EQ(Lines[1], "as recorded,,,1,1,1,23:06:39,221,459");
    /* A minimum gap below Flash_Duration + Led_Delay is refused by the dialog. */
    EXPECT_EQ(Lines[2], "1,100,180,refused,,,,,");
    EXPECT_EQ(Lines[4], "3,100,180,refused,,,,,");

    /* Every row that ran is what its own run on the virtual PC gives. */
    std::vector<Whatif_Values> Grid = Whatif_Grid({4, 3, 1}, {{1, 3}, {100, 300}, {180}});
    for (size_t I : {1, 3}) {
        std::string Run_Directory = Directory + "/run" + std::to_string(I);
        ASSERT_EQ(mkdir(Run_Directory.c_str(), 0777), 0);
        Sim_Scenario Scenario;
        ASSERT_TRUE(Sim_Parse_Scenario(Whatif_Scenario(Night_Path, Night, Grid[I], (int64_t)Night.Answer_Us), "run",
                                       &Scenario, &Error))
            << Error;
        char Here[4096];
        ASSERT_NE(getcwd(Here, sizeof Here), nullptr);
        ASSERT_EQ(chdir(Run_Directory.c_str()), 0);
        EXPECT_EQ(Sim_Run_Program(Scenario, Sim_Output()), 0);
        Night_Figures C;
        EXPECT_TRUE(Night_Figures_Read_Log("somna.out", 0, nullptr, &C, &Error)) << Error;
        ASSERT_EQ(chdir(Here), 0);
        std::string Values = std::to_string(Grid[I].Value[4]) + "," + std::to_string(Grid[I].Value[3]) + ",180,";
        EXPECT_EQ(Lines[I + 2], Values + Csv_Figures(C));
        /* The somna.out kept for the row is the same night. */
        std::string Kept = Directory + "/kept/0" + std::to_string(I + 1) + "/somna.out";
        std::ifstream A(Kept, std::ios::binary), B(Run_Directory + "/somna.out", std::ios::binary);
        std::stringstream Kept_Text, Own_Text;
        Kept_Text << A.rdbuf();
        Own_Text << B.rdbuf();
        EXPECT_EQ(Kept_Text.str(), Own_Text.str()) << Kept;
        EXPECT_GE(C.Detections, 1u) << "the burst of movement is detected";
    }
    /* Alarm_After 1: the flash period ends in the alarm, the sleeper answers it. */
    EXPECT_EQ(Lines[3].substr(0, 12), "1,300,180,1,") << Lines[3];
    EXPECT_NE(Lines[3].find(",1,23:"), std::string::npos) << Lines[3];

    /* The aligned table has the same rows, its columns lined up. */
    Out = Run_Command("--set alarm-after=1,3 --set min-rem-gap=100,300 --set flash-duration=180 " + Night_Path, &Code);
    EXPECT_EQ(Code, 0);
    Lines = Lines_Of(Out);
    ASSERT_EQ(Lines.size(), 8u) << Out;
    /* Under the table, how the runs were paced and answered, and how well the run at
       the recorded settings (the defaults here) gives the night back. */
    EXPECT_EQ(Lines[6], "replayed with a monitoring pass every 1100 us (the night's reads while monitoring), alarms "
                        "answered after 40.0 s (the night's own: the median of 1)");
    EXPECT_EQ(Lines.back().substr(0, 14), "replay check: ") << Out;
    Lines.resize(6);
    size_t Column = Lines[0].find("detections") + std::string("detections").size();
    for (const std::string &Line : Lines) {
        if (Line.find("refused") == std::string::npos) {
            ASSERT_GE(Line.size(), Column) << Line;
            EXPECT_NE(Line[Column - 1], ' ') << Line;
            EXPECT_EQ(Line[Column], ' ') << Line;
        }
    }
}

TEST_F(Whatif_Files, Wrong_Usage_Ends_With_Code_2)
{
    std::string Night_Path = Directory + "/night.rec";
    std::ofstream(Night_Path) << "nothing of a night\n";
    const char *Cases[] = {"", "--set bogus=3 x.rec", "--set rem-threshold=3 --set rem-threshold=4 x.rec",
                           "--answer soon x.rec", "--frobnicate x.rec"};
    for (const char *Arguments : Cases) {
        int Code;
        Run_Command(Arguments, &Code);
        EXPECT_EQ(Code, 2) << Arguments;
    }
    int Code;
    Run_Command(Night_Path, &Code);
    EXPECT_EQ(Code, 2) << "not a night";
    /* An answer that is no number of seconds, NaN included, is refused. */
    Write_Short_Night(Directory + "/good.rec");
    for (const char *Answer : {"nan", "-1", "1e300", "inf"}) {
        Run_Command(std::string("--answer ") + Answer + " " + Directory + "/good.rec", &Code);
        EXPECT_EQ(Code, 2) << Answer;
    }
    /* A path that would add a line to each run's scenario is refused as it stands. */
    std::string Said = Run_Command("'x.rec\nat 0 break' 2>&1", &Code);
    EXPECT_EQ(Code, 2);
    EXPECT_NE(Said.find("may not hold a line break"), std::string::npos) << Said;
    /* A grid is counted before it is made: 2^32 rows, or one list of a million values,
       are refused at once. */
    Said = Run_Command("--set rem-threshold=-32768..32767 --set min-rem-gap=-32768..32767 " + Night_Path + " 2>&1",
                       &Code);
    EXPECT_EQ(Code, 2);
    EXPECT_NE(Said.find("more than 100000 combinations"), std::string::npos) << Said;
    std::string Ranges = "--set alarm-frequency=0..65535";
    for (int I = 0; I < 15; I++)
        Ranges += ",0..65535";
    Said = Run_Command(Ranges + " " + Night_Path + " 2>&1", &Code);
    EXPECT_EQ(Code, 2);
    EXPECT_NE(Said.find("alarm-frequency is given more than 100000 values"), std::string::npos) << Said;
    /* What was typed reaches the terminal escaped. */
    Said = Run_Command("x.rec \"$(printf '%s\\033[31m' --frob)\" 2>&1", &Code);
    EXPECT_EQ(Code, 2);
    EXPECT_NE(Said.find("--frob\\x1B[31m"), std::string::npos) << Said;
    EXPECT_EQ(Said.find('\x1b'), std::string::npos) << Said;
    std::string Help = Run_Command("--help", &Code);
    EXPECT_EQ(Code, 0);
    EXPECT_NE(Help.find("--set"), std::string::npos);
}

} // namespace

namespace {

/* The value of a row "NAME: VALUE" of the report's summary. */
std::string Summary_Row(const std::string &Summary, const std::string &Name)
{
    for (const std::string &Line : Lines_Of(Summary))
        if (Line.compare(0, Name.size() + 2, Name + ": ") == 0)
            return Line.substr(Name.size() + 2);
    return "(no row " + Name + ")";
}

/* The cells of an aligned table's line: columns are two spaces or more apart. */
std::vector<std::string> Cells_Of(const std::string &Line)
{
    std::vector<std::string> Cells;
    std::istringstream In(std::regex_replace(Line, std::regex("  +"), "\t"));
    std::string Cell;
    while (std::getline(In, Cell, '\t'))
        if (!Cell.empty())
            Cells.push_back(Cell);
    return Cells;
}

/* One figure means one thing in both tools: the what-if's row of a run and the
   report of that run's somna.out say the same, in the same words and units. */
TEST_F(Whatif_Files, The_Whatif_Row_And_The_Report_Of_Its_Log_Agree)
{
    std::string Night_Path = Directory + "/night.rec";
    Write_Short_Night(Night_Path);
    int Code;
    std::string Table = Run_Command("--keep " + Directory + "/kept --set alarm-after=1 " + Night_Path, &Code);
    ASSERT_EQ(Code, 0) << Table;
    std::vector<std::string> Lines = Lines_Of(Table);
    /* The night was recorded at the defaults: the run at them comes as a row of its
       own, under the night's, and the row of alarm-after 1 follows. */
    ASSERT_EQ(Lines.size(), 6u) << Table;
    EXPECT_EQ(Cells_Of(Lines[2])[0], "replayed as recorded") << Table;
    std::vector<std::string> Row = Cells_Of(Lines[3]);
    ASSERT_EQ(Row.size(), 7u) << Lines[3];
    EXPECT_EQ(Row[0], "1");

    std::string Command = std::string(NB_REPORT_PROGRAM) + " -o " + Directory + "/night.html " + Directory +
                          "/kept/01/somna.out 2>/dev/null";
    FILE *Pipe = popen(Command.c_str(), "r");
    ASSERT_NE(Pipe, nullptr);
    std::string Summary;
    char Buffer[4096];
    size_t N;
    while ((N = fread(Buffer, 1, sizeof Buffer, Pipe)) > 0)
        Summary.append(Buffer, N);
    ASSERT_EQ(pclose(Pipe), 0) << Summary;

    auto Count_Of = [](const std::string &Value) { return Value.substr(0, Value.find(' ')); };
    std::string Detections = Summary_Row(Summary, "REM detections");
    EXPECT_EQ(Row[1], Count_Of(Detections)) << Summary;
    EXPECT_EQ(Row[2], Count_Of(Summary_Row(Summary, "Flash periods"))) << Summary;
    EXPECT_EQ(Row[3], Count_Of(Summary_Row(Summary, "Alarms"))) << Summary;
    EXPECT_EQ(Row[4], Detections.substr(Detections.find('(') + 1, Row[4].size())) << Summary;
    EXPECT_EQ(Row[5] + " (alarms included)", Summary_Row(Summary, "Flashing for REM"));
    std::string Quiet = Summary_Row(Summary, "Longest stretch without a cue");
    EXPECT_EQ(Row[6], Quiet.substr(0, Quiet.find(" from "))) << Summary;
    EXPECT_NE(Row[3], "0") << "the night's alarm is among the figures compared";
}

} // namespace

namespace {

/* A night as the real program records it: fast reads while monitoring, one read a
   flash step (400 ms) while the LEDs flash and the alarm sounds, the press that
   answers the alarm coming while the tone still sounds (the tone stops at the
   release). */
TEST_F(Whatif_Files, The_Pace_Is_That_Of_Monitoring_And_The_Answer_The_Nights_Own)
{
    std::string Path = Directory + "/night.rec";
    Recording_Start Start = {2026, 12, 12, 23, 0, 0, 0, "test"};
    std::string Error;
    Recording_Writer *W = Recording_Create(Path.c_str(), Start, &Error);
    ASSERT_NE(W, nullptr) << Error;
    Recording_Wait_For_Disk(W, true);
    uint64_t At = 0;
    auto Add = [&](Recording_Kind Kind, int32_t Value) { Recording_Add(W, {At, Kind, Value, 0}); };
    auto Flash_Steps = [&](int Steps) {
        for (int I = 0; I < Steps; I++) {
            Add(Recording_Read, 100);
            Add(Recording_Led, 1);
            At += 200000;
            Add(Recording_Led, 0);
            At += 200000;
        }
    };
    auto Monitor = [&](uint64_t Us) {
        for (uint64_t End = At + Us; At < End; At += 1000)
            Add(Recording_Read, 100);
    };
    Flash_Steps(10); /* by hand, before the press */
    Add(Recording_Button, 1);
    At += 100000;
    Add(Recording_Button, 0);
    At += 500000;
    Monitor(120000000);
    Flash_Steps(450); /* a flash period of three minutes */
    Add(Recording_Tone_On, 400);
    Flash_Steps(50);  /* the alarm, answered after 20 s */
    Add(Recording_Button, 1);
    At += 100000;
    Add(Recording_Button, 0);
    At += 500000;
    Add(Recording_Tone_Off, 0);
    Monitor(60000000);
    Recording_Finish(W);

    Whatif_Night Night;
    ASSERT_TRUE(Whatif_Read_Night(Path, Whatif_Grid({}, {})[0], &Night, &Error)) << Error;
    EXPECT_EQ(Night.Monitoring_Read_Us, 1000u);
    EXPECT_EQ(Night.Answers, 1u);
    EXPECT_EQ(Night.Answer_Us, 20000000u);
    Night_Figures F = Night_Figures_Of(Night.Own);
    EXPECT_EQ(F.Flash_Periods, 1u);
    EXPECT_EQ(F.Alarms, 1u);
    /* The scenario's monitoring pass costs the read interval: 100 us of it are the
       button read and the key check. */
    std::string Scenario = Whatif_Scenario(Path, Night, Whatif_Grid({}, {})[0], (int64_t)Night.Answer_Us);
    EXPECT_NE(Scenario.find("cost read 900\n"), std::string::npos) << Scenario;
    EXPECT_NE(Scenario.find("sleeper answers 20.000000\n"), std::string::npos) << Scenario;
}

/* The replay check pairs the cues in order, each within the tolerance, and says plainly
   where a replay does not give the night back. */
TEST(Whatif_Check, Pairs_The_Cues_In_Order_And_Names_The_First_Difference)
{
    Night_Events Own, Replayed;
    Own.Detections = {80000, 83600};
    Own.Flashes = {{80031, 80215}, {83631, 83815}};
    Own.Alarms = {{83815, 83860}};
    Replayed = Own;
    EXPECT_EQ(Whatif_Replay_Check(Own, Replayed, 1).Line,
              "replay check: 2 of 2 detections, 2 of 2 flash periods and 1 of 1 alarms within 1 s of the night's own");
    Replayed.Detections[1] += 1;
    Replayed.Flashes[1].From_S -= 1;
    EXPECT_EQ(Whatif_Replay_Check(Own, Replayed, 1).Line.find("does not"), std::string::npos) << "1 s is within";
    Replayed.Detections = {80000};
    Replayed.Flashes[1].From_S = 83640;
    Whatif_Check C = Whatif_Replay_Check(Own, Replayed, 1);
    EXPECT_FALSE(C.Same_Counts);
    EXPECT_EQ(C.Line, "replay check: 1 of 2 detections (the replay has 1), 1 of 2 flash periods and 1 of 1 alarms "
                      "within 1 s of the night's own; the replay does not reproduce this night (first difference: "
                      "detection 2 of the night at 23:13:20, none in the replay)");
    Replayed = Own;
    Replayed.Alarms.push_back({86000, 86100});
    EXPECT_EQ(Whatif_Replay_Check(Own, Replayed, 1).Line,
              "replay check: 2 of 2 detections, 2 of 2 flash periods and 1 of 1 alarms (the replay has 2) within 1 s "
              "of the night's own; the replay does not reproduce this night (first difference: the replay has cues "
              "the night has not)");
}

/* A log of another night would give the check another night's settings and cues:
   it is refused, naming both. */
TEST_F(Whatif_Files, A_Log_Of_Another_Night_Is_Refused_Naming_Both)
{
    std::string Log = Directory + "/somna.out";
    std::ofstream(Log, std::ios::binary) << "# 3  3: 0: 0 Button Pressed\r\n# 0  4: 0: 0 File Closed\r\n";
    int Code;
    std::string Said = Run_Command("--log " + Log + " " + NB_EXAMPLE_NIGHT + " 2>&1", &Code);
    EXPECT_EQ(Code, 1);
    EXPECT_EQ(Said, std::string("nightbeacon-whatif: ") + NB_EXAMPLE_NIGHT + " (23:00:00 to 0:30:00) and the last run of " +
                        Log + " (3:00:00 to 4:00:00) do not overlap: they are not the same night\n");
}

/* The example night, made on the virtual PC at the defaults with its sleeper answering
   after 45 s, is given back by its replay cue for cue. */
TEST(Whatif_Example, The_Example_Night_Replays_To_Its_Own_Cues)
{
    int Code;
    std::string Out = Run_Command(std::string(NB_EXAMPLE_NIGHT), &Code);
    EXPECT_EQ(Code, 0) << Out;
    std::vector<std::string> Lines = Lines_Of(Out);
    ASSERT_EQ(Lines.size(), 5u) << Out;
    /* The example's reads take 20 ms each on the virtual PC, a pass 100 us more. */
    EXPECT_EQ(Lines[3], "replayed with a monitoring pass every 20100 us (the night's reads while monitoring), alarms "
                        "answered after 45.0 s (the night's own: the median of 1)");
    EXPECT_EQ(Lines[4], "replay check: 6 of 6 detections, 6 of 6 flash periods and 1 of 1 alarms within 1 s of the "
                        "night's own (the recorded settings taken as the defaults: give the night's log with --log)");
    /* The row of the replay is the night's, figure by figure, within a few seconds. */
    std::vector<std::string> Own = Cells_Of(Lines[1]), Replayed = Cells_Of(Lines[2]);
    ASSERT_EQ(Own.size(), 7u);
    ASSERT_EQ(Replayed.size(), 7u);
    for (size_t K = 1; K <= 4; K++)
        EXPECT_EQ(Replayed[K], Own[K]) << Out;
}

} // namespace

namespace {

bool Is_Empty(const std::string &Directory)
{
    DIR *D = opendir(Directory.c_str());
    if (!D)
        return false;
    int Entries = 0;
    while (struct dirent *E = readdir(D))
        Entries += strcmp(E->d_name, ".") != 0 && strcmp(E->d_name, "..") != 0;
    closedir(D);
    return Entries == 0;
}

/* The folder of the runs, under TMPDIR, is removed at every end: when the table is
   done, and when Ctrl-C stops the runs halfway (the command then ends by the signal,
   as a shell expects of Ctrl-C). */
TEST_F(Whatif_Files, Every_End_Removes_The_Working_Folder)
{
    std::string Temporary = Directory + "/tmp";
    ASSERT_EQ(mkdir(Temporary.c_str(), 0777), 0);
    setenv("TMPDIR", Temporary.c_str(), 1);
    int Code;
    Run_Command(std::string(NB_EXAMPLE_NIGHT) + " --set rem-threshold=3,4", &Code);
    EXPECT_EQ(Code, 0);
    EXPECT_TRUE(Is_Empty(Temporary)) << "after a table";

    pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
        int Null = open("/dev/null", O_WRONLY);
        dup2(Null, 1);
        execl(WHATIF_COMMAND, WHATIF_COMMAND, "--jobs", "1", "--set", "rem-threshold=1..200", NB_EXAMPLE_NIGHT,
              (char *)nullptr);
        _exit(127);
    }
    unsetenv("TMPDIR");
    /* Wait until a run's folder is there: the runs have begun. */
    bool Running = false;
    for (int Try = 0; Try < 20000 && !Running; Try++) {
        std::string Command = "find '" + Temporary + "' -mindepth 2 -maxdepth 2 -type d | grep -q .";
        Running = system(Command.c_str()) == 0;
        if (!Running)
            usleep(1000);
    }
    ASSERT_TRUE(Running);
    kill(Child, SIGINT);
    int Status;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    EXPECT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == SIGINT) << "status " << Status;
    EXPECT_TRUE(Is_Empty(Temporary)) << "after Ctrl-C";
}

/* A night whose path holds blanks, '#' and quotes is replayed as it stands; the
   kept logs and the table are written whole or the command fails. */
TEST_F(Whatif_Files, Odd_Paths_Kept_Logs_And_Standard_Output_That_Fail)
{
    std::string Night_Path = Directory + "/ odd # \"night\" .rec ";
    Write_Short_Night(Night_Path);
    std::string Quoted = "'" + Night_Path + "'";
    int Code;
    std::string Out = Run_Command("--csv --set alarm-after=1,3 " + Quoted + " 2>&1", &Code);
    EXPECT_EQ(Code, 0) << Out;
    EXPECT_EQ(Lines_Of(Out).size(), 6u) << "the table, the pace and the replay check: " << Out;

    /* A kept log that cannot be put in place fails the command; the others are kept,
       and a log kept before stays until a new one is whole. */
    std::string Kept = Directory + "/kept";
    ASSERT_EQ(mkdir(Kept.c_str(), 0777), 0);
    ASSERT_EQ(mkdir((Kept + "/01").c_str(), 0777), 0);
    std::ofstream(Kept + "/01/somna.out") << "an old log\n";
    std::ofstream(Kept + "/02") << "a file where the folder would go\n";
    Out = Run_Command("--csv --keep " + Kept + " --set alarm-after=1,3 " + Quoted + " 2>&1", &Code);
    EXPECT_EQ(Code, 1) << Out;
    EXPECT_NE(Out.find("run 02: its log is not kept"), std::string::npos) << Out;
    std::ifstream Log(Kept + "/01/somna.out");
    std::string First_Line;
    std::getline(Log, First_Line);
    EXPECT_NE(First_Line, "an old log") << "the new log replaced it whole";

    Run_Command("--csv " + Quoted + " >/dev/full", &Code);
    EXPECT_EQ(Code, 1) << "a table that could not be written is no success";
}

/* A flipped bit a few percent into the night: the what-if says where and how much
   is lost, and runs nothing unless told to accept it. */
TEST_F(Whatif_Files, A_Damaged_Night_Is_Said_And_Refused_Unless_Accepted)
{
    std::string Night_Path = Directory + "/night.rec";
    Write_Short_Night(Night_Path);
    std::string Bytes;
    {
        std::ifstream In(Night_Path, std::ios::binary);
        std::stringstream All;
        All << In.rdbuf();
        Bytes = All.str();
    }
    Bytes[Bytes.size() / 40] ^= 0x04;
    std::ofstream(Night_Path, std::ios::binary | std::ios::trunc) << Bytes;
    int Code;
    std::string Out = Run_Command("--csv " + Night_Path + " 2>&1", &Code);
    EXPECT_EQ(Code, 1);
    EXPECT_NE(Out.find("night.rec: the recording is damaged at byte "), std::string::npos) << Out;
    EXPECT_EQ(Out.find("defaults"), std::string::npos) << "no run before the damage is weighed";
    Out = Run_Command("--csv --accept-damaged " + Night_Path + " 2>&1", &Code);
    EXPECT_EQ(Code, 0) << Out;
    EXPECT_NE(Out.find("warning: " + Night_Path + ": the recording is damaged at byte "), std::string::npos) << Out;
    EXPECT_NE(Out.find("defaults"), std::string::npos) << Out;
}

} // namespace
