/* Text files for the hosted backends: each operation maps onto POSIX calls and
   reports failure only through the pending I/O result, as a DOS text file would.
   A record that fails part way is cut off again at close, so the log keeps whole
   records only. */
#include "platform/posix_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

enum {
    Code_Not_Found = 2,
    Code_Access_Denied = 5,
    Code_Write_Error = 101,
    Code_Not_Open = 103
};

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
}

static void Release(Text_File *File)
{
    if (File->Handle >= 0) {
        if (File->Write_Failed && ftruncate(File->Handle, (off_t)File->Open_Length) != 0)
            Fail(Code_Write_Error);
        if (close(File->Handle) != 0)
            Fail(Code_Write_Error);
        File->Handle = -1;
    }
    File->Write_Failed = 0;
}

void Rewrite_File(Text_File *File)
{
    Release(File);
    if (!Host_File_Writable(File->Name)) {
        Fail(Code_Access_Denied);
        return;
    }
    int Handle = open(File->Name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (Handle < 0) {
        Fail(errno == ENOENT ? Code_Not_Found : Code_Access_Denied);
        return;
    }
    File->Handle = Handle;
    File->Open_Length = 0;
}

void Append_File(Text_File *File)
{
    Release(File);
    if (!Host_File_Writable(File->Name)) {
        Fail(Code_Access_Denied);
        return;
    }
    int Handle = open(File->Name, O_RDWR | O_CLOEXEC);
    if (Handle < 0) {
        Fail(errno == ENOENT ? Code_Not_Found : Code_Access_Denied);
        return;
    }
    off_t Length = lseek(Handle, 0, SEEK_END);
    off_t Tail = Length < 128 ? 0 : Length - 128;
    char Buffer[128];
    /* A failed seek must not become a read of (size_t)-1 bytes into the buffer. */
    ssize_t Got = Length < 0 ? -1 : pread(Handle, Buffer, (size_t)(Length - Tail), Tail);
    if (Got < 0 || Got != Length - Tail) {
        close(Handle);
        Fail(Code_Access_Denied);
        return;
    }
    const char *Eof = (const char *)memchr(Buffer, 0x1A, (size_t)Got);
    if (Eof != 0) {
        Length = Tail + (Eof - Buffer);
        if (ftruncate(Handle, Length) != 0) {
            close(Handle);
            Fail(Code_Write_Error);
            return;
        }
    }
    lseek(Handle, Length, SEEK_SET);
    File->Handle = Handle;
    File->Open_Length = (uint32_t)Length;
    File->Write_Failed = 0;
}

void File_Write_Text(Text_File *File, const char *Text)
{
    if (Pending_Result != 0)
        return;
    if (File->Handle < 0) {
        Fail(Code_Not_Open);
        return;
    }
    size_t Count = strlen(Text);
    size_t Allowed = Host_Write_Allowance((uint32_t)Count);
    size_t Done = 0;
    while (Done < Allowed) {
        ssize_t Wrote = write(File->Handle, Text + Done, Allowed - Done);
        if (Wrote <= 0) {
            if (Wrote < 0 && errno == EINTR)
                continue;
            break;
        }
        Done += (size_t)Wrote;
    }
    if (Done < Count) {
        File->Write_Failed = 1;
        Fail(Code_Write_Error);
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

void Close_File(Text_File *File)
{
    if (File->Handle < 0) {
        Fail(Code_Not_Open);
        return;
    }
    Release(File);
}
