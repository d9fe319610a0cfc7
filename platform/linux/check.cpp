/* The wiring check (`nightbeacon --check`): a full-screen view of its own, not the
   program, to try the goggles before a night. It shows joystick A's X count on a bar
   with the valid window marked, the reports it sends a second, the goggle button,
   the LED output and the tone, says in words what is wrong (a joystick too slow or
   too uneven for the level included), and lights the LEDs (L) or sounds the alarm
   tone (T) on request. It takes the machine through Start_Screen and leaves through
   the same exit step as the program, so everything is given back at every end. */
#include "platform/linux/backend.h"

#include <SDL.h>
#include <algorithm>
#include <stdio.h>
#include <string>

enum {
    Lowest_Valid = 3,
    Highest_Valid = 199,
    Check_Tone_Hz = 400,
    Bar_Columns = 52, /* five counts to a column, so that 199 ends one */
    Counts_Per_Column = 5,
    Widest_Line = 79, /* a line that filled an 80-column terminal would wrap */
    Pass_Ms = 50
};
static const int64_t Stuck_Ns = 3000000000LL, Second_Ns = 1000000000LL, Redraw_Ns = Pass_Ms * 1000000LL;

struct Check_State {
    uint8_t Joystick;     /* joystick A is there */
    uint16_t Count;       /* its X count */
    uint8_t Held;         /* button 1 held now */
    int64_t Held_Since;   /* monotonic ns */
    uint8_t Valid_Seen;   /* a count inside the window was read */
    uint8_t Press_Seen;   /* the button went down ... */
    uint8_t Release_Seen; /* ... and up again after that */
    uint8_t Leds_Lit;
    uint8_t Tone_Sounding;
    int64_t Second_From;      /* monotonic ns: the second whose reports are being counted */
    uint32_t Reports_Before;  /* joystick A's reports when it began */
    int32_t Reports_A_Second; /* in the last whole second; -1 before the first */
};

static Check_State State;

static void Read_Goggles(void)
{
    Registers Switches = {0x8400, 0, 0, 0, 0};
    Bios_Interrupt(0x15, &Switches);
    Registers Positions = {0x8400, 0, 0, 1, 0};
    Bios_Interrupt(0x15, &Positions);
    State.Joystick = Switches.Carry == 0 && Positions.Carry == 0;
    if (!State.Joystick) {
        State.Held = 0;
        return;
    }
    State.Count = Positions.Ax;
    uint32_t Reports;
    int64_t Interval;
    uint8_t Irregular;
    Joystick_A_Pace(&Reports, &Interval, &Irregular);
    int64_t Now = Monotonic_Ns();
    if (Now - State.Second_From >= Second_Ns) {
        if (State.Second_From > 0)
            State.Reports_A_Second = (int32_t)(Reports - State.Reports_Before);
        State.Second_From = Now;
        State.Reports_Before = Reports;
    }
    if (State.Count >= Lowest_Valid && State.Count <= Highest_Valid)
        State.Valid_Seen = 1;
    uint8_t Held = (Switches.Ax & 0x10) == 0;
    if (Held && !State.Held) {
        State.Held_Since = Monotonic_Ns();
        State.Press_Seen = 1;
    }
    if (!Held && State.Held && State.Press_Seen)
        State.Release_Seen = 1;
    State.Held = Held;
}

/* The count on a bar: '#' up to it, '-' for the rest of the valid window between
   the two '|', blank outside it. */
static std::string Bar(uint16_t Count)
{
    std::string Text;
    for (int Column = 0; Column < Bar_Columns; Column++) {
        int First = Column * Counts_Per_Column;
        if (First == 0)
            Text += '|';
        Text += First <= Count && State.Joystick ? '#' : First <= Highest_Valid ? '-' : ' ';
        if (First + Counts_Per_Column - 1 == Highest_Valid)
            Text += '|';
    }
    return Text;
}

static std::string Number(long Value)
{
    return std::to_string(Value);
}

/* The reports counted in the last whole second, and the interval found. */
static std::string Pace_Text(void)
{
    uint32_t Reports;
    int64_t Interval;
    uint8_t Irregular;
    Joystick_A_Pace(&Reports, &Interval, &Irregular);
    if (State.Reports_A_Second < 0)
        return "counting...";
    std::string Text = Number(State.Reports_A_Second) + " a second";
    if (Interval > 0) {
        char Every[48];
        snprintf(Every, sizeof Every, ", one every %.1f ms when the sensor moves", Interval / 1e6);
        Text += Every;
    }
    return Text;
}

/* What the pace means for the level: each pass of the program takes one report, so
   a slow joystick lets eye movements slip between its reports, and an uneven one
   makes passes that read a still eye where it moved. */
static void Pace_Warnings(std::string *Lines, int *Row)
{
    uint32_t Reports;
    int64_t Interval;
    uint8_t Irregular;
    Joystick_A_Pace(&Reports, &Interval, &Irregular);
    if (Interval * Slowest_Report_Rate > Second_Ns)
        Lines[(*Row)++] = "! Too slow for the level: " + Number((long)((Second_Ns + Interval / 2) / Interval)) +
                          " reports a second; the goggles need " + Number(Slowest_Report_Rate) + " or more.";
    if (Irregular)
        Lines[(*Row)++] = "! Too uneven for the level: late reports read as a still eye.";
}

static std::string Frame(void)
{
    std::string Lines[24];
    int Row = 0;
    Lines[Row++] = "NightBeacon wiring check";
    Lines[Row++] = "";
    if (State.Joystick) {
        int Index = Joystick_A_Index();
        const char *Name = Index >= 0 ? SDL_JoystickNameForIndex(Index) : 0;
        Lines[Row++] = "Joystick A   " + std::string(Name != 0 ? Name : "(no name)") + " (index " + Number(Index) + ")";
        std::string Count = Number(State.Count);
        Lines[Row++] = "X count      " + std::string(3 - Count.size(), ' ') + Count + "  " + Bar(State.Count);
        Lines[Row++] = "             valid from 3 to 199, between the bars";
        Lines[Row++] = "Reports      " + Pace_Text();
        Lines[Row++] = std::string("Button 1     ") + (State.Held ? "held" : "released");
    } else {
        Lines[Row++] = "Joystick A   none";
        Lines[Row++] = "X count      -";
        Lines[Row++] = "";
        Lines[Row++] = "Reports      -";
        Lines[Row++] = "Button 1     -";
    }
    Lines[Row++] = "LEDs         " + std::string(Led_Output_Name()) + (State.Leds_Lit ? ", lit" : ", dark");
    Lines[Row++] = std::string("Alarm tone   ") + (State.Tone_Sounding ? "sounding at 400 Hz" : "off");
    Lines[Row++] = "";
    Lines[Row++] = "L lights or darkens the LEDs, T sounds or stops the tone, Q quits.";
    Lines[Row++] = "";
    if (!State.Joystick)
        Lines[Row++] = "! No joystick: plug in the goggles' adapter (nightbeacon --list-devices).";
    else if (State.Count < Lowest_Valid || State.Count > Highest_Valid)
        Lines[Row++] = "! The count " + Number(State.Count) + " is outside the valid window 3..199.";
    if (State.Joystick)
        Pace_Warnings(Lines, &Row);
    if (State.Held && Monotonic_Ns() - State.Held_Since >= Stuck_Ns)
        Lines[Row++] = "! The button has been held for 3 seconds: stuck, or wired to the wrong pins?";
    if (Led_Output_Failed())
        Lines[Row++] = "! The LED output " + std::string(Led_Output_Name()) + " cannot be written.";
    if (!State.Valid_Seen)
        Lines[Row++] = "- No valid count yet.";
    if (!State.Press_Seen)
        Lines[Row++] = "- Press and release the goggle button once.";
    else if (!State.Release_Seen)
        Lines[Row++] = "- Now release the goggle button.";
    if (State.Valid_Seen && State.Release_Seen)
        Lines[Row++] = "Sensor and button work: Q ends the check with success.";
    std::string Text;
    for (int I = 0; I < Row; I++)
        Text += Lines[I] + "\n";
    return Text;
}

/* Draws Text over the last frame: home, then every line cleared to its end, then the
   rest of the screen cleared. Without those strings the screen is cleared first. */
static void Draw(const std::string &Text)
{
    const char *Home = Terminal_String("home");
    const char *Line_Rest = Terminal_String("el");
    const char *Screen_Rest = Terminal_String("ed");
    if (Home == 0 || Line_Rest == 0 || Screen_Rest == 0)
        Clear_Screen();
    else
        Write_Text(Home);
    size_t Start = 0, End;
    while ((End = Text.find('\n', Start)) != std::string::npos) {
        Write_Text(Text.substr(Start, std::min<size_t>(End - Start, Widest_Line)).c_str());
        if (Line_Rest != 0)
            Write_Text(Line_Rest);
        Write_Line_End();
        Start = End + 1;
    }
    if (Screen_Rest != 0)
        Write_Text(Screen_Rest);
    Flush_Screen();
}

[[noreturn]] void Run_Wiring_Check(void)
{
    State = Check_State();
    State.Reports_A_Second = -1;
    Start_Screen();
    Clear_Screen();
    std::string Shown;
    int64_t Drawn_At = 0;
    for (;;) {
        /* With a joystick the read waits for its next report, which paces the loop
           and lets every report be counted. */
        Read_Goggles();
        std::string Now = Frame();
        if (Now != Shown && Monotonic_Ns() - Drawn_At >= Redraw_Ns) {
            Draw(Now);
            Shown = Now;
            Drawn_At = Monotonic_Ns();
        }
        while (Key_Available()) {
            uint8_t Key = Read_Key();
            if (Key == 0) {
                Read_Key(); /* an extended key: not one of ours */
            } else if (Key == 'l' || Key == 'L') {
                State.Leds_Lit = !State.Leds_Lit;
                Port_Out(0x378, State.Leds_Lit);
            } else if (Key == 't' || Key == 'T') {
                State.Tone_Sounding = !State.Tone_Sounding;
                if (State.Tone_Sounding)
                    Speaker_On(Check_Tone_Hz);
                else
                    Speaker_Off();
            } else if (Key == 'q' || Key == 'Q') {
                Clear_Screen();
                End_Program(State.Valid_Seen && State.Release_Seen ? 0 : 1);
            }
        }
        if (!State.Joystick)
            Wait_Ms(Pass_Ms);
    }
}
