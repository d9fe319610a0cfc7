/* nightbeacon's machine options over an SDL2 virtual joystick that a test moves: the
   first argument names a FIFO whose lines ("axis V", "button 0", "button 1") set the
   joystick's X axis and button 1; those before a line "go" set it up before anything
   runs, the later ones come while the rest of the command line runs as nightbeacon's
   would. The wiring check can so be tried on a pseudo-terminal with
   goggles that exist only in this process. */
#include "platform/linux/backend.h"

#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <thread>

static SDL_Joystick *Goggles;

/* Follows the commands up to "go" or the end. */
static void Follow_Commands(FILE *Commands)
{
    char Line[128];
    while (Commands != nullptr && fgets(Line, sizeof Line, Commands) != nullptr) {
        long Value = strtol(strchr(Line, ' ') != nullptr ? strchr(Line, ' ') + 1 : "0", nullptr, 10);
        if (strncmp(Line, "axis ", 5) == 0)
            SDL_JoystickSetVirtualAxis(Goggles, 0, (Sint16)Value);
        else if (strncmp(Line, "button ", 7) == 0)
            SDL_JoystickSetVirtualButton(Goggles, 0, (Uint8)Value);
        else if (strncmp(Line, "go", 2) == 0)
            return;
    }
}

int main(int Argc, char **Argv)
{
    if (Argc < 2)
        return 64;
    sigset_t Previous;
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    Hold_Signals(&Previous);
    SDL_InitSubSystem(SDL_INIT_JOYSTICK);
    Goggles = SDL_JoystickOpen(SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_UNKNOWN, 2, 2, 0));
    if (Goggles == nullptr)
        return 65;
    FILE *Commands = fopen(Argv[1], "r");
    Follow_Commands(Commands);
    std::thread(Follow_Commands, Commands).detach(); /* started with the signals held */
    Release_Signals(&Previous);
    Argv[1] = Argv[0];
    return Nightbeacon_Main(Argc - 1, Argv + 1);
}
