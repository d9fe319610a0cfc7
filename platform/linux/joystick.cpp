/* The game port on Linux: the BIOS joystick service (interrupt 15h, function 84h)
   answered from the joysticks SDL2 finds. Joystick A is the one chosen on the
   command line, by default the first with an axis and a button that is not an
   accelerometer; joystick B is the next such one. On each, axis 0 is X, axis 1 is
   Y, button 0 is button 1 and button 1 is button 2. A joystick plugged in or pulled
   out is picked up or dropped at the next call.
   A game port's position read is a measurement: every pass of the main loop sees
   the sensor anew. A USB joystick sends a report only so many times a second, so
   a position read of joystick A waits for a report it has not given before (see
   pace.cpp), and the main loop runs at the device's pace. Without a joystick a
   read lasts about a millisecond, as the measurement of a real game port does. */
#include "platform/linux/backend.h"

#include <SDL.h>
#include <algorithm>
#include <ctype.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum {
    Function_Joystick = 0x84,
    Read_Switches = 0,
    Read_Positions = 1,
    Switches_Released = 0xF0, /* bits 4 to 7, one per button, 0 while pressed */
    Position_Read_Ns = 1000000
};
/* Before its pace is known a joystick is taken to report at the slowest pace at
   which the level still follows the eyes; looks at a joystick without an event
   device come an eighth of an interval apart, within these bounds. */
static const int64_t Unknown_Interval_Ns = 1000000000 / Slowest_Report_Rate, Shortest_Look_Ns = 100000,
                     Longest_Look_Ns = 1000000;

static uint8_t Joysticks_Up;
static SDL_Joystick *Sticks[2];

static void Forget_Shapes(void);
static void Stop_Pace(void);

void Start_Game_Port(void)
{
    sigset_t Previous;
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    Hold_Signals(&Previous);
    Joysticks_Up = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
    Release_Signals(&Previous);
    if (Joysticks_Up)
        SDL_JoystickEventState(SDL_IGNORE); /* read directly; nothing piles up in a queue */
    Sticks[0] = Sticks[1] = 0;
    Forget_Shapes();
    Stop_Pace();
}

void Stop_Game_Port(void)
{
    if (!Joysticks_Up)
        return;
    for (SDL_Joystick *&Stick : Sticks) {
        if (Stick != 0)
            SDL_JoystickClose(Stick);
        Stick = 0;
    }
    Stop_Pace();
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    Joysticks_Up = 0;
}

/* ---- Which joystick is A --------------------------------------------------------- */

static char Choice[128]; /* empty: the default; all digits: an index; else part of a name */

void Choose_Joystick(const char *Text)
{
    snprintf(Choice, sizeof Choice, "%s", Text);
}

/* The axes and buttons of each joystick seen, by instance, so that a joystick is
   opened to count them only once. A place is empty until Known: the table is right
   from the start of the process, before the game port starts (--list-devices), and
   SDL gives the first joystick instance id 0. */
struct Joystick_Shape {
    uint8_t Known;
    SDL_JoystickID Id;
    int Axes, Buttons;
};
enum { Shapes_Kept = 16 };
static Joystick_Shape Shapes[Shapes_Kept];
static uint8_t Next_Shape;

static void Forget_Shapes(void)
{
    for (Joystick_Shape &Shape : Shapes)
        Shape = Joystick_Shape();
    Next_Shape = 0;
}

void Joystick_Shape_Of(int Index, int *Axes, int *Buttons)
{
    SDL_JoystickID Id = SDL_JoystickGetDeviceInstanceID(Index);
    for (const Joystick_Shape &Shape : Shapes)
        if (Shape.Known && Shape.Id == Id && Id >= 0) {
            *Axes = Shape.Axes;
            *Buttons = Shape.Buttons;
            return;
        }
    SDL_Joystick *Open = SDL_JoystickFromInstanceID(Id);
    SDL_Joystick *Counted = Open != 0 ? Open : SDL_JoystickOpen(Index);
    *Axes = Counted != 0 ? SDL_JoystickNumAxes(Counted) : 0;
    *Buttons = Counted != 0 ? SDL_JoystickNumButtons(Counted) : 0;
    if (Counted != 0 && Open == 0)
        SDL_JoystickClose(Counted);
    Shapes[Next_Shape] = {1, Id, *Axes, *Buttons};
    Next_Shape = (uint8_t)((Next_Shape + 1) % Shapes_Kept);
}

static uint8_t Contains_Ignoring_Case(const char *Text, const char *Part)
{
    for (; Text != 0 && *Text != 0; Text++) {
        size_t I = 0;
        while (Part[I] != 0 && tolower((unsigned char)Text[I]) == tolower((unsigned char)Part[I]))
            I++;
        if (Part[I] == 0)
            return 1;
    }
    return 0;
}

/* SDL2 on Linux keeps the accelerometers the kernel marks as such out of its
   joysticks; one that still shows (through the older js interface, or a driver
   that does not mark it) has axes and no buttons, or says so in its name. */
uint8_t Joystick_Fits_Goggles(int Index)
{
    int Axes, Buttons;
    Joystick_Shape_Of(Index, &Axes, &Buttons);
    return Axes >= 1 && Buttons >= 1 && !Contains_Ignoring_Case(SDL_JoystickNameForIndex(Index), "accelerometer");
}

static uint8_t Choice_Is_Index(void)
{
    if (Choice[0] == 0)
        return 0;
    for (const char *C = Choice; *C != 0; C++)
        if (*C < '0' || *C > '9')
            return 0;
    return 1;
}

/* The device index of joystick A now, or -1. */
int Joystick_A_Index(void)
{
    int Count = SDL_NumJoysticks();
    if (Choice_Is_Index()) {
        long Index = strtol(Choice, 0, 10);
        return Index < Count ? (int)Index : -1;
    }
    for (int I = 0; I < Count; I++)
        if (Choice[0] != 0 ? Contains_Ignoring_Case(SDL_JoystickNameForIndex(I), Choice) : Joystick_Fits_Goggles(I))
            return I;
    return -1;
}

/* Makes Sticks[0] joystick A and Sticks[1] the next joystick that fits goggles. */
static void Follow_Joysticks(void)
{
    SDL_JoystickUpdate(); /* also notices joysticks plugged in or pulled out */
    int Wanted_Index[2] = {Joystick_A_Index(), -1};
    for (int I = 0; Wanted_Index[0] >= 0 && I < SDL_NumJoysticks(); I++)
        if (I != Wanted_Index[0] && Joystick_Fits_Goggles(I)) {
            Wanted_Index[1] = I;
            break;
        }
    uint8_t Opened = 0;
    for (int I = 0; I < 2; I++) {
        SDL_JoystickID Wanted = Wanted_Index[I] >= 0 ? SDL_JoystickGetDeviceInstanceID(Wanted_Index[I]) : -1;
        if (Sticks[I] != 0 && (!SDL_JoystickGetAttached(Sticks[I]) || SDL_JoystickInstanceID(Sticks[I]) != Wanted)) {
            SDL_JoystickClose(Sticks[I]);
            Sticks[I] = 0;
        }
        if (Sticks[I] == 0 && Wanted >= 0) {
            Sticks[I] = SDL_JoystickOpen(Wanted_Index[I]);
            Opened = 1;
        }
    }
    if (Opened)
        SDL_JoystickUpdate(); /* so a joystick just opened reads its present state */
}

/* ---- Joystick A's reports ----------------------------------------------------------- */

static SDL_JoystickID Paced = -1;     /* joystick A whose reports are followed */
static int Report_Device = -1;        /* its event device, when one can be read */
static Interval_Finder Finder;
static int64_t Hand_Interval_Ns;      /* --read-interval; 0: found */
static int64_t Last_Given_Ns;         /* the report the last position read gave, or the slot it stood for */
static int64_t Last_Look_Ns;
static uint32_t Waiting_Reports;      /* come since the last position read */
static int64_t Waiting_Newest_Ns;
static uint32_t Reports_Seen;
enum { State_Kept = 8 };
static Sint16 Seen_Axes[State_Kept];  /* joystick A as last looked at, without an event device */
static Uint8 Seen_Buttons[State_Kept];

void Set_Read_Interval(int64_t Interval_Ns)
{
    Hand_Interval_Ns = Interval_Ns > 0 ? Interval_Ns : 0;
}

int64_t Read_Interval_Ns(void)
{
    return Hand_Interval_Ns > 0 ? Hand_Interval_Ns : Found_Interval(&Finder);
}

void Joystick_A_Pace(uint32_t *Reports, int64_t *Interval_Ns, uint8_t *Irregular)
{
    *Reports = Reports_Seen;
    *Interval_Ns = Found_Interval(&Finder);
    *Irregular = Reports_Irregular(&Finder);
}

static void Stop_Pace(void)
{
    if (Report_Device >= 0)
        close(Report_Device);
    Report_Device = -1;
    Paced = -1;
    Waiting_Reports = 0;
}

/* Without an event device SDL holds only joystick A's present state: a report is a
   change of it. The kernel passes on only changes too, so both count alike. */
static uint8_t State_Changed(void)
{
    uint8_t Changed = 0;
    for (int I = 0; I < State_Kept; I++) {
        Sint16 Axis = I < SDL_JoystickNumAxes(Sticks[0]) ? SDL_JoystickGetAxis(Sticks[0], I) : 0;
        Uint8 Button = I < SDL_JoystickNumButtons(Sticks[0]) ? SDL_JoystickGetButton(Sticks[0], I) : 0;
        Changed |= Axis != Seen_Axes[I] || Button != Seen_Buttons[I];
        Seen_Axes[I] = Axis;
        Seen_Buttons[I] = Button;
    }
    return Changed;
}

static void Look_For_Reports(void)
{
    int64_t Now = Monotonic_Ns();
    int64_t Newest = Now, Looked_Before = Last_Look_Ns;
    int Reports = 0;
    if (Report_Device >= 0) {
        Reports = Take_Reports(Report_Device, &Newest);
        Looked_Before = Newest; /* every report comes with its own time */
        if (Reports < 0) {
            close(Report_Device);
            Report_Device = -1;
            Reports = 0;
        }
    } else {
        Reports = State_Changed();
    }
    Last_Look_Ns = Now;
    if (Reports == 0)
        return;
    Note_Reports(&Finder, Newest, (uint32_t)Reports, Looked_Before);
    Waiting_Reports += (uint32_t)Reports;
    Waiting_Newest_Ns = Newest;
    Reports_Seen += (uint32_t)Reports;
}

/* Follows the reports of joystick A, anew when another joystick became A. */
static void Follow_Pace(void)
{
    SDL_JoystickID Now = Sticks[0] != 0 ? SDL_JoystickInstanceID(Sticks[0]) : -1;
    if (Now != Paced) {
        Stop_Pace();
        Paced = Now;
        if (Now < 0)
            return;
        const char *Path = SDL_JoystickPath(Sticks[0]);
        Report_Device = Open_Report_Device(Path);
        Start_Interval_Finder(&Finder, Kernel_Report_Interval_Ns(Path, "/sys/class"));
        Last_Given_Ns = Last_Look_Ns = Monotonic_Ns();
        State_Changed();
    }
    Look_For_Reports();
}

/* Sleeps until a report may have come, Deadline_Ns at the latest. */
static void Wait_For_Report(int64_t Interval, int64_t Deadline_Ns)
{
    int64_t Now = Monotonic_Ns();
    if (Report_Device >= 0) {
        int64_t Left = std::max<int64_t>(Deadline_Ns - Now, 0);
        struct timespec Timeout = {(time_t)(Left / 1000000000), (long)(Left % 1000000000)};
        struct pollfd Poll = {Report_Device, POLLIN, 0};
        ppoll(&Poll, 1, &Timeout, 0); /* the tick cuts it short: the caller looks again */
    } else {
        int64_t Step = std::min(std::max(Interval / 8, Shortest_Look_Ns), Longest_Look_Ns);
        Sleep_Until_Ns(std::min(Now + Step, Deadline_Ns));
    }
    SDL_JoystickUpdate();
}

/* Returns once joystick A has sent a report that no position read gave yet, or, when
   none comes within an interval and a half of the last, once the device has had
   nothing new to say: the count then stands as it was, measured again. */
static void Wait_For_Fresh_Report(void)
{
    int64_t Interval = Read_Interval_Ns() > 0 ? Read_Interval_Ns() : Unknown_Interval_Ns;
    int64_t Deadline = Last_Given_Ns + Interval * 3 / 2;
    while (Waiting_Reports == 0) {
        int64_t Now = Monotonic_Ns();
        if (Now >= Deadline) {
            /* The slot the device let pass; after a long time away the next read
               still waits its interval. */
            Last_Given_Ns = std::max(Last_Given_Ns + Interval, Now - Interval / 2);
            return;
        }
        Wait_For_Report(Interval, Deadline);
        if (!SDL_JoystickGetAttached(Sticks[0]))
            return; /* pulled out: the next call drops it */
        Look_For_Reports();
    }
    Last_Given_Ns = Waiting_Newest_Ns;
    Waiting_Reports = 0;
}

/* Axis values -32768..32767 fall on counts 0..255, 256 values to a count. */
static uint16_t Position_Count(SDL_Joystick *Stick, int Axis)
{
    if (Stick == 0 || Axis >= SDL_JoystickNumAxes(Stick))
        return 0;
    return (uint16_t)(((int32_t)SDL_JoystickGetAxis(Stick, Axis) + 32768) >> 8);
}

static uint8_t Button_Bit(SDL_Joystick *Stick, int Button, uint8_t Bit)
{
    if (Stick == 0 || Button >= SDL_JoystickNumButtons(Stick))
        return 0;
    return SDL_JoystickGetButton(Stick, Button) ? Bit : 0;
}

void Game_Port_Interrupt(Registers *Regs)
{
    if ((Regs->Ax >> 8) != Function_Joystick || Regs->Dx > Read_Positions) {
        Regs->Carry = 1;
        return;
    }
    int64_t Started = Monotonic_Ns();
    if (Joysticks_Up) {
        Follow_Joysticks();
        Follow_Pace();
    }
    Regs->Carry = Sticks[0] == 0; /* no joystick: no game port */
    if (Regs->Dx == Read_Switches) {
        uint8_t Pressed = (uint8_t)(Button_Bit(Sticks[0], 0, 0x10) | Button_Bit(Sticks[0], 1, 0x20) |
                                    Button_Bit(Sticks[1], 0, 0x40) | Button_Bit(Sticks[1], 1, 0x80));
        Regs->Ax = (uint16_t)((Regs->Ax & 0xFF00) | (Switches_Released & ~Pressed));
        Record_Switch_Read((uint8_t)Regs->Ax);
        return;
    }
    if (Sticks[0] != 0) {
        Wait_For_Fresh_Report();
        Started = Monotonic_Ns(); /* the moment the count is taken */
    }
    Regs->Ax = Position_Count(Sticks[0], 0);
    Regs->Bx = Position_Count(Sticks[0], 1);
    Regs->Cx = Position_Count(Sticks[1], 0);
    Regs->Dx = Position_Count(Sticks[1], 1);
    Record_Position_Read(Started, Regs->Ax, Regs->Carry);
    if (Sticks[0] == 0)
        Sleep_Until_Ns(Started + Position_Read_Ns);
}
