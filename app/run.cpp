/* The program's entry: the fixed order of start-up, the main loop, and the end.
   Every end leaves through End_Program, which runs the Exit_Chain. */
#include "app/app.h"

#include "log/log.h"
#include "serial/serial.h"
#include "timer/timer.h"

void Run_Program(void)
{
    Run_State.Level = 0; /* no valid sample yet: the closing record may still read it */
    Start_Screen();
    Install_Tick_Timer();
    Init_Serial_Service();
    Show_Start_Screens();
    Reset_Ticks(Event_Timer);
    if (Open_Out_File() != Log_Failed)
        Main_Loop();
    End_Program(0);
}
