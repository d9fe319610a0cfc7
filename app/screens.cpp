/* The two screens every run begins with: the start screen with its notice, and the
   help screen with the function keys and the settings in force. */
#include "app/app.h"

// Writes one line and then the line end. Every fixed line of both screens goes through here; the
// two numeric variants below add a value between the label and the line end.
static void Line(const char *Text)
{
    Write_Text(Text);
    Write_Line_End();
}

// Holds nine notice lines of exactly 65 characters each. The 66th column holds each line's
// terminating zero, and the compile-time check below enforces that width.
static constexpr char Notice[9][66] = {
    "NightBeacon watches a sleeper's eye movements through goggles and",
    "answers the REM sleep it finds with flashing lights and a tone so",
    "that a dreamer may learn to notice, in a dream, that it's a dream",
    "-----------------------------------------------------------------",
    "Caution: this program is an experiment, not a medical device. Do ",
    "not use it to find or to treat any disorder of sleep, and stop if",
    "the lights or the tone upset your sleep or your health. Keep the ",
    "tone soft, the goggles loose and the cable well clear of the neck",
    "You use it at your own risk, as it comes with no warranty at all.",
};

// Returns 1 only if, on every line, column 64 holds a character and column 65 holds the
// terminator. A shorter line leaves a zero at column 64 and so fails the build.
constexpr uint8_t Notice_Lines_Are_Full(void)
{
    for (uint8_t I = 0; I < 9; I++)
        if (Notice[I][64] == 0 || Notice[I][65] != 0)
            return 0;
    return 1;
}
static_assert(Notice_Lines_Are_Full(), "every notice line is 65 characters wide");

/* Polls without pause until a key waits, then takes it whole: an extended key's
   scan code is consumed too, so nothing is left for the next prompt. */
static void Wait_For_Key(void)
{
    while (!Key_Available())
        ;
    if (Read_Key() == 0)
        Read_Key();
}

static void Show_Start_Screen(void)
{
    Line("                        NightBeacon");
    Line("                            V1.0");
    Line("                          10/01/95");
    Line("");
    for (uint8_t I = 0; I < 9; I++)
        Line(Notice[I]);
    Line("");
    Line("A log file will be created in whatever sub-directory that you");
    Line("launched this program from. (I suggest you change to a ram drive");
    Line("so that your hard drive isnt being written to all night long)");
    Line("");
    Line("The display will show the current reading from the sensor, a");
    Line("calculated \"level\", and the current time. The log file will show");
    Line("entries only when the value of \"level\" changes (to save on file");
    Line("size)");
    Line("");
    Line("<Press Any Key to Continue>");
}

// Signed settings are printed through this writer, so a negative value keeps its sign within the
// given field width.
static void Signed_Line(const char *Label, int16_t Value, uint8_t Width)
{
    Write_Text(Label);
    Write_Signed(Value, Width);
    Write_Line_End();
}

static void Unsigned_Line(const char *Label, uint16_t Value, uint8_t Width)
{
    Write_Text(Label);
    Write_Unsigned(Value, Width);
    Write_Line_End();
}

static void Show_Help_Screen(void)
{
    Line("Function Keys:");
    Line("F1 = Exit");
    Line("F2 = Clear Screen");
    Line("F3 = Change Parameters");
    Line("F4 = Purge Output File");
    Line("");
    Line("Goggle Button will turn on LEDs when they're off  ");
    Line("and turn the LEDs & the alarm off when they're on.");
    Line("");
    Line("");
    Line("The current parameter settings are:");
    Line("");
    // These widths match Setting_Table: 2 for the threshold and the detection count, 3 for the
    // three times, and 4 for the frequency and flash delay. Led_Delay is listed here before
    // Flash_Duration, the reverse of the dialog's order.
    Signed_Line("REM threshold (level to indicate REM detection) = ", Settings.Rem_Threshold, 2);
    Signed_Line("Time between REM detection & LED activations = ", Settings.Led_Delay, 3);
    Signed_Line("Flash Duration = ", Settings.Flash_Duration, 3);
    Signed_Line("Minimum time between REM detections = ", Settings.Min_Rem_Gap, 3);
    Signed_Line("Number of REM detections before turning on alarm = ", Settings.Alarm_After, 2);
    // Alarm_Frequency and Flash_Delay are the two uint16_t settings, so they go through the
    // unsigned writer.
    Unsigned_Line("Alarm Frequency = ", Settings.Alarm_Frequency, 4);
    Unsigned_Line("Flash Delay = ", Settings.Flash_Delay, 4);
    Line("");
    Line("<Press Any Key to Start NightBeacon>");
}

void Show_Start_Screens(void)
{
    // The defaults must be set first, because the help screen prints the values in Settings.
    Set_Default_Settings();
    Clear_Screen();
    Show_Start_Screen();
    Wait_For_Key();
    Clear_Screen();
    Show_Help_Screen();
    Wait_For_Key();
    // Leaves an empty screen for whatever is drawn next.
    Clear_Screen();
}
