/* The sampler. The goggle button and the sensor come from the BIOS joystick
   service; only readings from 3 to 199 count, and each counts toward the level
   through 50 counters, one per movement size. */
#include "sensor/sensor.h"

#include "app/app.h"
#include "log/log.h"
#include "timer/timer.h"

enum {
    Joystick_Interrupt = 0x15,
    Joystick_Function = 0x8400,
    Level_Sizes = 50,
    Counter_Ceiling = 99,
    Counter_Present = 50,
    Release_Delay_Ms = 500
};

void Read_Buttons(Button_Flags *Flags)
{
    Registers Regs = {Joystick_Function, 0, 0, 0, 0};
    Bios_Interrupt(Joystick_Interrupt, &Regs);
    // The BIOS reports buttons in bits 4 to 7 of AX with a clear bit for a held button, so each
    // bit is inverted: bit 4 clear gives Pressed[0] = 1.
    for (uint8_t I = 0; I < 4; I++)
        Flags->Pressed[I] = (uint8_t)(((Regs.Ax >> (4 + I)) & 1) ^ 1);
}

void Read_Positions(Positions *Result)
{
    Registers Regs = {Joystick_Function, 0, 0, 1, 0};
    Bios_Interrupt(Joystick_Interrupt, &Regs);
    Result->Value[0] = (int16_t)Regs.Ax;
    Result->Value[1] = (int16_t)Regs.Bx;
    Result->Value[2] = (int16_t)Regs.Cx;
    Result->Value[3] = (int16_t)Regs.Dx;
}

// Counters 1 to 50 each gain 3 when Delta is at least their size and lose 1 otherwise, clamped to
// 0..99. The level is the largest size whose counter is above 50. For example, from all zeros, 17
// samples with Delta 5 raise counters 1 to 5 to 51, which gives a level of 5.
void Update_Level(int16_t Delta)
{
    int16_t *Counter = Run_State.Level_Counters;
    int16_t Level = 0;
    for (int16_t I = 1; I <= Level_Sizes; I++) {
        int16_t Value = (int16_t)(Counter[I] + (Delta >= I ? 3 : -1));
        if (Value < 0)
            Value = 0;
        if (Value > Counter_Ceiling)
            Value = Counter_Ceiling;
        Counter[I] = Value;
        if (Value > Counter_Present)
            Level = I;
    }
    Run_State.Level = Level;
}

static uint8_t Goggle_Button_Held(void)
{
    Button_Flags Flags;
    Read_Buttons(&Flags);
    return Flags.Pressed[0];
}

static void Handle_Button(void)
{
    Keep_Log(1); /* the button may be held for long */
    // Busy-waits until the button is released, then waits a further 500 ms before the state is
    // reset.
    while (Goggle_Button_Held())
        ;
    Wait_Ms(Release_Delay_Ms);
    Run_State.Rem_Count = 0;
    Run_State.Rem_Queued = 0;
    Run_State.Button_Flag = 1;
    Write_Text("# ");
    Write_Signed(Run_State.Mode, 1);
    Write_Char(' ');
    Write_Time_Stamp(2);
    Write_Text(" Button Pressed");
    Write_Line_End();
    Write_Button_Record();
}

void Sample_Sensor(void)
{
    // Cleared on each sample, so Button_Flag is 1 only for the sample in which the button was
    // handled.
    Run_State.Button_Flag = 0;
    if (Goggle_Button_Held())
        Handle_Button();

    Positions Now;
    Read_Positions(&Now);
    int16_t Reading = Now.Value[0];
    Run_State.Reading = Reading;
    // A reading outside 3..199 is logged and skipped, so it does not become Last_Reading and does
    // not move the counters.
    if (!(Reading > 2 && Reading < 200)) {
        Write_Text("Reading =");
        Write_Signed(Reading, 4);
        Write_Text(" Goggles not connected or to far from your eye?");
        Write_Line_End();
        return;
    }

    int16_t Delta = (int16_t)(Reading - Run_State.Last_Reading);
    if (Delta < 0)
        Delta = (int16_t)-Delta;
    Run_State.Delta = Delta;
    Run_State.Last_Reading = Reading;
    Update_Level(Delta);

    Read_Time_Of_Day(&Run_State.Time_Of_Day);

    const char *Prefix = "  ";
    // Logged_Level follows the level even when it falls to 1 or less, so a later rise above 1
    // writes a new record, marked "R " on the line.
    if (Run_State.Level != Run_State.Logged_Level && Run_State.Mode == Monitoring) {
        Run_State.Logged_Level = Run_State.Level;
        if (Run_State.Level > 1) {
            Write_Level_Record();
            Prefix = "R ";
        }
    }

    Write_Text(Prefix);
    Write_Signed(Reading, 3);
    Write_Signed(Run_State.Level, 3);
    Write_Unsigned(Elapsed_Seconds(Event_Timer), 6);
    Write_Time_Stamp(3);
    Write_Char('.');
    Write_Unsigned(Run_State.Time_Of_Day.Hundredths, 2);
    Write_Line_End();
}
