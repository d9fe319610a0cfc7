/* The recording format's codec and reader (layout: docs/recording.md). The codec
   (little-endian fields, checks, varints and the columns of a decoded block) is
   shared with the writer (writer.cpp) through format.h; the reader holds one block
   in memory at a time, so memory stays flat however long the night. */
#include "recording/format.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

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


/* Reads up to Count bytes; returns how many came (fewer only at the end of the file
   or on an error). */
size_t Read_Up_To(int File, uint8_t *Bytes, size_t Count)
{
    size_t Got = 0;
    while (Got < Count) {
        ssize_t Done = read(File, Bytes + Got, Count - Got);
        if (Done < 0 && errno == EINTR)
            continue;
        if (Done <= 0)
            break;
        Got += (size_t)Done;
    }
    return Got;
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

/* The inverse of Encode_Block; false when the bytes do not hold exactly Count events. */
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
        Time += Shortest + (uint64_t)Unzigzag(Step);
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

using namespace Recording_Format;

/* ---- Reading ------------------------------------------------------------------------ */

struct Recording_Reader {
    int File = -1;
    bool Torn = false;
    bool Ended = false;
    uint8_t *Compressed = nullptr;
    uint8_t *Raw = nullptr;
    ZSTD_DCtx *Contexts[Part_Count] = {};
    Recording_Event Events[Most_Block_Events];
    uint32_t Count = 0;
    uint32_t Next = 0;
    uint64_t Last_Us = 0;
};

namespace {

/* Decompresses the next part of Context's stream: true when Packed bytes give
   exactly Size bytes. */
bool Decompress_Part(ZSTD_DCtx *Context, const uint8_t *Packed, size_t Packed_Size, uint8_t *Out, size_t Size)
{
    ZSTD_inBuffer In = {Packed, Packed_Size, 0};
    ZSTD_outBuffer Output = {Out, Size, 0};
    while (In.pos < In.size) {
        size_t Result = ZSTD_decompressStream(Context, &Output, &In);
        if (ZSTD_isError(Result) || (Output.pos == Output.size && In.pos < In.size))
            return false;
    }
    return Output.pos == Size;
}

/* Reads the next block into Reader->Events; false at the end of the file or at a
   block that is not whole (then Torn is set). */
bool Read_Block(Recording_Reader *Reader)
{
    uint8_t Head[Block_Head_Size];
    size_t Got = Read_Up_To(Reader->File, Head, Block_Head_Size);
    if (Got == 0)
        return false;
    Reader->Torn = true; /* until the block proves whole */
    if (Got < Block_Head_Size || memcmp(Head, Block_Marker, 4) != 0 || (uint32_t)Get_Bytes(Head + 30, 4) != Check(Head, 30))
        return false;
    uint32_t Count = (uint32_t)Get_Bytes(Head + 4, 2);
    uint32_t Reads = (uint32_t)Get_Bytes(Head + 6, 2);
    uint32_t Raw_Size = (uint32_t)Get_Bytes(Head + 8, 3);
    uint64_t Base_Us = Get_Bytes(Head + 20, 6);
    size_t Most_Packed = ZSTD_compressBound(Most_Raw_Size);
    size_t Packed_Total = 0;
    if (Count == 0 || Count > Most_Block_Events || Reads > Count || Raw_Size > Most_Raw_Size ||
        Raw_Size < 3 * (size_t)Count + Reads || Base_Us < Reader->Last_Us)
        return false;
    for (int Part = 0; Part < (int)Part_Count; Part++) {
        Packed_Total += Get_Bytes(Head + 11 + 3 * Part, 3);
        if (Packed_Total > Most_Packed)
            return false;
    }
    if (Read_Up_To(Reader->File, Reader->Compressed, Packed_Total) < Packed_Total)
        return false;
    size_t Part_Ends[Part_Count] = {Count, (size_t)Count + Reads, Raw_Size};
    size_t Part_Start = 0;
    const uint8_t *Packed = Reader->Compressed;
    for (int Part = 0; Part < (int)Part_Count; Part++) {
        uint32_t Packed_Size = (uint32_t)Get_Bytes(Head + 11 + 3 * Part, 3);
        if (!Decompress_Part(Reader->Contexts[Part], Packed, Packed_Size, Reader->Raw + Part_Start,
                             Part_Ends[Part] - Part_Start))
            return false;
        Packed += Packed_Size;
        Part_Start = Part_Ends[Part];
    }
    if (Check(Reader->Raw, Raw_Size) != (uint32_t)Get_Bytes(Head + 26, 4) ||
        !Decode_Block(Reader->Raw, Raw_Size, Count, Reads, Base_Us, Reader->Events))
        return false;
    Reader->Torn = false;
    Reader->Count = Count;
    Reader->Next = 0;
    Reader->Last_Us = Reader->Events[Count - 1].At_Us;
    return true;
}

} // namespace

Recording_Reader *Recording_Open(const char *Path, Recording_Start *Start, std::string *Error, bool *Not_Recording)
{
    if (Not_Recording != nullptr)
        *Not_Recording = false;
    int File = open(Path, O_RDONLY | O_CLOEXEC);
    if (File < 0) {
        *Error = std::string(Path) + ": " + strerror(errno);
        return nullptr;
    }
    struct stat Status;
    if (fstat(File, &Status) == 0 && S_ISDIR(Status.st_mode)) {
        *Error = std::string(Path) + ": " + strerror(EISDIR);
        close(File);
        return nullptr;
    }
    uint8_t Head[Head_Size];
    size_t Got = Read_Up_To(File, Head, Head_Size);
    if (Got < 8 || memcmp(Head, File_Magic, 8) != 0) {
        *Error = std::string(Path) + ": not a recording";
        if (Not_Recording != nullptr)
            *Not_Recording = true;
        close(File);
        return nullptr;
    }
    uint32_t Version = Got < 12 ? 0 : (uint32_t)Get_Bytes(Head + 8, 2);
    if (Version != Format_Version) {
        *Error = std::string(Path) + ": a recording of version " + (Got < 12 ? std::string("?") : std::to_string(Version)) +
                 ", which this program does not read (it reads version " + std::to_string(Format_Version) + ")";
        close(File);
        return nullptr;
    }
    if (Got < Head_Size || (uint32_t)Get_Bytes(Head + 10, 2) != Head_Fields_Size) {
        *Error = std::string(Path) + ": the recording's head is damaged";
        close(File);
        return nullptr;
    }
    memset(Start, 0, sizeof *Start);
    Start->Year = (uint16_t)Get_Bytes(Head + 12, 2);
    Start->Month = Head[14];
    Start->Day = Head[15];
    Start->Hour = Head[16];
    Start->Minute = Head[17];
    Start->Second = Head[18];
    Start->Hundredths = Head[19];
    memcpy(Start->Version, Head + 20, sizeof Start->Version - 1);
    Start->Version[sizeof Start->Version - 1] = 0;
    Recording_Reader *Reader = new Recording_Reader;
    Reader->File = File;
    Reader->Compressed = new uint8_t[ZSTD_compressBound(Most_Raw_Size)];
    Reader->Raw = new uint8_t[Most_Raw_Size];
    for (ZSTD_DCtx *&Context : Reader->Contexts) {
        Context = ZSTD_createDCtx();
        ZSTD_DCtx_setParameter(Context, ZSTD_d_windowLogMax, Window_Log);
    }
    return Reader;
}

bool Recording_Next(Recording_Reader *Reader, Recording_Event *Event)
{
    if (Reader->Next == Reader->Count) {
        if (Reader->Ended || !Read_Block(Reader)) {
            Reader->Ended = true;
            return false;
        }
    }
    *Event = Reader->Events[Reader->Next++];
    return true;
}

bool Recording_Torn(const Recording_Reader *Reader)
{
    return Reader->Torn;
}

void Recording_Close(Recording_Reader *Reader)
{
    if (Reader == nullptr)
        return;
    close(Reader->File);
    for (ZSTD_DCtx *Context : Reader->Contexts)
        ZSTD_freeDCtx(Context);
    delete[] Reader->Compressed;
    delete[] Reader->Raw;
    delete Reader;
}

bool Recording_Summarize(const char *Path, Recording_Summary *Summary, std::string *Error)
{
    Recording_Start Start;
    Recording_Reader *Reader = Recording_Open(Path, &Start, Error);
    if (Reader == nullptr)
        return false;
    Summary->Length_Us = 0;
    Summary->Reads = 0;
    Summary->Mean_Read_Us = 0;
    Summary->First_Press_Us = UINT64_MAX;
    uint64_t First_Read_Us = 0, Last_Read_Us = 0;
    Recording_Event Event;
    while (Recording_Next(Reader, &Event)) {
        Summary->Length_Us = Event.At_Us;
        if (Event.Kind == Recording_Read) {
            if (Summary->Reads == 0)
                First_Read_Us = Event.At_Us;
            Last_Read_Us = Event.At_Us;
            Summary->Reads++;
        } else if (Event.Kind == Recording_Button && Event.Value != 0 && Summary->First_Press_Us == UINT64_MAX) {
            Summary->First_Press_Us = Event.At_Us;
        }
    }
    if (Summary->Reads >= 2)
        Summary->Mean_Read_Us = (Last_Read_Us - First_Read_Us) / (Summary->Reads - 1);
    Recording_Close(Reader);
    return true;
}
