/* The host-file primitives over POSIX, shared by the virtual PC and the Linux
   terminal. The backend answers two questions, so the virtual PC can inject its file
   faults and the Linux terminal keeps a file without write bits read-only. */
#ifndef NIGHTBEACON_POSIX_FILE_H
#define NIGHTBEACON_POSIX_FILE_H

#include "platform/text_file.h"

/* Non-zero when Name may be opened for writing or created. */
uint8_t Host_File_Writable(const char *Name);
/* How many of Count bytes the disk takes now (Count when it is not full). */
uint32_t Host_Write_Allowance(uint32_t Count);

#endif
