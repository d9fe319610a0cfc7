/* The game port on Linux: the BIOS joystick service (interrupt 15h, function 84h)
   answered from the joysticks SDL2 finds. Joystick A is the one chosen on the
   command line, by default the first with an axis and a button that is not an
   accelerometer; joystick B is the next such one. On each, axis 0 is X, axis 1 is
   Y, button 0 is button 1 and button 1 is button 2. A joystick plugged in or pulled
   out is picked up or dropped at the next call. A position read lasts about a millisecond, as the measurement
   of a real game port does, so the main loop keeps the pace it has on a PC. */
#include "platform/linux/backend.h"

#include <SDL.h>
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum {
    Function_Joystick = 0x84,
    Read_Switches = 0,
    Read_Positions = 1,
    Switches_Released = 0xF0, /* bits 4 to 7, one per button, 0 while pressed */
    Position_Read_Ns = 1000000
};

static uint8_t Joysticks_Up;
static SDL_Joystick *Sticks[2];

static void Forget_Shapes(void);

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
   opened to count them only once. */
struct Joystick_Shape {
    SDL_JoystickID Id; /* -1: an empty place */
    int Axes, Buttons;
};
enum { Shapes_Kept = 16 };
static Joystick_Shape Shapes[Shapes_Kept];
static uint8_t Next_Shape;

static void Forget_Shapes(void)
{
    for (Joystick_Shape &Shape : Shapes)
        Shape.Id = -1;
    Next_Shape = 0;
}

void Joystick_Shape_Of(int Index, int *Axes, int *Buttons)
{
    SDL_JoystickID Id = SDL_JoystickGetDeviceInstanceID(Index);
    for (const Joystick_Shape &Shape : Shapes)
        if (Shape.Id == Id && Id >= 0) {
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
    Shapes[Next_Shape] = {Id, *Axes, *Buttons};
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
    if (Joysticks_Up)
        Follow_Joysticks();
    Regs->Carry = Sticks[0] == 0; /* no joystick: no game port */
    if (Regs->Dx == Read_Switches) {
        uint8_t Pressed = (uint8_t)(Button_Bit(Sticks[0], 0, 0x10) | Button_Bit(Sticks[0], 1, 0x20) |
                                    Button_Bit(Sticks[1], 0, 0x40) | Button_Bit(Sticks[1], 1, 0x80));
        Regs->Ax = (uint16_t)((Regs->Ax & 0xFF00) | (Switches_Released & ~Pressed));
        Record_Switch_Read((uint8_t)Regs->Ax);
        return;
    }
    Regs->Ax = Position_Count(Sticks[0], 0);
    Regs->Bx = Position_Count(Sticks[0], 1);
    Regs->Cx = Position_Count(Sticks[1], 0);
    Regs->Dx = Position_Count(Sticks[1], 1);
    Record_Position_Read(Started, Regs->Ax, Regs->Carry);
    Sleep_Until_Ns(Started + Position_Read_Ns);
}
