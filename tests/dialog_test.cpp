/* The parameter dialog: its lines and prompts, the answers it takes and stores, the
   consistency rule with its repeated series, the limits block and the restarted
   Event_Timer. */
#include "tests/expected_screens.h"
#include "tests/sim_fixture.h"

#include <algorithm>

#include "app/app.h"
#include "dialog/dialog.h"
#include "log/log.h"
#include "timer/timer.h"

namespace {

// The seven questions in the order the dialog asks them; Asked pairs the k-th answer with prompt k
// mod 7, so the eighth answer of a repeated series goes behind "REM threshold? " again.
const char *const Prompts[] = {
    "REM threshold? ",
    "Flash Duration? ",
    "Time between REM detection & LED activations? ",
    "Minimum time between REM detections? ",
    "Number of REM detections before turning on alarm? ",
    "Alarm Frequency? ",
    "Flash Delay? ",
};

/* The scenario lines that type one answer per line, all at time At. */
std::string Answers(const std::vector<std::string> &Texts, const char *At = "0")
{
    std::string Scenario;
    // Every line gets the same time, so the dialog finds all its answers waiting; a test that
    // needs the dialog to stop at a prompt just types fewer lines than it asks for.
    for (const std::string &Text : Texts)
        Scenario += std::string("at ") + At + " line " + Text + "\n";
    return Scenario;
}

/* Each prompt with the answer typed behind it, as the screen shows the lines. */
std::vector<std::string> Asked(const std::vector<std::string> &Texts)
{
    std::vector<std::string> Lines;
    // Example: with 14 answers (two series), index 7 maps to Prompts[0] and index 13 to
    // Prompts[6].
    for (size_t I = 0; I < Texts.size(); I++)
        Lines.push_back(Prompts[I % 7] + Texts[I]);
    return Lines;
}

// These are the values Set_Default_Settings leaves, in dialog order:
// Answer_Texts_And_The_Values_Stored expects exactly them wherever one answer is not replaced.
const std::vector<std::string> Default_Answers = {"3", "180", "30", "300", "3", "400", "200"};

class Dialog : public Sim_Test {
protected:
    /* Powers on, brings up the tick timer and the log and sets the defaults, as the
       run sequence has done by the time the main loop runs. */
    void Start(const std::string &Scenario)
    {
        Power_On(Scenario);
        // Call yields -1 when the block runs to its end; the dialog tests get 3 instead when the
        // scenario runs out while the dialog is still waiting for a line.
        ASSERT_EQ(Call([] {
            Install_Tick_Timer();
            Open_Out_File();
            Set_Default_Settings();
        }), -1);
        // Counting the screen lines already present lets New_Lines return only what the dialog
        // writes: its seven current values first, then the prompt lines from index 7 on.
        Seen = Screen_Lines(Sim_Trace_Text()).size();
        Write_Log("");
    }

    int Ask()
    {
        return Call([] { Change_Parameters(); });
    }

    std::vector<std::string> New_Lines()
    {
        std::vector<std::string> All = Screen_Lines(Sim_Trace_Text());
        // Seen must not exceed the line count; it is taken after Start or an earlier Ask, so it
        // never does.
        return std::vector<std::string>(All.begin() + (long)Seen, All.end());
    }

    std::vector<uint16_t> Stored()
    {
        std::vector<uint16_t> Values;
        // Setting_Table lists the settings in the dialog's order, so element k matches answer k
        // and Default_Answers[k].
        for (const Setting_Info &Info : Setting_Table)
            Values.push_back(*Info.Value);
        return Values;
    }

    size_t Seen = 0;
};

TEST_F(Dialog, Shows_The_Values_Asks_Seven_Questions_And_Logs_The_Limits)
{
    // The clock starts at 23:40:39 and the answers arrive at 30 s, so the log header is stamped
    // 23:41:09, printed as "23:41: 9".
    Start("clock 23:40:39.00\n" + Answers({"4", "170", "40", "301", "2", "65535", "150"}, "30") + "limit 60\n");
    /* The dialog leaves the loop's state, the LEDs and the tone alone. */
    Run_State.Mode = Rem_Flashing;
    Run_State.Rem_Queued = 1;
    Run_State.Above_Count = 12;
    Run_State.Rem_Count = 2;
    Run_State.Level = 9;
    Run_State.Level_Counters[9] = 77;
    // Entries after this index are checked below to be screen lines only.
    size_t Trace_Before = Trace_Entries(Sim_Trace_Text()).size();
    uint16_t Event_Ticks = 99, Other_Ticks = 0;
    ASSERT_EQ(Call([&] {
        Change_Parameters();
        Event_Ticks = Read_Ticks(Event_Timer);
        Other_Ticks = Read_Ticks(0);
    }), -1);

    std::vector<std::string> Expected = Expected_Default_Values;
    for (const std::string &Line : Asked({"4", "170", "40", "301", "2", "65535", "150"}))
        Expected.push_back(Line);
    Expected.push_back("Limits Updated");
    EXPECT_EQ(New_Lines(), Expected);
    EXPECT_EQ(Stored(), (std::vector<uint16_t>{4, 170, 40, 301, 2, 65535, 150}));
    EXPECT_EQ(Read_Log(), "#   23:41: 9 New Limits Are:\r\n"
                          "#   REM threshold =  4\r\n"
                          "#   Flash Duration = 170\r\n"
                          "#   Time between REM detection & LED activations =  40\r\n"
                          "#   Minimum time between REM detections = 301\r\n"
                          "#   Number of REM detections before turning on alarm =  2\r\n"
                          "#   Alarm Frequency = 65535\r\n"
                          "#   Flash Delay =  150\r\n");
    /* The answers came at 30 s; Event_Timer starts again from there, the other
       channels count on. */
    EXPECT_EQ(Event_Ticks, 0);
    // About 18 ticks a second for the 29-plus seconds before the answers: channel 0 was not
    // restarted with Event_Timer.
    EXPECT_GT(Other_Ticks, 18 * 29);
    EXPECT_EQ(Run_State.Mode, Rem_Flashing);
    EXPECT_EQ(Run_State.Rem_Queued, 1);
    EXPECT_EQ(Run_State.Above_Count, 12);
    EXPECT_EQ(Run_State.Rem_Count, 2);
    EXPECT_EQ(Run_State.Level, 9);
    EXPECT_EQ(Run_State.Level_Counters[9], 77);
    std::vector<Trace_Entry> Trace = Trace_Entries(Sim_Trace_Text());
    // Every trace entry from the dialog starts with "line"; any LED or tone output would appear as
    // another kind of entry and fail here.
    for (size_t I = Trace_Before; I < Trace.size(); I++) {
        const std::string &Text = Trace[I].Text;
        EXPECT_EQ(Text.compare(0, 4, "line"), 0) << "only screen lines, no LEDs or tone: " << Text;
    }
}

TEST_F(Dialog, The_Next_Dialog_Shows_The_Values_In_Force_Signed_And_Unsigned)
{
    std::vector<std::string> First = {"-5", "1800", "-1", "2000", "3", "-1", "65535"};
    // The first series is stored by the first Ask; the second Ask consumes the default series, and
    // only its first seven lines, the values shown, are checked.
    Start(Answers(First) + Answers(Default_Answers) + "limit 10\n");
    ASSERT_EQ(Ask(), -1);
    Seen = Screen_Lines(Sim_Trace_Text()).size();
    ASSERT_EQ(Ask(), -1);
    std::vector<std::string> Lines = New_Lines();
    ASSERT_GE(Lines.size(), 7u);
    // Answers for settings 0 to 4 come back signed (-5, -1) while Alarm Frequency and Flash Delay
    // show 65535 for both -1 and 65535.
    EXPECT_EQ(std::vector<std::string>(Lines.begin(), Lines.begin() + 7),
              (std::vector<std::string>{
                  "REM threshold = -5",
                  "Flash Duration = 1800",
                  "Time between REM detection & LED activations =  -1",
                  "Minimum time between REM detections = 2000",
                  "Number of REM detections before turning on alarm =  3",
                  "Alarm Frequency = 65535",
                  "Flash Delay = 65535",
              }));
}

struct Answer_Case {
    const char *Text;
    int Setting; /* 0..6 in the dialog's order */
    uint16_t Stored;
};

TEST_F(Dialog, Answer_Texts_And_The_Values_Stored)
{
    // Only the first number of the line counts, and its low 16 bits are kept: 70000 stores 70000 -
    // 65536 = 4464, $12345 stores 0x2345, and -2147483647 (0x80000001 in 32 bits) stores 1.
    const Answer_Case Cases[] = {
        {" +42", 0, 42},
        {"$1F", 0, 31},
        {"$1f", 0, 31},
        {"12 34", 0, 12},
        {"70000", 0, 4464},
        {"-1", 6, 65535},
        {"-1", 0, (uint16_t)-1},
        {"-1", 5, 65535},
        {"40000", 4, (uint16_t)-25536},
        {"$ffff", 0, (uint16_t)-1},
        {"-$1F", 4, (uint16_t)-31},
        {"+$10", 4, 16},
        {"2147483647", 6, 65535},
        {"-2147483647", 0, 1},
        {"$FFFFFFFF", 5, 65535},
        {"$12345", 6, 0x2345},
        {"   7    ", 0, 7},
        {"0", 4, 0},
        {"+0", 0, 0},
        {"-32768", 0, 0x8000},
        {"65535", 6, 65535},
        {"007", 0, 7},
        {"5 abc $$", 4, 5},
    };
    for (const Answer_Case &C : Cases) {
        std::vector<std::string> Texts = Default_Answers;
        Texts[(size_t)C.Setting] = C.Text;
        Start(Answers(Texts) + "limit 10\n");
        ASSERT_EQ(Ask(), -1) << C.Text;
        std::vector<uint16_t> Expected = {3, 180, 30, 300, 3, 400, 200};
        Expected[(size_t)C.Setting] = C.Stored;
        EXPECT_EQ(Stored(), Expected) << "answer '" << C.Text << "'";
        EXPECT_EQ(New_Lines().back(), "Limits Updated") << C.Text;
    }
}

TEST_F(Dialog, An_Answer_Of_Another_Form_Stores_Nothing_And_Asks_Again)
{
    // Empty numbers, stray signs, a sign after $, letters glued to digits, and values beyond
    // signed 32 bits such as 2147483648 or $100000000 are all refused.
    const char *const Texts[] = {
        "abc", "+", "-", "$", "12a", "1.5", "--1", "+-1", "$-1", "$G1", "- 1",
        "2147483648", "-2147483648", "$100000000", "99999999999",
    };
    for (const char *Text : Texts) {
        /* The answer is the only one typed: the dialog is left waiting at the prompt. */
        Start(std::string("at 0 line ") + Text + "\nlimit 10\n");
        Settings.Rem_Threshold = 77;
        // Only the bad answer is typed, so the dialog is asked again and Ask returns 3 with the
        // setting still holding 77.
        ASSERT_EQ(Ask(), 3) << Text;
        EXPECT_EQ(Settings.Rem_Threshold, 77) << "'" << Text << "' stored something";
        std::vector<std::string> Lines = New_Lines();
        // Seven value lines plus the one prompt with the refused answer; the screen then ends on a
        // fresh prompt for the same question.
        ASSERT_EQ(Lines.size(), 8u) << Text;
        EXPECT_EQ(Lines[7], std::string("REM threshold? ") + Text);
        std::string Screen = Sim_Screen_Text();
        std::string Tail = std::string("REM threshold? ") + Text + "\nREM threshold? ";
        ASSERT_GE(Screen.size(), Tail.size());
        EXPECT_EQ(Screen.substr(Screen.size() - Tail.size()), Tail) << Text;
    }
}

TEST_F(Dialog, After_A_Rejected_Answer_The_Questions_Go_On)
{
    std::vector<std::string> Texts = {"x1", "5", "180", "30", "300", "3", "400", "200"};
    Start(Answers(Texts) + "limit 10\n");
    ASSERT_EQ(Ask(), -1);
    std::vector<std::string> Lines = New_Lines();
    std::vector<std::string> Expected = {"REM threshold? x1", "REM threshold? 5", "Flash Duration? 180"};
    ASSERT_GE(Lines.size(), 10u);
    EXPECT_EQ(std::vector<std::string>(Lines.begin() + 7, Lines.begin() + 10), Expected);
    // Seven value lines, eight prompt lines (one refused, seven accepted) and "Limits Updated".
    EXPECT_EQ(Lines.size(), 7u + 8 + 1);
    EXPECT_EQ(Settings.Rem_Threshold, 5);
}

TEST_F(Dialog, A_Series_That_Breaks_The_Rule_Is_Asked_Again_Without_A_Message)
{
    // 180 + 30 = 210 is not below 210, so the first series is refused and asked again with no
    // message; 211 passes.
    std::vector<std::string> First = {"3", "180", "30", "210", "3", "400", "200"};
    std::vector<std::string> Second = {"3", "180", "30", "211", "3", "400", "200"};
    std::vector<std::string> Both = First;
    Both.insert(Both.end(), Second.begin(), Second.end());
    Start(Answers(Both) + "limit 10\n");
    ASSERT_EQ(Ask(), -1);
    std::vector<std::string> Expected = Expected_Default_Values;
    for (const std::string &Line : Asked(Both))
        Expected.push_back(Line);
    Expected.push_back("Limits Updated");
    EXPECT_EQ(New_Lines(), Expected);
    EXPECT_EQ(Settings.Min_Rem_Gap, 211);
    std::string Log = Read_Log();
    // The first occurrence equals the last only if the heading was written once, by the accepted
    // series.
    EXPECT_EQ(Log.find("New Limits Are:"), Log.rfind("New Limits Are:")) << "one limits block";
    EXPECT_NE(Log.find("#   Minimum time between REM detections = 211\r\n"), std::string::npos);
}

TEST_F(Dialog, Every_Answer_Is_Stored_As_Soon_As_It_Is_Read)
{
    /* A rejected series (100 + 50 is not below 150) and two answers of the next one:
       the settings hold the new answers over the rejected ones, nothing is logged. */
    Start(Answers({"9", "100", "50", "150", "7", "500", "60", "4", "20"}) + "limit 10\n");
    // Nine answers: the refused series (100 + 50 is not below 150) and the first two of the
    // repeat, leaving the dialog waiting at the third prompt.
    ASSERT_EQ(Ask(), 3);
    EXPECT_EQ(Stored(), (std::vector<uint16_t>{4, 20, 50, 150, 7, 500, 60}));
    EXPECT_EQ(Read_Log(), "");
    EXPECT_EQ(New_Lines().back(), "Flash Duration? 20");
}

struct Rule_Case {
    int16_t Flash_Duration, Led_Delay, Min_Rem_Gap;
    bool Accepted;
};

TEST(Consistency_Rule, Sum_Wraps_In_16_Bits_Before_The_Signed_Comparison)
{
    // The sum is taken in 16 bits: 32767 + 1 wraps to -32768, which is below -32767 but not below
    // -32768, and -32768 + -1 wraps to 32767, below neither 0 nor 32767.
    const Rule_Case Cases[] = {
        {180, 30, 211, true},       {180, 30, 210, false},        {180, 30, 300, true},
        {32767, 1, -32767, true},   {32767, 1, -32768, false},    {32767, 1, 0, true},
        {-32768, -1, 0, false},     {-32768, -1, 32767, false},   {-100, 50, -49, true},
        {0, 0, 0, false},           {0, -1, 0, true},             {-32768, 0, -32767, true},
    };
    for (const Rule_Case &C : Cases) {
        Settings.Flash_Duration = C.Flash_Duration;
        Settings.Led_Delay = C.Led_Delay;
        Settings.Min_Rem_Gap = C.Min_Rem_Gap;
        EXPECT_EQ(Consistency_Rule() != 0, C.Accepted)
            << C.Flash_Duration << " + " << C.Led_Delay << " < " << C.Min_Rem_Gap;
    }
}

TEST_F(Dialog, A_Sum_That_Wraps_Negative_Is_Accepted)
{
    std::vector<std::string> Texts = {"3", "32767", "1", "-32767", "3", "400", "200"};
    Start(Answers(Texts) + "limit 10\n");
    ASSERT_EQ(Ask(), -1);
    // Seven value lines, seven prompts and one "Limits Updated": the wrapped sum -32768 is below
    // -32767, so the series is taken at once.
    EXPECT_EQ(New_Lines().size(), 7u + 7 + 1);
    EXPECT_EQ(Settings.Flash_Duration, 32767);
    EXPECT_EQ(Settings.Min_Rem_Gap, -32767);
    EXPECT_NE(Read_Log().find("#   Minimum time between REM detections = -32767\r\n"), std::string::npos);
}

TEST_F(Dialog, Enter_Alone_Waits_For_The_Number_On_The_Next_Line)
{
    Start("at 0 key Enter\nat 0 line    \nat 0 line 5\n" + Answers({"180", "30", "300", "3", "400", "200"}) +
          "limit 10\n");
    ASSERT_EQ(Ask(), -1);
    std::vector<std::string> Lines = New_Lines();
    ASSERT_GE(Lines.size(), 11u);
    // A line with nothing in it, even spaces only, is not refused: the prompt stays and the number
    // on a later line is taken.
    EXPECT_EQ(std::vector<std::string>(Lines.begin() + 7, Lines.begin() + 11),
              (std::vector<std::string>{"REM threshold? ", "   ", "5", "Flash Duration? 180"}));
    EXPECT_EQ(Settings.Rem_Threshold, 5);
}

TEST_F(Dialog, Backspace_Takes_Back_What_Was_Typed)
{
    Start("at 0 type 19\nat 0 key Backspace Backspace\nat 0 line 4\n" +
          Answers({"180", "30", "300", "3", "400", "200"}) + "limit 10\n");
    ASSERT_EQ(Ask(), -1);
    EXPECT_EQ(Settings.Rem_Threshold, 4);
    EXPECT_EQ(New_Lines()[7], "REM threshold? 4");
    // Each Backspace echoes "\b \b", erasing "9" and then "1" before "4" is typed.
    EXPECT_NE(Sim_Screen_Text().find("REM threshold? 19\b \b\b \b4\n"), std::string::npos);
}

class Dialog_Run : public Sim_Test {};

TEST_F(Dialog_Run, Function_Keys_While_Typing_Have_No_Effect_Then_Or_Later)
{
    /* F3 at 2 s opens the dialog; F1 to F4 between the digits of the first answer
       are dropped, so the run goes on until the F1 at 5 s. */
    Sim_Result R = Run("at 0 key Enter Enter\n"
                       "at 2 key F3\n"
                       "at 3 type 1\nat 3 key F1 F2 F3 F4\nat 3 line 2\n" +
                       Answers({"180", "30", "300", "3", "400", "200"}, "3") +
                       "at 5 key F1\nlimit 10\n");
    EXPECT_EQ(R.Exit_Code, 0);
    // Digit 1 before the function keys and 2 after them make one answer 12, so the keys left the
    // typed text alone.
    EXPECT_EQ(Settings.Rem_Threshold, 12);
    std::vector<std::string> Lines = Screen_Lines(R.Trace);
    EXPECT_NE(std::find(Lines.begin(), Lines.end(), "REM threshold? 12"), Lines.end());
    EXPECT_EQ(std::count(Lines.begin(), Lines.end(), "Limits Updated"), 1);
    EXPECT_EQ(std::count(Lines.begin(), Lines.end(), "Output File Purged"), 0);
    // Three form feeds, all from the start screens; the dialog clears nothing.
    EXPECT_EQ(std::count(R.Screen.begin(), R.Screen.end(), '\f'), 3) << "the start screens' clears only";
    std::vector<Trace_Entry> Trace = Trace_Entries(R.Trace);
    ASSERT_FALSE(Trace.empty());
    EXPECT_EQ(Trace.back().Text, "exit 0");
    // The exit comes from the F1 at 5 s, not from any F1 typed during the dialog.
    EXPECT_GE(Trace.back().At_Us, 5000000u);
}

TEST_F(Dialog_Run, A_Log_Removed_Before_F3_Costs_Only_The_Limits_Block)
{
    /* No goggle button: the loop flashes (Mode 3) with the default 200 ms. F3 at 10 s,
       the answers at 12 s set a Flash_Delay of 100 ms. */
    Sim_Result R = Run("at 0 key Enter Enter\nat 0 sensor 100\n"
                       "at 5 log remove\nat 10 key F3\n" +
                       Answers({"3", "180", "30", "300", "3", "400", "100"}, "12") + "at 14 key F1\nlimit 20\n");
    EXPECT_EQ(R.Exit_Code, 0);
    // The log file stays removed; the program does not create it again when the limits block is
    // written.
    EXPECT_FALSE(R.Log_Exists);
    std::vector<Trace_Entry> Trace = Trace_Entries(R.Trace);
    size_t Last_Answer = 0;
    for (size_t I = 0; I < Trace.size(); I++)
        if (Trace[I].Text == "line Flash Delay? 100")
            Last_Answer = I;
    ASSERT_GT(Last_Answer, 0u);
    // Fourteen entries before the last answer, ahead of seven value lines and seven prompts, is
    // the last status line before the dialog.
    EXPECT_EQ(Trace[Last_Answer + 1].Text, "line Could not append Out_File.");
    /* Before the dialog the status lines count up to 10 s; after it they start again
       from 0, and the LEDs blink with the new 100 ms. */
    EXPECT_EQ(Trace[Last_Answer - 14].Text.substr(0, 20), "line   100  0    10 ") << Trace[Last_Answer - 14].Text;
    // The failure line, then one LED on and one LED off, then the status line of the next pass.
    size_t Next_Status = Last_Answer + 4; /* failure line, then the pass's flash step */
    EXPECT_EQ(Trace[Last_Answer + 2].Text, "out 0378 01");
    EXPECT_EQ(Trace[Last_Answer + 3].Text, "out 0378 00");
    // 100000 µs between LED on and off is the new Flash_Delay of 100 ms, replacing the default
    // 200.
    EXPECT_EQ(Trace[Last_Answer + 3].At_Us - Trace[Last_Answer + 2].At_Us, 100000u);
    // Event_Timer was restarted by the dialog, so the time field starts again from 0.
    EXPECT_EQ(Trace[Next_Status].Text.substr(0, 20), "line   100  0     0 ") << Trace[Next_Status].Text;
    EXPECT_EQ(Settings.Flash_Delay, 100);
}

} // namespace
