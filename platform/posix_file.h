/* The host-file primitives over POSIX, shared by the virtual PC and the Linux
   terminal. The backend answers two questions, so the virtual PC can inject its file
   faults and the Linux terminal keeps a file without write bits read-only, and it
   keeps the disk: the Linux terminal asks the kernel to keep what was written, the
   virtual PC keeps what is kept apart from what is only written, so it can cut the
   power. */
#ifndef NIGHTBEACON_POSIX_FILE_H
#define NIGHTBEACON_POSIX_FILE_H

#include "platform/text_file.h"

/* Non-zero when Name may be opened for writing or created. */
uint8_t Host_File_Writable(const char *Name);
/* How many of Count bytes the disk takes now (Count when it is not full). */
uint32_t Host_Write_Allowance(uint32_t Count);

/* Told once a file is open for writing; Created when the open made the name. */
void Host_File_Opened(int32_t Handle, const char *Name, uint8_t Created);
/* Told before Count bytes of Text are written at From. */
void Host_File_Writing(int32_t Handle, uint64_t From, const char *Text, uint32_t Count);
/* Told before the file is cut to Length. */
void Host_File_Cutting(int32_t Handle, uint64_t Length);
void Host_File_Closed(int32_t Handle);
/* The file's data and length kept by the disk: 0, or a code of the host's. */
uint16_t Host_Keep_File(int32_t Handle);
/* The directory entry of a name just made kept by the disk. */
void Host_Keep_Name(const char *Name);

#endif
