/* The recording format's writer and reader (layout: docs/recording.md).
   The writer collects events into blocks of about a second in memory owned by the
   caller's thread; a finished block goes to one of a fixed number of slots, and a
   thread of the writer's own encodes, compresses and writes it. The caller only
   takes a lock to hand a slot over, never while the disk is busy, so adding an
   event never waits for the disk. Memory is fixed at creation: when the disk falls
   so far behind that every slot is taken, the recording stops as on a full disk
   rather than wait or keep a night with a hole in it. */
#include "recording/recording.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <errno.h>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zstd.h>

namespace {

const uint8_t File_Magic[8] = {'N', 'B', 'R', 'E', 'C', '\r', '\n', 0x1A};
const uint8_t Block_Marker[4] = {'B', 'L', 'K', '1'};
enum : uint32_t {
    Format_Version = 1,
    Head_Size = 52,        /* magic, version, head length, start fields, version text */
    Head_Fields_Size = 40, /* what the head length counts: date, time and version text */
    Block_Head_Size = 34,
    Part_Count = 3,        /* time steps' low bytes, read values, the rest: each a stream of its own */
    Window_Log = 17,       /* the compressor's memory of earlier blocks: 128 KiB */
    Block_Us = 1000000,    /* a block closes at the first event a second after its first */
    Most_Block_Events = 8192,
    Most_Event_Bytes = 4 + 10 + 10, /* columns, time step and value at their longest */
    Most_Raw_Size = Most_Block_Events * Most_Event_Bytes,
    Slot_Count = 8,
    Writer_Poll_Ms = 20,
    Sync_Every_Blocks = 60,
    Compression_Level = 19,
    Table_Log = 16         /* the compressor's search tables: small, as the blocks are */
};

/* Kind byte: the kind in bits 0 to 2, bit 3 set for a read that found no joystick. */
enum : uint8_t { Kind_Mask = 0x07, No_Joystick_Bit = 0x08 };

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

/* Whether a stored check holds. A fuzzing build takes every check as holding, so that
   the fuzzer's changed bytes reach the decoder behind it. */
bool Check_Holds(uint32_t Stored, const uint8_t *Bytes, size_t Count)
{
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    (void)Stored, (void)Bytes, (void)Count;
    return true;
#else
    return Stored == Check(Bytes, Count);
#endif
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

/* Writes all of Count bytes; false with errno set when the file takes fewer. */
bool Write_All(int File, const uint8_t *Bytes, size_t Count)
{
    while (Count > 0) {
        ssize_t Done = write(File, Bytes, Count);
        if (Done < 0 && errno == EINTR)
            continue;
        if (Done <= 0) {
            if (Done == 0)
                errno = ENOSPC;
            return false;
        }
        Bytes += Done;
        Count -= (size_t)Done;
    }
    return true;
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

} // namespace

/* ---- Writing ------------------------------------------------------------------------ */

struct Recording_Slot {
    Recording_Event Events[Most_Block_Events];
    uint32_t Count;
    uint64_t Base_Us;
};

struct Recording_Writer {
    int File = -1;
    /* The caller's side: the slot being filled (-1 once the recording stopped). */
    int Filling = 0;
    uint64_t Block_Start_Us = 0;
    uint64_t Last_Us = 0; /* time of the last event handed over, the next block's base */
    bool Wait_For_Disk = false;
    /* Shared. The slots are filled and written in turn; Ready hands a slot from the
       caller to the writer thread and back. The caller never takes a lock: the
       writer thread wakes at a notification or, should one be missed, within
       Writer_Poll_Ms. */
    std::atomic<bool> Ready[Slot_Count] = {};
    std::atomic<bool> Stopping{false};
    std::atomic<bool> Failed_Flag{false};
    std::mutex Lock; /* for Wake, and for Error_Text until Failed_Flag is set */
    std::condition_variable Wake;
    std::string Error_Text; /* set once, before Failed_Flag */
    /* The writer thread's own. */
    std::thread Thread;
    int Writing = 0;
    uint8_t *Raw = nullptr;
    uint8_t *Compressed = nullptr;
    size_t Compressed_Capacity = 0;
    ZSTD_CCtx *Contexts[Part_Count] = {};
    uint64_t Good_Length = 0; /* the file up to the end of its last whole block */
    uint32_t Blocks_Written = 0;
    Recording_Slot Slots[Slot_Count];
};

namespace {

void Fail(Recording_Writer *Writer, const std::string &Why)
{
    std::lock_guard<std::mutex> Guard(Writer->Lock);
    if (!Writer->Failed_Flag.load()) {
        Writer->Error_Text = Why;
        Writer->Failed_Flag.store(true);
    }
}

/* Compresses Size bytes as the next part of Context's stream, flushed so that
   what is written so far decodes whole. Sets *Packed to the compressed length, or
   returns false with *Error set. */
bool Compress_Part(ZSTD_CCtx *Context, const uint8_t *Bytes, size_t Size, uint8_t *Out, size_t Capacity,
                   size_t *Packed, std::string *Error)
{
    ZSTD_inBuffer In = {Bytes, Size, 0};
    ZSTD_outBuffer Output = {Out, Capacity, 0};
    for (;;) {
        size_t Left = ZSTD_compressStream2(Context, &Output, &In, ZSTD_e_flush);
        if (ZSTD_isError(Left)) {
            *Error = std::string("cannot compress a block: ") + ZSTD_getErrorName(Left);
            return false;
        }
        if (Left == 0) {
            *Packed = Output.pos;
            return true;
        }
        if (Output.pos == Output.size) {
            *Error = "cannot compress a block: no room";
            return false;
        }
    }
}

/* Writer thread: one block to the file. A block the disk will not take whole is
   cut off again, so the file ends at its last whole block. */
void Write_Block(Recording_Writer *Writer, const Recording_Slot &Slot)
{
    uint32_t Reads;
    size_t Raw_Size = Encode_Block(Slot.Events, Slot.Count, Slot.Base_Us, Writer->Raw, &Reads);
    size_t Part_Ends[Part_Count] = {Slot.Count, (size_t)Slot.Count + Reads, Raw_Size};
    uint8_t *Head = Writer->Compressed;
    size_t Length = Block_Head_Size;
    size_t Part_Start = 0;
    std::string Why;
    for (int Part = 0; Part < (int)Part_Count; Part++) {
        size_t Packed;
        if (!Compress_Part(Writer->Contexts[Part], Writer->Raw + Part_Start, Part_Ends[Part] - Part_Start,
                           Writer->Compressed + Length, Writer->Compressed_Capacity - Length, &Packed, &Why)) {
            Fail(Writer, Why);
            return;
        }
        Put_Bytes(Head + 11 + 3 * Part, Packed, 3);
        Length += Packed;
        Part_Start = Part_Ends[Part];
    }
    memcpy(Head, Block_Marker, 4);
    Put_Bytes(Head + 4, Slot.Count, 2);
    Put_Bytes(Head + 6, Reads, 2);
    Put_Bytes(Head + 8, Raw_Size, 3);
    Put_Bytes(Head + 20, Slot.Base_Us, 6);
    Put_Bytes(Head + 26, Check(Writer->Raw, Raw_Size), 4);
    Put_Bytes(Head + 30, Check(Head, 30), 4);
    if (!Write_All(Writer->File, Writer->Compressed, Length)) {
        Why = strerror(errno);
        if (ftruncate(Writer->File, (off_t)Writer->Good_Length) != 0) {
            /* the torn block stays; a reader stops before it */
        }
        Fail(Writer, Why);
        return;
    }
    Writer->Good_Length += Length;
    if (++Writer->Blocks_Written % Sync_Every_Blocks == 0)
        fdatasync(Writer->File); /* what a power cut can take stays near a minute */
}

void Writer_Thread(Recording_Writer *Writer)
{
    for (;;) {
        int Slot = Writer->Writing;
        if (!Writer->Ready[Slot].load(std::memory_order_acquire)) {
            if (Writer->Stopping.load(std::memory_order_acquire) && !Writer->Ready[Slot].load(std::memory_order_acquire))
                return;
            std::unique_lock<std::mutex> Guard(Writer->Lock);
            Writer->Wake.wait_for(Guard, std::chrono::milliseconds(Writer_Poll_Ms));
            continue;
        }
        if (!Writer->Failed_Flag.load())
            Write_Block(Writer, Writer->Slots[Slot]);
        Writer->Ready[Slot].store(false, std::memory_order_release);
        Writer->Writing = (Slot + 1) % (int)Slot_Count;
    }
}

/* Caller's side: hands the slot being filled to the writer thread and takes the
   next; when that one is still waiting to be written, the disk is far behind,
   which ends the recording (or, for a patient writer, is waited out). */
void Hand_Over(Recording_Writer *Writer)
{
    if (Writer->Filling < 0 || Writer->Slots[Writer->Filling].Count == 0)
        return;
    Recording_Slot &Full = Writer->Slots[Writer->Filling];
    Writer->Last_Us = Full.Events[Full.Count - 1].At_Us;
    Writer->Ready[Writer->Filling].store(true, std::memory_order_release);
    Writer->Wake.notify_one();
    int Next = (Writer->Filling + 1) % (int)Slot_Count;
    while (Writer->Ready[Next].load(std::memory_order_acquire) && Writer->Wait_For_Disk && !Writer->Failed_Flag.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (Writer->Ready[Next].load(std::memory_order_acquire) || Writer->Failed_Flag.load()) {
        Writer->Filling = -1;
        Fail(Writer, "the disk does not keep up with the recording");
        return;
    }
    Writer->Filling = Next;
    Writer->Slots[Next].Count = 0;
    Writer->Slots[Next].Base_Us = Writer->Last_Us;
}

void Put_Head(uint8_t *Head, const Recording_Start &Start)
{
    memset(Head, 0, Head_Size);
    memcpy(Head, File_Magic, 8);
    Put_Bytes(Head + 8, Format_Version, 2);
    Put_Bytes(Head + 10, Head_Fields_Size, 2);
    Put_Bytes(Head + 12, Start.Year, 2);
    Head[14] = Start.Month;
    Head[15] = Start.Day;
    Head[16] = Start.Hour;
    Head[17] = Start.Minute;
    Head[18] = Start.Second;
    Head[19] = Start.Hundredths;
    size_t Length = strnlen(Start.Version, sizeof Start.Version - 1);
    memcpy(Head + 20, Start.Version, Length); /* the rest stays NUL */
}

} // namespace

Recording_Writer *Recording_Create(const char *Path, const Recording_Start &Start, std::string *Error,
                                   bool Replace)
{
    int File = open(Path, O_WRONLY | O_CREAT | (Replace ? O_TRUNC : O_EXCL) | O_CLOEXEC, 0644);
    if (File < 0) {
        int Code = errno; /* kept for the caller, who may tell an existing file apart */
        *Error = std::string(Path) + ": " + strerror(Code);
        errno = Code;
        return nullptr;
    }
    uint8_t Head[Head_Size];
    Put_Head(Head, Start);
    if (!Write_All(File, Head, Head_Size)) {
        *Error = std::string(Path) + ": " + strerror(errno);
        close(File);
        return nullptr;
    }
    Recording_Writer *Writer = new Recording_Writer;
    Writer->File = File;
    Writer->Good_Length = Head_Size;
    Writer->Raw = new uint8_t[Most_Raw_Size];
    Writer->Compressed_Capacity = Block_Head_Size + ZSTD_compressBound(Most_Raw_Size);
    Writer->Compressed = new uint8_t[Writer->Compressed_Capacity];
    for (ZSTD_CCtx *&Context : Writer->Contexts) {
        Context = ZSTD_createCCtx();
        ZSTD_CCtx_setParameter(Context, ZSTD_c_compressionLevel, Compression_Level);
        ZSTD_CCtx_setParameter(Context, ZSTD_c_windowLog, Window_Log);
        ZSTD_CCtx_setParameter(Context, ZSTD_c_hashLog, Table_Log);
        ZSTD_CCtx_setParameter(Context, ZSTD_c_chainLog, Table_Log);
        ZSTD_CCtx_setParameter(Context, ZSTD_c_contentSizeFlag, 0);
    }

    Writer->Slots[0].Count = 0;
    Writer->Slots[0].Base_Us = 0;
    /* The writer thread takes no signal: those are the program's, on its own thread. */
    sigset_t All, Previous;
    sigfillset(&All);
    pthread_sigmask(SIG_BLOCK, &All, &Previous);
    Writer->Thread = std::thread(Writer_Thread, Writer);
    pthread_sigmask(SIG_SETMASK, &Previous, nullptr);
    return Writer;
}

void Recording_Add(Recording_Writer *Writer, const Recording_Event &Event)
{
    if (Writer->Failed_Flag || Writer->Filling < 0)
        return;
    Recording_Slot *Slot = &Writer->Slots[Writer->Filling];
    if (Slot->Count > 0 && (Event.At_Us - Writer->Block_Start_Us >= Block_Us || Slot->Count == Most_Block_Events)) {
        Hand_Over(Writer);
        if (Writer->Filling < 0)
            return;
        Slot = &Writer->Slots[Writer->Filling];
    }
    if (Slot->Count == 0)
        Writer->Block_Start_Us = Event.At_Us;
    Slot->Events[Slot->Count++] = Event;
}

void Recording_Wait_For_Disk(Recording_Writer *Writer, bool Wait)
{
    Writer->Wait_For_Disk = Wait;
}

uint8_t Recording_Failed(const Recording_Writer *Writer, std::string *Error_Text)
{
    if (!Writer->Failed_Flag.load())
        return 0;
    if (Error_Text != nullptr)
        *Error_Text = Writer->Error_Text; /* no longer changes */
    return 1;
}

void Recording_Finish(Recording_Writer *Writer)
{
    if (Writer == nullptr)
        return;
    if (!Writer->Failed_Flag.load())
        Hand_Over(Writer);
    Writer->Stopping.store(true, std::memory_order_release);
    Writer->Wake.notify_all();
    Writer->Thread.join();
    close(Writer->File);
    for (ZSTD_CCtx *Context : Writer->Contexts)
        ZSTD_freeCCtx(Context);
    delete[] Writer->Raw;
    delete[] Writer->Compressed;
    delete Writer;
}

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
    uint64_t Offset = Head_Size; /* where the next block begins */
    Recording_Damage Damage = {};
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

/* The reader stopped at the block that begins at Reader->Offset, of which Got bytes
   were read: the rest of the file is counted, and the stop is a cut when the file
   simply ends inside the block (Cut_Here) or holds only zeros from there. */
void Stop_At_Block(Recording_Reader *Reader, size_t Got, bool Cut_Here, const char *Why)
{
    Recording_Damage &D = Reader->Damage;
    D.At_Byte = Reader->Offset;
    D.Last_Us = Reader->Last_Us;
    uint64_t Rest = 0;
    bool Zeros = true;
    uint8_t Chunk[1 << 14];
    for (size_t N; (N = Read_Up_To(Reader->File, Chunk, sizeof Chunk)) > 0;) {
        Rest += N;
        for (size_t I = 0; I < N && Zeros; I++)
            Zeros = Chunk[I] == 0;
    }
    D.Unread_Bytes = Got + Rest;
    D.File_Bytes = D.At_Byte + D.Unread_Bytes;
    if (Cut_Here && Rest == 0) {
        D.Cut = true;
        D.Why = "the file ends inside its last block";
        return;
    }
    bool All_Zero = Zeros;
    for (size_t I = 0; I < Got && All_Zero; I++)
        All_Zero = Reader->Compressed[I] == 0;
    if (All_Zero) {
        D.Cut = true;
        D.Why = "the file ends in zero bytes";
        return;
    }
    D.Damaged = true;
    D.Why = Why;
}

/* Reads the next block into Reader->Events; false at the end of the file or at a
   block that is not whole (then Torn is set and Damage says where and why). The
   block's bytes are gathered in Reader->Compressed, head first, so that a stop can
   look at all of them. */
bool Read_Block(Recording_Reader *Reader)
{
    uint8_t *Head = Reader->Compressed;
    size_t Got = Read_Up_To(Reader->File, Head, Block_Head_Size);
    if (Got == 0)
        return false;
    Reader->Torn = true; /* until the block proves whole */
    if (Got < Block_Head_Size) {
        Stop_At_Block(Reader, Got, true, "");
        return false;
    }
    if (memcmp(Head, Block_Marker, 4) != 0 || !Check_Holds((uint32_t)Get_Bytes(Head + 30, 4), Head, 30)) {
        Stop_At_Block(Reader, Got, false, "a block head whose check fails");
        return false;
    }
    uint32_t Count = (uint32_t)Get_Bytes(Head + 4, 2);
    uint32_t Reads = (uint32_t)Get_Bytes(Head + 6, 2);
    uint32_t Raw_Size = (uint32_t)Get_Bytes(Head + 8, 3);
    uint64_t Base_Us = Get_Bytes(Head + 20, 6);
    size_t Most_Packed = ZSTD_compressBound(Most_Raw_Size);
    size_t Packed_Total = 0;
    if (Count == 0 || Count > Most_Block_Events || Reads > Count || Raw_Size > Most_Raw_Size ||
        Raw_Size < 3 * (size_t)Count + Reads) {
        Stop_At_Block(Reader, Got, false, "a block whose counts are out of bounds");
        return false;
    }
    if (Base_Us < Reader->Last_Us || Base_Us > Recording_Longest_Us) {
        Stop_At_Block(Reader, Got, false,
                      Base_Us > Recording_Longest_Us ? "a block past a week from the start" : "a block whose time goes back");
        return false;
    }
    for (int Part = 0; Part < (int)Part_Count; Part++) {
        Packed_Total += Get_Bytes(Head + 11 + 3 * Part, 3);
        if (Packed_Total > Most_Packed) {
            Stop_At_Block(Reader, Got, false, "a block whose length is out of bounds");
            return false;
        }
    }
    size_t Body = Read_Up_To(Reader->File, Head + Block_Head_Size, Packed_Total);
    if (Body < Packed_Total) {
        Stop_At_Block(Reader, Got + Body, true, "");
        return false;
    }
    size_t Part_Ends[Part_Count] = {Count, (size_t)Count + Reads, Raw_Size};
    size_t Part_Start = 0;
    const uint8_t *Packed = Head + Block_Head_Size;
    for (int Part = 0; Part < (int)Part_Count; Part++) {
        uint32_t Packed_Size = (uint32_t)Get_Bytes(Head + 11 + 3 * Part, 3);
        if (!Decompress_Part(Reader->Contexts[Part], Packed, Packed_Size, Reader->Raw + Part_Start,
                             Part_Ends[Part] - Part_Start)) {
            Stop_At_Block(Reader, Got + Body, false, "a block that does not decompress");
            return false;
        }
        Packed += Packed_Size;
        Part_Start = Part_Ends[Part];
    }
    if (!Check_Holds((uint32_t)Get_Bytes(Head + 26, 4), Reader->Raw, Raw_Size)) {
        Stop_At_Block(Reader, Got + Body, false, "a block whose check fails");
        return false;
    }
    if (!Decode_Block(Reader->Raw, Raw_Size, Count, Reads, Base_Us, Reader->Events)) {
        Stop_At_Block(Reader, Got + Body, false, "a block whose events do not decode in time order within a week");
        return false;
    }
    Reader->Torn = false;
    Reader->Count = Count;
    Reader->Next = 0;
    Reader->Last_Us = Reader->Events[Count - 1].At_Us;
    Reader->Offset += Got + Body;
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
    Reader->Compressed = new uint8_t[Block_Head_Size + ZSTD_compressBound(Most_Raw_Size)];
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

Recording_Damage Recording_Damage_Of(const Recording_Reader *Reader)
{
    return Reader->Damage;
}

std::string Recording_Damage_Text(const std::string &Path, const Recording_Damage &Damage)
{
    if (!Damage.Cut && !Damage.Damaged)
        return "";
    uint64_t Seconds = Damage.Last_Us / 1000000;
    char Text[400];
    snprintf(Text, sizeof Text,
             "%s at byte %llu: the last %llu bytes of %llu (%.1f%%) could not be read (%s); the night ends "
             "%llu:%02llu:%02llu after its start",
             Damage.Cut ? "the recording was cut short" : "the recording is damaged", (unsigned long long)Damage.At_Byte,
             (unsigned long long)Damage.Unread_Bytes, (unsigned long long)Damage.File_Bytes,
             Damage.File_Bytes ? 100.0 * (double)Damage.Unread_Bytes / (double)Damage.File_Bytes : 0.0,
             Damage.Why.c_str(), (unsigned long long)(Seconds / 3600), (unsigned long long)(Seconds / 60 % 60),
             (unsigned long long)(Seconds % 60));
    return Path + ": " + Text;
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
    Summary->Damage = Recording_Damage_Of(Reader);
    if (Summary->Reads >= 2)
        Summary->Mean_Read_Us = (Last_Read_Us - First_Read_Us) / (Summary->Reads - 1);
    Recording_Close(Reader);
    return true;
}
