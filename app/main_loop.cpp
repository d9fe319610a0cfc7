/* The main loop and its REM response: one sample, at most one key, the response
   steps against Event_Timer, the goggle button and one LED flash per pass. Every
   comparison of a parameter with the elapsed seconds is made in 32 bits, so a
   negative parameter is always below them. */
#include "app/app.h"

#include "dialog/dialog.h"
#include "log/log.h"
#include "sensor/sensor.h"
#include "timer/timer.h"

enum {
    Led_Port = 0x378,
    Criterion_Run = 30,
    Beep_Count = 9,
    Beep_Ms = 250
};

/* The elapsed seconds of Event_Timer, read afresh by every step that uses them. */
static int32_t Elapsed(void)
{
    return (int32_t)Elapsed_Seconds(Event_Timer);
}

/* Sums and products of parameters wrap in 16 bits before they meet the seconds. */
static int32_t Wrapped(int32_t Value)
{
    return (int16_t)(uint16_t)Value;
}

static void Tone_On(void)
{
    Speaker_On(Settings.Alarm_Frequency);
}

static void Tone_Off(void)
{
    Speaker_Off();
}

static void Clear_Level_Counters(void)
{
    for (uint8_t I = 1; I <= 100; I++)
        Run_State.Level_Counters[I] = 0;
}

static void Take_Key(void)
{
    if (!Key_Available())
        return;
    if (Read_Key() != 0)
        return; /* ordinary keys mean nothing here */
    switch (Read_Key()) {
    case Key_F1:
        Run_State.Running = 0;
        break;
    case Key_F2:
        Clear_Screen();
        break;
    case Key_F3:
        Keep_Log(1); /* the operator may take minutes over the dialog */
        Change_Parameters();
        break;
    case Key_F4:
        Purge_Out_File();
        break;
    }
}

static void End_Flash_Period(void)
{
    Run_State.Rem_Count = (int16_t)(Run_State.Rem_Count + 1);
    if (Run_State.Rem_Count >= Settings.Alarm_After) {
        Tone_On();
        Run_State.Rem_Count = 0;
        Run_State.Mode = Alarm_Sounding;
        Write_Event_Record(" Alarm On");
        return;
    }
    for (uint8_t I = 0; I < Beep_Count; I++) {
        Tone_On();
        Wait_Ms(Beep_Ms);
        Tone_Off();
        Wait_Ms(Beep_Ms);
    }
    Run_State.Mode = Monitoring;
    Write_Event_Record(" LEDs OFF");
}

void Run_Pass(void)
{
    Run_State_Record *S = &Run_State;

    Sample_Sensor();
    Take_Key();

    if (Elapsed() > Wrapped(3 * (int32_t)Settings.Min_Rem_Gap) && S->Rem_Count > 0 && S->Mode == Monitoring) {
        S->Rem_Count = 0;
        Write_Event_Record(" Alarm Reset");
    }

    if (S->Level >= Settings.Rem_Threshold && Elapsed() > Settings.Min_Rem_Gap && !S->Rem_Queued && S->Mode == Monitoring)
        S->Above_Count = (int16_t)(S->Above_Count + 1);
    else
        S->Above_Count = 0;

    if (S->Above_Count > Criterion_Run && S->Mode == Monitoring) {
        S->Rem_Queued = 1;
        Reset_Ticks(Event_Timer);
        Write_Event_Record(" REM Detected, Event Queued");
    }

    if (S->Rem_Queued && Elapsed() > Settings.Led_Delay && S->Mode == Monitoring) {
        S->Rem_Queued = 0;
        S->Mode = Rem_Flashing;
        Write_Event_Record(" Queued REM Detection Processed, LEDs ON");
    }

    if (S->Mode == Rem_Flashing && Elapsed() > Wrapped((int32_t)Settings.Flash_Duration + Settings.Led_Delay))
        End_Flash_Period();

    if (S->Button_Flag) {
        Reset_Ticks(Event_Timer);
        Clear_Level_Counters();
        Tone_Off();
        S->Mode = S->Mode == Monitoring ? Manual_Flashing : Monitoring;
    }

    if (S->Mode != Monitoring) {
        Port_Out(Led_Port, 1);
        Wait_Ms(Settings.Flash_Delay);
        Port_Out(Led_Port, 0);
        Wait_Ms(Settings.Flash_Delay);
    }

    Keep_Log(0);
}

void Enter_Main_Loop(void)
{
    Run_State_Record *S = &Run_State;
    Read_Time_Of_Day(&S->Time_Of_Day);
    S->Running = 1;
    S->Rem_Queued = 0;
    S->Above_Count = 0;
    S->Rem_Count = 0;
    S->Mode = Manual_Flashing;
    Clear_Level_Counters();
    S->Last_Reading = 255;
    S->Logged_Level = 0;
}

void Main_Loop(void)
{
    Enter_Main_Loop();
    do
        Run_Pass();
    while (Run_State.Running);

    Write_Closing_Record();
}
