/* The machine of the virtual PC, shared by the files that make it up and by none
   other (a test's controls are in sim.h): its state, its clock and the events
   that move it. machine.cpp runs the clock, the ticks and the scenario's events;
   devices.cpp is the program's side of every platform operation; disk.cpp keeps
   the files. */
#ifndef NIGHTBEACON_SIM_MACHINE_H
#define NIGHTBEACON_SIM_MACHINE_H

#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/sim/sim.h"

namespace Virtual_Pc {

const Far_Address Bios_Tick_Handler = 0xF000FEA5u; /* the power-on vector 1Ch */
const Far_Address Entry_Base = 0x1000F000u;         /* the program's interrupt entries */
const uint64_t Tick_Numerator = 65536ull * 1000000;
const uint64_t Tick_Denominator = 1193182;
const uint64_t Day_Us = 86400ull * 1000000;
const size_t History_Kept = 4096;
const size_t Line_Kept = 1024;
const uint16_t Led_Port = 0x378;
enum { Spin_None, Spin_Key, Spin_Button };

struct Entry {
    void (*Step)(void);
    const Far_Address *Chain_To;
};

struct Machine {
    Sim_Scenario Scenario;
    Sim_Output Output;
    uint64_t Now;
    size_t Next_Event;
    uint64_t Event_Due;   /* instant of the next event, or UINT64_MAX */
    uint64_t Quiet_Until; /* the first instant of the next tick, event or the limit's end */
    uint64_t Ticks_Passed;
    uint64_t Next_Tick_At;
    uint32_t Ticks_Deferred;
    bool Interrupts_Enabled;
    uint32_t Bios_Ticks;
    Far_Address Vectors[256];
    Entry Entries[4];
    int Entry_Count;
    std::deque<uint8_t> Keys;
    bool Button_Held;
    bool Press_Active, Press_Seen;
    uint64_t Press_Release_At;
    std::vector<uint16_t> Sensor_Values;
    size_t Sensor_Next;
    bool Break_Pending;
    /* The night being replayed, one event read ahead; the scenario's own sensor and
       button events take the channel over from their time on. */
    Sim_Replay *Replay;
    std::string Replay_Error;
    Sim_Replay_Event Replay_Ahead;
    bool Replay_Has_Ahead;
    bool Replay_Sensor, Replay_Button;
    uint16_t Replay_Count;
    bool Replay_No_Joystick;
    uint64_t Sleeper_Due; /* when the virtual sleeper presses; UINT64_MAX: not due */
    bool Answer_Override, Answer_Carry;
    uint8_t Answer_Al;
    uint64_t Empty_Poll_At; /* instant of the last key check that found no key */
    /* A program that does nothing but repeat one read (a key check that finds no
       key, a button read) spins. Idle is set at the end of such a read and cleared
       by every operation (a plain store: it costs next to nothing); Spin_* tell what
       the read was and where the clock stood after it. */
    bool Idle;
    uint64_t Spin_At;
    int Spin_Kind;
    bool Spin_Held;
    bool In_Wait; /* a break ends a wait at its own instant */
    uint8_t Led_Last; /* the last byte written to the LED port */
    uint16_t Speaker_Hz;
    uint8_t Memory_Bios[256];
    uint8_t Memory_Rom[65536];
    std::deque<Sim_Port_Write> Port_History;
    uint64_t Port_Writes;
    uint64_t Position_Reads;
    std::deque<Sim_Speaker_Change> Speaker_History;
    char Line[Line_Kept];
    size_t Line_Length, Cursor;
    std::string Screen_Capture, Trace_Capture;
    jmp_buf *Landing;
    bool Ended;
    int Exit_Code;
};

extern Machine M;

/* Screen and trace are gathered in large blocks and written seldom. */
struct Block_Writer {
    char Data[1 << 16];
    size_t Used = 0;
    FILE *To = nullptr;
    void Flush()
    {
        if (To && Used)
            fwrite(Data, 1, Used, To);
        Used = 0;
    }
    void Put(const char *Text, size_t Length)
    {
        if (!To)
            return;
        if (Used + Length > sizeof Data)
            Flush();
        if (Length > sizeof Data) {
            fwrite(Text, 1, Length, To);
            return;
        }
        memcpy(Data + Used, Text, Length);
        Used += Length;
    }
    void Put_Char(char C)
    {
        if (!To)
            return;
        if (Used == sizeof Data)
            Flush();
        Data[Used++] = C;
    }
    /* The screen's short texts, copied as they are read: no length is taken first. */
    void Put_Text(const char *Text)
    {
        for (;;) {
            char *To_Byte = Data + Used;
            size_t Room = sizeof Data - Used, I = 0;
            while (I < Room && Text[I] != 0) {
                To_Byte[I] = Text[I];
                I++;
            }
            Used += I;
            if (Text[I] == 0)
                return;
            Text += I;
            Flush();
        }
    }
};


extern Block_Writer Screen_Out, Trace_Out;

/* ---- the clock and the events (machine.cpp) ----------------------------------- */

uint64_t Tick_Instant(uint64_t K);
/* A timer tick: the handler vector 1Ch holds runs, or waits for interrupts. */
void Run_Tick(void);
/* Ends the run with Code, from wherever the program is. */
[[noreturn]] void Leave(int Code);
void Trace(const char *Text, size_t Length);
void Trace(const std::string &Text);
void Note_Next_Instants(void);
__attribute__((noinline)) void Take_Due_Events(void);
[[noreturn]] __attribute__((noinline)) void Break_Now(void);
/* The replayed night up to now. */
void Replay_Catch_Up(void);
/* Moves the clock to Target, running every tick and event on the way at its own
   instant. Passing the limit ends the run as unfinished. */
void Advance_To(uint64_t Target);
void Skip_Repeats(uint64_t Cost, uint64_t Change);

inline uint64_t Next_Scenario_Event_At(void)
{
    const std::vector<Sim_Event> &Events = M.Scenario.Events;
    return M.Next_Event < Events.size() ? Events[M.Next_Event].At_Us : UINT64_MAX;
}

/* Events due by now take effect before the next operation starts. Every operation
   passes here, so this is also where the program is seen to do something. */
inline void Catch_Up(void)
{
    M.Idle = false;
    if (M.Event_Due <= M.Now)
        Take_Due_Events();
}

inline uint64_t Next_Event_At(void)
{
    return M.Event_Due;
}

inline void Advance(uint64_t Us)
{
    uint64_t Target = M.Now + Us;
    if (Target < M.Quiet_Until)
        M.Now = Target; /* the common case: nothing happens on the way */
    else
        Advance_To(Target);
}

inline void Check_Break(void)
{
    Catch_Up();
    if (M.Break_Pending)
        Break_Now();
}

/* True when the program has done nothing since the last read of this Kind but this
   one (Was_Idle: taken as the read began), and both found the same: it waits in a
   loop of these reads. */
inline bool Spinning(bool Was_Idle, int Kind, bool Held)
{
    return Was_Idle && M.Spin_Kind == Kind && M.Spin_Held == Held && M.Now == M.Spin_At;
}

inline void Spun(int Kind, bool Held)
{
    M.Spin_Kind = Kind;
    M.Spin_Held = Held;
    M.Spin_At = M.Now;
    M.Idle = true;
}

/* ---- the devices (devices.cpp) ------------------------------------------------- */

void Screen_Put(const char *Text, size_t Length);
void Record_Speaker(uint16_t Hz);

} // namespace Virtual_Pc

#endif
