/* The virtual PC's side of every platform operation. Time is a counter of
   microseconds moved only by the modelled costs and by waits; timer ticks, scenario
   events and Ctrl-Break all happen at exact instants of that clock, so a scenario
   gives the same screen, trace and log on every run. */
#include "platform/sim/sim.h"

#include <setjmp.h>
#include <string.h>
#include <unistd.h>

#include <deque>

#include "app/app.h"
#include "files/files.h"
#include "platform/common.h"
#include "platform/posix_file.h"

namespace {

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
    bool Log_Readonly;
    bool Disk_Full;
    uint64_t Disk_Room;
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

Machine M;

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
        unlink("somna.out");
        break;
    case Sim_Log_Readonly:
        M.Log_Readonly = true;
        break;
    case Sim_Log_Writable:
        M.Log_Readonly = false;
        break;
    case Sim_Disk_Full:
        M.Disk_Full = true;
        M.Disk_Room = E.Count;
        break;
    case Sim_Disk_Ok:
        M.Disk_Full = false;
        break;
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

inline uint64_t Next_Scenario_Event_At(void)
{
    const std::vector<Sim_Event> &Events = M.Scenario.Events;
    return M.Next_Event < Events.size() ? Events[M.Next_Event].At_Us : UINT64_MAX;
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

void Screen_Put(const char *Text, size_t Length)
{
    Screen_Out.Put(Text, Length);
    if (M.Output.Capture)
        M.Screen_Capture.append(Text, Length);
    if (!M.Output.Trace && !M.Output.Capture)
        return; /* the line as it stands is kept for the trace alone */
    for (size_t I = 0; I < Length; I++) {
        char C = Text[I];
        if (C == '\b') {
            /* Backspace takes the character back: it is gone from the line. */
            if (M.Cursor > 0)
                M.Cursor--;
            M.Line_Length = M.Cursor;
        } else if (M.Cursor < Line_Kept) {
            M.Line[M.Cursor++] = C;
            if (M.Cursor > M.Line_Length)
                M.Line_Length = M.Cursor;
        }
    }
}

bool Button_Reads_Held(void)
{
    if (M.Press_Active) {
        if (M.Press_Seen && M.Now >= M.Press_Release_At) {
            /* A press lets the button go, even one that was held before it. */
            M.Press_Active = false;
            M.Button_Held = false;
            return false;
        }
        return true;
    }
    return M.Button_Held;
}

void Record_Speaker(uint16_t Hz)
{
    /* A change of pitch is no break in the sound: the sleeper's wait goes on. */
    if (Hz == 0)
        M.Sleeper_Due = UINT64_MAX;
    else if (M.Speaker_Hz == 0 && M.Scenario.Sleeper_Answer_Us >= 0)
        M.Sleeper_Due = M.Now + (uint64_t)M.Scenario.Sleeper_Answer_Us;
    Note_Next_Instants();
    M.Speaker_Hz = Hz;
    M.Speaker_History.push_back({M.Now, Hz});
    if (M.Speaker_History.size() > History_Kept)
        M.Speaker_History.pop_front();
    if (Hz)
        Trace("speaker " + std::to_string(Hz));
    else
        Trace("speaker off", 11);
}

/* The platform's own exit step: neither the LEDs nor the speaker stay on after the
   program, whatever moment it ended at. */
Exit_Step Saved_Exit_Step;
void Platform_Exit_Step(void)
{
    if (M.Led_Last != 0)
        Port_Out(Led_Port, 0);
    Speaker_Off();
    Exit_Chain = Saved_Exit_Step;
}

} // namespace

/* ---- platform operations ------------------------------------------------------- */

void Start_Screen(void)
{
    Saved_Exit_Step = Exit_Chain;
    Exit_Chain = Platform_Exit_Step;
}

/* The screen writes proper, kept out of line: with no screen at all, a write is
   only its break check. */
static __attribute__((noinline)) void Show_Text(const char *Text)
{
    if (M.Output.Trace || M.Output.Capture)
        Screen_Put(Text, strlen(Text));
    else
        Screen_Out.Put_Text(Text);
}

static __attribute__((noinline)) void Show_Char(char C)
{
    if (M.Output.Trace || M.Output.Capture) {
        Screen_Put(&C, 1);
    } else {
        Screen_Out.Put_Char(C);
    }
}

void Write_Text(const char *Text)
{
    Check_Break();
    if (!Screen_Discarded)
        Show_Text(Text);
}

void Write_Char(char C)
{
    Check_Break();
    if (!Screen_Discarded)
        Show_Char(C);
}

void Write_Line_End(void)
{
    Check_Break();
    Screen_Out.Put_Char('\n');
    if (M.Output.Capture)
        M.Screen_Capture += '\n';
    if (M.Output.Trace || M.Output.Capture) {
        char Text[Line_Kept + 8] = "line";
        size_t Length = 4;
        if (M.Line_Length > 0) {
            Text[Length++] = ' ';
            memcpy(Text + Length, M.Line, M.Line_Length);
            Length += M.Line_Length;
        }
        Trace(Text, Length);
    }
    M.Line_Length = M.Cursor = 0;
    Advance(M.Scenario.Cost_Line);
}

void Clear_Screen(void)
{
    Check_Break();
    Screen_Out.Put("\f", 1);
    if (M.Output.Capture)
        M.Screen_Capture += '\f';
    Trace("clear", 5);
    M.Line_Length = M.Cursor = 0;
}

uint8_t Key_Available(void)
{
    bool Was_Idle = M.Idle;
    Check_Break();
    if (!M.Keys.empty())
        return 1;
    uint64_t Next = Next_Event_At();
    if (M.Scenario.Cost_Poll == 0 && M.Empty_Poll_At == M.Now) {
        /* Free checks, and the clock has not moved since the last one found nothing:
           the program spins at one instant and nothing could ever change. Let the
           clock jump to the next event, as a key read would. */
        Advance_To(Next == UINT64_MAX ? M.Scenario.Limit_Us + 1 : Next);
    } else if (Spinning(Was_Idle, Spin_Key, false)) {
        Skip_Repeats(M.Scenario.Cost_Poll, Next);
    } else {
        Advance(M.Scenario.Cost_Poll);
    }
    M.Empty_Poll_At = M.Now;
    Spun(Spin_Key, false);
    return 0;
}

uint8_t Read_Key(void)
{
    for (;;) {
        Check_Break();
        if (!M.Keys.empty()) {
            uint8_t Key = M.Keys.front();
            M.Keys.pop_front();
            return Key;
        }
        /* Nothing will arrive before the next event: let the clock jump there. */
        uint64_t Next = Next_Event_At();
        Advance_To(Next == UINT64_MAX ? M.Scenario.Limit_Us + 1 : Next);
    }
}

void Wait_Ms(uint16_t Milliseconds)
{
    Check_Break();
    M.In_Wait = true;
    Advance((uint64_t)Milliseconds * 1000);
    M.In_Wait = false;
}

void Read_Time_Of_Day(Day_Time *Time)
{
    Catch_Up();
    uint64_t Us = (M.Scenario.Clock_Us + M.Now) % Day_Us;
    uint32_t Hundredths = (uint32_t)(Us / 10000); /* a day's hundredths fit 32 bits */
    Time->Hundredths = (uint16_t)(Hundredths % 100);
    uint32_t Seconds = Hundredths / 100;
    Time->Second = (uint16_t)(Seconds % 60);
    Time->Minute = (uint16_t)(Seconds / 60 % 60);
    Time->Hour = (uint16_t)(Seconds / 3600);
}

void Speaker_On(uint16_t Hz)
{
    Catch_Up();
    if (Hz <= 18 || Hz == M.Speaker_Hz)
        return;
    Record_Speaker(Hz);
}

void Speaker_Off(void)
{
    Catch_Up();
    if (M.Speaker_Hz != 0)
        Record_Speaker(0);
}

void Bios_Interrupt(uint8_t Number, Registers *Regs)
{
    bool Was_Idle = M.Idle;
    bool Function_Switches = Number == 0x15 && (Regs->Ax >> 8) == 0x84 && Regs->Dx == 0;
    if (Function_Switches)
        Check_Break(); /* a button read is a break point: a held button cannot trap the program */
    else
        Catch_Up();
    if (Number != 0x15 || (Regs->Ax >> 8) != 0x84) {
        Regs->Carry = 1;
        return;
    }
    Regs->Carry = 0;
    if (M.Replay)
        Replay_Catch_Up();
    if (Function_Switches) {
        bool Held = Button_Reads_Held();
        Regs->Ax = (uint16_t)((Regs->Ax & 0xFF00) | (Held ? 0xE0 : 0xF0));
        if (M.Press_Active && Held && !M.Press_Seen) {
            M.Press_Seen = true;
            uint64_t End = M.Now + M.Scenario.Cost_Buttons;
            if (End > M.Press_Release_At)
                M.Press_Release_At = End;
        }
        if (Spinning(Was_Idle, Spin_Button, Held)) {
            /* Until the next event, the end of a press or the replayed night's next
               step, every read finds the same. */
            uint64_t Next = Next_Event_At();
            if (M.Press_Active && M.Press_Seen && M.Press_Release_At < Next)
                Next = M.Press_Release_At;
            if (M.Replay_Button && M.Replay_Has_Ahead && M.Replay_Ahead.At_Us < Next)
                Next = M.Replay_Ahead.At_Us;
            if (M.Scenario.Cost_Buttons == 0)
                Advance_To(Next == UINT64_MAX ? M.Scenario.Limit_Us + 1 : Next);
            else
                Skip_Repeats(M.Scenario.Cost_Buttons, Next);
        } else {
            Advance(M.Scenario.Cost_Buttons);
        }
        Spun(Spin_Button, Held);
    } else if (Regs->Dx == 1) {
        uint16_t Value = 0;
        if (M.Replay_Sensor) {
            Value = M.Replay_Count;
            Regs->Carry = M.Replay_No_Joystick;
        } else if (!M.Sensor_Values.empty()) {
            Value = M.Sensor_Values[M.Sensor_Next];
            if (++M.Sensor_Next == M.Sensor_Values.size())
                M.Sensor_Next = 0;
        }
        Regs->Ax = Value;
        Regs->Bx = Regs->Cx = Regs->Dx = 0;
        M.Position_Reads++;
        Advance(M.Scenario.Cost_Read);
    } else {
        Regs->Carry = 1;
        return;
    }
    if (M.Answer_Override) {
        Regs->Carry = M.Answer_Carry;
        if (Function_Switches)
            Regs->Ax = (uint16_t)((Regs->Ax & 0xFF00) | M.Answer_Al);
    }
}

void Sim_Set_Joystick_Answer(bool Override, uint8_t Al, bool Carry)
{
    M.Answer_Override = Override;
    M.Answer_Al = Al;
    M.Answer_Carry = Carry;
}

Far_Address Get_Vector(uint8_t Number)
{
    M.Idle = false;
    return M.Vectors[Number];
}

void Set_Vector(uint8_t Number, Far_Address Handler)
{
    M.Idle = false;
    M.Vectors[Number] = Handler;
}

Far_Address Interrupt_Entry(void (*Step)(void), const Far_Address *Chain_To)
{
    for (int I = 0; I < M.Entry_Count; I++)
        if (M.Entries[I].Step == Step && M.Entries[I].Chain_To == Chain_To)
            return Entry_Base + (Far_Address)I;
    if (M.Entry_Count == (int)(sizeof M.Entries / sizeof M.Entries[0]))
        return 0;
    M.Entries[M.Entry_Count] = {Step, Chain_To};
    return Entry_Base + (Far_Address)M.Entry_Count++;
}

void Interrupts_Off(void)
{
    M.Idle = false;
    M.Interrupts_Enabled = false;
}

void Interrupts_On(void)
{
    M.Idle = false;
    M.Interrupts_Enabled = true;
    while (M.Ticks_Deferred > 0 && M.Interrupts_Enabled) {
        M.Ticks_Deferred--;
        Run_Tick();
    }
}

void Port_Out(uint16_t Port, uint8_t Value)
{
    Catch_Up();
    if (Port == Led_Port)
        M.Led_Last = Value;
    M.Port_Writes++;
    M.Port_History.push_back({M.Now, Port, Value});
    if (M.Port_History.size() > History_Kept)
        M.Port_History.pop_front();
    if (M.Output.Trace || M.Output.Capture) {
        char Text[24];
        int N = snprintf(Text, sizeof Text, "out %04X %02X", Port, Value);
        Trace(Text, (size_t)N);
    }
}

uint8_t Peek_Byte(uint16_t Segment, uint16_t Offset)
{
    M.Idle = false;
    if (Segment == 0x0040)
        return Offset < sizeof M.Memory_Bios ? M.Memory_Bios[Offset] : 0;
    if (Segment == 0xF000)
        return M.Memory_Rom[Offset];
    return 0;
}

uint16_t Peek_Word(uint16_t Segment, uint16_t Offset)
{
    return (uint16_t)(Peek_Byte(Segment, Offset) | Peek_Byte(Segment, (uint16_t)(Offset + 1)) << 8);
}

void End_Program(uint8_t Code)
{
    Run_Exit_Chain();
    Trace("exit " + std::to_string(Code));
    Leave(Code);
}

/* The virtual PC's file faults, consulted by the shared text-file code. */
uint8_t Host_File_Writable(const char *Name)
{
    Catch_Up(); /* a log event due now acts before the open or create */
    return !(M.Log_Readonly && strcmp(Name, "somna.out") == 0);
}

uint32_t Host_Write_Allowance(uint32_t Count)
{
    Catch_Up();
    if (!M.Disk_Full)
        return Count;
    uint32_t Allowed = M.Disk_Room < Count ? (uint32_t)M.Disk_Room : Count;
    M.Disk_Room -= Allowed;
    return Allowed;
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
    M.Log_Readonly = false;
    M.Disk_Full = false;
    M.Disk_Room = 0;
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

void Sim_Set_Byte(uint16_t Segment, uint16_t Offset, uint8_t Value)
{
    if (Segment == 0x0040 && Offset < sizeof M.Memory_Bios)
        M.Memory_Bios[Offset] = Value;
    else if (Segment == 0xF000)
        M.Memory_Rom[Offset] = Value;
}

void Sim_Set_Word(uint16_t Segment, uint16_t Offset, uint16_t Value)
{
    Sim_Set_Byte(Segment, Offset, (uint8_t)Value);
    Sim_Set_Byte(Segment, (uint16_t)(Offset + 1), (uint8_t)(Value >> 8));
}

uint32_t Sim_Bios_Ticks(void)
{
    return M.Bios_Ticks;
}

uint32_t Sim_Ticks_So_Far(void)
{
    return (uint32_t)M.Ticks_Passed;
}

bool Sim_Speaker_Sounding(void)
{
    return M.Speaker_Hz != 0;
}

void Sim_Flush(void)
{
    Screen_Out.Flush();
    Trace_Out.Flush();
    if (Screen_Out.To)
        fflush(Screen_Out.To);
    if (Trace_Out.To)
        fflush(Trace_Out.To);
}

std::string Sim_Screen_Text(void)
{
    return M.Screen_Capture;
}

std::string Sim_Trace_Text(void)
{
    return M.Trace_Capture;
}

std::vector<Sim_Port_Write> Sim_Port_History(void)
{
    return std::vector<Sim_Port_Write>(M.Port_History.begin(), M.Port_History.end());
}

std::vector<Sim_Speaker_Change> Sim_Speaker_History(void)
{
    return std::vector<Sim_Speaker_Change>(M.Speaker_History.begin(), M.Speaker_History.end());
}

uint64_t Sim_Position_Reads(void)
{
    return M.Position_Reads;
}

uint64_t Sim_Port_Write_Count(void)
{
    return M.Port_Writes;
}
