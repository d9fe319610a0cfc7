/* The DOS-style text file, written once for every backend over a few primitives of
   the host's own files. Each primitive returns 0 when it succeeded, otherwise a
   non-zero code of the host's, which becomes the pending I/O result. */
#ifndef NIGHTBEACON_TEXT_FILE_H
#define NIGHTBEACON_TEXT_FILE_H

#include "platform/platform.h"

/* An existing file, opened for reading and writing at its start. */
uint16_t Host_Open(const char *Name, int32_t *Handle);
/* A new empty file (an existing one is emptied), open for reading and writing; a
   name made anew is kept by the disk before this returns. */
uint16_t Host_Create(const char *Name, int32_t *Handle);
/* A new empty file, open for reading and writing; fails when the name exists. The
   name is kept by the disk before this returns. */
uint16_t Host_Create_New(const char *Name, int32_t *Handle);
uint16_t Host_Length(int32_t Handle, uint64_t *Length);
uint16_t Host_Seek(int32_t Handle, uint64_t Position);
/* Reads up to Count bytes from the position; *Got tells how many came. */
uint16_t Host_Read(int32_t Handle, char *Buffer, uint16_t Count, uint16_t *Got);
/* Non-zero unless all Count bytes were written. */
uint16_t Host_Write(int32_t Handle, const char *Text, uint16_t Count);
/* The file ends at the current position. */
uint16_t Host_Cut(int32_t Handle);
uint16_t Host_Close(int32_t Handle);
/* Returns once the disk keeps what was written through Handle (0 where the platform
   has no way to ask). */
uint16_t Host_Sync(int32_t Handle);

/* Clears the pending I/O result (a fresh run of the program). */
void Reset_Io_Result(void);

#endif
