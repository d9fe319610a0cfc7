/* The tick timer: three 16-bit channels advanced on every timer tick, each reset and
   read with the tick held off, and the service's seconds (18 ticks each). */
#ifndef NIGHTBEACON_TIMER_H
#define NIGHTBEACON_TIMER_H

#include "platform/platform.h"

enum { Ticks_Per_Second = 18, Timer_Tick_Vector = 0x1C };

/* Registers the exit step, hooks the tick and sets the three channels to 0. */
void Install_Tick_Timer(void);
void Reset_Ticks(uint8_t Channel);
uint16_t Read_Ticks(uint8_t Channel);
/* Ticks divided by 18: 0 to 3640, and 0 again after 65536 ticks. */
uint16_t Elapsed_Seconds(uint8_t Channel);
/* The exit step: gives the tick vector back and hands over to the saved step. */
void Remove_Tick_Timer(void);
/* The work done on each tick; the platform's interrupt entry then hands the tick on. */
void Tick_Handler(void);

#endif
