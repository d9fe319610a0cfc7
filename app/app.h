/* Run control: the operator's settings, the state the main loop and the sampler
   share, the start screens, the main loop with its REM response, and the program's
   run sequence. All values are global and live for the whole run. */
#ifndef NIGHTBEACON_APP_H
#define NIGHTBEACON_APP_H

#include "platform/platform.h"

/* The seven operator parameters, in the order the dialog asks for them. */
typedef struct {
    int16_t Rem_Threshold;
    int16_t Flash_Duration;
    int16_t Led_Delay;
    int16_t Min_Rem_Gap;
    int16_t Alarm_After;
    uint16_t Alarm_Frequency;
    uint16_t Flash_Delay;
} Settings_Record;

extern Settings_Record Settings;

/* How each setting is named and written, in the dialog's order. Signed settings are
   reached through the same 16 bits as unsigned ones. */
enum { Setting_Count = 7 };
typedef struct {
    const char *Label;  /* in the dialog's list and the limits block */
    const char *Prompt; /* the dialog's question */
    uint16_t *Value;
    uint8_t Width;
    uint8_t Is_Unsigned;
} Setting_Info;

extern const Setting_Info Setting_Table[Setting_Count];

/* The response state of the main loop. There is no code 2. */
enum {
    Monitoring = 0,
    Rem_Flashing = 1,
    Manual_Flashing = 3,
    Alarm_Sounding = 4
};

typedef struct {
    int16_t Mode;
    uint8_t Rem_Queued;
    int16_t Above_Count;
    int16_t Rem_Count;
    uint8_t Button_Flag;
    uint8_t Running;
    int16_t Reading;
    int16_t Last_Reading;
    int16_t Delta;
    int16_t Level;
    int16_t Logged_Level;
    int16_t Level_Counters[101]; /* entries 1..100; entry 0 is unused */
    Day_Time Time_Of_Day;
} Run_State_Record;

extern Run_State_Record Run_State;

/* Tick-timer channel 2: whole seconds since the last reset. */
enum { Event_Timer = 2 };

/* The defaults every start begins from. */
void Set_Default_Settings(void);

/* Sets the defaults, shows the start screen and the help screen, each left with a
   key, and clears the screen. */
void Show_Start_Screens(void);

/* The working phase, from the moment the log exists until F1 and the closing record. */
void Main_Loop(void);
/* Loop entry: the run state every start of the main loop begins from. */
void Enter_Main_Loop(void);
/* One pass: sample, key, the REM response steps, the goggle button, the flash step. */
void Run_Pass(void);

/* The program from start to end; ends through End_Program. */
[[noreturn]] void Run_Program(void);

#endif
