/* An SDL2 virtual joystick with two axes and two buttons, as the tests plug one in
   and pull it out again. */
#ifndef NIGHTBEACON_VIRTUAL_JOYSTICK_H
#define NIGHTBEACON_VIRTUAL_JOYSTICK_H

#include <SDL.h>

/* Null when SDL refuses (SDL_GetError says why). */
inline SDL_Joystick *Attach_Virtual_Joystick()
{
    int Index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_UNKNOWN, 2, 2, 0);
    return Index >= 0 ? SDL_JoystickOpen(Index) : nullptr;
}

inline void Detach_Virtual_Joystick(SDL_Joystick *Stick)
{
    SDL_JoystickID Id = SDL_JoystickInstanceID(Stick);
    SDL_JoystickClose(Stick);
    for (int I = 0; I < SDL_NumJoysticks(); I++)
        if (SDL_JoystickGetDeviceInstanceID(I) == Id)
            SDL_JoystickDetachVirtual(I);
}

#endif
