/* The recording format's codec (layout: docs/recording.md): little-endian fields,
   checks, varints and the columns of a decoded block, shared by the writer
   (writer.cpp) and the reader (recording.cpp) through format.h. */
#include "recording/format.h"

namespace Recording_Format {

/* Little-endian, of Size bytes. */
void Put_Bytes(uint8_t *At, uint64_t Value, int Size)
{
    for (int I = 0; I < Size; I++)
        At[I] = (uint8_t)(Value >> (8 * I));
}

uint64_t Get_Bytes(const uint8_t *At, int Size)
{
    uint64_t Value = 0;
    for (int I = Size - 1; I >= 0; I--)
        Value = (Value << 8) | At[I];
    return Value;
}

/* FNV-1a: a block's head and its decoded bytes carry one each, so that stray or
   damaged bytes are not taken for a block. */
uint32_t Check(const uint8_t *Bytes, size_t Count)
{
    uint32_t Hash = 2166136261u;
    for (size_t I = 0; I < Count; I++) {
        Hash ^= Bytes[I];
        Hash *= 16777619u;
    }
    return Hash;
}

uint8_t *Put_Varint(uint8_t *At, uint64_t Value)
{
    while (Value >= 0x80) {
        *At++ = (uint8_t)(Value | 0x80);
        Value >>= 7;
    }
    *At++ = (uint8_t)Value;
    return At;
}

/* False when the bytes end before the number does or it is longer than 64 bits. */
bool Get_Varint(const uint8_t *&At, const uint8_t *End, uint64_t *Value)
{
    uint64_t Result = 0;
    for (int Shift = 0; Shift < 64; Shift += 7) {
        if (At == End)
            return false;
        uint8_t Byte = *At++;
        Result |= (uint64_t)(Byte & 0x7F) << Shift;
        if ((Byte & 0x80) == 0) {
            *Value = Result;
            return true;
        }
    }
    return false;
}

uint64_t Zigzag(int64_t Value)
{
    return ((uint64_t)Value << 1) ^ (uint64_t)(Value >> 63);
}

int64_t Unzigzag(uint64_t Value)
{
    return (int64_t)(Value >> 1) ^ -(int64_t)(Value & 1);
}


/* The events of one block as they are encoded, in columns, so that the compressor
   finds like beside like: the low bytes of the time steps (compressed on their own:
   they carry the clock's jitter, which shares no statistics with the rest); the
   kind bytes; the high bytes of the time steps; one byte for each read's value;
   then the numbers, varints in this order: the block's shortest step to a read,
   and those of each event in turn that do not fit the columns.
   An event's step counts from the event before (from Base_Us for the first); the
   columns hold the step less the shortest, zigzag-coded, as 16 bits, or FF FF with
   the number itself among the numbers when it does not fit below FFFF. A read's
   value from 0 to 254 is its byte; any other is FF and the value zigzag-coded among
   the numbers. Every other value is a number, zigzag-coded. Returns the length. */
size_t Encode_Block(const Recording_Event *Events, uint32_t Count, uint64_t Base_Us, uint8_t *Raw, uint32_t *Read_Count)
{
    uint32_t Reads = 0;
    for (uint32_t I = 0; I < Count; I++)
        Reads += Events[I].Kind == Recording_Read;
    *Read_Count = Reads;
    uint8_t *Low = Raw;
    uint8_t *Read_Values = Low + Count;
    uint8_t *Kinds = Read_Values + Reads;
    uint8_t *High = Kinds + Count;
    /* The shortest step to a read is taken from every step: what is left of a read's
       step is the clock's jitter, which fits the low bytes and leaves the high bytes
       all zero. */
    uint64_t Shortest = UINT64_MAX;
    uint64_t Previous_Us = Base_Us;
    for (uint32_t I = 0; I < Count; I++) {
        if (Events[I].Kind == Recording_Read && Events[I].At_Us - Previous_Us < Shortest)
            Shortest = Events[I].At_Us - Previous_Us;
        Previous_Us = Events[I].At_Us;
    }
    if (Shortest == UINT64_MAX)
        Shortest = 0;
    uint8_t *Numbers = Put_Varint(High + Count, Shortest);
    Previous_Us = Base_Us;
    for (uint32_t I = 0; I < Count; I++) {
        const Recording_Event &Event = Events[I];
        Kinds[I] = (uint8_t)((Event.Kind & Kind_Mask) |
                             (Event.Kind == Recording_Read && Event.No_Joystick ? No_Joystick_Bit : 0));
        uint64_t Step = Zigzag((int64_t)(Event.At_Us - Previous_Us - Shortest));
        Previous_Us = Event.At_Us;
        uint32_t Short_Step = Step < 0xFFFF ? (uint32_t)Step : 0xFFFF;
        Low[I] = (uint8_t)Short_Step;
        High[I] = (uint8_t)(Short_Step >> 8);
        if (Short_Step == 0xFFFF)
            Numbers = Put_Varint(Numbers, Step);
        if (Event.Kind == Recording_Read) {
            bool Fits = Event.Value >= 0 && Event.Value < 0xFF;
            *Read_Values++ = (uint8_t)(Fits ? Event.Value : 0xFF);
            if (!Fits)
                Numbers = Put_Varint(Numbers, Zigzag(Event.Value));
        } else {
            Numbers = Put_Varint(Numbers, Zigzag(Event.Value));
        }
    }
    return (size_t)(Numbers - Raw);
}

/* The inverse of Encode_Block; false when the bytes do not hold exactly Count events
   in time order, none past a week. */
bool Decode_Block(const uint8_t *Raw, size_t Size, uint32_t Count, uint32_t Reads, uint64_t Base_Us,
                  Recording_Event *Events)
{
    const uint8_t *End = Raw + Size;
    if (Reads > Count || Size < 3 * (size_t)Count + Reads)
        return false;
    const uint8_t *Low = Raw;
    const uint8_t *Read_Values = Low + Count;
    const uint8_t *Kinds = Read_Values + Reads;
    const uint8_t *High = Kinds + Count;
    uint32_t Kind_Reads = 0;
    for (uint32_t I = 0; I < Count; I++) {
        uint8_t Kind = Kinds[I];
        uint8_t Base_Kind = Kind & Kind_Mask;
        if ((Kind & ~(Kind_Mask | No_Joystick_Bit)) != 0 || Base_Kind < Recording_Read || Base_Kind > Recording_Tone_Off ||
            ((Kind & No_Joystick_Bit) != 0 && Base_Kind != Recording_Read))
            return false;
        Kind_Reads += Base_Kind == Recording_Read;
    }
    if (Kind_Reads != Reads)
        return false;
    const uint8_t *Numbers = High + Count;
    uint64_t Shortest;
    if (!Get_Varint(Numbers, End, &Shortest))
        return false;
    uint64_t Time = Base_Us;
    for (uint32_t I = 0; I < Count; I++) {
        Recording_Event &Event = Events[I];
        Event.Kind = (Recording_Kind)(Kinds[I] & Kind_Mask);
        Event.No_Joystick = (Kinds[I] & No_Joystick_Bit) != 0;
        uint64_t Step = Low[I] | ((uint64_t)High[I] << 8);
        if (Step == 0xFFFF && !Get_Varint(Numbers, End, &Step))
            return false;
        /* Done in unsigned steps so that no damaged value can overflow a signed sum;
           a time that goes back, wraps or passes a week is damage. */
        int64_t Jitter = Unzigzag(Step);
        if (Jitter < 0 && 0 - (uint64_t)Jitter > Shortest)
            return false;
        uint64_t Next_Time = Time + Shortest + (uint64_t)Jitter;
        if (Next_Time < Time || Next_Time > Recording_Longest_Us)
            return false;
        Time = Next_Time;
        Event.At_Us = Time;
        uint64_t Coded;
        int64_t Value;
        if (Event.Kind == Recording_Read && *Read_Values != 0xFF) {
            Value = *Read_Values++;
        } else {
            Read_Values += Event.Kind == Recording_Read;
            if (!Get_Varint(Numbers, End, &Coded))
                return false;
            Value = Unzigzag(Coded);
        }
        if (Value < INT32_MIN || Value > INT32_MAX)
            return false;
        Event.Value = (int32_t)Value;
    }
    return Numbers == End;
}

} // namespace Recording_Format
