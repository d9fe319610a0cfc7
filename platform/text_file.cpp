/* Text files as a DOS program sees them: failure shows only in the pending I/O
   result, a pending code stops every write until it is read, and a file opened for
   appending loses a Ctrl-Z end mark among its last 128 bytes. A record that fails
   part way is cut off again at close, so the log keeps whole records only, and the
   Ctrl-Z cut never reaches back into records this binding wrote itself. Written text
   is held in the file's record and goes out in one host write, so a power cut finds
   a record either whole in the file or not there at all. */
#include "platform/text_file.h"

enum { Code_Not_Open = 6, Ctrl_Z = 0x1A, Tail_Searched = 128 };

static uint16_t Pending_Result = 0;

static void Fail(uint16_t Code)
{
    if (Pending_Result == 0)
        Pending_Result = Code;
}

void Reset_Io_Result(void)
{
    Pending_Result = 0;
}

uint16_t Io_Result(void)
{
    uint16_t Result = Pending_Result;
    Pending_Result = 0;
    return Result;
}

void Assign_File(Text_File *File, const char *Name)
{
    File->Name = Name;
    File->Handle = -1;
    File->Open_Length = 0;
    File->Write_Failed = 0;
    File->Position = 0;
    File->Kept_Length = 0;
    File->Line_Ended = 0;
    File->Held_Count = 0;
}

/* The held text to the file in one write; a write that fails marks the file, so
   the close cuts the record off again. */
static void Write_Held(Text_File *File)
{
    uint16_t Count = File->Held_Count;
    if (Count == 0)
        return;
    File->Held_Count = 0;
    uint16_t Code = Host_Write(File->Handle, File->Held, Count);
    if (Code != 0) {
        File->Write_Failed = 1;
        Fail(Code);
        return;
    }
    File->Position += Count;
}

/* After a failed write, what reached the file of the record is cut off again. */
static void Cut_Back(Text_File *File)
{
    if (!File->Write_Failed)
        return;
    uint16_t Code = Host_Seek(File->Handle, File->Open_Length);
    Fail(Code != 0 ? Code : Host_Cut(File->Handle));
}

static void Release(Text_File *File)
{
    if (File->Handle >= 0) {
        Write_Held(File);
        uint8_t Whole = !File->Write_Failed && File->Position > File->Open_Length;
        Cut_Back(File);
        uint16_t Code = Host_Close(File->Handle);
        Fail(Code);
        /* Only a record that reached the file whole and was closed cleanly is kept
           from later cuts. */
        if (Whole && Code == 0)
            File->Kept_Length = File->Position;
        File->Handle = -1;
    }
    File->Write_Failed = 0;
}

static void Created(Text_File *File, uint16_t Code, int32_t Handle)
{
    if (Code != 0) {
        Fail(Code);
        return;
    }
    File->Handle = Handle;
    File->Open_Length = 0;
    File->Position = 0;
    File->Kept_Length = 0;
    File->Line_Ended = 1;
}

void Rewrite_File(Text_File *File)
{
    Release(File);
    int32_t Handle = -1;
    uint16_t Code = Host_Create(File->Name, &Handle);
    Created(File, Code, Handle);
}

void Create_New_File(Text_File *File)
{
    Release(File);
    int32_t Handle = -1;
    uint16_t Code = Host_Create_New(File->Name, &Handle);
    Created(File, Code, Handle);
}

/* Finds a Ctrl-Z among the last bytes, not below Floor, and leaves the position
   where writing starts. The byte before the searched stretch is read too, so the
   last byte before that position is known: *Line_Ended tells whether it is a line
   feed (or the file is empty). */
static uint16_t Find_End(int32_t Handle, uint64_t Floor, uint64_t *Length, uint8_t *Line_Ended)
{
    char Tail[Tail_Searched + 1];
    uint16_t Got = 0;
    uint64_t Start = *Length < Tail_Searched ? 0 : *Length - Tail_Searched;
    if (Start < Floor)
        Start = Floor < *Length ? Floor : *Length;
    uint64_t Read_From = Start > 0 ? Start - 1 : 0;
    uint16_t Code = Host_Seek(Handle, Read_From);
    if (Code == 0 && *Length > Read_From)
        Code = Host_Read(Handle, Tail, (uint16_t)(*Length - Read_From), &Got);
    if (Code != 0)
        return Code;
    uint16_t End = Got;
    for (uint16_t I = (uint16_t)(Start - Read_From); I < Got; I++) {
        if (Tail[I] == Ctrl_Z) {
            End = I;
            break;
        }
    }
    *Line_Ended = End == 0 ? Read_From == 0 : Tail[End - 1] == '\n';
    if (End == Got)
        return Host_Seek(Handle, *Length);
    *Length = Read_From + End;
    Code = Host_Seek(Handle, *Length);
    return Code != 0 ? Code : Host_Cut(Handle);
}

void Append_File(Text_File *File)
{
    Release(File);
    int32_t Handle;
    uint64_t Length = 0;
    uint16_t Code = Host_Open(File->Name, &Handle);
    if (Code != 0) {
        Fail(Code);
        return;
    }
    Code = Host_Length(Handle, &Length);
    if (Code == 0)
        Code = Find_End(Handle, File->Kept_Length, &Length, &File->Line_Ended);
    if (Code != 0) {
        Fail(Code);
        Host_Close(Handle);
        return;
    }
    File->Handle = Handle;
    File->Open_Length = Length;
    File->Position = Length;
}

void File_Write_Text(Text_File *File, const char *Text)
{
    if (Pending_Result != 0)
        return;
    if (File->Handle < 0) {
        Fail(Code_Not_Open);
        return;
    }
    for (; *Text != 0; Text++) {
        if (File->Held_Count == Text_File_Held) {
            Write_Held(File);
            if (Pending_Result != 0)
                return;
        }
        File->Held[File->Held_Count++] = *Text;
    }
}

void File_Write_Char(Text_File *File, char C)
{
    char Text[2] = {C, 0};
    File_Write_Text(File, Text);
}

void File_Write_Line_End(Text_File *File)
{
    File_Write_Text(File, "\r\n");
}

void Commit_File(Text_File *File)
{
    if (File->Handle >= 0) {
        Write_Held(File);
        Cut_Back(File); /* the disk never keeps part of a record */
        Fail(Host_Sync(File->Handle));
        return;
    }
    int32_t Handle;
    uint16_t Code = Host_Open(File->Name, &Handle);
    if (Code != 0) {
        Fail(Code);
        return;
    }
    Fail(Host_Sync(Handle));
    Fail(Host_Close(Handle));
}

void Close_File(Text_File *File)
{
    if (File->Handle < 0) {
        Fail(Code_Not_Open);
        return;
    }
    Release(File);
}
