/* Everything NightBeacon needs from a PC: console, keyboard, clock, speaker, files,
   BIOS calls, interrupt vectors, ports, memory and the program end. Each backend
   (virtual PC, Linux terminal, real-mode DOS) supplies all of it; the build links one.
   Only <stdint.h> is used, so the core that includes this builds freestanding too. */
#ifndef NIGHTBEACON_PLATFORM_H
#define NIGHTBEACON_PLATFORM_H

#include <stdint.h>

/* ---- Program end and the Exit_Chain ------------------------------------------ */

/* A step run at program end. A service saves the head it finds, makes its own
   step the head, and when the step has run makes the saved step the head again,
   so the steps run last registered first. */
typedef void (*Exit_Step)(void);
extern Exit_Step Exit_Chain;

/* Runs the Exit_Chain until it is empty, then ends the program with Code.
   Every way out of the program (normal end, failed start, Ctrl-Break, a forced
   end) passes through here. */
[[noreturn]] void End_Program(uint8_t Code);

/* ---- Screen ------------------------------------------------------------------- */

/* Brings up the console and keyboard and registers the platform's own exit step
   (which also silences the speaker). Called once, first. */
void Start_Screen(void);

void Write_Text(const char *Text);
void Write_Char(char C);
/* Right-aligned in a field of Width, space filled; wider numbers are written whole,
   Width 0 writes no fill, a minus sign stands inside the field. */
void Write_Signed(int16_t Value, uint8_t Width);
void Write_Unsigned(uint16_t Value, uint8_t Width);
void Write_Line_End(void);
/* Blank screen, cursor top left. */
void Clear_Screen(void);

/* ---- Keyboard ------------------------------------------------------------------ */

/* Non-zero while a key code waits; the key is not taken. */
uint8_t Key_Available(void);
/* Waits for a key code. An extended key gives 0 and then its scan code. */
uint8_t Read_Key(void);

/* Scan codes of the keys the program acts on. */
enum { Key_F1 = 59, Key_F2 = 60, Key_F3 = 61, Key_F4 = 62 };

/* Reads typed lines (echoed; Backspace removes the last character; at most 126
   characters; function and cursor keys ignored) until one holds a word, and takes
   a number from that word: an optional sign, then decimal digits up to 2147483647
   or "$" and up to 32 bits of hexadecimal digits. The rest of the line is dropped.
   Returns 1 with *Number set, or 0 when the word is not such a number. */
uint8_t Read_Number(int32_t *Number);

/* ---- Time ---------------------------------------------------------------------- */

/* Returns after Milliseconds; 0 returns at once. */
void Wait_Ms(uint16_t Milliseconds);

typedef struct {
    uint16_t Hour, Minute, Second, Hundredths;
} Day_Time;

void Read_Time_Of_Day(Day_Time *Time);

/* ---- Speaker ------------------------------------------------------------------- */

/* Sounds until Speaker_Off. 18 Hz or less leaves the speaker as it was; otherwise
   the speaker's timer divisor is 1193181 div Hz. */
void Speaker_On(uint16_t Hz);
void Speaker_Off(void);

/* ---- Text files ---------------------------------------------------------------- */

/* A text file in the current directory, DOS style: operations report failure only
   through the pending I/O result. While a code is pending, a write puts nothing in
   the file; a write or close on a file that is not open stores a code of its own;
   opening and closing are done whether or not a code is pending. Lengths are 64-bit
   wherever the host's files can grow that long. Written text is held back and goes
   to the file in one piece at Commit_File or Close_File (or when Text_File_Held
   bytes are held), so a record written between an open and a close reaches the file
   in one write: a power cut never tears it. */
enum { Text_File_Held = 512 };
typedef struct {
    const char *Name;
    int32_t Handle; /* -1 while closed */
    uint64_t Open_Length; /* length after the last open */
    uint8_t Write_Failed; /* a write failed since the file was opened */
    uint64_t Position; /* where the next write lands */
    /* The length after the last whole record this binding wrote: no append cuts the
       file shorter than this, so a run never loses what it wrote itself. */
    uint64_t Kept_Length;
    /* After Append_File: the file is empty or its last byte is a line feed, so the
       next line written starts a line of its own. */
    uint8_t Line_Ended;
    uint16_t Held_Count;
    char Held[Text_File_Held];
} Text_File;

void Assign_File(Text_File *File, const char *Name);
/* Creates the file empty (emptying an existing one) and leaves it open. A file made
   anew has its name kept by the disk at once (its directory is committed), so a power
   cut after the creation leaves it there, empty. */
void Rewrite_File(Text_File *File);
/* Creates the file empty and leaves it open, but only where no file of that name
   exists: an existing file is left untouched and the open fails. The new name is
   kept by the disk at once, as by Rewrite_File. */
void Create_New_File(Text_File *File);
/* Opens an existing file for writing at its end. A Ctrl-Z byte among the last 128
   bytes cuts the file at the first such byte, and writing starts there; the cut
   never reaches below the end of the last whole record written since the file was
   bound or created. */
void Append_File(Text_File *File);
void File_Write_Text(Text_File *File, const char *Text);
void File_Write_Char(Text_File *File, char C);
void File_Write_Signed(Text_File *File, int16_t Value, uint8_t Width);
void File_Write_Unsigned(Text_File *File, uint16_t Value, uint8_t Width);
/* CR LF */
void File_Write_Line_End(Text_File *File);
/* Has the disk keep everything written to the file so far, held text included, so
   that a power cut no longer takes it (where the platform cannot ask for that, as
   on DOS before 3.3, closing is all there is). A closed file is opened by its name
   for this alone, never made; a failure is stored as the pending I/O result. */
void Commit_File(Text_File *File);
/* Writes out the text held back and releases the file. When a write failed since it
   was opened, the file is first cut back to its length at opening, so a
   half-written record never stays. */
void Close_File(Text_File *File);
/* Returns the pending I/O result and clears it. */
uint16_t Io_Result(void);

/* ---- BIOS, interrupts, ports, memory ------------------------------------------- */

typedef struct {
    uint16_t Ax, Bx, Cx, Dx;
    uint8_t Carry;
} Registers;

void Bios_Interrupt(uint8_t Number, Registers *Regs);

/* A real-mode far address, segment in the high word and offset in the low word. */
typedef uint32_t Far_Address;

Far_Address Get_Vector(uint8_t Number);
void Set_Vector(uint8_t Number, Far_Address Handler);

/* The far address of an interrupt entry that keeps the interrupted code's state,
   runs Step with interrupts disabled, and then hands the interrupt on to the
   handler whose address *Chain_To holds at that moment, as if the interrupt had
   gone there directly. */
Far_Address Interrupt_Entry(void (*Step)(void), const Far_Address *Chain_To);

void Interrupts_Off(void);
void Interrupts_On(void);

void Port_Out(uint16_t Port, uint8_t Value);

uint8_t Peek_Byte(uint16_t Segment, uint16_t Offset);
uint16_t Peek_Word(uint16_t Segment, uint16_t Offset);

#endif
