/* The virtual PC against its contract: the clock and its tick instants, the costs of
   operations, key waits that let the clock jump, the game port and the goggle button,
   the typed-line echo, Ctrl-Break, and the file faults of its file layer. */
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/common.h"
#include "platform/sim/sim.h"
#include "tests/sim_fixture.h"

namespace {

/* Moves the clock to Target exactly: whole milliseconds by waits, the rest by empty
   key checks, so the scenario must set "cost poll 1" and leave the queue empty. */
void Wait_Until_Us(uint64_t Target)
{
    // Wait_Ms takes at most 65535 ms, so long distances go in capped steps; each step waits the
    // whole milliseconds left, e.g. 54924 µs from 0 waits 54 ms and leaves 924 µs.
    while (Sim_Now_Us() + 1000 <= Target) {
        uint64_t Ms = (Target - Sim_Now_Us()) / 1000;
        Wait_Ms((uint16_t)(Ms > 65535 ? 65535 : Ms));
    }
    // Each empty check costs 1 µs under "cost poll 1", so 924 checks finish that trip; a queued
    // key stops the loop, since checks that find a key cost nothing and the clock would stay put.
    while (Sim_Now_Us() < Target && !Key_Available()) {
    }
}

// Gives the last line without its newline; a trace of one line, or none, gives all of it.
std::string Last_Trace_Line(const std::string &Trace)
{
    size_t End = Trace.size();
    // One trailing newline is set aside so that rfind lands on the newline before the last line,
    // not after it.
    if (End > 0 && Trace[End - 1] == '\n')
        End--;
    size_t Start = Trace.rfind('\n', End == 0 ? 0 : End - 1);
    Start = Start == std::string::npos ? 0 : Start + 1;
    return Trace.substr(Start, End - Start);
}

class Virtual_Pc : public Sim_Test {
protected:
    void Expect_Key_Checks_End_At_The_Limit(const std::string &Costs);
};

/* ---- the clock and its ticks --------------------------------------------------- */

struct Tick_Case {
    uint32_t K;
    uint64_t At_Us; /* floor(k x 65536 x 1000000 / 1193182) */
};

uint64_t Probe_At;
uint32_t Ticks_Before, Ticks_At;

TEST_F(Virtual_Pc, Tick_K_Falls_At_Its_Exact_Microsecond)
{
    // For k = 1, 65536000000 / 1193182 = 54925.4, floored to 54925; 1193182 ticks take exactly
    // 65536 s.
    const Tick_Case Cases[] = {
        {1, 54925},           {2, 109850},          {17, 933731},         {18, 988657},
        {19, 1043582},        {1000, 54925401},     {65535, 3599536164u}, {65536, 3599591090u},
        {1193182, 65536000000ull}, {1193183, 65536054925ull},
    };
    for (const Tick_Case &C : Cases) {
        // "cost poll 1" lets Wait_Until_Us reach each microsecond exactly; the 70000 s limit is
        // past the latest case, 65536.054925 s.
        Power_On("cost poll 1\nlimit 70000\n");
        Probe_At = C.At_Us;
        ASSERT_EQ(Sim_Call([] {
                      // One microsecond before tick K the count must still be K - 1, and at its
                      // microsecond it must be exactly K.
                      Wait_Until_Us(Probe_At - 1);
                      Ticks_Before = Sim_Ticks_So_Far();
                      Wait_Until_Us(Probe_At);
                      Ticks_At = Sim_Ticks_So_Far();
                  }),
                  -1);
        EXPECT_EQ(Sim_Now_Us(), C.At_Us);
        EXPECT_EQ(Ticks_Before, C.K - 1) << "tick " << C.K;
        EXPECT_EQ(Ticks_At, C.K) << "tick " << C.K;
        /* Nobody hooked vector 1Ch: the BIOS's own handler got every tick. */
        EXPECT_EQ(Sim_Bios_Ticks(), C.K);
    }
}

uint32_t Bios_While_Off, Bios_After_On;

TEST_F(Virtual_Pc, Ticks_Wait_While_Interrupts_Are_Off_And_Run_When_Enabled)
{
    Power_On("");
    ASSERT_EQ(Sim_Call([] {
                  Interrupts_Off();
                  // The ticks fall at 54925, 109850 and 164776 µs; the fourth would come at 219701
                  // µs.
                  Wait_Ms(200); /* ticks 1, 2 and 3 fall inside */
                  Bios_While_Off = Sim_Bios_Ticks();
                  Interrupts_On();
                  Bios_After_On = Sim_Bios_Ticks();
              }),
              -1);
    // Held ticks reach the BIOS handler only once interrupts are back, all three at once, while
    // the count of tick instants ran on regardless.
    EXPECT_EQ(Bios_While_Off, 0u);
    EXPECT_EQ(Bios_After_On, 3u);
    EXPECT_EQ(Sim_Ticks_So_Far(), 3u);
}

struct Day_Case {
    const char *Clock;
    uint64_t After_Us;
    uint16_t Hour, Minute, Second, Hundredths;
};

Day_Time Probe_Time;

TEST_F(Virtual_Pc, Time_Of_Day_Is_Clock_Plus_Virtual_Time_In_Whole_Hundredths)
{
    // The time of day is cut to whole hundredths: 12:34:56.78 plus 1.234567 s is 12:34:58.014567,
    // read as 58 s and 1 hundredth; 23:00:00.00 plus 3599.99 s reaches 23:59:59.99, and a full
    // 86400 s brings 06:30 round again.
    const Day_Case Cases[] = {
        {"00:00:00.00", 0, 0, 0, 0, 0},
        {"00:00:00.00", 9999, 0, 0, 0, 0},
        {"00:00:00.00", 10000, 0, 0, 0, 1},
        {"12:34:56.78", 1234567, 12, 34, 58, 1},
        {"23:00:00.00", 3599990000ull, 23, 59, 59, 99},
        {"23:59:59.99", 9999, 23, 59, 59, 99},
        {"23:59:59.99", 10000, 0, 0, 0, 0},  /* the day wraps */
        {"06:30:00.00", 86400000000ull, 6, 30, 0, 0},
    };
    for (const Day_Case &C : Cases) {
        // The 90000 s limit is past the longest case, one full day.
        Power_On(std::string("cost poll 1\nlimit 90000\nclock ") + C.Clock + "\n");
        Probe_At = C.After_Us;
        ASSERT_EQ(Sim_Call([] {
                      Wait_Until_Us(Probe_At);
                      Read_Time_Of_Day(&Probe_Time);
                  }),
                  -1);
        EXPECT_EQ(Probe_Time.Hour, C.Hour) << C.Clock << " + " << C.After_Us;
        EXPECT_EQ(Probe_Time.Minute, C.Minute) << C.Clock << " + " << C.After_Us;
        EXPECT_EQ(Probe_Time.Second, C.Second) << C.Clock << " + " << C.After_Us;
        EXPECT_EQ(Probe_Time.Hundredths, C.Hundredths) << C.Clock << " + " << C.After_Us;
    }
}

/* ---- costs ----------------------------------------------------------------------- */

struct Cost_Case {
    const char *Scenario;
    const char *What;
    void (*Operation)(void);
    uint64_t Cost_Us;
};

void Position_Read(void)
{
    // AX 8400h is the BIOS joystick service on interrupt 15h; the fourth field is 1 here and 0 in
    // Button_Read, which asks for positions instead of buttons.
    Registers R = {0x8400, 0, 0, 1, 0};
    Bios_Interrupt(0x15, &R);
}

void Button_Read(void)
{
    Registers R = {0x8400, 0, 0, 0, 0};
    Bios_Interrupt(0x15, &R);
}

void (*Probe_Operation)(void);
uint64_t Probe_Start;

TEST_F(Virtual_Pc, Each_Operation_Costs_What_The_Contract_Says)
{
    // By default a position read costs 1000 µs, a button read or an empty key check 50 µs, a line
    // end nothing; each "cost" line overrides one of these, and "cost line" leaves text without a
    // line end free. A check that finds a key, a read of a queued key, clears, time of day, port
    // writes and tones cost nothing.
    const Cost_Case Cases[] = {
        {"", "position read", Position_Read, 1000},
        {"cost read 7\n", "position read", Position_Read, 7},
        {"", "button read", Button_Read, 50},
        {"cost buttons 3\n", "button read", Button_Read, 3},
        {"", "empty key check", [] { Key_Available(); }, 50},
        {"cost poll 11\n", "empty key check", [] { Key_Available(); }, 11},
        {"at 0 key a\n", "key check that finds a key", [] { Key_Available(); }, 0},
        {"at 0 key a\n", "key read", [] { Read_Key(); }, 0},
        {"", "screen line", [] { Write_Line_End(); }, 0},
        {"cost line 250\n", "screen line", [] { Write_Line_End(); }, 250},
        {"cost line 250\n", "screen text", [] { Write_Text("text"); }, 0},
        {"", "clear screen", [] { Clear_Screen(); }, 0},
        {"", "wait 250 ms", [] { Wait_Ms(250); }, 250000},
        {"", "wait 65535 ms", [] { Wait_Ms(65535); }, 65535000},
        {"", "wait 0 ms", [] { Wait_Ms(0); }, 0},
        {"", "time of day", [] { Read_Time_Of_Day(&Probe_Time); }, 0},
        {"", "port write", [] { Port_Out(0x378, 1); }, 0},
        {"", "tone", [] { Speaker_On(400); }, 0},
    };
    for (const Cost_Case &C : Cases) {
        Power_On(C.Scenario);
        Probe_Operation = C.Operation;
        ASSERT_EQ(Sim_Call([] {
                      Wait_Ms(10); /* start away from power-on */
                      Probe_Start = Sim_Now_Us();
                      Probe_Operation();
                  }),
                  -1);
        // Measured from after the 10 ms wait, so only the operation itself counts.
        EXPECT_EQ(Sim_Now_Us() - Probe_Start, C.Cost_Us) << C.What << " with '" << C.Scenario << "'";
    }
}

/* ---- keys ------------------------------------------------------------------------ */

struct Key_Case {
    const char *Names;
    std::vector<uint8_t> Codes;
};

TEST_F(Virtual_Pc, Keys_Arrive_As_Bios_Codes)
{
    // Extended keys arrive as two codes, 0 then the scan code (F1 is 0, 59); other keys are their
    // ASCII code, Enter 13 and Esc 27.
    const Key_Case Cases[] = {
        {"F1 F2 F3 F4", {0, 59, 0, 60, 0, 61, 0, 62}},
        {"F5 F6 F7 F8 F9 F10", {0, 63, 0, 64, 0, 65, 0, 66, 0, 67, 0, 68}},
        {"F11 F12", {0, 133, 0, 134}},
        {"Enter Esc Backspace Tab Space", {13, 27, 8, 9, 32}},
        {"Up Down Left Right", {0, 72, 0, 80, 0, 75, 0, 77}},
        {"Home End PgUp PgDn Ins Del", {0, 71, 0, 79, 0, 73, 0, 81, 0, 82, 0, 83}},
        {"a 7 $ Z ~", {'a', '7', '$', 'Z', '~'}},
    };
    for (const Key_Case &C : Cases) {
        Power_On(std::string("at 0 key ") + C.Names + "\n");
        // Static so the captureless lambda can fill it; cleared for each case.
        static std::vector<uint8_t> Got;
        Got.clear();
        ASSERT_EQ(Sim_Call([] {
                      while (Key_Available())
                          Got.push_back(Read_Key());
                  }),
                  -1);
        EXPECT_EQ(Got, C.Codes) << C.Names;
    }
}

TEST_F(Virtual_Pc, Typed_Text_Keeps_Every_Character_And_Line_Adds_Enter)
{
    // The text after "type " is taken as it stands, leading space and '#' included, and a "line"
    // event adds Enter, code 13 ('\r').
    Power_On("at 0 type  a #b\nat 0 line x\n");
    static std::string Got;
    Got.clear();
    ASSERT_EQ(Sim_Call([] {
                  while (Key_Available())
                      Got += (char)Read_Key();
              }),
              -1);
    EXPECT_EQ(Got, " a #bx\r");
}

uint8_t Probe_Key;

TEST_F(Virtual_Pc, A_Key_Read_On_An_Empty_Queue_Jumps_To_The_Next_Event)
{
    Power_On("at 12.5 key a\n");
    // With nothing queued the read moves the clock straight to 12.5 s, running each tick on the
    // way: tick 227 falls at 12468067 µs and tick 228 at 12522993 µs.
    ASSERT_EQ(Sim_Call([] { Probe_Key = Read_Key(); }), -1);
    EXPECT_EQ(Probe_Key, 'a');
    EXPECT_EQ(Sim_Now_Us(), 12500000u);
    /* Every tick on the way ran: 12.5 s hold 227 tick instants. */
    EXPECT_EQ(Sim_Ticks_So_Far(), 227u);
    EXPECT_EQ(Sim_Bios_Ticks(), 227u);
}

TEST_F(Virtual_Pc, A_Key_Read_Jumps_Over_Events_That_Bring_No_Key)
{
    // Sensor and button events bring no key, so the read skips over them to 9 s.
    Power_On("at 3 sensor 5\nat 4 button down\nat 9 key b\n");
    ASSERT_EQ(Sim_Call([] { Probe_Key = Read_Key(); }), -1);
    EXPECT_EQ(Probe_Key, 'b');
    EXPECT_EQ(Sim_Now_Us(), 9000000u);
}

TEST_F(Virtual_Pc, A_Key_Read_With_No_Event_Left_Ends_The_Run_At_The_Limit)
{
    // After 'a' is read at 1 s no event is left, so the second read runs the clock to the 5 s
    // limit, and the run ends with code 3 before the text is written.
    Power_On("limit 5\nat 1 key a\n");
    int Code = Sim_Call([] {
        Read_Key();
        Read_Key();
        Write_Text("never");
    });
    EXPECT_EQ(Code, 3);
    EXPECT_EQ(Sim_Now_Us(), 5000000u);
    EXPECT_EQ(Sim_Trace_Text(), "5.000000 limit\n");
    EXPECT_EQ(Sim_Screen_Text(), "");
}

TEST_F(Virtual_Pc, An_Empty_Key_Check_Does_Not_Jump)
{
    Power_On("at 9 key b\n");
    ASSERT_EQ(Sim_Call([] { Probe_Key = Key_Available(); }), -1);
    EXPECT_EQ(Probe_Key, 0);
    // One empty check costs its default 50 µs and does not move towards the key at 9 s.
    EXPECT_EQ(Sim_Now_Us(), 50u);
}

/* A loop of key checks with no key ever coming ends at the limit. */
void Virtual_Pc::Expect_Key_Checks_End_At_The_Limit(const std::string &Costs)
{
    // Costs is a scenario prefix such as "cost poll 0\n"; with no event at all the loop can only
    // end by the 3 s limit.
    Power_On(Costs + "limit 3\n");
    EXPECT_EQ(Sim_Call([] {
                  while (!Key_Available()) {
                  }
              }),
              3)
        << Costs;
    EXPECT_EQ(Sim_Trace_Text(), "3.000000 limit\n") << Costs;
}

TEST_F(Virtual_Pc, Free_Key_Checks_That_Spin_At_One_Instant_Let_The_Clock_Jump)
{
    /* With "cost poll 0" a loop of key checks would hold the clock still for ever. */
    Power_On("cost poll 0\nat 2 sensor 5\nat 4 key a\n");
    // Free checks would hold the clock at one instant; instead it jumps past the sensor event at 2
    // s to the key at 4 s, and 72 ticks fall by then (tick 72 at 3954629 µs, tick 73 at 4009554
    // µs).
    ASSERT_EQ(Sim_Call([] {
                  while (!Key_Available()) {
                  }
                  Probe_Key = Read_Key();
              }),
              -1);
    EXPECT_EQ(Probe_Key, 'a');
    EXPECT_EQ(Sim_Now_Us(), 4000000u);
    EXPECT_EQ(Sim_Bios_Ticks(), 72u) << "every tick on the way ran";

    Expect_Key_Checks_End_At_The_Limit("cost poll 0\n");

    /* A free check between operations that move the clock costs nothing. */
    Power_On("cost poll 0\nat 4 key a\n");
    // Each 1 ms wait moves the clock, so the free checks between them stay where they are: 3 x
    // 1000 µs in all.
    ASSERT_EQ(Sim_Call([] {
                  for (int I = 0; I < 3; I++) {
                      Key_Available();
                      Wait_Ms(1);
                  }
              }),
              -1);
    EXPECT_EQ(Sim_Now_Us(), 3000u);
}

uint64_t Probe_Calls;

TEST_F(Virtual_Pc, Key_Checks_That_Find_Nothing_Jump_To_The_Last_Check_Before_An_Event)
{
    /* Checks every 7 us from 0: the first that can see the key starts at 12500005.
       The clock gets there in a few steps, not in 1.8 million. */
    Power_On("cost poll 7\nat 5 sensor 9\nat 12.5 key a\n");
    // Checks start at 0, 7, 14 ... µs; 12500000 / 7 = 1785714.3, so check 1785715 starts at
    // 12500005, finds the key and costs nothing, which leaves the clock there.
    Probe_Calls = 0;
    ASSERT_EQ(Sim_Call([] {
                  while (!Key_Available())
                      Probe_Calls++;
                  Probe_Key = Read_Key();
              }),
              -1);
    EXPECT_EQ(Probe_Key, 'a');
    EXPECT_EQ(Sim_Now_Us(), 12500005u);
    EXPECT_EQ(Sim_Bios_Ticks(), 227u) << "every tick on the way ran";
    // Fewer than ten passes of the loop show that the empty checks were taken in jumps.
    EXPECT_LT(Probe_Calls, 10u);

    /* With no event left, the check whose cost passes the limit ends the run. */
    Expect_Key_Checks_End_At_The_Limit("cost poll 7\n");

    /* Anything else the program does between checks keeps them one by one. */
    Power_On("cost poll 7\nat 1 key a\n");
    // A port write between checks keeps them one by one: check 142857 starts at 999999 µs, finds
    // nothing and ends at 1000006, and the next one finds the key. Checks 0 to 142857 make 142858
    // empty checks, each followed by one port write.
    Probe_Calls = 0;
    ASSERT_EQ(Sim_Call([] {
                  Start_Screen();
                  while (!Key_Available()) {
                      Probe_Calls++;
                      Port_Out(0x378, 0);
                  }
              }),
              -1);
    EXPECT_EQ(Sim_Now_Us(), 1000006u);
    EXPECT_EQ(Probe_Calls, 142858u);
    EXPECT_EQ(Sim_Port_Write_Count(), 142858u);
}

TEST_F(Virtual_Pc, Button_Reads_That_Find_The_Same_Jump_Like_Key_Checks)
{
    /* The loop waiting for the release ends with the first read that starts at or
       after it, in a few steps, even when reads are free. The end of a press is a
       change too. */
    struct {
        const char *Scenario;
        uint64_t Released_Us; /* the end of the first read that finds the button up */
    } const Cases[] = {
        {"cost buttons 0\nat 1 button down\nat 4 button up\n", 4000000},
        {"cost buttons 3\nat 1 button down\nat 4 button up\n", 4000003},
        {"cost buttons 3\nat 1 button press\n", 1100005}, /* the read at 1.100002 s */
    };
    // At 3 µs per read from 1 s, the release at 4 s lands exactly on a read start (3000000 / 3 =
    // 1000000), which ends at 4000003; a press released at 1.1 s is first seen up by the read at
    // 1100002, 33334 steps on, ending at 1100005.
    for (const auto &C : Cases) {
        Power_On(C.Scenario);
        Probe_Calls = 0;
        ASSERT_EQ(Sim_Call([] {
                      Wait_Ms(1000);
                      Registers R;
                      // Bit 4 (0x10) of AX is set while button 1 is up; the counter caps the loop
                      // at a million reads in case no jump comes.
                      do {
                          R = {0x8400, 0, 0, 0, 0};
                          Bios_Interrupt(0x15, &R);
                      } while ((R.Ax & 0x10) == 0 && ++Probe_Calls < 1000000);
                  }),
                  -1)
            << C.Scenario;
        EXPECT_EQ(Sim_Now_Us(), C.Released_Us) << C.Scenario;
        EXPECT_LT(Probe_Calls, 10u) << C.Scenario;
        // Each tick instant passed on the way reached the BIOS handler.
        EXPECT_EQ(Sim_Bios_Ticks(), Sim_Ticks_So_Far()) << C.Scenario;
    }
    /* Held for ever: the limit ends the run. */
    for (const char *Costs : {"cost buttons 0\n", "cost buttons 3\n"}) {
        // The button is held from 1 s with no later event, so even free reads can only stop at the
        // 3 s limit.
        Power_On(std::string(Costs) + "at 1 button down\nlimit 3\n");
        EXPECT_EQ(Sim_Call([] {
                      for (;;) {
                          Registers R = {0x8400, 0, 0, 0, 0};
                          Bios_Interrupt(0x15, &R);
                      }
                  }),
                  3)
            << Costs;
        EXPECT_EQ(Sim_Trace_Text(), "3.000000 limit\n") << Costs;
    }
}

TEST_F(Virtual_Pc, Waits_And_Costs_Stop_At_The_Limit)
{
    // A wait that would pass the limit stops at it: the third 1000 ms wait ends at 2.5 s with code
    // 3.
    Power_On("limit 2.5\n");
    EXPECT_EQ(Sim_Call([] {
                  for (;;)
                      Wait_Ms(1000);
              }),
              3);
    EXPECT_EQ(Sim_Now_Us(), 2500000u);
    EXPECT_EQ(Sim_Trace_Text(), "2.500000 limit\n");
}

/* ---- the game port ----------------------------------------------------------------- */

uint16_t Probe_Values[8];

TEST_F(Virtual_Pc, Position_Reads_Give_The_Sensor_Values_In_Turn)
{
    Power_On("cost read 0\nat 1 sensor 100 -1 65535\nat 2 sensor -32768\n");
    ASSERT_EQ(Sim_Call([] {
                  // This read, at 0 s, comes before any sensor event: AX reads 0, and the other
                  // registers, given 9, 9, 1 and 1, come back cleared.
                  Registers R = {0x8400, 9, 9, 1, 1};
                  Bios_Interrupt(0x15, &R);
                  Probe_Values[0] = R.Ax;
                  Probe_Values[1] = (uint16_t)(R.Bx | R.Cx | R.Dx | R.Carry);
                  Wait_Ms(1000);
                  // From 1 s the values 100, -1 and 65535 are handed out in turn and then start
                  // over, -1 showing as 65535 in a 16-bit register.
                  for (int I = 2; I < 6; I++) {
                      R = {0x8400, 0, 0, 1, 0};
                      Bios_Interrupt(0x15, &R);
                      Probe_Values[I] = R.Ax;
                  }
                  Wait_Ms(1000);
                  R = {0x8400, 0, 0, 1, 0};
                  Bios_Interrupt(0x15, &R);
                  // -32768 read as an unsigned 16-bit value is 32768.
                  Probe_Values[6] = R.Ax;
              }),
              -1);
    EXPECT_EQ(Probe_Values[0], 0u) << "before the first sensor event";
    EXPECT_EQ(Probe_Values[1], 0u) << "BX, CX, DX and the carry";
    EXPECT_EQ(Probe_Values[2], 100u);
    EXPECT_EQ(Probe_Values[3], 65535u);
    EXPECT_EQ(Probe_Values[4], 65535u);
    EXPECT_EQ(Probe_Values[5], 100u) << "the values cycle";
    EXPECT_EQ(Probe_Values[6], 32768u);
}

struct Button_Case {
    const char *Scenario;
    std::vector<uint64_t> Read_At_Us;
    std::vector<bool> Held;
};

std::vector<uint64_t> Probe_Reads;
std::vector<bool> Probe_Held;
uint8_t Probe_Other_Switches;

TEST_F(Virtual_Pc, Button_Reads_Follow_Down_Up_And_Press)
{
    // Each case lists read instants and whether button 1 is held at each. A press read at once
    // lasts from 1 s to 1.1 s; read late at 3 s it is held for that one read, and the next read,
    // at 3000050 µs when that one ended, finds it up; a 200000 µs read stretches the press to that
    // read's end.
    const Button_Case Cases[] = {
        /* A press lasts 0.1 s when it is read at once. */
        {"at 1 button press\n", {900000, 1000000, 1050000, 1099999, 1100000}, {false, true, true, true, false}},
        /* Read late, it is still seen once, and let go at the end of that read. */
        {"at 1 button press\n", {3000000, 3000050}, {true, false}},
        {"at 1 button press\ncost buttons 0\n", {3000000, 3000000}, {true, false}},
        /* A slow read stretches the press to its own end. */
        {"at 1 button press\ncost buttons 200000\n", {1000000, 1200000}, {true, false}},
        {"at 1 button press\ncost buttons 200000\n", {1050000, 1250000}, {true, false}},
        {"at 1 button down\nat 2 button up\n", {999999, 1000000, 1999999, 2000000}, {false, true, true, false}},
        /* A press while the button is held lets it go all the same. */
        {"at 1 button down\nat 1.05 button press\nat 3 button up\n", {1000000, 1050000, 1149999, 1150000, 2000000},
         {true, true, true, false, false}},
    };
    for (const Button_Case &C : Cases) {
        Power_On(std::string("cost poll 1\n") + C.Scenario);
        Probe_Reads = C.Read_At_Us;
        Probe_Held.clear();
        Probe_Other_Switches = 0;
        ASSERT_EQ(Sim_Call([] {
                      for (uint64_t At : Probe_Reads) {
                          Wait_Until_Us(At);
                          Registers R = {0x8400, 0, 0, 0, 0};
                          Bios_Interrupt(0x15, &R);
                          // Held means bit 4 clear, the switch bits reading 0 while pressed.
                          Probe_Held.push_back((R.Ax & 0x10) == 0);
                          // Bits 5 to 7 are the other three switches; any of them reading 0 lands
                          // here, and bit 0 flags an AH no longer 84h or a set carry.
                          Probe_Other_Switches |= (uint8_t)(~R.Ax & 0xE0);
                          if ((R.Ax >> 8) != 0x84 || R.Carry)
                              Probe_Other_Switches |= 1;
                      }
                  }),
                  -1);
        EXPECT_EQ(Probe_Held, C.Held) << C.Scenario;
        EXPECT_EQ(Probe_Other_Switches, 0) << "only button 1 of joystick A is ever pressed";
    }
}

/* ---- the screen stream and the trace ------------------------------------------------ */

int32_t Probe_Number;

TEST_F(Virtual_Pc, Typed_Line_Echo_And_Backspace_In_Screen_And_Trace)
{
    // Backspace on the empty answer at 1 s removes nothing; then "12" less one character is "1",
    // "3x" less two is "1" again, and the line "5" makes "15".
    Power_On("at 1 key Backspace\nat 2 type 12\nat 2 key Backspace\nat 3 type 3x\n"
             "at 3 key Backspace Backspace\nat 4 line 5\n");
    ASSERT_EQ(Sim_Call([] {
                  Start_Screen();
                  Write_Text("Flash Delay? ");
                  Read_Number(&Probe_Number);
              }),
              -1);
    EXPECT_EQ(Probe_Number, 15);
    // Each backspace that removes a character echoes "\b \b"; the one at 1 s echoes nothing.
    EXPECT_EQ(Sim_Screen_Text(), "Flash Delay? 12\b \b3x\b \b\b \b5\n");
    /* The line as it stands at its end: the prompt and what is left of the answer. */
    EXPECT_EQ(Sim_Trace_Text(), "4.000000 line Flash Delay? 15\n");
}

TEST_F(Virtual_Pc, Screen_Stream_And_Trace_Of_Lines_And_Clears)
{
    // Each line end costs 1.5 ms, and a line is stamped with the instant its line end began: the
    // first at 0, the empty second at 0.0015 s, the clear after it at 0.003 s.
    Power_On("cost line 1500\n");
    ASSERT_EQ(Sim_Call([] {
                  Start_Screen();
                  Write_Text("Level ");
                  // Width 4 pads -7 to "  -7"; width 0 below prints 65535 with no padding.
                  Write_Signed(-7, 4);
                  Write_Char('!');
                  Write_Line_End();
                  Write_Line_End();
                  Clear_Screen();
                  Write_Unsigned(65535, 0);
                  Write_Line_End();
                  Port_Out(0x378, 1);
                  Port_Out(0x3F8, 0xAB);
                  Speaker_On(400);
                  Speaker_On(400); /* already sounding: nothing new */
                  Speaker_On(18);  /* 18 Hz or less leaves it as it was */
                  Speaker_Off();
                  Speaker_Off();
                  Speaker_On(19);
              }),
              -1);
    EXPECT_EQ(Sim_Screen_Text(), "Level   -7!\n\n\f65535\n");
    // Port writes are traced as four hex digits of port and two of value; tone calls that change
    // nothing leave no trace line.
    EXPECT_EQ(Sim_Trace_Text(),
              "0.000000 line Level   -7!\n"
              "0.001500 line\n"
              "0.003000 clear\n"
              "0.003000 line 65535\n"
              "0.004500 out 0378 01\n"
              "0.004500 out 03F8 AB\n"
              "0.004500 speaker 400\n"
              "0.004500 speaker off\n"
              "0.004500 speaker 19\n");
}

/* ---- Ctrl-Break ------------------------------------------------------------------------ */

Exit_Step Probe_Saved_Step;
int Probe_Exit_Steps;

// An exit step that leaves a port write in the trace and hands over, so the trace shows where it
// ran relative to the speaker being silenced.
void Probe_Exit_Step(void)
{
    Probe_Exit_Steps++;
    Port_Out(0x378, 0);
    Exit_Chain = Probe_Saved_Step;
}

struct Break_Case {
    const char *What;
    void (*Operation)(void);
    bool Ends_There;
};

bool Probe_Passed;

TEST_F(Virtual_Pc, Ctrl_Break_Ends_At_The_Next_Screen_Write_Key_Check_Key_Read_Button_Read_Or_Wait)
{
    // Ends_There says whether the operation is itself a point where a pending break ends the
    // program; for the others the program ends at the text write that follows.
    const Break_Case Cases[] = {
        {"text", [] { Write_Text("x"); }, true},
        {"character", [] { Write_Char('x'); }, true},
        {"number", [] { Write_Signed(5, 3); }, true},
        {"line end", [] { Write_Line_End(); }, true},
        {"clear", [] { Clear_Screen(); }, true},
        {"key read", [] { Read_Key(); }, true},
        {"typed line", [] { Read_Number(&Probe_Number); }, true},
        {"key check", [] { Key_Available(); }, true},
        {"button read", Button_Read, true},
        {"wait", [] { Wait_Ms(10); }, true},
        {"wait 0 ms", [] { Wait_Ms(0); }, true},
        {"time of day", [] { Read_Time_Of_Day(&Probe_Time); }, false},
        {"port write", [] { Port_Out(0x378, 1); }, false},
        {"position read", Position_Read, false},
        {"tone", [] { Speaker_On(500); }, false},
    };
    for (const Break_Case &C : Cases) {
        // The break, a key and a typed line all come at 1 s, so the key reads and the typed line
        // find input waiting.
        Power_On("at 1 break\nat 1 key a\nat 1 line 7\n");
        Probe_Operation = C.Operation;
        Probe_Exit_Steps = 0;
        Probe_Passed = false;
        int Code = Sim_Call([] {
            Start_Screen();
            Probe_Saved_Step = Exit_Chain;
            Exit_Chain = Probe_Exit_Step;
            // A sounding speaker shows that ending the program silences it.
            Speaker_On(400);
            /* To 1.5 s past the break at 1 s by position reads, which are no break point. */
            Wait_Ms(999);
            // 999 ms plus 501 reads of 1000 µs each bring the clock to 1500000 µs.
            for (int I = 0; I < 501; I++)
                Position_Read();
            Probe_Operation();
            Probe_Passed = true;
            // For operations that let the run pass, this is the instant the following text write
            // ends the program.
            Probe_Start = Sim_Now_Us();
            Write_Text("y");
            Probe_Passed = false;
        });
        EXPECT_EQ(Code, 255) << C.What;
        EXPECT_EQ(Probe_Passed, !C.Ends_There) << C.What;
        EXPECT_EQ(Probe_Exit_Steps, 1) << C.What;
        EXPECT_EQ(Exit_Chain, nullptr) << C.What;
        EXPECT_FALSE(Sim_Speaker_Sounding()) << C.What;
        /* Nothing of the write that met the break reaches the screen. */
        EXPECT_EQ(Sim_Screen_Text().find_first_of("xy5"), std::string::npos) << C.What;
        char Ended[16];
        // Stamps print with six decimals, so 1500000 µs becomes "1.500000"; operations that are no
        // break point end at Probe_Start instead, 1 ms later after a position read.
        snprintf(Ended, sizeof Ended, "%.6f", (C.Ends_There ? 1500000 : Probe_Start) / 1e6);
        std::string Trace = Sim_Trace_Text();
        // The exit step runs first, then the speaker is silenced, then the exit is traced.
        std::string Tail = std::string(Ended) + " out 0378 00\n" + Ended + " speaker off\n" + Ended + " exit 255\n";
        ASSERT_GE(Trace.size(), Tail.size()) << C.What;
        EXPECT_EQ(Trace.substr(Trace.size() - Tail.size()), Tail) << C.What;
    }
}

TEST_F(Virtual_Pc, Ctrl_Break_During_A_Key_Wait_Ends_At_Its_Instant)
{
    Power_On("at 7 break\nat 9 key a\n");
    EXPECT_EQ(Sim_Call([] {
                  Start_Screen();
                  Read_Key();
              }),
              255);
    // The program ends at the break's 7 s without waiting for the key at 9 s.
    EXPECT_EQ(Sim_Now_Us(), 7000000u);
    EXPECT_EQ(Last_Trace_Line(Sim_Trace_Text()), "7.000000 exit 255");
}

/* ---- file faults ------------------------------------------------------------------------- */

std::string Host_File(const char *Name)
{
    // An absent file reads as "<missing>", as the append test at the end expects.
    return Host_File_Text(Name);
}

Text_File Probe_File;
uint16_t Probe_Results[8];

TEST_F(Virtual_Pc, Log_Readonly_Fails_Open_And_Create_Of_That_Name_Only)
{
    // Written by the host before power-on, so the log exists when the run starts.
    Write_Log("old\r\n");
    Power_On("at 1 log readonly\nat 2 log writable\n");
    ASSERT_EQ(Sim_Call([] {
                  // From 1 s the log is read-only: appending to and creating somna.out both fail,
                  // while other.txt can still be created.
                  Wait_Ms(1000);
                  Assign_File(&Probe_File, "somna.out");
                  Append_File(&Probe_File);
                  File_Write_Text(&Probe_File, "a");
                  Close_File(&Probe_File);
                  Probe_Results[0] = Io_Result();
                  Rewrite_File(&Probe_File);
                  Close_File(&Probe_File);
                  Probe_Results[1] = Io_Result();
                  Assign_File(&Probe_File, "other.txt");
                  Rewrite_File(&Probe_File);
                  File_Write_Text(&Probe_File, "fine");
                  Close_File(&Probe_File);
                  Probe_Results[2] = Io_Result();
                  // Past 2 s the log is writable again, and the append lands after the old line.
                  Wait_Ms(1000);
                  Assign_File(&Probe_File, "somna.out");
                  Append_File(&Probe_File);
                  File_Write_Text(&Probe_File, "new\r\n");
                  Close_File(&Probe_File);
                  Probe_Results[3] = Io_Result();
              }),
              -1);
    EXPECT_NE(Probe_Results[0], 0) << "append while read-only";
    EXPECT_NE(Probe_Results[1], 0) << "create while read-only";
    EXPECT_EQ(Probe_Results[2], 0) << "another name";
    EXPECT_EQ(Probe_Results[3], 0) << "append once writable again";
    EXPECT_EQ(Host_File("other.txt"), "fine");
    EXPECT_EQ(Read_Log(), "old\r\nnew\r\n");
    /* The host file's own mode is left alone. */
    struct stat Info;
    ASSERT_EQ(stat("somna.out", &Info), 0);
    // The read-only state is held by the file layer: the host file stays writable.
    EXPECT_TRUE(Info.st_mode & S_IWUSR);
}

TEST_F(Virtual_Pc, Log_Remove_Deletes_The_File_At_Its_Instant)
{
    Write_Log("old\r\n");
    Power_On("at 5 log remove\n");
    static bool Before, After;
    ASSERT_EQ(Sim_Call([] {
                  // At 4.999 s the file is still there; the removal takes effect exactly at 5 s.
                  Wait_Ms(4999);
                  Before = access("somna.out", F_OK) == 0;
                  Wait_Ms(1);
                  After = access("somna.out", F_OK) == 0;
              }),
              -1);
    EXPECT_TRUE(Before);
    EXPECT_FALSE(After);
}

TEST_F(Virtual_Pc, Disk_Full_Writes_Up_To_The_Limit_And_Never_Gives_Room_Back)
{
    // At 1 s only 10 more bytes fit; from 2 s on, writes succeed again.
    Power_On("at 1 disk full 10\nat 2 disk ok\n");
    static std::string Mid_Record;
    ASSERT_EQ(Sim_Call([] {
                  Assign_File(&Probe_File, "data.txt");
                  Rewrite_File(&Probe_File);
                  File_Write_Text(&Probe_File, "kept\r\n");
                  Close_File(&Probe_File);
                  // Written at 0 s, before the disk fills.
                  Probe_Results[0] = Io_Result();
                  Wait_Ms(1000);
                  Append_File(&Probe_File);
                  /* A record longer than the text held goes out in pieces: the
                     first 10 bytes of its first piece land, then the write fails. */
                  File_Write_Text(&Probe_File, std::string(Text_File_Held, 'a').c_str());
                  File_Write_Text(&Probe_File, "b");
                  // The file as it stands after the failed write: the kept line and the 10 bytes
                  // that fit.
                  Mid_Record = Host_File("data.txt");
                  File_Write_Text(&Probe_File, "xyz"); /* a code is pending: nothing */
                  Close_File(&Probe_File);
                  // Close reports the failure, and reading it through Io_Result clears the code.
                  Probe_Results[1] = Io_Result();
                  /* The cut bytes gave no room back. */
                  Append_File(&Probe_File);
                  // Still before 2 s, the bytes the cut took away count as no free room, so this
                  // single byte fails too.
                  File_Write_Text(&Probe_File, "z");
                  Close_File(&Probe_File);
                  Probe_Results[2] = Io_Result();
                  Wait_Ms(1000);
                  Append_File(&Probe_File);
                  File_Write_Text(&Probe_File, "next\r\n");
                  Close_File(&Probe_File);
                  Probe_Results[3] = Io_Result();
              }),
              -1);
    EXPECT_EQ(Probe_Results[0], 0);
    EXPECT_EQ(Mid_Record, "kept\r\naaaaaaaaaa");
    EXPECT_NE(Probe_Results[1], 0);
    EXPECT_NE(Probe_Results[2], 0);
    EXPECT_EQ(Probe_Results[3], 0);
    /* Each failed record was cut back to the length the file had when it was opened. */
    EXPECT_EQ(Host_File("data.txt"), "kept\r\nnext\r\n");
}

TEST_F(Virtual_Pc, A_Pending_Code_Stops_Writes_Until_It_Is_Read)
{
    Power_On("");
    ASSERT_EQ(Sim_Call([] {
                  Assign_File(&Probe_File, "data.txt");
                  // The write before any open raises a code; Rewrite still creates an empty file,
                  // but "b" is dropped because that code has not been read.
                  File_Write_Text(&Probe_File, "a"); /* not open: a code of its own */
                  Rewrite_File(&Probe_File);        /* opening is done all the same */
                  File_Write_Text(&Probe_File, "b"); /* nothing while the code is pending */
                  Close_File(&Probe_File);
                  Probe_Results[0] = Io_Result();
                  Probe_Results[1] = Io_Result(); /* reading cleared it */
                  Close_File(&Probe_File);        /* close of a closed file */
                  Probe_Results[2] = Io_Result();
                  Assign_File(&Probe_File, "missing.txt");
                  Append_File(&Probe_File);
                  Probe_Results[3] = Io_Result();
              }),
              -1);
    EXPECT_NE(Probe_Results[0], 0);
    EXPECT_EQ(Probe_Results[1], 0);
    EXPECT_NE(Probe_Results[2], 0);
    EXPECT_NE(Probe_Results[3], 0);
    EXPECT_EQ(Host_File("data.txt"), "");
    EXPECT_EQ(Host_File("missing.txt"), "<missing>") << "appending never creates";
}

TEST_F(Virtual_Pc, Create_New_Makes_A_Missing_File_And_Never_Touches_An_Existing_One)
{
    Write_Log("old\r\n");
    Power_On("");
    ASSERT_EQ(Sim_Call([] {
                  Assign_File(&Probe_File, "somna.out");
                  // somna.out exists, so Create_New_File fails and leaves its "old\r\n" as it was.
                  Create_New_File(&Probe_File);
                  File_Write_Text(&Probe_File, "x"); /* the failed open left a code pending */
                  Close_File(&Probe_File);
                  Probe_Results[0] = Io_Result();
                  Assign_File(&Probe_File, "new.txt");
                  Create_New_File(&Probe_File);
                  File_Write_Text(&Probe_File, "made\r\n");
                  Close_File(&Probe_File);
                  Probe_Results[1] = Io_Result();
              }),
              -1);
    EXPECT_NE(Probe_Results[0], 0);
    EXPECT_EQ(Read_Log(), "old\r\n");
    EXPECT_EQ(Probe_Results[1], 0);
    EXPECT_EQ(Host_File("new.txt"), "made\r\n");
}

} // namespace
