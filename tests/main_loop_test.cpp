/* The main loop and its REM response on the virtual PC: whole episodes, the edges of
   every timed rule, the goggle button in each Mode, the function keys, Ctrl-Break,
   the run sequence and the wrap of Event_Timer after an hour. */
#include "tests/sim_fixture.h"

#include <algorithm>

#include "app/app.h"
#include "log/log.h"
#include "serial/serial.h"
#include "timer/timer.h"

namespace {

const Far_Address Bios_Tick_Vector = 0xF000FEA5u; /* what vector 1Ch holds at power-on */

struct Params {
    int16_t Rem_Threshold = 3, Flash_Duration = 180, Led_Delay = 30, Min_Rem_Gap = 300, Alarm_After = 3;
    uint16_t Alarm_Frequency = 400, Flash_Delay = 200;
};

/* A few small parameters so that whole cycles take seconds, not minutes. */
Params Short_Cycle()
{
    Params P;
    P.Min_Rem_Gap = 20;
    P.Led_Delay = 3;
    P.Flash_Duration = 10;
    return P;
}

bool Is_Status(const Trace_Entry &E)
{
    const std::string &T = E.Text;
    return T.size() == 5 + 26 && T.compare(0, 5, "line ") == 0 && T.at(5 + 17) == ':' && T.at(5 + 20) == ':' &&
           T.at(5 + 23) == '.';
}

int Seconds_Of(const Trace_Entry &E)
{
    return std::stoi(E.Text.substr(5 + 8, 6));
}

int Level_Of(const Trace_Entry &E)
{
    return std::stoi(E.Text.substr(5 + 5, 3));
}

class Main_Loop_Run : public Sim_Test {
protected:
    /* The run sequence without the start screens: the settings are given here, and
       Level may start at another value than the run sequence gives it. */
    Sim_Result Run_Loop(const std::string &Scenario, const Params &P, int16_t Level = 0)
    {
        Power_On(Scenario);
        int Code = Call([&P, Level] {
            Start_Screen();
            Install_Tick_Timer();
            Init_Serial_Service();
            Set_Default_Settings();
            Settings.Rem_Threshold = P.Rem_Threshold;
            Settings.Flash_Duration = P.Flash_Duration;
            Settings.Led_Delay = P.Led_Delay;
            Settings.Min_Rem_Gap = P.Min_Rem_Gap;
            Settings.Alarm_After = P.Alarm_After;
            Settings.Alarm_Frequency = P.Alarm_Frequency;
            Settings.Flash_Delay = P.Flash_Delay;
            Run_State.Level = Level;
            Reset_Ticks(Event_Timer);
            if (Open_Out_File() != Log_Failed)
                Main_Loop();
            End_Program(0);
        });
        Sim_Result R = Collect(Code);
        T = Trace_Entries(R.Trace);
        return R;
    }

    Sim_Result Run_All(const std::string &Scenario)
    {
        Sim_Result R = Run(Scenario);
        T = Trace_Entries(R.Trace);
        return R;
    }

    /* Indices of the trace entries whose text is Text, or begins with it. */
    std::vector<size_t> Find(const std::string &Text, bool Prefix = false) const
    {
        std::vector<size_t> At;
        for (size_t I = 0; I < T.size(); I++)
            if (Prefix ? T.at(I).Text.compare(0, Text.size(), Text) == 0 : T.at(I).Text == Text)
                At.push_back(I);
        return At;
    }

    /* The status lines before entry I, nearest first. */
    std::vector<size_t> Status_Before(size_t I, size_t Count) const
    {
        std::vector<size_t> At;
        while (I-- > 0 && At.size() < Count)
            if (Is_Status(T.at(I)))
                At.push_back(I);
        return At;
    }

    size_t Next_Status(size_t I) const
    {
        while (++I < T.size())
            if (Is_Status(T.at(I)))
                return I;
        return T.size();
    }

    size_t Count_Between(size_t From, size_t To, const std::string &Text) const
    {
        size_t N = 0;
        for (size_t I = From; I < To && I < T.size(); I++)
            N += T.at(I).Text == Text;
        return N;
    }

    std::vector<Trace_Entry> T;
};

const char Detected[] = "line #   ", Detected_Text[] = " REM Detected, Event Queued";
const char Leds_On_Text[] = " Queued REM Detection Processed, LEDs ON";

std::vector<size_t> Ending_With(const std::vector<Trace_Entry> &T, const std::string &Tail)
{
    std::vector<size_t> At;
    for (size_t I = 0; I < T.size(); I++)
        if (T.at(I).Text.compare(0, 5, "line ") == 0 && T.at(I).Text.size() >= Tail.size() &&
            T.at(I).Text.compare(T.at(I).Text.size() - Tail.size(), Tail.size(), Tail) == 0)
            At.push_back(I);
    return At;
}

TEST_F(Main_Loop_Run, One_Whole_Rem_Episode_With_The_Defaults)
{
    /* A steady eye movement of size 10 from the first press on. Position reads are
       made slow (20 ms) to keep the number of passes small; the rules count passes
       and seconds, so the course of the night is the same. */
    Sim_Result R = Run_All("clock 23:00:00.00\ncost read 20000\n"
                           "at 0 key Enter Enter\n"
                           "at 2 button press\nat 2 sensor 100 110\n"
                           "at 1200 button press\n"
                           "at 1220 key F1\nlimit 1300\n");
    ASSERT_EQ(R.Exit_Code, 0);
    EXPECT_EQ(R.Log, "# 3 23: 0: 0 Button Pressed\r\n"
                     "110 10      0 23: 0: 2\r\n"
                     "#   23: 5: 0 REM Detected, Event Queued\r\n"
                     "#   23: 5:31 Queued REM Detection Processed, LEDs ON\r\n"
                     "#   23: 8:34 LEDs OFF\r\n"
                     "#   23: 9:58 REM Detected, Event Queued\r\n"
                     "#   23:10:29 Queued REM Detection Processed, LEDs ON\r\n"
                     "#   23:13:32 LEDs OFF\r\n"
                     "#   23:14:57 REM Detected, Event Queued\r\n"
                     "#   23:15:27 Queued REM Detection Processed, LEDs ON\r\n"
                     "#   23:18:25 Alarm On\r\n"
                     "# 4 23:19:59 Button Pressed\r\n"
                     "110 10      0 23:20: 1\r\n"
                     "#10 23:20:20 File Closed\r\n");

    std::vector<size_t> Detections = Ending_With(T, Detected_Text);
    std::vector<size_t> Leds_On = Ending_With(T, Leds_On_Text);
    std::vector<size_t> Leds_Off = Ending_With(T, " LEDs OFF");
    std::vector<size_t> Alarm_On = Ending_With(T, " Alarm On");
    ASSERT_EQ(Detections.size(), 3u);
    ASSERT_EQ(Leds_On.size(), 3u);
    ASSERT_EQ(Leds_Off.size(), 2u);
    ASSERT_EQ(Alarm_On.size(), 1u);

    for (size_t D : Detections) {
        /* 31 passes with E above 300 queue the detection; the pass before had 300. */
        std::vector<size_t> Before = Status_Before(D, 32);
        ASSERT_EQ(Before.size(), 32u);
        for (size_t K = 0; K < 31; K++)
            EXPECT_EQ(Seconds_Of(T.at(Before.at(K))), 301) << T.at(Before.at(K)).Text;
        EXPECT_EQ(Seconds_Of(T.at(Before.at(31))), 300) << T.at(Before.at(31)).Text;
        EXPECT_EQ(Seconds_Of(T.at(Next_Status(D))), 0) << "the detection resets Event_Timer";
    }
    for (size_t On : Leds_On) {
        std::vector<size_t> Before = Status_Before(On, 2);
        ASSERT_EQ(Before.size(), 2u);
        EXPECT_EQ(Seconds_Of(T.at(Before.at(0))), 31);
        EXPECT_EQ(Seconds_Of(T.at(Before.at(1))), 30);
        /* No LED is driven while a detection waits. */
        auto Queued_At = std::find_if(Detections.rbegin(), Detections.rend(), [On](size_t D) { return D < On; });
        ASSERT_NE(Queued_At, Detections.rend());
        size_t Queued = *Queued_At;
        EXPECT_EQ(Count_Between(Queued, On, "out 0378 01"), 0u);
        EXPECT_EQ(T.at(On + 1).Text, "out 0378 01");
        EXPECT_EQ(T.at(On + 2).Text, "out 0378 00");
        EXPECT_EQ(T.at(On + 2).At_Us - T.at(On + 1).At_Us, 200000u);
    }
    std::vector<size_t> Ends = Leds_Off;
    Ends.push_back(Alarm_On.at(0));
    for (size_t End : Ends) {
        /* The first pass with E of 211 ends the period: its status line is the last
           before the beeps or the alarm. */
        size_t First_Speaker = End;
        while (T.at(First_Speaker - 1).Text.compare(0, 7, "speaker") == 0)
            First_Speaker--;
        std::vector<size_t> Before = Status_Before(First_Speaker, 2);
        ASSERT_EQ(Before.size(), 2u);
        EXPECT_EQ(Seconds_Of(T.at(Before.at(0))), 211);
        EXPECT_EQ(Seconds_Of(T.at(Before.at(1))), 210);
    }
    for (size_t Off : Leds_Off) {
        /* Nine beeps of 250 ms with 250 ms between, the LEDs dark meanwhile. */
        ASSERT_GE(Off, 18u);
        for (size_t K = 0; K < 18; K++) {
            const Trace_Entry &E = T.at(Off - 18 + K);
            EXPECT_EQ(E.Text, K % 2 == 0 ? "speaker 400" : "speaker off");
            EXPECT_EQ(T.at(Off).At_Us - E.At_Us, (18 - K) * 250000u);
        }
        EXPECT_TRUE(Is_Status(T.at(Off - 19)));
        /* Back in Monitoring: no LED until the next detection's LEDs ON. */
        auto Next_On_At = std::find_if(Leds_On.begin(), Leds_On.end(), [Off](size_t On) { return On > Off; });
        ASSERT_NE(Next_On_At, Leds_On.end());
        size_t Next_On = *Next_On_At;
        EXPECT_EQ(Count_Between(Off, Next_On, "out 0378 01"), 0u);
    }
    /* The third end sounds the alarm at once, with no beep, and the LEDs go on
       flashing until the button is pressed. */
    EXPECT_EQ(T.at(Alarm_On.at(0) - 1).Text, "speaker 400");
    EXPECT_TRUE(Is_Status(T.at(Alarm_On.at(0) - 2)));
    std::vector<size_t> Presses = Find("line # 4 23:19:59 Button Pressed");
    ASSERT_EQ(Presses.size(), 1u);
    size_t Press = Presses[0];
    ASSERT_LT(Press + 2, T.size());
    EXPECT_EQ(Count_Between(Alarm_On.at(0), Press, "speaker off"), 0u);
    EXPECT_GT(Count_Between(Alarm_On.at(0), Press, "out 0378 01"), 200u);
    EXPECT_TRUE(Is_Status(T.at(Press + 1)));
    EXPECT_EQ(T.at(Press + 2).Text, "speaker off");
    EXPECT_EQ(Count_Between(Press, T.size(), "out 0378 01"), 0u);
    EXPECT_EQ(Count_Between(0, T.size(), "speaker 400"), 19u);
    EXPECT_EQ(T.at(T.size() - 2).Text, "line File Closed");
    EXPECT_EQ(T.back().Text, "exit 0");
}

struct Criterion_Case {
    int Qualifying; /* passes with the level held at the threshold before a drop */
    bool Detects;
};

TEST_F(Main_Loop_Run, Exactly_31_Qualifying_Passes_Queue_A_Detection)
{
    /* Invalid readings keep the level at the threshold (5) and each such pass counts.
       The press at 1 s is read by the pass that starts at 1.2033 s (passes of 401.1
       ms in Mode 3); its own read takes the first value of the cycle. The reading
       100 after the qualifying passes brings the level to 0 and breaks the run. A
       Min_Rem_Gap of -1 opens the window at once. */
    const Criterion_Case Cases[] = {{30, false}, {31, true}};
    for (const Criterion_Case &C : Cases) {
        std::string Cycle = "0";
        for (int I = 0; I < C.Qualifying; I++)
            Cycle += " 0";
        Cycle += " 100 0 0 0 0 0 0 0";
        Params P;
        P.Rem_Threshold = 5;
        P.Min_Rem_Gap = -1;
        Sim_Result R = Run_Loop("at 1 button press\nat 1 sensor " + Cycle + "\nat 3 key F1\nlimit 10\n", P, 5);
        ASSERT_EQ(R.Exit_Code, 0);
        size_t Press = Find("line # 3", true).at(0);
        std::vector<size_t> Detections = Ending_With(T, Detected_Text);
        EXPECT_EQ(Detections.size(), C.Detects ? 1u : 0u) << C.Qualifying << " passes";
        if (C.Detects) {
            /* The press pass's own line, then the 31 qualifying passes. */
            EXPECT_EQ(Count_Between(Press, Detections.at(0), std::string("line Reading =   0 Goggles not connected or "
                                                                      "to far from your eye?")),
                      32u);
            EXPECT_NE(R.Log.find(Detected_Text), std::string::npos);
        }
    }
}

TEST_F(Main_Loop_Run, A_Detection_With_The_Press_Stays_Queued_In_Manual_Flashing)
{
    /* As above, passes in Monitoring take 1.1 ms from 1.70445 s on; pass 31 after the
       first press starts at 1.73745 s and also reads the second press. Its step 4 is
       still in Monitoring, so it queues the detection; then the press makes Mode 3,
       which never switches the LEDs on. The third press drops the queued detection;
       the valid readings after it keep the level at 0, so nothing new is queued. */
    Params P;
    P.Rem_Threshold = 5;
    P.Min_Rem_Gap = -1;
    P.Led_Delay = 2;
    Sim_Result R = Run_Loop("at 1 button press\nat 1 sensor 0\n"
                            "at 1.73745 button press\n"
                            "at 6 button press\nat 6 sensor 100 101\n"
                            "at 12 key F1\nlimit 20\n",
                            P, 5);
    ASSERT_EQ(R.Exit_Code, 0);
    size_t Second = Find("line # 0", true).at(0);
    std::vector<size_t> Detections = Ending_With(T, Detected_Text);
    ASSERT_EQ(Detections.size(), 1u);
    /* Same pass: the button line, the pass's warning line, then the detection. */
    EXPECT_EQ(Detections.at(0), Second + 2);
    EXPECT_EQ(Ending_With(T, Leds_On_Text).size(), 0u);
    EXPECT_EQ(Find("line # 3", true).size(), 2u) << "the third press is made in Mode 3";
    EXPECT_EQ(Run_State.Rem_Queued, 0);
    EXPECT_EQ(Run_State.Mode, Monitoring);
}

TEST_F(Main_Loop_Run, Alarm_Reset_At_The_First_Pass_With_E_Of_901)
{
    /* One flash period with the defaults, then the eyes rest: the count of 1 is
       dropped at E of 901, without a reset of Event_Timer and only once. */
    Sim_Result R = Run_All("cost read 20000\nat 0 key Enter Enter\n"
                           "at 1 button press\nat 1 sensor 100 110\nat 320 sensor 100\n"
                           "at 1300 key F1\nlimit 1400\n");
    ASSERT_EQ(R.Exit_Code, 0);
    std::vector<size_t> Reset = Ending_With(T, " Alarm Reset");
    ASSERT_EQ(Reset.size(), 1u);
    std::vector<size_t> Before = Status_Before(Reset.at(0), 2);
    ASSERT_EQ(Before.size(), 2u);
    EXPECT_EQ(Seconds_Of(T.at(Before.at(0))), 901);
    EXPECT_EQ(Seconds_Of(T.at(Before.at(1))), 900);
    EXPECT_EQ(Seconds_Of(T.at(Next_Status(Reset.at(0)))), 901);
    EXPECT_EQ(Ending_With(T, " LEDs OFF").size(), 1u);
    EXPECT_EQ(Ending_With(T, Detected_Text).size(), 1u);
    EXPECT_NE(R.Log.find(" Alarm Reset\r\n"), std::string::npos);
}

struct Alarm_After_Case {
    int16_t Alarm_After;
};

TEST_F(Main_Loop_Run, An_Alarm_After_Of_1_Or_Less_Sounds_At_The_First_End)
{
    for (int16_t Alarm_After : {1, 0, -5}) {
        Params P = Short_Cycle();
        P.Alarm_After = Alarm_After;
        P.Alarm_Frequency = 1000;
        Sim_Result R = Run_Loop("at 1 button press\nat 1 sensor 100 110\nat 45 button press\n"
                                "at 48 key F1\nlimit 60\n",
                                P);
        ASSERT_EQ(R.Exit_Code, 0) << Alarm_After;
        std::vector<size_t> Alarm = Ending_With(T, " Alarm On");
        ASSERT_EQ(Alarm.size(), 1u) << Alarm_After;
        EXPECT_EQ(Ending_With(T, " LEDs OFF").size(), 0u);
        EXPECT_EQ(T.at(Alarm.at(0) - 1).Text, "speaker 1000");
        EXPECT_EQ(Count_Between(0, T.size(), "speaker 1000"), 1u) << "no beeps";
        EXPECT_EQ(Find("line # 4", true).size(), 1u) << "the press ends the alarm";
        EXPECT_EQ(Run_State.Rem_Count, 0);
    }
}

TEST_F(Main_Loop_Run, Alarm_After_1_Set_Through_F3_Then_F1_While_It_Sounds)
{
    /* The parameter dialog sets Alarm_After 1 and a short cycle: the settings are
       used wherever the loop next reads them. */
    Sim_Result R = Run_All("at 0 key Enter Enter\nat 0.5 key F3\n"
                           "at 0.5 line 3\nat 0.5 line 10\nat 0.5 line 3\nat 0.5 line 20\nat 0.5 line 1\n"
                           "at 0.5 line 400\nat 0.5 line 200\n"
                           "at 1 button press\nat 1 sensor 100 110\nat 45 key F1\nlimit 60\n");
    ASSERT_EQ(R.Exit_Code, 0);
    EXPECT_EQ(Ending_With(T, " Alarm On").size(), 1u);
    EXPECT_EQ(Ending_With(T, " LEDs OFF").size(), 0u);
    /* The count starts again with the alarm. */
    EXPECT_EQ(Run_State.Mode, Alarm_Sounding);
    EXPECT_EQ(Run_State.Rem_Count, 0);
    /* F1 while the alarm sounds: the tone is switched off on the way out. */
    ASSERT_GE(T.size(), 3u);
    EXPECT_EQ(T.at(T.size() - 2).Text, "speaker off");
    EXPECT_EQ(T.at(T.size() - 3).Text, "line File Closed");
}

TEST_F(Main_Loop_Run, A_Negative_Led_Delay_Lights_The_Leds_In_The_Detection_Pass)
{
    /* The detection resets Event_Timer and the next step reads it afresh: -1 is below
       the new 0, 0 is not, so with 0 the LEDs wait for the first pass with E of 1. */
    for (int16_t Led_Delay : {-1, 0}) {
        Params P = Short_Cycle();
        P.Led_Delay = Led_Delay;
        Sim_Result R = Run_Loop("at 1 button press\nat 1 sensor 100 110\nat 30 key F1\nlimit 60\n", P);
        ASSERT_EQ(R.Exit_Code, 0);
        std::vector<size_t> Detections = Ending_With(T, Detected_Text);
        std::vector<size_t> On = Ending_With(T, Leds_On_Text);
        ASSERT_GE(Detections.size(), 1u);
        ASSERT_GE(On.size(), 1u);
        if (Led_Delay < 0) {
            EXPECT_EQ(On.at(0), Detections.at(0) + 1);
            EXPECT_EQ(T.at(On.at(0)).At_Us, T.at(Detections.at(0)).At_Us);
        } else {
            std::vector<size_t> Before = Status_Before(On.at(0), 2);
            ASSERT_EQ(Before.size(), 2u);
            EXPECT_GT(Before.at(1), Detections.at(0));
            EXPECT_EQ(Seconds_Of(T.at(Before.at(0))), 1);
            EXPECT_EQ(Seconds_Of(T.at(Before.at(1))), 0);
        }
        EXPECT_EQ(T.at(On.at(0) + 1).Text, "out 0378 01");
    }
}

struct Wrap_Case {
    const char *Name;
    Params P;
    bool Alarm_Reset;   /* right after the first period's end */
    bool Period_Ends_At_Once;
};

TEST_F(Main_Loop_Run, Sums_And_Products_Of_Parameters_Wrap_In_16_Bits)
{
    Params Wide_Gap = Short_Cycle();
    Wide_Gap.Min_Rem_Gap = -12000; /* 3 x -12000 wraps to 29536, which E never passes */
    Params Short_Gap = Short_Cycle();
    Short_Gap.Min_Rem_Gap = -1; /* 3 x -1 = -3 is below every E */
    Params Long_Flash = Short_Cycle();
    Long_Flash.Flash_Duration = 32767; /* 32767 + 3 wraps to -32766 */
    const Wrap_Case Cases[] = {
        {"3 x Min_Rem_Gap wraps", Wide_Gap, false, false},
        {"3 x Min_Rem_Gap negative", Short_Gap, true, false},
        {"Flash_Duration + Led_Delay wraps", Long_Flash, false, true},
    };
    for (const Wrap_Case &C : Cases) {
        Sim_Result R = Run_Loop("at 1 button press\nat 1 sensor 100 110\nat 60 key F1\nlimit 80\n", C.P);
        ASSERT_EQ(R.Exit_Code, 0) << C.Name;
        std::vector<size_t> On = Ending_With(T, Leds_On_Text);
        std::vector<size_t> Off = Ending_With(T, " LEDs OFF");
        ASSERT_GE(On.size(), 1u) << C.Name;
        ASSERT_GE(Off.size(), 1u) << C.Name;
        std::vector<size_t> Reset = Ending_With(T, " Alarm Reset");
        if (C.Alarm_Reset) {
            ASSERT_GE(Reset.size(), 1u) << C.Name;
            EXPECT_EQ(Reset.at(0), Off.at(0) + 2) << C.Name << ": step 3 of the pass after LEDs OFF";
            EXPECT_TRUE(Is_Status(T.at(Off.at(0) + 1))) << C.Name;
        } else {
            EXPECT_EQ(Reset.size(), 0u) << C.Name;
        }
        if (C.Period_Ends_At_Once) {
            /* The same pass lights the LEDs, finds the period over and beeps. */
            EXPECT_EQ(T.at(On.at(0) + 1).Text, "speaker 400") << C.Name;
        } else {
            EXPECT_EQ(T.at(On.at(0) + 1).Text, "out 0378 01") << C.Name;
        }
    }
}

struct Button_Case {
    const char *Name;
    Params P;
    const char *Second_Press; /* "" for none */
    const char *F1_At;
    const char *Line; /* the button line of the press looked at */
    bool Flashing_After;
    bool Speaker_Off;
    size_t Leds_On; /* LEDs ON events in the whole run */
};

TEST_F(Main_Loop_Run, A_Button_Press_In_Each_Mode)
{
    /* With the short cycle and the first press at 1 s: detection at about 22.4 s,
       LEDs on at about 26.3 s, end of the flash period at about 35.6 s. */
    Params Alarm_First = Short_Cycle();
    Alarm_First.Alarm_After = 1;
    const Button_Case Cases[] = {
        {"Manual_Flashing to Monitoring", Short_Cycle(), "", "15", "line # 3", false, false, 0},
        {"Monitoring to Manual_Flashing", Short_Cycle(), "at 10 button press\n", "48", "line # 0", true, false, 0},
        {"Monitoring with a queued detection", Short_Cycle(), "at 24 button press\n", "48", "line # 0", true, false, 0},
        {"Rem_Flashing to Monitoring", Short_Cycle(), "at 30 button press\n", "48", "line # 1", false, false, 1},
        {"Alarm_Sounding to Monitoring", Alarm_First, "at 40 button press\n", "48", "line # 4", false, true, 1},
    };
    for (const Button_Case &C : Cases) {
        Sim_Result R = Run_Loop(std::string("at 1 button press\nat 1 sensor 100 110\n") + C.Second_Press + "at " +
                                    C.F1_At + " key F1\nlimit 60\n",
                                C.P);
        ASSERT_EQ(R.Exit_Code, 0) << C.Name;
        std::vector<size_t> Presses = Find(C.Line, true);
        ASSERT_FALSE(Presses.empty()) << C.Name;
        size_t Press = Presses.back();
        /* The press pass still shows the old seconds; the next pass counts from 0
           with cleared counters, so its level is 0. */
        size_t Same = Next_Status(Press);
        size_t Next = Next_Status(Same);
        ASSERT_LT(Next, T.size()) << C.Name;
        EXPECT_EQ(Same, Press + 1) << C.Name;
        EXPECT_EQ(Seconds_Of(T.at(Next)), 0) << C.Name;
        EXPECT_EQ(Level_Of(T.at(Next)), 0) << C.Name;
        bool Flashes = false;
        for (size_t I = Same; I < Next; I++)
            Flashes |= T.at(I).Text == "out 0378 01";
        EXPECT_EQ(Flashes, C.Flashing_After) << C.Name;
        EXPECT_EQ(T.at(Same + 1).Text == "speaker off", C.Speaker_Off) << C.Name;
        /* No step of the response follows the press in Manual_Flashing, and a
           period cut short by the button is neither beeped nor counted. */
        size_t Until = Find("line File Closed").at(0);
        size_t Passes = 0;
        for (size_t I = Same; I < Until; I++)
            Passes += Is_Status(T.at(I));
        EXPECT_EQ(Count_Between(Same, Until, "out 0378 01"), C.Flashing_After ? Passes : 0u) << C.Name;
        EXPECT_EQ(Ending_With(T, " LEDs OFF").size(), 0u) << C.Name;
        EXPECT_EQ(Ending_With(T, Leds_On_Text).size(), C.Leds_On) << C.Name;
    }
}

TEST_F(Main_Loop_Run, F1_While_Flashing_Ends_After_The_Flash_With_The_Leds_Dark)
{
    Sim_Result R = Run_All("clock 06:30:00.00\nat 0 key Enter Enter\nat 0 sensor 90\nat 2.1 key F1\nlimit 10\n");
    ASSERT_EQ(R.Exit_Code, 0);
    /* Passes of 401.1 ms: the one that starts at 2.0055 s looks for a key just before
       F1 arrives, the next one (2.4066 s) takes it and ends with its flash step; the
       closing record follows at once. */
    ASSERT_GE(T.size(), 5u);
    EXPECT_EQ(T.at(T.size() - 5).Text, "line    90  0     2  6:30: 2.40");
    EXPECT_EQ(T.at(T.size() - 4).Text, "out 0378 01");
    EXPECT_EQ(T.at(T.size() - 3).Text, "out 0378 00");
    EXPECT_EQ(T.at(T.size() - 2).Text, "line File Closed");
    EXPECT_EQ(T.at(T.size() - 2).At_Us, T.at(T.size() - 3).At_Us + 200000);
    EXPECT_EQ(T.back().Text, "exit 0");
    EXPECT_EQ(R.Log, "# 0  6:30: 2 File Closed\r\n");
    std::vector<Sim_Port_Write> Ports = Sim_Port_History();
    ASSERT_FALSE(Ports.empty());
    EXPECT_EQ(Ports.back().Value, 0);
    EXPECT_EQ(Get_Vector(0x1C), Bios_Tick_Vector);
}

TEST_F(Main_Loop_Run, F2_Clears_The_Screen_And_Changes_Nothing_Else)
{
    Sim_Result R = Run_All("at 0 key Enter Enter\nat 0 sensor 90\nat 3 key F2\nat 4 key F1\nlimit 10\n");
    ASSERT_EQ(R.Exit_Code, 0);
    std::vector<size_t> Clears = Find("clear");
    ASSERT_EQ(Clears.size(), 4u) << "three for the start screens, one for F2";
    size_t Clear = Clears.back();
    EXPECT_TRUE(Is_Status(T.at(Clear - 1)));
    EXPECT_EQ(T.at(Clear + 1).Text, "out 0378 01") << "the pass goes on with its flash step";
    EXPECT_EQ(Seconds_Of(T.at(Next_Status(Clear))), 3);
    EXPECT_EQ(R.Screen.substr(R.Screen.rfind('\f') - 27, 28), "   90  0     3  0: 0: 3.20\n\f");
}

TEST_F(Main_Loop_Run, F4_Leaves_The_Purge_Header_And_The_Records_After_It)
{
    Write_Log("# 3  1: 0: 0 Button Pressed\r\n");
    Sim_Result R = Run_All("at 0 key Enter Enter\nat 0 sensor 100 110\n"
                           "at 1 button press\nat 2 button press\n"
                           "at 5 key F4\nat 6 button press\nat 7 key F1\nlimit 10\n");
    ASSERT_EQ(R.Exit_Code, 0);
    std::vector<std::string> Lines = Screen_Lines(R.Trace);
    EXPECT_EQ(Lines[Lines.size() - 1], "File Closed");
    size_t Purged = Find("line Output File Purged").at(0);
    EXPECT_TRUE(Is_Status(T.at(Purged - 1)));
    /* The press at 6 s is stamped with the time the pass before it read; in
       Monitoring the level rises again and is logged. */
    EXPECT_EQ(R.Log, "# File Purged, Limits Are: 3 180 30 300 3\r\n"
                     "# 3  0: 0: 5 Button Pressed\r\n"
                     "110 10      0  0: 0: 6\r\n"
                     "#10  0: 0: 7 File Closed\r\n");
    EXPECT_EQ(Count_Between(0, T.size(), "line Output File Purged"), 1u);
}

TEST_F(Main_Loop_Run, Typed_Keys_Are_Taken_One_Per_Pass)
{
    /* Five ordinary keys and F2 arrive together: the sixth pass that looks takes
       F2, and the ordinary keys leave no trace. */
    Sim_Result R = Run_All("at 0 key Enter Enter\nat 0 sensor 90\nat 5 type abcde\nat 5 key F2\n"
                           "at 8 key F1\nlimit 10\n");
    ASSERT_EQ(R.Exit_Code, 0);
    size_t Clear = Find("clear").back();
    size_t First = 0;
    while (T.at(First).At_Us < 5000000)
        First++;
    size_t Passes = 0;
    for (size_t I = First; I < Clear; I++)
        Passes += Is_Status(T.at(I));
    EXPECT_EQ(Passes, 6u);
    EXPECT_EQ(R.Screen.find("abcde"), std::string::npos);
}

TEST_F(Main_Loop_Run, Ctrl_Break_Ends_With_255_And_Leaves_Nothing_On)
{
    Params P = Short_Cycle();
    P.Alarm_After = 1;
    Sim_Result R = Run_Loop("at 1 button press\nat 1 sensor 100 110\nat 40 break\nlimit 60\n", P);
    EXPECT_EQ(R.Exit_Code, 255);
    ASSERT_EQ(Ending_With(T, " Alarm On").size(), 1u);
    ASSERT_GE(T.size(), 2u);
    EXPECT_EQ(T.at(T.size() - 2).Text, "speaker off");
    EXPECT_EQ(T.back().Text, "exit 255");
    EXPECT_EQ(R.Log.find("File Closed"), std::string::npos);
    EXPECT_FALSE(Sim_Speaker_Sounding());
    EXPECT_EQ(Get_Vector(0x1C), Bios_Tick_Vector);
    EXPECT_EQ(Exit_Chain, nullptr);
    /* The timer tick reached the BIOS's own handler all along. */
    EXPECT_EQ(Sim_Bios_Ticks(), Sim_Ticks_So_Far());
    EXPECT_GT(Sim_Ticks_So_Far(), 700u);
}

TEST_F(Main_Loop_Run, Ctrl_Break_During_A_Long_Flash_Delay_Ends_At_Its_Instant_With_The_Leds_Dark)
{
    /* The loop starts in Manual_Flashing: the LEDs go on in the first pass, then the
       program waits 5 s. The break comes inside that wait. */
    Params P;
    P.Flash_Delay = 5000;
    Sim_Result R = Run_Loop("at 0 sensor 100\nat 2.5 break\nlimit 60\n", P);
    EXPECT_EQ(R.Exit_Code, 255);
    ASSERT_GE(T.size(), 3u);
    EXPECT_EQ(T.at(T.size() - 3).Text, "out 0378 01");
    EXPECT_LT(T.at(T.size() - 3).At_Us, 2500000u);
    EXPECT_EQ(T.at(T.size() - 2).Text, "out 0378 00") << "the LEDs are put out on the way out";
    EXPECT_EQ(T.at(T.size() - 2).At_Us, 2500000u);
    EXPECT_EQ(T.back().Text, "exit 255");
    EXPECT_EQ(T.back().At_Us, 2500000u);
    EXPECT_EQ(R.Log.find("File Closed"), std::string::npos);
}

TEST_F(Main_Loop_Run, Ctrl_Break_During_The_Beeps_Ends_At_Its_Instant_Before_Leds_Off)
{
    Params P = Short_Cycle();
    const std::string Night = "at 1 button press\nat 1 sensor 100 110\n";
    Run_Loop(Night + "limit 60\n", P);
    std::vector<size_t> Beeps = Find("speaker 400");
    ASSERT_GE(Beeps.size(), 9u) << "a flash period ends with nine beeps";
    uint64_t Break_At = T.at(Beeps.at(0)).At_Us + 1100000; /* inside the third beep */
    char Break_Line[64];
    snprintf(Break_Line, sizeof Break_Line, "at %.6f break\n", Break_At / 1e6);

    remove("somna.out"); /* the second run starts without the first one's log */
    Sim_Result R = Run_Loop(Night + Break_Line + "limit 60\n", P);
    EXPECT_EQ(R.Exit_Code, 255);
    EXPECT_EQ(Find("speaker 400").size(), 3u);
    EXPECT_TRUE(Ending_With(T, " LEDs OFF").empty());
    EXPECT_EQ(R.Log.find("LEDs OFF"), std::string::npos);
    ASSERT_GE(T.size(), 2u);
    EXPECT_EQ(T.at(T.size() - 2).Text, "speaker off");
    EXPECT_EQ(T.at(T.size() - 2).At_Us, Break_At);
    EXPECT_EQ(T.back().Text, "exit 255");
    EXPECT_EQ(T.back().At_Us, Break_At);
    EXPECT_FALSE(Sim_Speaker_Sounding());
}

TEST_F(Main_Loop_Run, Ctrl_Break_In_The_Dialog_Ends_The_Program_Too)
{
    Sim_Result R = Run_All("at 0 key Enter Enter\nat 1 key F3\nat 2 type 12\nat 3 break\nlimit 10\n");
    EXPECT_EQ(R.Exit_Code, 255);
    EXPECT_EQ(T.back().Text, "exit 255");
    EXPECT_EQ(R.Log, "");
    EXPECT_EQ(Get_Vector(0x1C), Bios_Tick_Vector);
}

TEST_F(Main_Loop_Run, Event_Timer_Wraps_After_An_Hour_And_Closes_The_Criterion_Again)
{
    /* The first press resets Event_Timer at about 1.5 s; 65536 ticks later (3599.4 s)
       its seconds fall from 3640 to 0. Eye movements start at 3610 s, after the wrap:
       the detection waits until E passes 300 again. Reads of 50 ms keep the night to
       some 80 thousand passes. */
    Sim_Result R = Run_All("cost read 50000\nat 0 key Enter Enter\nat 1 button press\nat 1 sensor 100\n"
                           "at 3610 sensor 100 110\nat 3950 key F1\nlimit 4000\n");
    ASSERT_EQ(R.Exit_Code, 0);
    size_t Wrap = 0;
    for (size_t I = 0; I < T.size() && Wrap == 0; I++)
        if (Is_Status(T.at(I)) && Seconds_Of(T.at(I)) == 3640 && Seconds_Of(T.at(Next_Status(I))) != 3640)
            Wrap = Next_Status(I);
    ASSERT_GT(Wrap, 0u);
    ASSERT_LT(Wrap, T.size());
    EXPECT_EQ(Seconds_Of(T.at(Wrap)), 0);
    EXPECT_GT(T.at(Wrap).At_Us, 3600000000u);
    std::vector<size_t> Detections = Ending_With(T, Detected_Text);
    ASSERT_EQ(Detections.size(), 1u);
    EXPECT_GT(Detections.at(0), Wrap);
    std::vector<size_t> Before = Status_Before(Detections.at(0), 32);
    ASSERT_EQ(Before.size(), 32u);
    for (size_t K = 0; K < 31; K++)
        EXPECT_GT(Seconds_Of(T.at(Before.at(K))), 300);
    EXPECT_EQ(Seconds_Of(T.at(Before.at(31))), 300);
}

TEST_F(Main_Loop_Run, A_Log_That_Cannot_Be_Created_Ends_With_0_Before_The_Loop)
{
    Sim_Result R = Run_All("at 0 log readonly\nat 0 key Enter Enter\nlimit 10\n");
    EXPECT_EQ(R.Exit_Code, 0);
    std::vector<std::string> Lines = Screen_Lines(R.Trace);
    ASSERT_GE(Lines.size(), 2u);
    EXPECT_EQ(Lines[Lines.size() - 2], "Out_File does not exist, Creating...");
    EXPECT_EQ(Lines[Lines.size() - 1], "Unable to Create Out_File.");
    EXPECT_EQ(T.back().Text, "exit 0");
    EXPECT_EQ(Find("out 0378 01").size(), 0u) << "the main loop never ran";
    EXPECT_EQ(Get_Vector(0x1C), Bios_Tick_Vector);
    EXPECT_EQ(Exit_Chain, nullptr);
}

TEST_F(Main_Loop_Run, Event_Timer_Counts_From_Leaving_The_Help_Screen)
{
    /* The help screen is left at 20 s; the first pass shows 0 seconds, and Level
       starts at 0 in the closing record when no reading was ever valid. Three passes
       of 401.1 ms: the third takes the F1. */
    Run_State.Level = 33; /* whatever an earlier run left */
    Sim_Result R = Run_All("at 0 key Enter\nat 20 key Enter\nat 20.5 key F1\nlimit 30\n");
    EXPECT_EQ(R.Exit_Code, 0);
    std::vector<std::string> Lines = Screen_Lines(R.Trace);
    EXPECT_EQ(std::count(Lines.begin(), Lines.end(),
                         "Reading =   0 Goggles not connected or to far from your eye?"),
              3);
    EXPECT_EQ(R.Log, "# 0  0: 0:21 File Closed\r\n");
    Sim_Result Again = Run_All("at 0 key Enter\nat 20 key Enter\nat 20 sensor 50\nat 20.5 key F1\nlimit 30\n");
    std::vector<size_t> Status;
    for (size_t I = 0; I < T.size(); I++)
        if (Is_Status(T.at(I)))
            Status.push_back(I);
    ASSERT_EQ(Status.size(), 3u);
    EXPECT_EQ(T.at(Status.at(0)).Text, "line    50  0     0  0: 0:20. 0");
}

} // namespace
