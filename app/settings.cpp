/* The settings and the run state, the one set of values every part of the program
   works on, and how each setting is labelled, asked for and written. */
#include "app/app.h"

Settings_Record Settings;
Run_State_Record Run_State;

const Setting_Info Setting_Table[Setting_Count] = {
    {"REM threshold = ", "REM threshold? ", (uint16_t *)&Settings.Rem_Threshold, 2, 0},
    {"Flash Duration = ", "Flash Duration? ", (uint16_t *)&Settings.Flash_Duration, 3, 0},
    {"Time between REM detection & LED activations = ",
     "Time between REM detection & LED activations? ", (uint16_t *)&Settings.Led_Delay, 3, 0},
    {"Minimum time between REM detections = ", "Minimum time between REM detections? ",
     (uint16_t *)&Settings.Min_Rem_Gap, 3, 0},
    {"Number of REM detections before turning on alarm = ",
     "Number of REM detections before turning on alarm? ", (uint16_t *)&Settings.Alarm_After, 2, 0},
    {"Alarm Frequency = ", "Alarm Frequency? ", &Settings.Alarm_Frequency, 4, 1},
    {"Flash Delay = ", "Flash Delay? ", &Settings.Flash_Delay, 4, 1},
};

void Set_Default_Settings(void)
{
    Settings.Rem_Threshold = 3;
    Settings.Flash_Duration = 180;
    Settings.Led_Delay = 30;
    Settings.Min_Rem_Gap = 300;
    Settings.Alarm_After = 3;
    Settings.Alarm_Frequency = 400;
    Settings.Flash_Delay = 200;
}
