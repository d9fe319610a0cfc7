/* The primitives of the DOS-style text file over POSIX calls, for the hosted
   backends. Failures come back as DOS's own codes, so every backend reports alike. */
/* Files of 4 GiB and more are read and appended like any other, on 32-bit hosts too. */
#define _FILE_OFFSET_BITS 64

#include "platform/posix_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

static_assert(sizeof(off_t) == 8, "file lengths are 64-bit");

enum {
    Code_Not_Found = 2,
    Code_Access_Denied = 5,
    Code_Seek_Error = 25,
    Code_Write_Fault = 29,
    Code_Read_Fault = 30
};

static uint16_t Open_Code(void)
{
    return errno == ENOENT ? Code_Not_Found : Code_Access_Denied;
}

static uint16_t Open_For_Writing(const char *Name, int Flags, int32_t *Handle)
{
    if (!Host_File_Writable(Name))
        return Code_Access_Denied;
    int Fd = open(Name, O_RDWR | O_CLOEXEC | Flags, 0644);
    if (Fd < 0)
        return Open_Code();
    *Handle = Fd;
    uint8_t Created = (Flags & O_CREAT) != 0;
    Host_File_Opened(Fd, Name, Created);
    if (Created)
        Host_Keep_Name(Name);
    return 0;
}

uint16_t Host_Open(const char *Name, int32_t *Handle)
{
    return Open_For_Writing(Name, 0, Handle);
}

/* An existing file is opened and then emptied, so the backend is told of the cut
   before it is made; a missing one is made. */
uint16_t Host_Create(const char *Name, int32_t *Handle)
{
    errno = 0;
    uint16_t Code = Open_For_Writing(Name, O_CREAT | O_EXCL, Handle);
    if (Code == 0 || errno != EEXIST)
        return Code;
    Code = Open_For_Writing(Name, 0, Handle);
    if (Code == 0) {
        Host_File_Cutting(*Handle, 0);
        if (ftruncate(*Handle, 0) != 0) {
            Host_Close(*Handle);
            return Code_Access_Denied;
        }
    }
    return Code;
}

uint16_t Host_Create_New(const char *Name, int32_t *Handle)
{
    return Open_For_Writing(Name, O_CREAT | O_EXCL, Handle);
}

uint16_t Host_Length(int32_t Handle, uint64_t *Length)
{
    off_t End = lseek(Handle, 0, SEEK_END);
    if (End < 0)
        return Code_Seek_Error;
    *Length = (uint64_t)End;
    return 0;
}

uint16_t Host_Seek(int32_t Handle, uint64_t Position)
{
    if (Position > (uint64_t)INT64_MAX)
        return Code_Seek_Error;
    return lseek(Handle, (off_t)Position, SEEK_SET) < 0 ? Code_Seek_Error : 0;
}

uint16_t Host_Read(int32_t Handle, char *Buffer, uint16_t Count, uint16_t *Got)
{
    ssize_t Read;
    do
        Read = read(Handle, Buffer, Count);
    while (Read < 0 && errno == EINTR);
    if (Read < 0)
        return Code_Read_Fault;
    *Got = (uint16_t)Read;
    return 0;
}

uint16_t Host_Write(int32_t Handle, const char *Text, uint16_t Count)
{
    uint32_t Allowed = Host_Write_Allowance(Count);
    off_t From = lseek(Handle, 0, SEEK_CUR);
    if (From < 0)
        return Code_Seek_Error;
    Host_File_Writing(Handle, (uint64_t)From, Text, Allowed);
    uint32_t Done = 0;
    while (Done < Allowed) {
        ssize_t Wrote = write(Handle, Text + Done, Allowed - Done);
        if (Wrote < 0 && errno == EINTR)
            continue;
        if (Wrote <= 0)
            break;
        Done += (uint32_t)Wrote;
    }
    return Done == Count ? 0 : Code_Write_Fault;
}

uint16_t Host_Cut(int32_t Handle)
{
    off_t Position = lseek(Handle, 0, SEEK_CUR);
    if (Position < 0)
        return Code_Write_Fault;
    Host_File_Cutting(Handle, (uint64_t)Position);
    return ftruncate(Handle, Position) != 0 ? Code_Write_Fault : 0;
}

uint16_t Host_Close(int32_t Handle)
{
    Host_File_Closed(Handle);
    return close(Handle) != 0 ? Code_Write_Fault : 0;
}

uint16_t Host_Sync(int32_t Handle)
{
    return Host_Keep_File(Handle);
}
