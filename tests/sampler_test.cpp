/* The sampler: the validity window and its warning line, the rule for level
   records, the status line, and the goggle button's line and record. */
#include "tests/sim_fixture.h"

#include "app/app.h"
#include "log/log.h"
#include "sensor/sensor.h"
#include "timer/timer.h"

namespace {

class Sampler : public Sim_Test {
protected:
    /* Powers on, brings up the tick timer and the log as the run sequence does, and
       leaves the run state with counters 1..Level at 99 (the rest 0), so that a
       reading equal to Last_Reading yields that level again. */
    void Start(const std::string &Scenario, int16_t Mode, int16_t Level, int16_t Last_Reading)
    {
        remove("somna.out"); /* each case starts without a log */
        Power_On(Scenario);
        ASSERT_EQ(Call([] {
            Install_Tick_Timer();
            Open_Out_File();
        }), -1);
        for (int I = 1; I <= 100; I++)
            Run_State.Level_Counters[I] = (int16_t)(I <= Level ? 99 : 0);
        Run_State.Mode = Mode;
        Run_State.Level = Level;
        Run_State.Logged_Level = Level;
        Run_State.Last_Reading = Last_Reading;
        Run_State.Rem_Count = 2;
        Run_State.Rem_Queued = 1;
        Run_State.Button_Flag = 1;
        Seen = Screen_Lines(Sim_Trace_Text()).size();
    }

    /* Screen lines written since the last look. */
    std::vector<std::string> New_Lines()
    {
        std::vector<std::string> All = Screen_Lines(Sim_Trace_Text());
        std::vector<std::string> Fresh(All.begin() + (long)Seen, All.end());
        Seen = All.size();
        return Fresh;
    }

    void Sample()
    {
        ASSERT_EQ(Call([] { Sample_Sensor(); }), -1);
    }

    size_t Seen = 0;
};

const char Warning[] = " Goggles not connected or to far from your eye?";

struct Window_Case {
    const char *Sensor;
    bool Valid;
    const char *Line;
};

TEST_F(Sampler, Validity_Window_And_Warning_Lines)
{
    const Window_Case Cases[] = {
        {"2", false, "Reading =   2"},
        {"3", true, "    3  7     0  0: 0: 0. 0"},
        {"199", true, "  199  7     0  0: 0: 0. 0"},
        {"200", false, "Reading = 200"},
        {"65535", false, "Reading =  -1"},
        {"1000", false, "Reading =1000"},
        {"32768", false, "Reading =-32768"},
        {"0", false, "Reading =   0"},
    };
    for (const Window_Case &C : Cases) {
        Start(std::string("at 0 sensor ") + C.Sensor + "\nlimit 10\n", Manual_Flashing, 7, 100);
        Run_State.Delta = -99;
        Run_State.Time_Of_Day = {5, 6, 7, 8};
        Run_State.Logged_Level = 4;
        Sample();
        std::vector<std::string> Lines = New_Lines();
        ASSERT_EQ(Lines.size(), 1u) << C.Sensor;
        if (!C.Valid) {
            EXPECT_EQ(Lines[0], std::string(C.Line) + Warning);
            /* Nothing else moves on an invalid reading. */
            EXPECT_EQ(Run_State.Level, 7) << C.Sensor;
            EXPECT_EQ(Run_State.Delta, -99) << C.Sensor;
            EXPECT_EQ(Run_State.Last_Reading, 100) << C.Sensor;
            EXPECT_EQ(Run_State.Logged_Level, 4) << C.Sensor;
            EXPECT_EQ(Run_State.Level_Counters[7], 99) << C.Sensor;
            EXPECT_EQ(Run_State.Level_Counters[8], 0) << C.Sensor;
            EXPECT_EQ(Run_State.Time_Of_Day.Hour, 5) << C.Sensor;
            EXPECT_EQ(Run_State.Time_Of_Day.Hundredths, 8) << C.Sensor;
        } else {
            EXPECT_EQ(Lines[0], C.Line);
            EXPECT_EQ(Run_State.Last_Reading, atoi(C.Sensor));
            EXPECT_EQ(Run_State.Delta, abs(atoi(C.Sensor) - 100));
            EXPECT_EQ(Run_State.Time_Of_Day.Hour, 0);
        }
        EXPECT_EQ(Run_State.Button_Flag, 0) << "every sample clears the button flag";
        EXPECT_EQ(Read_Log(), "") << C.Sensor;
    }
}

struct Record_Case {
    const char *Name;
    int16_t Mode;
    int16_t Logged_Before;
    int16_t Level; /* the level this pass yields */
    bool Log_Missing;
    const char *Record; /* the log afterwards */
    int16_t Logged_After;
    const char *Screen; /* the lines of the pass */
};

TEST_F(Sampler, Level_Records_Only_For_Changes_Above_1_While_Monitoring)
{
    const char *Fail = "Could not append Out_File.";
    const Record_Case Cases[] = {
        {"change to 1 in Monitoring", Monitoring, 0, 1, false, "", 1, "   57  1     0 23: 0: 0. 0"},
        {"then a change to 3", Monitoring, 1, 3, false, " 57  3      0 23: 0: 0\r\n", 3,
         "R  57  3     0 23: 0: 0. 0"},
        {"no change", Monitoring, 3, 3, false, "", 3, "   57  3     0 23: 0: 0. 0"},
        {"change to 0", Monitoring, 3, 0, false, "", 0, "   57  0     0 23: 0: 0. 0"},
        {"change while Manual_Flashing", Manual_Flashing, 0, 5, false, "", 0, "   57  5     0 23: 0: 0. 0"},
        {"change while Rem_Flashing", Rem_Flashing, 0, 5, false, "", 0, "   57  5     0 23: 0: 0. 0"},
        {"change while Alarm_Sounding", Alarm_Sounding, 2, 5, false, "", 2, "   57  5     0 23: 0: 0. 0"},
        {"first pass back in Monitoring", Monitoring, 2, 5, false, " 57  5      0 23: 0: 0\r\n", 5,
         "R  57  5     0 23: 0: 0. 0"},
        {"back in Monitoring at the logged level", Monitoring, 5, 5, false, "", 5, "   57  5     0 23: 0: 0. 0"},
        {"a failed record is not tried again", Monitoring, 0, 4, true, "", 4, "R  57  4     0 23: 0: 0. 0"},
    };
    for (const Record_Case &C : Cases) {
        Start("clock 23:00:00.00\nat 0 sensor 57\nlimit 10\n", C.Mode, C.Level, 57);
        Run_State.Logged_Level = C.Logged_Before;
        if (C.Log_Missing)
            remove("somna.out");
        Sample();
        EXPECT_EQ(Run_State.Level, C.Level) << C.Name;
        EXPECT_EQ(Run_State.Logged_Level, C.Logged_After) << C.Name;
        EXPECT_EQ(Read_Log(), C.Record) << C.Name;
        std::vector<std::string> Expected;
        if (C.Log_Missing)
            Expected.push_back(Fail);
        Expected.push_back(C.Screen);
        EXPECT_EQ(New_Lines(), Expected) << C.Name;
        if (C.Log_Missing) {
            /* The next pass at the same level leaves it alone: nothing to retry. */
            Sample();
            EXPECT_EQ(New_Lines(), std::vector<std::string>{"   57  4     0 23: 0: 0. 0"}) << C.Name;
        }
    }
}

struct Status_Case {
    const char *Clock;
    uint16_t Wait_Ms; /* twice, before the sample, so Event_Timer shows the seconds */
    int16_t Reading, Level, Mode, Logged_Before;
    const char *Line;
    const char *Record;
};

TEST_F(Sampler, Status_Lines_Are_26_Characters)
{
    /* 119 s after the reset the timer has 2166 ticks: 120 of its seconds. */
    const Status_Case Cases[] = {
        {"23:13:08.42", 59500, 45, 3, Monitoring, 0, "R  45  3   120 23:15: 7.42", " 45  3    120 23:15: 7\r\n"},
        {"01:01:58.04", 2500, 187, 0, Monitoring, 0, "  187  0     5  1: 2: 3. 4", ""},
        {"00:00:00.00", 0, 199, 50, Manual_Flashing, 0, "  199 50     0  0: 0: 0. 0", ""},
    };
    for (const Status_Case &C : Cases) {
        Start(std::string("clock ") + C.Clock + "\nat 0 sensor " + std::to_string(C.Reading) + "\nlimit 200\n",
              C.Mode, C.Level, C.Reading);
        Run_State.Logged_Level = C.Logged_Before;
        uint16_t Wait = C.Wait_Ms;
        ASSERT_EQ(Call([Wait] {
            Wait_Ms(Wait);
            Wait_Ms(Wait);
            Sample_Sensor();
        }), -1);
        std::vector<std::string> Lines = New_Lines();
        ASSERT_EQ(Lines.size(), 1u);
        EXPECT_EQ(Lines[0], C.Line);
        EXPECT_EQ(Lines[0].size(), 26u);
        EXPECT_EQ(Read_Log(), C.Record);
    }
}

TEST_F(Sampler, A_Held_Button_Is_One_Press_Finished_500_Ms_After_Release)
{
    Start("clock 00:00:09.00\nat 0 sensor 120\nat 2 button down\nat 5 button up\nlimit 20\n", Manual_Flashing, 4, 120);
    ASSERT_EQ(Call([] {
        Sample_Sensor(); /* a valid pass at 0:00:09 sets the time of day */
        Wait_Ms(2500);
        Sample_Sensor();
        Sample_Sensor();
    }), -1);
    std::vector<Trace_Entry> Trace = Trace_Entries(Sim_Trace_Text());
    std::vector<Trace_Entry> Pass;
    for (const Trace_Entry &E : Trace)
        if (E.At_Us >= 2000000)
            Pass.push_back(E);
    ASSERT_EQ(Pass.size(), 3u);
    EXPECT_EQ(Pass[0].Text, "line # 3  0: 0: 9 Button Pressed");
    /* Released at 5 s: the read that sees it ends 50 us later, then 500 ms. */
    EXPECT_GE(Pass[0].At_Us, 5500000u);
    EXPECT_LE(Pass[0].At_Us, 5500100u);
    /* The same call reads the sensor and writes its status line after the button line. */
    EXPECT_EQ(Pass[1].Text, "line   120  4     5  0: 0:14.50");
    EXPECT_EQ(Pass[1].At_Us, Pass[0].At_Us + 1000);
    /* The following call finds the button up: a status line only. */
    EXPECT_EQ(Pass[2].Text.compare(0, 11, "line   120 "), 0) << Pass[2].Text;
    EXPECT_EQ(Read_Log(), "# 3  0: 0: 9 Button Pressed\r\n");
    /* The press leaves its marks for the main loop and touches nothing that is the
       main loop's own: Mode, the counters and Event_Timer. */
    EXPECT_EQ(Run_State.Rem_Count, 0);
    EXPECT_EQ(Run_State.Rem_Queued, 0);
    EXPECT_EQ(Run_State.Mode, Manual_Flashing);
    EXPECT_EQ(Run_State.Level, 4);
    EXPECT_EQ(Run_State.Level_Counters[4], 96);
    int Ticks = -1;
    ASSERT_EQ(Call([&Ticks] { Ticks = Read_Ticks(Event_Timer); }), -1);
    EXPECT_GT(Ticks, 18 * 5);
}

TEST_F(Sampler, Ctrl_Break_Ends_The_Release_Wait_Of_A_Button_Held_For_Ever)
{
    /* A shorted cable: the button never comes up, and the release wait would read it
       for ever; each read is a break point. */
    Start("at 0 sensor 120\nat 1 button down\nat 3.3 break\nlimit 20\n", Monitoring, 4, 120);
    int Code = Call([] {
        for (;;)
            Sample_Sensor();
    });
    EXPECT_EQ(Code, 255);
    std::vector<Trace_Entry> Trace = Trace_Entries(Sim_Trace_Text());
    ASSERT_FALSE(Trace.empty());
    EXPECT_EQ(Trace.back().Text, "exit 255");
    /* The first button read that starts at or after the break ends it. */
    EXPECT_GE(Trace.back().At_Us, 3300000u);
    EXPECT_LT(Trace.back().At_Us, 3300050u);
    for (const Trace_Entry &E : Trace)
        EXPECT_EQ(E.Text.find("Button Pressed"), std::string::npos) << E.Text;
    EXPECT_EQ(Read_Log(), "");
}

TEST_F(Sampler, The_Button_Flag_Tells_A_Press_Of_This_Call_Only)
{
    Start("at 0 sensor 120\nat 0 button press\nlimit 20\n", Monitoring, 0, 120);
    uint8_t Flags[2] = {9, 9};
    ASSERT_EQ(Call([&Flags] {
        Sample_Sensor();
        Flags[0] = Run_State.Button_Flag;
        Sample_Sensor();
        Flags[1] = Run_State.Button_Flag;
    }), -1);
    EXPECT_EQ(Flags[0], 1);
    EXPECT_EQ(Flags[1], 0);
}

TEST_F(Sampler, The_Button_Line_Carries_The_Time_Of_The_Last_Read)
{
    /* A valid pass at 23:59:58, then invalid readings past midnight: the press is
       stamped with the stored time, the status line of the same call with a new one. */
    Start("clock 23:59:58.00\nat 0 sensor 60\nat 1 sensor 0\nat 3 sensor 61\nat 3 button press\nlimit 20\n",
          Monitoring, 0, 60);
    ASSERT_EQ(Call([] {
        Sample_Sensor();
        Wait_Ms(1000);
        Sample_Sensor();
        Wait_Ms(1000);
        Sample_Sensor();
        Wait_Ms(1000);
        Sample_Sensor();
    }), -1);
    EXPECT_EQ(New_Lines(), (std::vector<std::string>{
                               "   60  0     0 23:59:58. 0",
                               std::string("Reading =   0") + Warning,
                               std::string("Reading =   0") + Warning,
                               "# 0 23:59:58 Button Pressed",
                               "   61  0     3  0: 0: 1.60",
                           }));
    EXPECT_EQ(Read_Log(), "# 0 23:59:58 Button Pressed\r\n");
}

TEST_F(Sampler, One_Call_Writes_At_Most_Four_Lines_In_Order)
{
    /* A press with the log gone and a level change to log: the button line, its
       failure, the level record's failure and the status line. */
    Start("at 0 sensor 80\nat 0 button press\nlimit 20\n", Monitoring, 6, 80);
    Run_State.Logged_Level = 0;
    Run_State.Time_Of_Day = {1, 2, 3, 4};
    remove("somna.out");
    Sample();
    EXPECT_EQ(New_Lines(), (std::vector<std::string>{
                               "# 0  1: 2: 3 Button Pressed",
                               "Could not append Out_File.",
                               "Could not append Out_File.",
                               "R  80  6     0  0: 0: 0.60",
                           }));
    EXPECT_EQ(Run_State.Logged_Level, 6);
}

} // namespace
