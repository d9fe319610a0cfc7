/* nightbeacon-whatif: the values a --set takes, the grid and the dialog's refusals,
   the counting of a somna.out, the recorded night's own row, and the command over a
   short recording written here, each row checked against a run of its own. */
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sim/sim.h"
#include "recording/recording.h"
#include "tools/whatif.h"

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

TEST_F(Whatif_Files, A_Log_Counts_Detections_Flashing_Alarms_And_Quiet_Past_Midnight)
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
    Whatif_Counts C;
    std::string Error;
    ASSERT_TRUE(Whatif_Count_Log(Path.c_str(), &C, &Error)) << Error;
    EXPECT_EQ(C.Detections, 2u);
    EXPECT_EQ(C.Flash_Periods, 2u);
    EXPECT_EQ(C.Alarms, 1u);
    EXPECT_EQ(C.First_Detection_S, (23 * 60 + 55) * 60);
    EXPECT_EQ(C.Flashing_S, 180u + 240u);
    /* Cues at 23:55:30 and 0:10:30; monitoring from 23:50, the night ends at 1:00. */
    EXPECT_EQ(C.Longest_Quiet_S, 49u * 60 + 30);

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
    ASSERT_TRUE(Whatif_Count_Log(Path.c_str(), &C, &Error)) << Error;
    EXPECT_EQ(C.Flash_Periods, 2u);
    EXPECT_EQ(C.Flashing_S, 360u);
    EXPECT_EQ(C.First_Detection_S, 3 * 3600 + 13 * 60);
    /* From the second flash (placed at 1:33) to the end (placed at 3:13). */
    EXPECT_EQ(C.Longest_Quiet_S, 100u * 60);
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

std::string Run_Command(const std::string &Arguments, int *Code)
{
    std::string Command = std::string(WHATIF_COMMAND) + " 2>/dev/null " + Arguments;
    FILE *Pipe = popen(Command.c_str(), "r");
    std::string Out;
    char Buffer[4096];
    size_t N;
    while ((N = fread(Buffer, 1, sizeof Buffer, Pipe)) > 0)
        Out.append(Buffer, N);
    int Status = pclose(Pipe);
    *Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    return Out;
}

std::vector<std::string> Lines_Of(const std::string &Text)
{
    std::vector<std::string> Lines;
    std::istringstream In(Text);
    std::string Line;
    while (std::getline(In, Line))
        Lines.push_back(Line);
    return Lines;
}

std::string Csv_Counts(const Whatif_Counts &C)
{
    char Text[160];
    std::string First = "-";
    if (C.First_Detection_S >= 0) {
        char Clock[16];
        snprintf(Clock, sizeof Clock, "%02d:%02d:%02d", (int)(C.First_Detection_S / 3600 % 24),
                 (int)(C.First_Detection_S / 60 % 60), (int)(C.First_Detection_S % 60));
        First = Clock;
    }
    snprintf(Text, sizeof Text, "%u,%u,%u,%s,%.1f,%d:%02d", C.Detections, C.Flash_Periods, C.Alarms, First.c_str(),
             (double)C.Flashing_S / 60, (int)(C.Longest_Quiet_S / 3600), (int)(C.Longest_Quiet_S / 60 % 60));
    return Text;
}

TEST_F(Whatif_Files, The_Recorded_Row_And_Each_Combination_As_A_Run_Of_Its_Own)
{
    std::string Night_Path = Directory + "/night.rec";
    Write_Short_Night(Night_Path);

    Whatif_Night Night;
    Whatif_Counts Own;
    std::string Error;
    ASSERT_TRUE(Whatif_Read_Night(Night_Path, &Night, &Own, &Error)) << Error;
    EXPECT_TRUE(Night.Has_Own_Row);
    EXPECT_EQ(Night.First_Press_Us, 5000001u);
    EXPECT_EQ(Night.Answer_Us, 40000000u) << "from the alarm's tone to the press that answered it";
    EXPECT_EQ(Night.Clock_Us, 23 * 3600ull * 1000000);
    EXPECT_EQ(Csv_Counts(Own), "1,1,1,23:07:10,3.0,0:12") << "the hand's flashing before the press is no cue";

    int Code;
    std::string Out = Run_Command("--csv --keep " + Directory + "/kept --set alarm-after=1,3 --set min-rem-gap=100,300 " +
                                      "--set flash-duration=180 " + Night_Path,
                                  &Code);
    EXPECT_EQ(Code, 0);
    std::vector<std::string> Lines = Lines_Of(Out);
    ASSERT_EQ(Lines.size(), 6u) << Out;
    EXPECT_EQ(Lines[0], "alarm-after,min-rem-gap,flash-duration,detections,flash periods,alarms,first detection,"
                        "minutes flashing,longest quiet");
    EXPECT_EQ(Lines[1], "as recorded,,,1,1,1,23:07:10,3.0,0:12");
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
        Whatif_Counts C;
        EXPECT_TRUE(Whatif_Count_Log("somna.out", &C, &Error)) << Error;
        ASSERT_EQ(chdir(Here), 0);
        std::string Values = std::to_string(Grid[I].Value[4]) + "," + std::to_string(Grid[I].Value[3]) + ",180,";
        EXPECT_EQ(Lines[I + 2], Values + Csv_Counts(C));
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
    ASSERT_EQ(Lines.size(), 6u) << Out;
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
    EXPECT_EQ(Lines_Of(Out).size(), 4u) << Out;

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
