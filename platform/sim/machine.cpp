/* The virtual PC's clock: a counter of microseconds moved only by the modelled
   costs and by waits; timer ticks, scenario events and Ctrl-Break all happen at
   exact instants of that clock, so a scenario gives the same screen, trace and log
   on every run. Also the power: power-on, the run of the program, the power cut. */
#include "platform/sim/machine.h"

#include "app/app.h"
#include "files/files.h"
#include "platform/common.h"
#include "platform/sim/disk.h"
#include "platform/text_file.h"

namespace Virtual_Pc {

Machine M;
Block_Writer Screen_Out, Trace_Out;

uint64_t Tick_Instant(uint64_t K)
{
    /* 1193182 ticks take exactly 65536 s; splitting K there keeps the product in 64
       bits for any limit a scenario can set (K x 65536000000 alone overflows after
       about 178 days of virtual time). */
    return K / Tick_Denominator * Tick_Numerator + K % Tick_Denominator * Tick_Numerator / Tick_Denominator;
}

[[noreturn]] void Leave(int Code)
{
    M.In_Wait = false; /* a wait the end cut short is over */
    M.Ended = true;
    M.Exit_Code = Code;
    longjmp(*M.Landing, 1);
}

void Trace(const char *Text, size_t Length)
{
    if (!M.Output.Trace && !M.Output.Capture)
        return;
    char Stamp[32];
    int N = snprintf(Stamp, sizeof Stamp, "%llu.%06llu ", (unsigned long long)(M.Now / 1000000),
                     (unsigned long long)(M.Now % 1000000));
    Trace_Out.Put(Stamp, (size_t)N);
    Trace_Out.Put(Text, Length);
    Trace_Out.Put("\n", 1);
    if (M.Output.Capture) {
        M.Trace_Capture.append(Stamp, (size_t)N);
        M.Trace_Capture.append(Text, Length);
        M.Trace_Capture += '\n';
    }
}

void Trace(const std::string &Text)
{
    Trace(Text.data(), Text.size());
}

void Deliver(Far_Address Handler);

void Run_Tick(void)
{
    if (!M.Interrupts_Enabled) {
        M.Ticks_Deferred++;
        return;
    }
    Deliver(M.Vectors[0x1C]);
}

void Deliver(Far_Address Handler)
{
    if (Handler == Bios_Tick_Handler) {
        M.Bios_Ticks++;
        return;
    }
    uint32_t Index = Handler - Entry_Base;
    if (Index >= (uint32_t)M.Entry_Count)
        return; /* nobody home at that address: the tick is lost, as on a PC */
    /* The entry runs with interrupts off and returns with the caller's flags. */
    bool Was_Enabled = M.Interrupts_Enabled;
    M.Interrupts_Enabled = false;
    M.Entries[Index].Step();
    Deliver(*M.Entries[Index].Chain_To);
    M.Interrupts_Enabled = Was_Enabled;
}

void Apply_Event(const Sim_Event &E)
{
    switch (E.Kind) {
    case Sim_Keys:
        for (uint16_t Code : E.Codes)
            M.Keys.push_back((uint8_t)Code);
        break;
    case Sim_Button_Down:
        M.Replay_Button = false;
        M.Button_Held = true;
        M.Press_Active = false;
        break;
    case Sim_Button_Up:
        M.Replay_Button = false;
        M.Button_Held = false;
        M.Press_Active = false;
        break;
    case Sim_Button_Press:
        if (M.Replay_Button)
            M.Button_Held = false; /* the press is the whole of the button from now on */
        M.Replay_Button = false;
        M.Press_Active = true;
        M.Press_Seen = false;
        M.Press_Release_At = E.At_Us + 100000;
        break;
    case Sim_Sensor:
        M.Replay_Sensor = false;
        M.Sensor_Values = E.Codes;
        M.Sensor_Next = 0;
        break;
    case Sim_Break:
        M.Break_Pending = true;
        break;
    case Sim_Log_Remove:
    case Sim_Log_Readonly:
    case Sim_Log_Writable:
    case Sim_Disk_Full:
    case Sim_Disk_Ok:
        Disk_Apply(E);
        break;
    case Sim_Power_Cut:
        Machine_Power_Cut();
    }
}

/* The virtual sleeper answers a speaker that has sounded too long with a press, just
   as a scenario's 'button press' would make it. */
void Sleeper_Presses(void)
{
    M.Sleeper_Due = UINT64_MAX;
    M.Press_Active = true;
    M.Press_Seen = false;
    M.Press_Release_At = M.Now + 100000;
}

/* The instants the clock must stop at are kept at hand: nearly every operation
   only has to compare with them. The sleeper's press is one of them. */
void Note_Next_Instants(void)
{
    uint64_t Scenario_At = Next_Scenario_Event_At();
    M.Event_Due = M.Sleeper_Due < Scenario_At ? M.Sleeper_Due : Scenario_At;
    uint64_t Quiet = M.Next_Tick_At < M.Event_Due ? M.Next_Tick_At : M.Event_Due;
    M.Quiet_Until = Quiet < M.Scenario.Limit_Us + 1 ? Quiet : M.Scenario.Limit_Us + 1;
}

/* The one thing due first: scenario events before the sleeper at one instant. */
void Take_Next_Event(void)
{
    if (Next_Scenario_Event_At() <= M.Sleeper_Due)
        Apply_Event(M.Scenario.Events[M.Next_Event++]);
    else
        Sleeper_Presses();
    Note_Next_Instants();
}

__attribute__((noinline)) void Take_Due_Events(void)
{
    while (M.Event_Due <= M.Now)
        Take_Next_Event();
}


[[noreturn]] __attribute__((noinline)) void Break_Now(void)
{
    M.Break_Pending = false;
    End_Program(255);
}

/* The replayed night up to now: a read gives the count of the last recorded read at
   or before this instant, the button is held as the recording had it. Read only when
   the program looks at the game port, and one event ahead, so memory stays flat. */
void Replay_Catch_Up(void)
{
    while (M.Replay_Has_Ahead && M.Replay_Ahead.At_Us <= M.Now) {
        const Sim_Replay_Event &E = M.Replay_Ahead;
        if (!E.Is_Button) {
            M.Replay_Count = E.Value;
            M.Replay_No_Joystick = E.No_Joystick;
        } else if (M.Replay_Button) {
            M.Button_Held = E.Value != 0;
        }
        M.Replay_Has_Ahead = Sim_Replay_Next(M.Replay, &M.Replay_Ahead);
    }
}

/* Moves the clock to Target, running every tick and event on the way at its own
   instant. Passing the limit ends the run as unfinished. */
void Advance_To(uint64_t Target)
{
    bool Past_Limit = Target > M.Scenario.Limit_Us;
    if (Past_Limit)
        Target = M.Scenario.Limit_Us;
    for (;;) {
        uint64_t Event_At = Next_Event_At();
        uint64_t Next = M.Next_Tick_At < Event_At ? M.Next_Tick_At : Event_At;
        if (Next > Target)
            break;
        M.Now = Next;
        if (Event_At <= M.Next_Tick_At) {
            Take_Next_Event();
            if (M.In_Wait && M.Break_Pending) {
                M.In_Wait = false;
                Break_Now();
            }
        } else {
            M.Ticks_Passed++;
            M.Next_Tick_At = Tick_Instant(M.Ticks_Passed + 1);
            Note_Next_Instants();
            Run_Tick();
        }
    }
    M.Now = Target;
    if (Past_Limit) {
        Trace("limit", 5);
        Leave(3);
    }
}

/* The read at this instant is one of a run that each cost Cost and find the same
   until Change: the clock moves, in one step, to the instant of the last such read
   that starts before Change (and not past the limit), as that many reads would have
   moved it. Ticks on the way run at their own instants. */
void Skip_Repeats(uint64_t Cost, uint64_t Change)
{
    uint64_t Bound = Change < M.Scenario.Limit_Us + 1 ? Change : M.Scenario.Limit_Us + 1;
    uint64_t Reads = Cost != 0 && Bound > M.Now + 1 ? (Bound - 1 - M.Now) / Cost : 0;
    if (Reads == 0)
        Advance(Cost);
    else
        Advance_To(M.Now + Reads * Cost);
}

} // namespace Virtual_Pc

using namespace Virtual_Pc;

/* ---- what the disk needs of the machine ---------------------------------------- */

void Machine_Catch_Up(void)
{
    Catch_Up();
}

uint64_t Machine_Now_Us(void)
{
    return M.Now;
}

bool Machine_Capturing(void)
{
    return M.Output.Capture;
}

void Machine_Power_Cut(void)
{
    Disk_Cut_Power();
    Trace("power cut", 9);
    Leave(Sim_Power_Cut_Code);
}

/* ---- the virtual PC's own controls --------------------------------------------- */

void Sim_Power_On(const Sim_Scenario &Scenario, const Sim_Output &Output)
{
    M.Scenario = Scenario;
    M.Output = Output;
    Screen_Discarded = !Output.Screen && !Output.Trace && !Output.Capture;
    M.Now = 0;
    M.Next_Event = 0;
    M.Ticks_Passed = 0;
    M.Next_Tick_At = Tick_Instant(1);
    M.Sleeper_Due = UINT64_MAX;
    Note_Next_Instants();
    M.Ticks_Deferred = 0;
    M.Interrupts_Enabled = true;
    M.Bios_Ticks = 0;
    for (Far_Address &V : M.Vectors)
        V = 0;
    M.Vectors[0x1C] = Bios_Tick_Handler;
    M.Entry_Count = 0;
    M.Keys.clear();
    M.Button_Held = M.Press_Active = M.Press_Seen = false;
    M.Press_Release_At = 0;
    M.Sensor_Values.clear();
    M.Sensor_Next = 0;
    M.Break_Pending = false;
    Sim_Power_Off();
    M.Replay_Error.clear();
    M.Replay_Sensor = M.Replay_Button = false;
    M.Replay_Count = 0;
    M.Replay_No_Joystick = false;
    if (!Scenario.Replay_Path.empty()) {
        Sim_Replay_Facts Facts;
        M.Replay = Sim_Replay_Open(Scenario.Replay_Path, false, &Facts, &M.Replay_Error);
        if (M.Replay) {
            M.Replay_Sensor = M.Replay_Button = true;
            M.Replay_Has_Ahead = Sim_Replay_Next(M.Replay, &M.Replay_Ahead);
        }
    }
    M.Answer_Override = M.Answer_Carry = false;
    M.Answer_Al = 0;
    M.Empty_Poll_At = UINT64_MAX;
    M.Idle = false;
    M.Spin_At = 0;
    M.Spin_Kind = Spin_None;
    M.Spin_Held = false;
    M.In_Wait = false;
    M.Led_Last = 0;
    Disk_Power_On();
    M.Speaker_Hz = 0;
    memset(M.Memory_Bios, 0, sizeof M.Memory_Bios);
    memset(M.Memory_Rom, 0, sizeof M.Memory_Rom);
    M.Port_History.clear();
    M.Port_Writes = 0;
    M.Position_Reads = 0;
    M.Speaker_History.clear();
    M.Line_Length = M.Cursor = 0;
    M.Screen_Capture.clear();
    M.Trace_Capture.clear();
    M.Ended = false;
    M.Exit_Code = -1;
    Screen_Out.Used = Trace_Out.Used = 0;
    Screen_Out.To = Output.Screen;
    Trace_Out.To = Output.Trace;
    Exit_Chain = 0;
    Reset_Io_Result();
}

void Sim_Power_Off(void)
{
    if (M.Replay)
        Sim_Replay_Close(M.Replay);
    M.Replay = nullptr;
    M.Replay_Has_Ahead = false;
}

int Sim_Call(void (*Body)(void))
{
    jmp_buf Landing;
    jmp_buf *Outer = M.Landing;
    M.Landing = &Landing;
    int Code = -1;
    if (setjmp(Landing) == 0) {
        Body();
    } else {
        Code = M.Exit_Code;
    }
    M.Landing = Outer;
    return Code;
}

int Sim_Run_Program(const Sim_Scenario &Scenario, const Sim_Output &Output)
{
    Sim_Power_On(Scenario, Output);
    if (!Scenario.Replay_Path.empty() && !M.Replay) {
        fprintf(stderr, "%s\n", Files_Printable(M.Replay_Error).c_str());
        return 2;
    }
    if (Scenario.Replay_Damaged && !Scenario.Accept_Damaged) {
        Sim_Power_Off();
        fprintf(stderr, "%s; --accept-damaged replays the part before the damage\n",
                Files_Printable(Scenario.Replay_Damage).c_str());
        return 1;
    }
    int Code = Sim_Call(Run_Program);
    Sim_Flush();
    /* Damage the run met is said, and refused unless accepted; damage known before the
       run and accepted is said even when the run ended before it. */
    bool Damaged = false;
    std::string Damage = M.Replay && !M.Replay_Has_Ahead ? Sim_Replay_Damage(M.Replay, &Damaged) : "";
    if (Damage.empty()) {
        Damage = Scenario.Replay_Damage;
        Damaged = Scenario.Replay_Damaged;
    }
    Sim_Power_Off();
    if (Damaged && !Scenario.Accept_Damaged) {
        fprintf(stderr, "%s; --accept-damaged replays the part before the damage\n", Files_Printable(Damage).c_str());
        return 1;
    }
    if (!Damage.empty() && !Scenario.Damage_Said)
        fprintf(stderr, "warning: %s\n", Files_Printable(Damage).c_str());
    return Code;
}

uint64_t Sim_Now_Us(void)
{
    M.Idle = false; /* a test that looks at the clock between reads is not spinning */
    return M.Now;
}

uint32_t Sim_Bios_Ticks(void)
{
    return M.Bios_Ticks;
}

uint32_t Sim_Ticks_So_Far(void)
{
    return (uint32_t)M.Ticks_Passed;
}

