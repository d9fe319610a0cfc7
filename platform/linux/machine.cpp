/* The PC around the program, as Linux shows it: the LED port handed to the output
   of leds.cpp, the BIOS data area made up from the serial and parallel ports the
   kernel reports, the ROM window read from the firmware where the process may read
   it, BIOS calls, and the DOS-style text files in the current directory. */
#include "files/files.h"
#include "platform/linux/backend.h"
#include "platform/posix_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

enum {
    Led_Port = 0x378,
    Bios_Data_Segment = 0x0040,
    Bios_Data_Size = 0x12,
    Equipment_Word = 0x10,
    Most_Serial_Ports = 4,
    Most_Parallel_Ports = 3,
    Rom_Segment = 0xF000,
    Rom_Physical = 0xF0000,
    Rom_Size = 0x10000,
    Code_Write_Fault = 29
};

static uint8_t Bios_Data[Bios_Data_Size];
static uint8_t Rom[Rom_Size];

/* ---- BIOS data area and ROM ------------------------------------------------------ */

static void Put_Word(uint8_t Offset, uint16_t Value)
{
    Bios_Data[Offset] = (uint8_t)Value;
    Bios_Data[Offset + 1] = (uint8_t)(Value >> 8);
}

/* The first number in the file Path (decimal, or hexadecimal after 0x), or 0. */
static unsigned long Read_Number_File(const char *Path)
{
    char Text[64];
    FILE *File = fopen(Path, "r");
    if (File == 0)
        return 0;
    size_t Got = fread(Text, 1, sizeof Text - 1, File);
    fclose(File);
    Text[Got] = 0;
    return strtoul(Text, 0, 0);
}

/* The numbers N of the entries Prefix<N> in Directory, in increasing order. */
static uint8_t Numbered_Entries(const char *Directory, const char *Prefix, unsigned *Numbers, uint8_t Capacity)
{
    uint8_t Count = 0;
    size_t Prefix_Length = strlen(Prefix);
    DIR *Listing = opendir(Directory);
    if (Listing == 0)
        return 0;
    struct dirent *Entry;
    while ((Entry = readdir(Listing)) != 0 && Count < Capacity) {
        const char *Digits = Entry->d_name + Prefix_Length;
        char *End;
        if (strncmp(Entry->d_name, Prefix, Prefix_Length) != 0 || *Digits < '0' || *Digits > '9')
            continue;
        unsigned long Number = strtoul(Digits, &End, 10);
        if (*End == 0)
            Numbers[Count++] = (unsigned)Number;
    }
    closedir(Listing);
    for (uint8_t I = 1; I < Count; I++) /* few entries: insertion sort */
        for (uint8_t J = I; J > 0 && Numbers[J - 1] > Numbers[J]; J--) {
            unsigned Swap = Numbers[J];
            Numbers[J] = Numbers[J - 1];
            Numbers[J - 1] = Swap;
        }
    return Count;
}

/* The BIOS lists the serial ports it found, COM1 first, at 0040:0000 and counts them
   in bits 9 to 11 of the equipment word. A ttyS line whose UART type is 0 has no
   hardware behind it, and one at I/O port 0 is memory-mapped, which no BIOS of a
   PC would list. */
static uint8_t Find_Serial_Ports(const char *Tty_Root)
{
    unsigned Numbers[64];
    char Path[512];
    uint8_t Found = 0;
    uint8_t Count = Numbered_Entries(Tty_Root, "ttyS", Numbers, 64);
    for (uint8_t I = 0; I < Count && Found < Most_Serial_Ports; I++) {
        snprintf(Path, sizeof Path, "%s/ttyS%u/type", Tty_Root, Numbers[I]);
        if (Read_Number_File(Path) == 0)
            continue;
        snprintf(Path, sizeof Path, "%s/ttyS%u/port", Tty_Root, Numbers[I]);
        unsigned long Base = Read_Number_File(Path);
        if (Base == 0 || Base > 0xFFFF)
            continue;
        Put_Word((uint8_t)(2 * Found), (uint16_t)Base);
        Found++;
    }
    return Found;
}

/* The parallel ports at 0040:0008, counted in bits 14 and 15 of the equipment word. */
static uint8_t Find_Parallel_Ports(const char *Parport_Root)
{
    unsigned Numbers[16];
    char Path[512];
    uint8_t Found = 0;
    uint8_t Count = Numbered_Entries(Parport_Root, "parport", Numbers, 16);
    for (uint8_t I = 0; I < Count && Found < Most_Parallel_Ports; I++) {
        snprintf(Path, sizeof Path, "%s/parport%u/base-addr", Parport_Root, Numbers[I]);
        unsigned long Base = Read_Number_File(Path);
        if (Base == 0 || Base > 0xFFFF)
            continue;
        Put_Word((uint8_t)(8 + 2 * Found), (uint16_t)Base);
        Found++;
    }
    return Found;
}

/* The system ROM as the firmware maps it at physical F0000h; zeros where it cannot
   be read. */
static void Load_Rom(const char *Memory_Path)
{
    memset(Rom, 0, sizeof Rom);
    int Memory = open(Memory_Path, O_RDONLY | O_CLOEXEC);
    if (Memory < 0)
        return;
    size_t Done = 0;
    while (Done < sizeof Rom) {
        ssize_t Got = pread(Memory, Rom + Done, sizeof Rom - Done, (off_t)(Rom_Physical + Done));
        if (Got <= 0)
            break;
        Done += (size_t)Got;
    }
    close(Memory);
}

void Load_Machine_Data(const char *Tty_Root, const char *Parport_Root, const char *Memory_Path)
{
    memset(Bios_Data, 0, sizeof Bios_Data);
    uint16_t Serial = Find_Serial_Ports(Tty_Root);
    uint16_t Parallel = Find_Parallel_Ports(Parport_Root);
    Put_Word(Equipment_Word, (uint16_t)((Serial << 9) | (Parallel << 14)));
    Load_Rom(Memory_Path);
}

uint8_t Peek_Byte(uint16_t Segment, uint16_t Offset)
{
    if (Segment == Bios_Data_Segment && Offset < Bios_Data_Size)
        return Bios_Data[Offset];
    if (Segment == Rom_Segment)
        return Rom[Offset];
    return 0;
}

uint16_t Peek_Word(uint16_t Segment, uint16_t Offset)
{
    return (uint16_t)(Peek_Byte(Segment, Offset) | (Peek_Byte(Segment, (uint16_t)(Offset + 1)) << 8));
}

/* ---- The LEDs ------------------------------------------------------------------------ */

/* The output chosen on the command line is already open; otherwise the first
   parallel port is tried, as on a PC. */
void Claim_Parallel_Port(void)
{
    if (!Led_Output_Open())
        Open_Default_Led_Output();
}

void Release_Parallel_Port(void)
{
    Close_Led_Output();
}

void Port_Out(uint16_t Port, uint8_t Value)
{
    Note_Activity();
    if (Port == Led_Port) {
        Record_Led_Byte(Value);
        Set_Led_Output(Value);
    }
}

/* ---- BIOS calls --------------------------------------------------------------------- */

void Bios_Interrupt(uint8_t Number, Registers *Regs)
{
    Note_Activity();
    if (Number == 0x15 && (Regs->Ax >> 8) == 0x84 && Regs->Dx == 0)
        Check_Break(); /* a button read: a held button must not outlast Ctrl-Break */
    if (Number == 0x15)
        Game_Port_Interrupt(Regs);
    else
        Regs->Carry = 1; /* no other BIOS service is offered */
}

/* ---- Text files ---------------------------------------------------------------------- */

/* The file system says no where it must, except to root, who may write anything:
   a file without any write bit is taken as read-only for everyone, as DOS takes
   its read-only attribute. A name not there yet may be created. */
uint8_t Host_File_Writable(const char *Name)
{
    struct stat Info;
    if (stat(Name, &Info) != 0)
        return 1;
    return (Info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

uint32_t Host_Write_Allowance(uint32_t Count)
{
    return Count;
}

/* The kernel keeps its own account of what reached the disk. */
void Host_File_Opened(int32_t, const char *, uint8_t) {}
void Host_File_Writing(int32_t, uint64_t, const char *, uint32_t) {}
void Host_File_Cutting(int32_t, uint64_t) {}
void Host_File_Closed(int32_t) {}

/* Only a failure that loses written data counts: a file that cannot be synced at
   all (a device, a pipe) keeps what it can. */
uint16_t Host_Keep_File(int32_t Handle)
{
    int Result;
    do
        Result = fdatasync(Handle);
    while (Result != 0 && errno == EINTR);
    if (Result != 0 && (errno == EIO || errno == ENOSPC || errno == EDQUOT))
        return Code_Write_Fault;
    return 0;
}

/* The directory holding Name, so the name itself survives a power cut. */
void Host_Keep_Name(const char *Name)
{
    Files_Sync_Folder(Name);
}
