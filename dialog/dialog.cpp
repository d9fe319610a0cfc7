/* The parameter dialog. Each answer is stored as soon as it is read; a series that
   breaks the consistency rule is asked again from the first question. */
#include "dialog/dialog.h"

#include "app/app.h"
#include "log/log.h"
#include "timer/timer.h"

uint8_t Consistency_Rule(void)
{
    int16_t Sum = (int16_t)(uint16_t)((uint16_t)Settings.Flash_Duration + (uint16_t)Settings.Led_Delay);
    return Sum < Settings.Min_Rem_Gap;
}

static void Write_Setting(const Setting_Info *Info)
{
    if (Info->Is_Unsigned)
        Write_Unsigned(*Info->Value, Info->Width);
    else
        Write_Signed((int16_t)*Info->Value, Info->Width);
}

/* Asks one question until it is answered with a number in an accepted form; an
   answer of another form stores nothing and the prompt is shown again. */
static void Ask(const Setting_Info *Info)
{
    int32_t Number;
    do
        Write_Text(Info->Prompt);
    while (!Read_Number(&Number));
    *Info->Value = (uint16_t)Number;
}

void Change_Parameters(void)
{
    for (uint8_t I = 0; I < Setting_Count; I++) {
        Write_Text(Setting_Table[I].Label);
        Write_Setting(&Setting_Table[I]);
        Write_Line_End();
    }
    do {
        for (uint8_t I = 0; I < Setting_Count; I++)
            Ask(&Setting_Table[I]);
    } while (!Consistency_Rule());
    Write_Limits_Block();
    Reset_Ticks(Event_Timer);
}
