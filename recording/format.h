/* The recording format's layout and codec (format.cpp), shared by the writer
   (writer.cpp) and the reader (recording.cpp) inside the recording library only (docs/recording.md says
   it byte by byte). */
#ifndef NIGHTBEACON_RECORDING_FORMAT_H
#define NIGHTBEACON_RECORDING_FORMAT_H

#include <stddef.h>
#include <stdint.h>

#include "recording/recording.h"

namespace Recording_Format {

const uint8_t File_Magic[8] = {'N', 'B', 'R', 'E', 'C', '\r', '\n', 0x1A};
const uint8_t Block_Marker[4] = {'B', 'L', 'K', '1'};
enum : uint32_t {
    Format_Version = 1,
    Head_Size = 52,        /* magic, version, head length, start fields, version text */
    Head_Fields_Size = 40, /* what the head length counts: date, time and version text */
    Block_Head_Size = 34,
    Part_Count = 3,        /* time steps' low bytes, read values, the rest: each a stream of its own */
    Window_Log = 17,       /* the compressor's memory of earlier blocks: 128 KiB */
    Block_Us = 900000,     /* a block closes at the first event 0.9 s after its first, so
                              it is written and kept well within a second */
    Most_Block_Events = 8192,
    Most_Event_Bytes = 4 + 10 + 10, /* columns, time step and value at their longest */
    Most_Raw_Size = Most_Block_Events * Most_Event_Bytes,
    Slot_Count = 8,
    Writer_Poll_Ms = 20,
    Compression_Level = 19,
    Table_Log = 16         /* the compressor's search tables: small, as the blocks are */
};

/* Kind byte: the kind in bits 0 to 2, bit 3 set for a read that found no joystick. */
enum : uint8_t { Kind_Mask = 0x07, No_Joystick_Bit = 0x08 };


/* Little-endian, of Size bytes. */
void Put_Bytes(uint8_t *At, uint64_t Value, int Size);
uint64_t Get_Bytes(const uint8_t *At, int Size);
/* FNV-1a: a block's head and its decoded bytes carry one each, so that stray or
   damaged bytes are not taken for a block. */
uint32_t Check(const uint8_t *Bytes, size_t Count);
/* The events of one block in their columns (docs/recording.md, "Decoded block");
   returns the length, and the number of reads in *Read_Count. */
size_t Encode_Block(const Recording_Event *Events, uint32_t Count, uint64_t Base_Us, uint8_t *Raw, uint32_t *Read_Count);
/* The inverse of Encode_Block; false when the bytes do not hold exactly Count events
   in time order, none past a week from the start. */
bool Decode_Block(const uint8_t *Raw, size_t Size, uint32_t Count, uint32_t Reads, uint64_t Base_Us,
                  Recording_Event *Events);

} // namespace Recording_Format

#endif
