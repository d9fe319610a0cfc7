/* The virtual PC's side of every platform operation but the files: screen and
   keyboard, waits and the time of day, the speaker, the game port through the
   BIOS, interrupt vectors, ports and memory, and the program's end; and the
   controls a test reads them with. */
#include "platform/sim/machine.h"

#include "app/app.h"
#include "platform/common.h"

namespace Virtual_Pc {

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

} // namespace Virtual_Pc

using namespace Virtual_Pc;

namespace {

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
