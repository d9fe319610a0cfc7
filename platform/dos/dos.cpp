/* The platform of NIGHTBCN.COM: every operation of platform.h done the way a
   real-mode DOS program does it, through DOS (INT 21h), the BIOS (INT 10h, 15h,
   16h) and the PC's ports. Built freestanding with 32-bit registers in 16-bit code:
   everything lives in the one segment DOS gave the program, and far memory is
   reached only through the small ES-loading helpers below. */
#include "platform/common.h"
#include "platform/text_file.h"

#include "app/app.h"

/* Shared with entries.S. */
extern "C" {
volatile uint8_t Break_Pressed;
void (*Tick_Step)(void);
const Far_Address *Tick_Chain_To;
void Tick_Entry(void);
void Break_Entry(void);
void Ctrl_C_Entry(void);
}

enum {
    Dos_Interrupt = 0x21,
    Video_Interrupt = 0x10,
    System_Interrupt = 0x15,
    Keyboard_Interrupt = 0x16,
    Break_Vector = 0x1B,
    Ctrl_C_Vector = 0x23,
    Carry_Flag = 0x0001,
    Zero_Flag = 0x0040,
    Code_Forced_End = 1,
    Code_Break = 255,
    Code_Seek_Error = 25,
    Code_Write_Fault = 29
};

/* ---- Calls and far memory ------------------------------------------------------ */

typedef struct {
    uint16_t Ax, Bx, Cx, Dx;
    uint16_t Flags; /* after the call */
} Call_Registers;

static Far_Address Call_Target;

/* Calls interrupt Number as the INT instruction would, through the vector table,
   so one routine serves every interrupt number. DS stays the program's, which is
   where every buffer handed to DOS lives. */
static void Call_Interrupt(uint8_t Number, Call_Registers *R)
{
    uint16_t Ax = R->Ax, Bx = R->Bx, Cx = R->Cx, Dx = R->Dx, Flags;
    Call_Target = ((uint32_t)Peek_Word(0, (uint16_t)(Number * 4 + 2)) << 16) | Peek_Word(0, (uint16_t)(Number * 4));
    asm volatile("pushl %%ebp\n\t"
                 "pushw %%ds\n\t"
                 "pushw %%es\n\t"
                 "pushfw\n\t"
                 "cli\n\t"
                 "lcallw *%[Target]\n\t"
                 "pushfw\n\t"
                 "popw %%si\n\t"
                 "popw %%es\n\t"
                 "popw %%ds\n\t"
                 "popl %%ebp\n\t"
                 "cld"
                 : "+a"(Ax), "+b"(Bx), "+c"(Cx), "+d"(Dx), "=S"(Flags)
                 : [Target] "m"(Call_Target)
                 : "edi", "memory", "cc");
    R->Ax = Ax;
    R->Bx = Bx;
    R->Cx = Cx;
    R->Dx = Dx;
    R->Flags = Flags;
}

static uint8_t Dos_Call(Call_Registers *R)
{
    Call_Interrupt(Dos_Interrupt, R);
    return (uint8_t)(R->Flags & Carry_Flag);
}

uint8_t Peek_Byte(uint16_t Segment, uint16_t Offset)
{
    uint8_t Value;
    asm volatile("pushw %%es\n\t"
                 "movw %w1, %%es\n\t"
                 "movb %%es:(%k2), %0\n\t"
                 "popw %%es"
                 : "=q"(Value)
                 : "r"(Segment), "r"((uint32_t)Offset));
    return Value;
}

uint16_t Peek_Word(uint16_t Segment, uint16_t Offset)
{
    uint16_t Value;
    asm volatile("pushw %%es\n\t"
                 "movw %w1, %%es\n\t"
                 "movw %%es:(%k2), %0\n\t"
                 "popw %%es"
                 : "=r"(Value)
                 : "r"(Segment), "r"((uint32_t)Offset));
    return Value;
}

static void Check_Break(void);

enum { Game_Port_Function = 0x8400, Read_Game_Buttons = 0 };

void Bios_Interrupt(uint8_t Number, Registers *Regs)
{
    /* A button held for ever keeps the sampler reading it: each read is a point
       where Ctrl-Break ends the program. */
    if (Number == System_Interrupt && Regs->Ax == Game_Port_Function && Regs->Dx == Read_Game_Buttons)
        Check_Break();
    Call_Registers R = {Regs->Ax, Regs->Bx, Regs->Cx, Regs->Dx, 0};
    Call_Interrupt(Number, &R);
    Regs->Ax = R.Ax;
    Regs->Bx = R.Bx;
    Regs->Cx = R.Cx;
    Regs->Dx = R.Dx;
    Regs->Carry = (uint8_t)(R.Flags & Carry_Flag);
}

/* ---- Interrupts and ports ------------------------------------------------------ */

static uint16_t Code_Segment(void)
{
    uint16_t Segment;
    asm("movw %%cs, %0" : "=r"(Segment));
    return Segment;
}

static Far_Address Own_Address(void (*Entry)(void))
{
    return ((uint32_t)Code_Segment() << 16) | (uint16_t)(uint32_t)Entry;
}

Far_Address Get_Vector(uint8_t Number)
{
    uint16_t Segment, Offset;
    asm volatile("pushw %%es\n\t"
                 "int $0x21\n\t"
                 "movw %%es, %w0\n\t"
                 "popw %%es"
                 : "=r"(Segment), "=b"(Offset)
                 : "a"((uint16_t)(0x3500 | Number))
                 : "memory");
    return ((uint32_t)Segment << 16) | Offset;
}

void Set_Vector(uint8_t Number, Far_Address Handler)
{
    asm volatile("pushw %%ds\n\t"
                 "movw %w1, %%ds\n\t"
                 "int $0x21\n\t"
                 "popw %%ds"
                 :
                 : "a"((uint16_t)(0x2500 | Number)), "r"((uint16_t)(Handler >> 16)), "d"((uint16_t)Handler)
                 : "memory");
}

Far_Address Interrupt_Entry(void (*Step)(void), const Far_Address *Chain_To)
{
    /* The program hooks one interrupt, the timer tick, so one entry serves. */
    Tick_Step = Step;
    Tick_Chain_To = Chain_To;
    return Own_Address(Tick_Entry);
}

void Interrupts_Off(void)
{
    asm volatile("cli" ::: "memory");
}

void Interrupts_On(void)
{
    asm volatile("sti" ::: "memory");
}

enum { Led_Port = 0x378 };

/* The last byte written to the LED port, so the exit step can put lit LEDs out. */
static uint8_t Led_Byte;

void Port_Out(uint16_t Port, uint8_t Value)
{
    if (Port == Led_Port)
        Led_Byte = Value;
    asm volatile("outb %b0, %w1" : : "a"(Value), "d"(Port));
}

static uint8_t Port_In(uint16_t Port)
{
    uint8_t Value;
    asm volatile("inb %w1, %b0" : "=a"(Value) : "d"(Port));
    return Value;
}

/* ---- Program end --------------------------------------------------------------- */

void End_Program(uint8_t Code)
{
    Run_Exit_Chain();
    Call_Registers R = {(uint16_t)(0x4C00 | Code), 0, 0, 0, 0};
    Dos_Call(&R);
    for (;;)
        ;
}

/* Ctrl-Break is acted on here, at a screen write, a key check or read, a button
   read or inside a wait, never inside the interrupt that reported it. */
static void Check_Break(void)
{
    if (Break_Pressed)
        End_Program(Code_Break);
}

/* ---- Screen -------------------------------------------------------------------- */

enum { Standard_Output = 1 };

static uint8_t Output_Is_Console;
static Exit_Step Saved_Exit_Step;
static Far_Address Saved_Break_Vector, Saved_Ctrl_C_Vector;

static void Platform_Exit_Step(void)
{
    /* An end in the middle of a flash (Ctrl-Break during a wait) leaves the LEDs
       dark, not lit for the rest of the night. */
    if (Led_Byte != 0)
        Port_Out(Led_Port, 0);
    Speaker_Off();
    Set_Vector(Break_Vector, Saved_Break_Vector);
    Set_Vector(Ctrl_C_Vector, Saved_Ctrl_C_Vector);
    Exit_Chain = Saved_Exit_Step;
}

void Start_Screen(void)
{
    Saved_Exit_Step = Exit_Chain;
    Exit_Chain = Platform_Exit_Step;
    Saved_Break_Vector = Get_Vector(Break_Vector);
    Saved_Ctrl_C_Vector = Get_Vector(Ctrl_C_Vector);
    Set_Vector(Break_Vector, Own_Address(Break_Entry));
    Set_Vector(Ctrl_C_Vector, Own_Address(Ctrl_C_Entry));
    /* A redirected screen gets a form feed for a clear, so the stream reads the
       same as on any other machine. */
    Call_Registers R = {0x4400, Standard_Output, 0, 0, 0};
    Output_Is_Console = !Dos_Call(&R) && (R.Dx & 0x0082) == 0x0082;
}

static uint16_t Text_Length(const char *Text)
{
    uint16_t Length = 0;
    while (Text[Length] != 0)
        Length++;
    return Length;
}

/* Writes Text through DOS; non-zero when all of it landed. Nothing is written for
   an empty text, since a write of no bytes would cut a file at its position. */
static uint8_t Write_Handle(uint16_t Handle, const char *Text)
{
    uint16_t Length = Text_Length(Text);
    if (Length == 0)
        return 1;
    Call_Registers R = {0x4000, Handle, Length, (uint16_t)(uint32_t)Text, 0};
    return !Dos_Call(&R) && R.Ax == Length;
}

void Write_Text(const char *Text)
{
    Check_Break();
    if (!Write_Handle(Standard_Output, Text))
        End_Program(Code_Forced_End);
}

void Write_Char(char C)
{
    char Text[2] = {C, 0};
    Write_Text(Text);
}

void Write_Line_End(void)
{
    Write_Text("\r\n");
}

void Clear_Screen(void)
{
    if (!Output_Is_Console) {
        Write_Text("\f");
        return;
    }
    Check_Break();
    uint8_t Rows = Peek_Byte(0x40, 0x84); /* last row; 0 on adapters that keep none */
    if (Rows == 0)
        Rows = 24;
    uint8_t Columns = Peek_Byte(0x40, 0x4A);
    Call_Registers R = {0x0600, 0x0700, 0, (uint16_t)((Rows << 8) | (uint8_t)(Columns - 1)), 0};
    Call_Interrupt(Video_Interrupt, &R);
    R = {0x0200, (uint16_t)(Peek_Byte(0x40, 0x62) << 8), 0, 0, 0};
    Call_Interrupt(Video_Interrupt, &R);
}

/* ---- Keyboard ------------------------------------------------------------------ */

static uint8_t Pending_Scan_Code;
static uint8_t Scan_Code_Waits;

/* Ctrl-C comes through the BIOS as key 03h and never reaches DOS's own Ctrl-C
   check, so the program takes it as Ctrl-Break wherever it looks at a key. */
enum { Key_Ctrl_C = 0x03 };

static uint16_t Take_Bios_Key(void)
{
    Call_Registers R = {0x0000, 0, 0, 0, 0};
    Call_Interrupt(Keyboard_Interrupt, &R);
    return R.Ax;
}

uint8_t Key_Available(void)
{
    Check_Break();
    if (Scan_Code_Waits)
        return 1;
    Call_Registers R = {0x0100, 0, 0, 0, 0};
    Call_Interrupt(Keyboard_Interrupt, &R);
    if (R.Flags & Zero_Flag)
        return 0;
    if ((uint8_t)R.Ax == Key_Ctrl_C) {
        Take_Bios_Key(); /* not left behind for the shell */
        End_Program(Code_Break);
    }
    return 1;
}

uint8_t Read_Key(void)
{
    Check_Break();
    if (Scan_Code_Waits) {
        Scan_Code_Waits = 0;
        return Pending_Scan_Code;
    }
    uint16_t Key = Take_Bios_Key();
    /* A Ctrl-Break during the wait leaves key 0000 behind; it must not be taken. */
    Check_Break();
    uint8_t Code = (uint8_t)Key;
    if (Code == Key_Ctrl_C)
        End_Program(Code_Break);
    if (Code == 0) {
        Pending_Scan_Code = (uint8_t)(Key >> 8);
        Scan_Code_Waits = 1;
    }
    return Code;
}

/* ---- Time ---------------------------------------------------------------------- */

/* For a BIOS without the wait service (or with one already running): counts timer
   ticks of 54.9 ms in the BIOS data area instead, rounding up. */
static void Wait_Ticks(uint16_t Milliseconds)
{
    uint16_t Ticks = (uint16_t)((Milliseconds * 10u + 548u) / 549u);
    uint16_t Last = Peek_Word(0x40, 0x6C);
    while (Ticks != 0) {
        Check_Break();
        uint16_t Now = Peek_Word(0x40, 0x6C);
        if (Now != Last) {
            Last = Now;
            Ticks--;
        }
    }
}

/* The BIOS wait takes microseconds in CX:DX; it is asked for at most 65 ms at a
   time, so CX stays 0: DOSBox's wait service touches memory it should not for
   every 65536 us of CX, and a real BIOS counts the same time either way. */
enum { Wait_Chunk_Ms = 65 };

/* A wait begins by acting on a pending Ctrl-Break, and one that comes during the
   wait ends it within the piece under way (at most 65 ms, or a tick). */
void Wait_Ms(uint16_t Milliseconds)
{
    Check_Break();
    while (Milliseconds != 0) {
        uint16_t Chunk = Milliseconds < Wait_Chunk_Ms ? Milliseconds : (uint16_t)Wait_Chunk_Ms;
        Call_Registers R = {0x8600, 0, 0, (uint16_t)(Chunk * 1000u), 0};
        Call_Interrupt(System_Interrupt, &R);
        if (R.Flags & Carry_Flag)
            Wait_Ticks(Chunk);
        Milliseconds = (uint16_t)(Milliseconds - Chunk);
        Check_Break();
    }
}

void Read_Time_Of_Day(Day_Time *Time)
{
    Call_Registers R = {0x2C00, 0, 0, 0, 0};
    Dos_Call(&R);
    Time->Hour = (uint8_t)(R.Cx >> 8);
    Time->Minute = (uint8_t)R.Cx;
    Time->Second = (uint8_t)(R.Dx >> 8);
    Time->Hundredths = (uint8_t)R.Dx;
}

/* ---- Speaker: timer channel 2 gated onto the speaker through port 61h ------------ */

enum { Timer_Control = 0x43, Timer_Channel_2 = 0x42, Speaker_Port = 0x61, Speaker_Bits = 0x03 };

void Speaker_On(uint16_t Hz)
{
    if (Hz <= 18)
        return;
    uint16_t Divisor = (uint16_t)(1193181u / Hz);
    Port_Out(Timer_Control, 0xB6); /* channel 2, low then high byte, square wave */
    Port_Out(Timer_Channel_2, (uint8_t)Divisor);
    Port_Out(Timer_Channel_2, (uint8_t)(Divisor >> 8));
    Port_Out(Speaker_Port, (uint8_t)(Port_In(Speaker_Port) | Speaker_Bits));
}

void Speaker_Off(void)
{
    Port_Out(Speaker_Port, (uint8_t)(Port_In(Speaker_Port) & ~Speaker_Bits));
}

/* ---- Text files: the primitives through DOS handles ----------------------------- */

/* One DOS call on a file: 0, or DOS's own error code. */
static uint16_t File_Call(Call_Registers *R)
{
    if (!Dos_Call(R))
        return 0;
    return R->Ax != 0 ? R->Ax : (uint16_t)Code_Write_Fault;
}

static uint16_t Open_Call(uint16_t Function, const char *Name, int32_t *Handle)
{
    Call_Registers R = {Function, 0, 0, (uint16_t)(uint32_t)Name, 0};
    uint16_t Code = File_Call(&R);
    if (Code == 0)
        *Handle = R.Ax;
    return Code;
}

uint16_t Host_Open(const char *Name, int32_t *Handle)
{
    return Open_Call(0x3D02, Name, Handle);
}

/* Function 68h (DOS 3.3 and later) writes the file's buffers and its directory entry
   to the disk; an older DOS does that only at close. */
static uint8_t Commit_Checked, Commit_Known;

uint16_t Host_Sync(int32_t Handle)
{
    if (!Commit_Checked) {
        Call_Registers R = {0x3000, 0, 0, 0, 0};
        Dos_Call(&R);
        uint8_t Major = (uint8_t)R.Ax, Minor = (uint8_t)(R.Ax >> 8);
        Commit_Known = Major > 3 || (Major == 3 && Minor >= 30);
        Commit_Checked = 1;
    }
    if (!Commit_Known)
        return 0;
    Call_Registers R = {0x6800, (uint16_t)Handle, 0, 0, 0};
    return File_Call(&R);
}

/* A new file's directory entry goes to the disk at once. */
static uint16_t Create_Call(uint16_t Function, const char *Name, int32_t *Handle)
{
    uint16_t Code = Open_Call(Function, Name, Handle);
    if (Code == 0)
        Host_Sync(*Handle);
    return Code;
}

uint16_t Host_Create(const char *Name, int32_t *Handle)
{
    return Create_Call(0x3C00, Name, Handle);
}

/* Function 5Bh makes a file only where none of that name exists. */
uint16_t Host_Create_New(const char *Name, int32_t *Handle)
{
    return Create_Call(0x5B00, Name, Handle);
}

static uint16_t Seek(int32_t Handle, uint8_t Origin, uint32_t Position, uint32_t *Result)
{
    Call_Registers R = {(uint16_t)(0x4200 | Origin), (uint16_t)Handle, (uint16_t)(Position >> 16),
                        (uint16_t)Position, 0};
    uint16_t Code = File_Call(&R);
    *Result = ((uint32_t)R.Dx << 16) | R.Ax;
    return Code;
}

uint16_t Host_Length(int32_t Handle, uint64_t *Length)
{
    uint32_t Result = 0;
    uint16_t Code = Seek(Handle, 2, 0, &Result);
    *Length = Result;
    return Code;
}

/* A DOS file never reaches 4 GiB: a position beyond is a seek error. */
uint16_t Host_Seek(int32_t Handle, uint64_t Position)
{
    uint32_t Result;
    if (Position >> 32)
        return Code_Seek_Error;
    return Seek(Handle, 0, (uint32_t)Position, &Result);
}

uint16_t Host_Read(int32_t Handle, char *Buffer, uint16_t Count, uint16_t *Got)
{
    Call_Registers R = {0x3F00, (uint16_t)Handle, Count, (uint16_t)(uint32_t)Buffer, 0};
    uint16_t Code = File_Call(&R);
    *Got = R.Ax;
    return Code;
}

uint16_t Host_Write(int32_t Handle, const char *Text, uint16_t Count)
{
    Call_Registers R = {0x4000, (uint16_t)Handle, Count, (uint16_t)(uint32_t)Text, 0};
    uint16_t Code = File_Call(&R);
    return Code != 0 ? Code : R.Ax == Count ? 0 : (uint16_t)Code_Write_Fault;
}

/* A write of no bytes makes the current position the file's end. */
uint16_t Host_Cut(int32_t Handle)
{
    Call_Registers R = {0x4000, (uint16_t)Handle, 0, 0, 0};
    return File_Call(&R);
}

uint16_t Host_Close(int32_t Handle)
{
    Call_Registers R = {0x3E00, (uint16_t)Handle, 0, 0, 0};
    return File_Call(&R);
}

/* ---- Entry --------------------------------------------------------------------- */

int main(void)
{
    Run_Program();
}
