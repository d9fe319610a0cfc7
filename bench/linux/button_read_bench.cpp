/* The cost of one button read on the Linux PC (interrupt 15h, function 84h, DX 0),
   which finds joystick A anew on every call: with one joystick, and with four passed
   over (accelerometers, a box of buttons) before the goggles. Virtual joysticks of
   SDL2, so no device is needed. */
#include "platform/linux/backend.h"

#include <SDL.h>
#include <benchmark/benchmark.h>

static void Attach(const char *Name, int Axes, int Buttons)
{
    SDL_VirtualJoystickDesc Desc;
    SDL_zero(Desc);
    Desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    Desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
    Desc.naxes = (Uint16)Axes;
    Desc.nbuttons = (Uint16)Buttons;
    Desc.name = Name;
    SDL_JoystickAttachVirtualEx(&Desc);
}

static void Button_Read(benchmark::State &State)
{
    Start_Game_Port();
    for (int I = 0; I < State.range(0); I++)
        Attach("Motion Sensor Accelerometer", 3, 0);
    Attach("Goggles Adapter", 2, 2);
    for (auto _ : State) {
        Registers Switches = {0x8400, 0, 0, 0, 0};
        Game_Port_Interrupt(&Switches);
        benchmark::DoNotOptimize(Switches);
    }
    while (SDL_NumJoysticks() > 0)
        SDL_JoystickDetachVirtual(0);
    Stop_Game_Port();
}
BENCHMARK(Button_Read)->Arg(0)->Arg(4);
