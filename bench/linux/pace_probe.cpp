/* Linked into the pace benchmark's program (the test program with a virtual joystick)
   with --wrap: notes the moment and the count of every report the joystick's thread
   makes and of every position read that hands the program a count, on the monotonic
   clock all processes share, and writes both lists at the program's end to
   $NB_BENCH_PROBE. The joystick's
   thread is named "nb-joystick", so that its CPU time, which stands for the device's,
   can be left out. */
#include "platform/linux/backend.h"

#include <SDL.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

extern "C" int __real_SDL_JoystickSetVirtualAxis(SDL_Joystick *Stick, int Axis, Sint16 Value);
/* The game port's entry under its C++ name, as the linker wraps it. */
extern "C" void __real__Z19Game_Port_InterruptP9Registers(Registers *Regs);

namespace {

enum { Kept = 1 << 21 };
int64_t Reports[Kept], Reads[Kept];
uint16_t Report_Counts[Kept], Read_Counts[Kept];
volatile uint32_t Report_Count, Read_Count;
bool Named;

void Write_Probe(void)
{
    const char *Path = getenv("NB_BENCH_PROBE");
    FILE *Out = Path != nullptr ? fopen(Path, "w") : nullptr;
    if (Out == nullptr)
        return;
    uint32_t Report_Total = Report_Count, Read_Total = Read_Count;
    fprintf(Out, "%u %u\n", Report_Total, Read_Total);
    for (uint32_t I = 0; I < Report_Total; I++)
        fprintf(Out, "%lld %u\n", (long long)Reports[I], Report_Counts[I]);
    for (uint32_t I = 0; I < Read_Total; I++)
        fprintf(Out, "%lld %u\n", (long long)Reads[I], Read_Counts[I]);
    fclose(Out);
}

struct Probe_Start {
    Probe_Start() { atexit(Write_Probe); }
} Started;

} // namespace

extern "C" int __wrap_SDL_JoystickSetVirtualAxis(SDL_Joystick *Stick, int Axis, Sint16 Value)
{
    if (!Named) {
        pthread_setname_np(pthread_self(), "nb-joystick");
        Named = true;
    }
    int Result = __real_SDL_JoystickSetVirtualAxis(Stick, Axis, Value);
    if (Axis == 0 && Report_Count < Kept) {
        Reports[Report_Count] = Monotonic_Ns();
        Report_Counts[Report_Count] = (uint16_t)(((int32_t)Value + 32768) >> 8);
        Report_Count = Report_Count + 1;
    }
    return Result;
}

extern "C" void __wrap__Z19Game_Port_InterruptP9Registers(Registers *Regs)
{
    bool Position_Read = Regs->Dx == 1;
    __real__Z19Game_Port_InterruptP9Registers(Regs);
    if (Position_Read && Regs->Carry == 0 && Read_Count < Kept) {
        Reads[Read_Count] = Monotonic_Ns();
        Read_Counts[Read_Count] = Regs->Ax;
        Read_Count = Read_Count + 1;
    }
}
