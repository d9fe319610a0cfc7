/* The tick timer on the virtual PC: channels counted per tick, the service's seconds,
   the 16-bit wrap, independent resets, the tick handed on to the handler that was
   there before, and the vector given back at every end of the program. */
#include <string>

#include "app/app.h"
#include "platform/sim/sim.h"
#include "tests/sim_fixture.h"
#include "timer/timer.h"

namespace {

class Tick_Timer : public Sim_Test {};

/* Lets the clock run until Count more tick instants have passed. */
void Wait_Ticks(uint32_t Count)
{
    uint32_t Target = Sim_Ticks_So_Far() + Count;
    while (Sim_Ticks_So_Far() + 60 < Target)
        Wait_Ms(3000); /* fewer than 60 ticks at a time */
    while (Sim_Ticks_So_Far() < Target)
        Wait_Ms(1);
}

uint16_t Seen[16];

TEST_F(Tick_Timer, Seconds_Become_1_At_The_18th_Tick_After_A_Reset)
{
    Power_On("");
    ASSERT_EQ(Sim_Call([] {
                  Install_Tick_Timer();
                  Wait_Ticks(40);
                  Wait_Ms(20); /* a reset between two ticks */
                  Reset_Ticks(Event_Timer);
                  Seen[0] = Elapsed_Seconds(Event_Timer);
                  Wait_Ticks(17);
                  Seen[1] = Read_Ticks(Event_Timer);
                  Seen[2] = Elapsed_Seconds(Event_Timer);
                  Wait_Ticks(1);
                  Seen[3] = Read_Ticks(Event_Timer);
                  Seen[4] = Elapsed_Seconds(Event_Timer);
                  Wait_Ticks(18 * 300 - 18 - 1);
                  Seen[5] = Elapsed_Seconds(Event_Timer);
                  Wait_Ticks(1);
                  Seen[6] = Elapsed_Seconds(Event_Timer);
              }),
              -1);
    EXPECT_EQ(Seen[0], 0);
    EXPECT_EQ(Seen[1], 17);
    EXPECT_EQ(Seen[2], 0) << "17 ticks are not yet a second";
    EXPECT_EQ(Seen[3], 18);
    EXPECT_EQ(Seen[4], 1);
    EXPECT_EQ(Seen[5], 299);
    EXPECT_EQ(Seen[6], 300);
}

TEST_F(Tick_Timer, A_Channel_Wraps_From_65535_To_0_And_Its_Seconds_From_3640_To_0)
{
    Power_On("limit 10000\n");
    ASSERT_EQ(Sim_Call([] {
                  Install_Tick_Timer();
                  Wait_Ticks(65535);
                  Seen[0] = Read_Ticks(Event_Timer);
                  Seen[1] = Elapsed_Seconds(Event_Timer);
                  Wait_Ticks(1);
                  Seen[2] = Read_Ticks(Event_Timer);
                  Seen[3] = Elapsed_Seconds(Event_Timer);
                  Wait_Ticks(18);
                  Seen[4] = Elapsed_Seconds(Event_Timer);
              }),
              -1);
    EXPECT_EQ(Seen[0], 65535);
    EXPECT_EQ(Seen[1], 3640);
    EXPECT_EQ(Seen[2], 0);
    EXPECT_EQ(Seen[3], 0);
    EXPECT_EQ(Seen[4], 1);
}

uint8_t Reset_Channel;

TEST_F(Tick_Timer, Resetting_One_Channel_Leaves_The_Others)
{
    for (uint8_t Channel = 0; Channel < 3; Channel++) {
        Power_On("");
        Reset_Channel = Channel;
        ASSERT_EQ(Sim_Call([] {
                      Wait_Ticks(7); /* ticks before the install are not counted */
                      Install_Tick_Timer();
                      for (uint8_t C = 0; C < 3; C++)
                          Seen[C] = Read_Ticks(C);
                      Wait_Ticks(100);
                      Reset_Ticks(Reset_Channel);
                      Wait_Ticks(5);
                      for (uint8_t C = 0; C < 3; C++)
                          Seen[3 + C] = Read_Ticks(C);
                  }),
                  -1);
        for (uint8_t C = 0; C < 3; C++) {
            EXPECT_EQ(Seen[C], 0) << "channel " << (int)C << " right after the install";
            EXPECT_EQ(Seen[3 + C], C == Channel ? 5 : 105) << "channel " << (int)C << " after a reset of "
                                                           << (int)Channel;
        }
    }
}

/* A handler that was on vector 1Ch before the timer: it counts its ticks and notes
   what the timer's channel 0 held when the tick reached it. */
Far_Address Before_Timer;
uint32_t Middle_Ticks;
bool Counted_First = true;
bool Timer_On_Top;

void Middle_Step(void)
{
    Middle_Ticks++;
    if (Timer_On_Top && Read_Ticks(0) != (uint16_t)Middle_Ticks)
        Counted_First = false;
    Interrupts_Off();
}

TEST_F(Tick_Timer, Every_Tick_Reaches_The_Handler_That_Was_There_Before)
{
    Power_On("");
    Middle_Ticks = 0;
    Counted_First = true;
    ASSERT_EQ(Sim_Call([] {
                  Wait_Ticks(3);
                  Before_Timer = Get_Vector(0x1C);
                  Set_Vector(0x1C, Interrupt_Entry(Middle_Step, &Before_Timer));
                  Install_Tick_Timer();
                  Timer_On_Top = true;
                  Wait_Ticks(500);
                  Remove_Tick_Timer();
                  Timer_On_Top = false;
                  Wait_Ticks(10);
              }),
              -1);
    EXPECT_EQ(Sim_Ticks_So_Far(), 513u);
    EXPECT_EQ(Sim_Bios_Ticks(), 513u) << "the BIOS's handler at the end of the chain";
    EXPECT_EQ(Middle_Ticks, 510u) << "the handler the timer found";
    EXPECT_TRUE(Counted_First) << "the channels are advanced before the tick is handed on";
    EXPECT_EQ(Exit_Chain, nullptr);
}

/* ---- the vector is given back at every end ------------------------------------------ */

struct End_Case {
    const char *What;
    const char *Scenario;
    int Exit_Code;
};

TEST_F(Tick_Timer, The_Vector_Is_Given_Back_At_Every_End)
{
    const End_Case Cases[] = {
        {"F1", "at 0 key Enter Enter\nat 30 key F1\n", 0},
        {"failed log creation", "at 0 log readonly\nat 0 key Enter Enter\n", 0},
        {"Ctrl-Break in the main loop", "at 0 key Enter Enter\nat 30 break\n", 255},
        {"Ctrl-Break at the help screen", "at 1 key Enter\nat 30 break\nat 40 key Enter\n", 255},
    };
    for (const End_Case &C : Cases) {
        Power_On(C.Scenario);
        static Far_Address Power_On_Vector;
        Power_On_Vector = Get_Vector(0x1C);
        EXPECT_EQ(Sim_Call(Run_Program), C.Exit_Code) << C.What;
        EXPECT_EQ(Get_Vector(0x1C), Power_On_Vector) << C.What;
        EXPECT_EQ(Exit_Chain, nullptr) << C.What;
        EXPECT_EQ(Sim_Bios_Ticks(), Sim_Ticks_So_Far()) << C.What;
        /* The program did count while it ran, and its counters stay as they were. */
        static uint16_t Ticks_At_End;
        Ticks_At_End = 0;
        uint32_t Ran_For = Sim_Ticks_So_Far();
        ASSERT_EQ(Sim_Call([] {
                      Ticks_At_End = Read_Ticks(0);
                      Wait_Ms(5000);
                  }),
                  -1);
        EXPECT_EQ(Ticks_At_End, (uint16_t)Ran_For) << C.What;
        EXPECT_EQ(Sim_Bios_Ticks(), Sim_Ticks_So_Far()) << C.What << ": ticks after the end";
        std::string Trace = Sim_Trace_Text();
        EXPECT_NE(Trace.find(" exit " + std::to_string(C.Exit_Code) + "\n"), std::string::npos) << C.What;
    }
}

} // namespace
