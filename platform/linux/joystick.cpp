/* The game port on Linux: the BIOS joystick service (interrupt 15h, function 84h)
   answered from the joysticks SDL2 finds. The first joystick is joystick A, the
   second joystick B; on each, axis 0 is X, axis 1 is Y, button 0 is button 1 and
   button 1 is button 2. A joystick plugged in or pulled out is picked up or dropped
   at the next call. A position read lasts about a millisecond, as the measurement
   of a real game port does, so the main loop keeps the pace it has on a PC. */
#include "platform/linux/backend.h"

#include <SDL.h>

enum {
    Function_Joystick = 0x84,
    Read_Switches = 0,
    Read_Positions = 1,
    Switches_Released = 0xF0, /* bits 4 to 7, one per button, 0 while pressed */
    Position_Read_Ns = 1000000
};

static uint8_t Joysticks_Up;
static SDL_Joystick *Sticks[2];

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

/* Makes Sticks[0] and Sticks[1] the first two joysticks attached now. */
static void Follow_Joysticks(void)
{
    SDL_JoystickUpdate(); /* also notices joysticks plugged in or pulled out */
    uint8_t Opened = 0;
    for (int I = 0; I < 2; I++) {
        SDL_JoystickID Wanted = I < SDL_NumJoysticks() ? SDL_JoystickGetDeviceInstanceID(I) : -1;
        if (Sticks[I] != 0 && (!SDL_JoystickGetAttached(Sticks[I]) || SDL_JoystickInstanceID(Sticks[I]) != Wanted)) {
            SDL_JoystickClose(Sticks[I]);
            Sticks[I] = 0;
        }
        if (Sticks[I] == 0 && Wanted >= 0) {
            Sticks[I] = SDL_JoystickOpen(I);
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
