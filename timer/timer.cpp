/* The tick timer service. The counters are touched only by the tick step and by
   Reset_Ticks, and read only with the tick held off, so a reader never sees half
   an update and a reset is never lost against an increment. */
#include "timer/timer.h"

static volatile uint16_t Tick_Counters[3];
static Far_Address Saved_Tick_Vector;
static Exit_Step Saved_Exit_Step;

void Tick_Handler(void)
{
    Interrupts_Off();
    Tick_Counters[0] = (uint16_t)(Tick_Counters[0] + 1);
    Tick_Counters[1] = (uint16_t)(Tick_Counters[1] + 1);
    Tick_Counters[2] = (uint16_t)(Tick_Counters[2] + 1);
}

void Install_Tick_Timer(void)
{
    Saved_Exit_Step = Exit_Chain;
    Exit_Chain = Remove_Tick_Timer;
    Saved_Tick_Vector = Get_Vector(Timer_Tick_Vector);
    Set_Vector(Timer_Tick_Vector, Interrupt_Entry(Tick_Handler, &Saved_Tick_Vector));
    Reset_Ticks(0);
    Reset_Ticks(1);
    Reset_Ticks(2);
}

void Reset_Ticks(uint8_t Channel)
{
    Interrupts_Off();
    Tick_Counters[Channel] = 0;
    Interrupts_On();
}

uint16_t Read_Ticks(uint8_t Channel)
{
    Interrupts_Off();
    uint16_t Ticks = Tick_Counters[Channel];
    Interrupts_On();
    return Ticks;
}

uint16_t Elapsed_Seconds(uint8_t Channel)
{
    return (uint16_t)(Read_Ticks(Channel) / Ticks_Per_Second);
}

void Remove_Tick_Timer(void)
{
    Set_Vector(Timer_Tick_Vector, Saved_Tick_Vector);
    Exit_Chain = Saved_Exit_Step;
}
