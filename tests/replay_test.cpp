/* Replaying a night on the virtual PC: the reads and button of an EDF or BDF file
   written here with EDFlib, the scenario's own sensor and button events taking over,
   the clock and limit the night sets, files that cannot be replayed, and the virtual
   sleeper that answers a sounding speaker. */
#include <edflib.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "platform/sim/sim.h"
#include "recording/recording.h"
#include "tests/sim_fixture.h"

namespace {

struct Edf_Night {
    int File_Type = EDFLIB_FILETYPE_EDFPLUS;
    int Rate = 1000;               /* samples a second, both signals */
    std::vector<double> Sensor;    /* whole seconds of samples */
    std::vector<double> Button;    /* empty: no button signal */
    const char *Sensor_Label = "Sensor";
    int Hour = 23, Minute = 0, Second = 0;
};

void Write_Edf(const char *Path, const Edf_Night &Night)
{
    bool With_Button = !Night.Button.empty();
    int Signals = With_Button ? 2 : 1;
    int H = edfopen_file_writeonly(Path, Night.File_Type, Signals);
    ASSERT_GE(H, 0) << "EDFlib cannot write " << Path;
    for (int S = 0; S < Signals; S++) {
        /* Steps of 1/8, which the header's eight characters hold exactly: fine
           enough to try the rounding of the count and the button's 0.5. */
        ASSERT_EQ(edf_set_samplefrequency(H, S, Night.Rate), 0);
        ASSERT_EQ(edf_set_physical_maximum(H, S, 4095.875), 0);
        ASSERT_EQ(edf_set_physical_minimum(H, S, -4096), 0);
        ASSERT_EQ(edf_set_digital_maximum(H, S, 32767), 0);
        ASSERT_EQ(edf_set_digital_minimum(H, S, -32768), 0);
        ASSERT_EQ(edf_set_label(H, S, S == 0 ? Night.Sensor_Label : "Button"), 0);
    }
    ASSERT_EQ(edf_set_startdatetime(H, 2026, 12, 12, Night.Hour, Night.Minute, Night.Second), 0);
    size_t Seconds = Night.Sensor.size() / (size_t)Night.Rate;
    for (size_t I = 0; I < Seconds; I++) {
        std::vector<double> Block(Night.Sensor.begin() + (long)(I * Night.Rate),
                                  Night.Sensor.begin() + (long)((I + 1) * Night.Rate));
        ASSERT_EQ(edfwrite_physical_samples(H, Block.data()), 0);
        if (With_Button) {
            Block.assign(Night.Button.begin() + (long)(I * Night.Rate), Night.Button.begin() + (long)((I + 1) * Night.Rate));
            ASSERT_EQ(edfwrite_physical_samples(H, Block.data()), 0);
        }
    }
    ASSERT_EQ(edfclose_file(H), 0);
}

/* Sample I of a signal of Rate samples a second holds from I / Rate seconds on. */
void Fill(std::vector<double> *Signal, double From_S, double To_S, std::vector<double> Values, int Rate = 1000)
{
    for (size_t I = (size_t)(From_S * Rate + 0.5), K = 0; I < (size_t)(To_S * Rate + 0.5); I++, K++)
        (*Signal)[I] = Values[K % Values.size()];
}

class Replay : public Sim_Test {};

std::vector<uint64_t> Probe_At;
std::vector<uint16_t> Probe_Count;
std::vector<bool> Probe_Held;

/* Reads the button and then the position once, as a pass does; returns the position
   read's carry flag. */
bool Probe_Once(void)
{
    Registers R = {0x8400, 0, 0, 0, 0};
    Bios_Interrupt(0x15, &R);
    Probe_Held.push_back((R.Ax & 0x10) == 0);
    R = {0x8400, 0, 0, 1, 0};
    Bios_Interrupt(0x15, &R);
    Probe_Count.push_back(R.Ax);
    return R.Carry != 0;
}

/* Reads the position and the button at each instant of Probe_At. */
void Probe_Game_Port(void)
{
    Probe_Count.clear();
    Probe_Held.clear();
    for (uint64_t At : Probe_At) {
        if (At > Sim_Now_Us())
            Wait_Ms((uint16_t)((At - Sim_Now_Us()) / 1000));
        Probe_Once();
    }
}

TEST_F(Replay, Reads_Give_The_Last_Sample_At_Or_Before_Their_Instant)
{
    for (int Type : {EDFLIB_FILETYPE_EDFPLUS, EDFLIB_FILETYPE_BDFPLUS}) {
        Edf_Night Night;
        Night.File_Type = Type;
        Night.Sensor.assign(3000, 0);
        Night.Button.assign(3000, 0);
        for (size_t I = 0; I < 3000; I++)
            Night.Sensor[I] = (double)(I % 1000) + 0.375; /* rounded to the count */
        Night.Sensor[1500] = -1;
        Night.Sensor[1501] = 199.625;
        Fill(&Night.Button, 1.2, 1.5, {1});
        Fill(&Night.Button, 2.0, 2.1, {0.5});
        Fill(&Night.Button, 2.1, 2.2, {0.375});
        std::string Name = "night-" + std::to_string(Type) + ".edf";
        Write_Edf(Name.c_str(), Night);
        /* Costs of 0 let a read stand exactly at its instant. */
        Power_On("replay " + Name + "\ncost read 0\ncost buttons 0\n");
        Probe_At = {0, 999, 1000, 1200000, 1499000, 1500000, 1501000, 2000000, 2100000, 2999999};
        ASSERT_EQ(Sim_Call(Probe_Game_Port), -1);
        EXPECT_EQ(Probe_Count, (std::vector<uint16_t>{0, 0, 1, 200, 499, 65535, 200, 0, 100, 999})) << Type;
        EXPECT_EQ(Probe_Held, (std::vector<bool>{false, false, false, true, true, false, false, true, false, false}))
            << Type;
    }
}

std::vector<bool> Probe_Carry;

TEST_F(Replay, A_Recording_Replays_Its_Reads_No_Joystick_And_Button)
{
    Recording_Start Start = {2026, 12, 12, 22, 30, 15, 50, "test"};
    std::string Error;
    Recording_Writer *W = Recording_Create("night.rec", Start, &Error);
    ASSERT_NE(W, nullptr) << Error;
    const Recording_Event Events[] = {
        {1000, Recording_Read, 50, 0},       {1500, Recording_Button, 1, 0}, {1600, Recording_Led, 1, 0},
        {2000, Recording_Read, 0, 1},        {2500, Recording_Button, 0, 0}, {2600, Recording_Tone_On, 400, 0},
        {3000, Recording_Read, -1, 0},       {3000000, Recording_Read, 199, 0},
    };
    for (const Recording_Event &E : Events)
        Recording_Add(W, E);
    Recording_Finish(W);
    Power_On("replay night.rec\ncost read 0\ncost buttons 0\ncost poll 1\n");
    Probe_At = {0, 999, 1000, 1499, 1500, 2000, 2500, 3000, 2999999, 3000000, 4000000};
    Probe_Carry.clear();
    ASSERT_EQ(Sim_Call([] {
                  Probe_Count.clear();
                  Probe_Held.clear();
                  for (uint64_t At : Probe_At) {
                      while (Sim_Now_Us() < At) {
                          uint64_t Ms = (At - Sim_Now_Us()) / 1000;
                          if (Ms == 0)
                              break;
                          Wait_Ms((uint16_t)Ms);
                      }
                      /* The last part of a millisecond in key checks of 1 us. */
                      while (Sim_Now_Us() < At)
                          Key_Available();
                      Probe_Carry.push_back(Probe_Once());
                  }
              }),
              -1);
    EXPECT_EQ(Probe_Count, (std::vector<uint16_t>{0, 0, 50, 50, 50, 0, 0, 65535, 65535, 199, 199}));
    EXPECT_EQ(Probe_Carry,
              (std::vector<bool>{false, false, false, false, false, true, true, false, false, false, false}));
    EXPECT_EQ(Probe_Held, (std::vector<bool>{false, false, false, false, true, true, false, false, false, false, false}));
    /* The head's time of day is the clock; the night's length plus a minute the limit. */
    Sim_Scenario S;
    ASSERT_TRUE(Sim_Parse_Scenario("replay night.rec\n", "test", &S, &Error)) << Error;
    EXPECT_EQ(S.Clock_Us, ((22 * 60 + 30) * 60 + 15) * 1000000ull + 500000);
    EXPECT_EQ(S.Limit_Us, 63000000u);
}

TEST_F(Replay, Scenario_Sensor_And_Button_Events_Take_Over_From_Their_Time)
{
    Edf_Night Night;
    Night.Sensor.assign(4000, 50);
    Night.Button.assign(4000, 1); /* held all night */
    Write_Edf("night.edf", Night);
    Power_On("replay night.edf\ncost read 0\ncost buttons 0\nat 1 sensor 7\nat 2 button up\nat 3 sensor 8\n");
    Probe_At = {500000, 1000000, 1500000, 2000000, 3000000};
    ASSERT_EQ(Sim_Call(Probe_Game_Port), -1);
    EXPECT_EQ(Probe_Count, (std::vector<uint16_t>{50, 7, 7, 7, 8}));
    EXPECT_EQ(Probe_Held, (std::vector<bool>{true, true, true, false, false}));

    /* A press is a button event too: after it the recording's button is gone. */
    Power_On("replay night.edf\ncost read 0\ncost buttons 0\nat 1 button press\n");
    Probe_At = {500000, 1000000, 1100000, 2000000};
    ASSERT_EQ(Sim_Call(Probe_Game_Port), -1);
    EXPECT_EQ(Probe_Held, (std::vector<bool>{true, true, false, false}));
    EXPECT_EQ(Probe_Count, (std::vector<uint16_t>{50, 50, 50, 50}));
}

TEST_F(Replay, The_Night_Sets_Clock_And_Limit_Unless_The_Scenario_Does)
{
    Edf_Night Night;
    Night.Sensor.assign(5000, 100);
    Night.Hour = 22;
    Night.Minute = 59;
    Night.Second = 58;
    Write_Edf("night.edf", Night);
    struct Case {
        const char *Text;
        uint64_t Clock_Us, Limit_Us;
    } Cases[] = {
        {"replay night.edf\n", (22 * 3600ull + 59 * 60 + 58) * 1000000, 65000000},
        {"clock 01:02:03.04\nreplay night.edf\nlimit 7\n", 3723040000ull, 7000000},
        {"replay   night.edf   # the night\n", (22 * 3600ull + 59 * 60 + 58) * 1000000, 65000000},
        {"replay \"night.edf\"  # quoted\n", (22 * 3600ull + 59 * 60 + 58) * 1000000, 65000000},
    };
    for (const Case &C : Cases) {
        Sim_Scenario S;
        std::string Error;
        ASSERT_TRUE(Sim_Parse_Scenario(C.Text, "test", &S, &Error)) << Error;
        EXPECT_EQ(S.Clock_Us, C.Clock_Us) << C.Text;
        EXPECT_EQ(S.Limit_Us, C.Limit_Us) << C.Text;
        EXPECT_EQ(S.Replay_Path, "night.edf");
    }
    /* A quoted path is taken byte for byte: blanks at its ends, '#' and quotes too. */
    Write_Edf(" a # \"b\" .edf ", Night);
    Sim_Scenario Quoted;
    std::string Quoted_Error;
    ASSERT_TRUE(Sim_Parse_Scenario("replay \" a # \"b\" .edf \" # odd\n", "test", &Quoted, &Quoted_Error)) << Quoted_Error;
    EXPECT_EQ(Quoted.Replay_Path, " a # \"b\" .edf ");
    /* A relative path is found beside the scenario. */
    Sim_Scenario S;
    std::string Error;
    ASSERT_TRUE(Sim_Parse_Scenario("replay ../" + Directory.substr(Directory.rfind('/') + 1) + "/night.edf\n",
                                   Directory + "/x.scn", &S, &Error))
        << Error;
    EXPECT_EQ(S.Replay_Path, Directory + "/../" + Directory.substr(Directory.rfind('/') + 1) + "/night.edf");
}

TEST_F(Replay, A_File_That_Cannot_Be_Replayed_Is_A_Scenario_Error)
{
    Edf_Night Night;
    Night.Sensor.assign(1000, 100);
    Night.Sensor_Label = "EOG";
    Write_Edf("eog.edf", Night);
    Write_Log("not a night\r\n");
    struct Case {
        const char *Text, *Error;
    } Cases[] = {
        {"# a night\n\nreplay eog.edf\n", "s.scn:3: 'eog.edf' has no signal labelled Sensor"},
        {"replay somna.out\n", "s.scn:1: 'somna.out' is neither a recording nor an EDF or BDF file"},
        {"replay missing.edf\n", "s.scn:1: missing.edf: No such file or directory"},
        {"replay\n", "s.scn:1: 'replay' takes the path of a recording or an EDF or BDF file"},
        /* A blank at the end of the line is part of the name: never a neighbour's file. */
        {"replay eog.edf \n", "s.scn:1: eog.edf : No such file or directory"},
        {"replay \"eog.edf\n", "s.scn:1: 'replay \"PATH\"' needs its closing quote at the end of the line"},
        {"replay \"eog.edf\" x\n", "s.scn:1: 'replay \"PATH\"' needs its closing quote at the end of the line"},
        {"replay eog.edf\nreplay eog.edf\n", "s.scn:2: 'replay' was already set at line 1"},
        {"sleeper answers\n", "s.scn:1: 'sleeper' takes 'answers SECONDS' or 'answers never'"},
        {"sleeper answers soon\n", "s.scn:1: 'sleeper answers' takes SECONDS or never"},
        {"sleeper answers 5\nsleeper answers never\n", "s.scn:2: 'sleeper' was already set at line 1"},
    };
    for (const Case &C : Cases) {
        Sim_Scenario S;
        std::string Error;
        EXPECT_FALSE(Sim_Parse_Scenario(C.Text, "s.scn", &S, &Error)) << C.Text;
        EXPECT_EQ(Error, C.Error);
    }
}

/* The same night as a replayed file and as scenario events gives the same log, line
   for line: with costs that make every main-loop pass take exactly one sample's time
   (2 ms), a replayed alternation gives the same differences as a cycling sensor event. */
TEST_F(Replay, An_Edf_Night_Replays_To_The_Levels_Of_The_Same_Night_As_Events)
{
    const char *Costs = "cost read 1000\ncost buttons 1000\ncost poll 0\n";
    const char *Keys = "at 0 key Enter Enter\nat 0 key F3\nat 0 line 3\nat 0 line 5\nat 0 line 2\n"
                       "at 0 line 10\nat 0 line 3\nat 0 line 400\nat 0 line 200\nat 40 key F1\n";
    for (int Type : {EDFLIB_FILETYPE_EDFPLUS, EDFLIB_FILETYPE_BDFPLUS}) {
        Edf_Night Night;
        Night.File_Type = Type;
        Night.Rate = 500;
        Night.Sensor.assign(45 * 500, 100);
        Night.Button.assign(45 * 500, 0);
        Fill(&Night.Sensor, 2, 45, {100, 101}, 500);
        Fill(&Night.Sensor, 12, 20, {100, 110}, 500);
        Fill(&Night.Sensor, 26, 31, {100, 130}, 500);
        Fill(&Night.Button, 1, 1.5, {1}, 500);
        std::string Name = "night-" + std::to_string(Type) + ".edf";
        Write_Edf(Name.c_str(), Night);
        Sim_Result Replayed = Run("replay " + Name + "\nlimit 50\n" + Costs + Keys);
        std::string Replayed_Log = Replayed.Log;
        remove("somna.out");
        Sim_Result Events = Run(std::string("clock 23:00:00.00\nlimit 50\n") + Costs + Keys +
                                "at 2 sensor 100 101\nat 12 sensor 100 110\nat 20 sensor 100 101\n"
                                "at 26 sensor 100 130\nat 31 sensor 100 101\nat 1 button down\nat 1.5 button up\n");
        remove("somna.out");
        EXPECT_EQ(Replayed.Exit_Code, 0);
        EXPECT_EQ(Replayed_Log, Events.Log) << Type;
        /* The night is not empty: levels rose, a detection came and its flash period. */
        EXPECT_NE(Replayed_Log.find(" REM Detected, Event Queued"), std::string::npos) << Replayed_Log;
        EXPECT_NE(Replayed_Log.find(" Queued REM Detection Processed, LEDs ON"), std::string::npos);
        EXPECT_NE(Replayed_Log.find("# 3 23: 0: 0 Button Pressed"), std::string::npos) << Replayed_Log;
        /* The levels are the sizes of the movements. */
        EXPECT_NE(Replayed_Log.find("\r\n110 10     10 23: 0:12\r\n"), std::string::npos);
        EXPECT_NE(Replayed_Log.find("\r\n130 30      0 23: 0:26\r\n"), std::string::npos);
    }
}

/* ---- the virtual sleeper ----------------------------------------------------------- */

struct Sleeper_Case {
    const char *Setting;
    std::vector<std::pair<uint64_t, uint16_t>> Speaker; /* at, Hz (0 off), in time order */
    std::vector<uint64_t> Read_At;
    std::vector<bool> Held;
};

std::vector<std::pair<uint64_t, uint16_t>> Probe_Speaker;

TEST_F(Replay, The_Sleeper_Presses_When_The_Speaker_Has_Sounded_Without_A_Break)
{
    const Sleeper_Case Cases[] = {
        {"sleeper answers 2\n", {{1000000, 400}}, {2999000, 3000000, 3099000, 3100000}, {false, true, true, false}},
        /* A break starts the wait again; a change of pitch does not. */
        {"sleeper answers 2\n", {{1000000, 400}, {2500000, 0}, {2600000, 400}}, {3000000, 4599000, 4600000},
         {false, false, true}},
        {"sleeper answers 2\n", {{1000000, 400}, {2500000, 800}}, {3000000}, {true}},
        /* The beeps of a flash period's end never reach a second. */
        {"sleeper answers 1\n", {{1000000, 400}, {1250000, 0}, {1500000, 400}, {1750000, 0}}, {2000000, 2500000},
         {false, false}},
        /* A pitch the speaker cannot give leaves it silent. */
        {"sleeper answers 1\n", {{1000000, 18}}, {2000000, 3000000}, {false, false}},
        {"sleeper answers never\n", {{1000000, 400}}, {3000000, 600000000}, {false, false}},
        {"", {{1000000, 400}}, {3000000, 600000000}, {false, false}},
        {"sleeper answers 0\n", {{1000000, 400}}, {1000000, 1099000, 1100000}, {true, true, false}},
    };
    for (const Sleeper_Case &C : Cases) {
        Power_On(std::string("cost read 0\ncost buttons 0\n") + C.Setting);
        Probe_Speaker = C.Speaker;
        Probe_At = C.Read_At;
        ASSERT_EQ(Sim_Call([] {
                      std::vector<uint64_t> Reads = Probe_At;
                      Probe_Held.clear();
                      size_t Next_Change = 0;
                      for (uint64_t At : Reads) {
                          while (Next_Change < Probe_Speaker.size() && Probe_Speaker[Next_Change].first <= At) {
                              Wait_Ms((uint16_t)((Probe_Speaker[Next_Change].first - Sim_Now_Us()) / 1000));
                              if (Probe_Speaker[Next_Change].second)
                                  Speaker_On(Probe_Speaker[Next_Change].second);
                              else
                                  Speaker_Off();
                              Next_Change++;
                          }
                          while (Sim_Now_Us() < At)
                              Wait_Ms((uint16_t)((At - Sim_Now_Us()) / 1000 > 60000 ? 60000 : (At - Sim_Now_Us()) / 1000));
                          Registers R = {0x8400, 0, 0, 0, 0};
                          Bios_Interrupt(0x15, &R);
                          Probe_Held.push_back((R.Ax & 0x10) == 0);
                      }
                  }),
                  -1);
        EXPECT_EQ(Probe_Held, C.Held) << C.Setting;
    }
}

TEST_F(Replay, The_Sleeper_Answers_The_Alarm_Of_A_Whole_Run)
{
    /* Small parameters: one flash period ends in the alarm, answered 20 s later. */
    Sim_Result R = Run("sleeper answers 20\nlimit 200\n"
                       "at 0 key Enter Enter\nat 0.5 key F3\n"
                       "at 0.5 line 3\nat 0.5 line 10\nat 0.5 line 3\nat 0.5 line 20\nat 0.5 line 1\n"
                       "at 0.5 line 400\nat 0.5 line 200\n"
                       "at 1 sensor 100 101\nat 2 button press\nat 30 sensor 100 130\nat 120 key F1\n");
    EXPECT_EQ(R.Exit_Code, 0);
    uint64_t Alarm_At = 0, Off_At = 0;
    for (const Trace_Entry &E : Trace_Entries(R.Trace)) {
        if (E.Text == "speaker 400" && Alarm_At == 0)
            Alarm_At = E.At_Us;
        if (E.Text == "speaker off" && Alarm_At != 0 && Off_At == 0)
            Off_At = E.At_Us;
    }
    ASSERT_NE(Alarm_At, 0u) << R.Trace;
    ASSERT_NE(Off_At, 0u);
    /* Pressed at 20 s, seen at the next pass (at most one flash step later), let go
       0.1 s on, and the tone stops 0.5 s after the release. */
    EXPECT_GE(Off_At - Alarm_At, 20600000u);
    EXPECT_LE(Off_At - Alarm_At, 21100000u);
    EXPECT_NE(R.Log.find(" Alarm On"), std::string::npos);
    EXPECT_NE(R.Log.find("# 4 "), std::string::npos) << "a button record in Mode 4\n" << R.Log;
}

} // namespace

namespace {

/* Every event a night hands out, from its opening on. */
std::string Replayed_Events(const std::string &Path, std::string *Error)
{
    Sim_Replay_Facts Facts;
    Sim_Replay *R = Sim_Replay_Open(Path, true, &Facts, Error);
    if (!R)
        return "";
    std::string Text = std::to_string(Facts.Clock_Us) + " " + std::to_string(Facts.Length_Us) + "\n";
    Sim_Replay_Event E;
    while (Sim_Replay_Next(R, &E))
        Text += std::to_string(E.At_Us) + (E.Is_Button ? " b " : " r ") + std::to_string(E.Value) + "\n";
    Sim_Replay_Close(R);
    return Text;
}

/* A copy of From with Bytes written at Offset. */
void Patched(const char *From, const char *To, std::vector<std::pair<long, std::string>> Patches)
{
    std::string Data = Host_File_Text(From);
    for (const auto &P : Patches) {
        size_t At = P.first >= 0 ? (size_t)P.first : Data.find(P.second.substr(0, 4));
        ASSERT_NE(At, std::string::npos);
        Data.replace(At, P.second.size(), P.first >= 0 ? P.second : P.second.substr(4));
    }
    FILE *Out = fopen(To, "wb");
    ASSERT_NE(Out, nullptr);
    ASSERT_EQ(fwrite(Data.data(), 1, Data.size(), Out), Data.size());
    ASSERT_EQ(fclose(Out), 0);
}

/* What the EDF+ standard allows replays: an EDF+D file whose records follow without a
   gap, a file whose count of data records is still -1. What it does not is refused
   with the reason, and so is a file with two signals of one label. */
TEST_F(Replay, Every_File_The_Standard_Allows_Replays_And_Every_Refusal_Says_Why)
{
    Edf_Night Night;
    Night.Sensor.assign(3000, 0);
    Night.Button.assign(3000, 0);
    for (size_t I = 0; I < 3000; I++)
        Night.Sensor[I] = (double)(I % 700);
    Fill(&Night.Button, 1.2, 1.5, {1});
    Write_Edf("night.edf", Night);
    std::string Error;
    std::string Events = Replayed_Events("night.edf", &Error);
    ASSERT_NE(Events, "") << Error;
    ASSERT_NE(Events.find("1200000 b 1\n"), std::string::npos);

    /* The header's fields: reserved at 192, records at 236, header length at 184; the
       second signal's label at 256 + 16. Three signals with the annotations. */
    const struct {
        const char *What;
        std::vector<std::pair<long, std::string>> Patches;
        const char *Error; /* null: replays as the original */
    } Cases[] = {
        {"contiguous EDF+D", {{192, "EDF+D"}}, nullptr},
        {"-1 records", {{236, "-1      "}}, nullptr},
        {"both", {{192, "EDF+D"}, {236, "-1      "}}, nullptr},
        {"EDF+D with a gap", {{192, "EDF+D"}, {-1, "+1\x14\x14+5\x14\x14"}},
         "'x.edf': an EDF+D file with a gap before data record 2: only one whose records follow without a gap "
         "can be replayed"},
        {"two Sensor signals", {{256 + 16, "Sensor"}},
         "'x.edf' has two signals labelled Sensor (signals 1 and 2): which one to replay is not clear"},
        {"a wrong header length", {{184, "1000    "}},
         "'x.edf': its header length \"1000\" is not 256 x (1 + the number of signals, 3)"},
        {"no records", {{236, "0       "}}, "'x.edf': its number of data records \"0\" is neither a count nor -1"},
    };
    for (const auto &C : Cases) {
        Patched("night.edf", "x.edf", C.Patches);
        std::string Said;
        std::string Got = Replayed_Events("x.edf", &Said);
        if (C.Error) {
            EXPECT_EQ(Got, "") << C.What;
            EXPECT_EQ(Said, C.Error) << C.What;
        } else {
            EXPECT_EQ(Got, Events) << C.What << ": " << Said;
        }
    }
}

/* Runs the whole program on the virtual PC as nightbeacon-sim does, with what it
   says on standard error. */
int Run_Capturing_Errors(const Sim_Scenario &Scenario, std::string *Said)
{
    fflush(stderr);
    int Saved = dup(2);
    FILE *Capture = tmpfile();
    dup2(fileno(Capture), 2);
    int Code = Sim_Run_Program(Scenario, Sim_Output());
    fflush(stderr);
    dup2(Saved, 2);
    close(Saved);
    rewind(Capture);
    Said->clear();
    char Buffer[512];
    size_t Got;
    while ((Got = fread(Buffer, 1, sizeof Buffer, Capture)) > 0)
        Said->append(Buffer, Got);
    fclose(Capture);
    return Code;
}

/* A recording damaged a few blocks in is refused before the run, or replayed up to
   the damage when accepted; either way the damage is said. */
TEST_F(Replay, A_Damaged_Recording_Is_Refused_Unless_Accepted_And_Always_Said)
{
    Recording_Start Start = {2026, 12, 12, 22, 30, 0, 0, "test"};
    std::string Error;
    Recording_Writer *W = Recording_Create("night.rec", Start, &Error);
    ASSERT_NE(W, nullptr) << Error;
    Recording_Wait_For_Disk(W, true);
    for (uint64_t At = 1000; At < 20000000; At += 10000)
        Recording_Add(W, {At, Recording_Read, (int32_t)(At / 10000 % 5), 0});
    Recording_Finish(W);
    std::string Bytes = Host_File_Text("night.rec");
    Bytes[Bytes.size() / 2] ^= 0x01;
    FILE *Out = fopen("night.rec", "wb");
    fwrite(Bytes.data(), 1, Bytes.size(), Out);
    fclose(Out);

    for (const char *Text : {"replay night.rec\nat 0 key Enter Enter\nat 30 key F1\n", "replay night.rec\nlimit 40\nat 0 key Enter Enter\nat 30 key F1\n"}) {
        Sim_Scenario Scenario;
        ASSERT_TRUE(Sim_Parse_Scenario(Text, "test", &Scenario, &Error)) << Error;
        std::string Said;
        EXPECT_EQ(Run_Capturing_Errors(Scenario, &Said), 1) << Text;
        EXPECT_EQ(Said.rfind("night.rec: the recording is damaged at byte ", 0), 0u) << Said;
        EXPECT_NE(Said.find("--accept-damaged"), std::string::npos) << Said;
        Scenario.Accept_Damaged = true;
        EXPECT_EQ(Run_Capturing_Errors(Scenario, &Said), 0) << Text;
        EXPECT_EQ(Said.rfind("warning: night.rec: the recording is damaged at byte ", 0), 0u) << Said;
    }
}

/* A night longer than a week is refused before it is read: a few records of 99,999,999
   seconds once made the sample times overflow and the replay run for ever. */
TEST_F(Replay, An_Edf_File_Longer_Than_A_Week_Is_Refused)
{
    Edf_Night Night;
    Night.Rate = 1;
    Night.Sensor.assign(5, 100);
    Write_Edf("long.edf", Night);
    std::string Bytes = Host_File_Text("long.edf");
    Bytes.replace(192, 5, "     ");    /* plain EDF: no time-keeping annotations */
    Bytes.replace(244, 8, "99999999"); /* the data record's length in seconds */
    FILE *Out = fopen("long.edf", "wb");
    fwrite(Bytes.data(), 1, Bytes.size(), Out);
    fclose(Out);
    Sim_Scenario Scenario;
    std::string Error;
    EXPECT_FALSE(Sim_Parse_Scenario("replay long.edf\n", "s.scn", &Scenario, &Error));
    EXPECT_EQ(Error, "s.scn:1: 'long.edf' is longer than a week (5 data records of 99999999 s): no night is that long");
}

} // namespace
