/* The recording format's writer (layout: docs/recording.md).
   The writer collects events into blocks of just under a second in memory owned by
   the caller's thread; a finished block goes to one of a fixed number of slots, and
   a thread of the writer's own encodes, compresses, writes and syncs it, so a power
   cut takes at most the last second. The lock over the block being filled is held
   only to add an event or to hand a slot over, never while the disk is busy, so
   adding an event never waits for the disk. A block that no new event closes (the
   program waits for the operator) is closed by the writer thread once it is old
   enough. Memory is fixed at creation: when the disk falls so far behind that every
   slot is taken, the recording stops as on a full disk rather than wait or keep a
   night with a hole in it. */
#include "files/files.h"
#include "recording/format.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <errno.h>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <thread>
#include <unistd.h>
#include <zstd.h>

using namespace Recording_Format;

namespace {

int64_t Host_Write(int File, const uint8_t *Bytes, size_t Count)
{
    return write(File, Bytes, Count);
}

int Host_Cut(int File, uint64_t Length)
{
    return ftruncate(File, (off_t)Length);
}

int Host_Sync(int File)
{
    int Result;
    do
        Result = fdatasync(File);
    while (Result != 0 && errno == EINTR);
    return Result;
}

void Host_Sync_Directory(const char *Path)
{
    Files_Sync_Folder(Path);
}

uint64_t Host_Now_Us(void)
{
    return (uint64_t)std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const Recording_Disk Host_Disk = {Host_Write, Host_Cut, Host_Sync, Host_Sync_Directory, Host_Now_Us};
const Recording_Disk *Disk = &Host_Disk;

/* Writes all of Count bytes; false with errno set when the file takes fewer. */
bool Write_All(int File, const uint8_t *Bytes, size_t Count)
{
    while (Count > 0) {
        int64_t Done = Disk->Write(File, Bytes, Count);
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

} // namespace

/* ---- Writing ------------------------------------------------------------------------ */

struct Recording_Slot {
    Recording_Event Events[Most_Block_Events];
    uint32_t Count;
    uint64_t Base_Us;
};

struct Recording_Writer {
    int File = -1;
    /* The block being filled, under Filling_Lock: the slot (-1 once the recording
       stopped), and the times of its first event and of its opening by the disk's
       clock. */
    std::mutex Filling_Lock;
    int Filling = 0;
    uint64_t Block_Start_Us = 0;
    uint64_t Block_Opened_Us = 0;
    uint64_t Last_Us = 0; /* time of the last event handed over, the next block's base */
    bool Wait_For_Disk = false;
    /* Shared. The slots are filled and written in turn; Ready hands a slot from the
       caller to the writer thread and back. The writer thread wakes at a
       notification or, should one be missed, within Writer_Poll_Ms. */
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
        if (Disk->Cut(Writer->File, Writer->Good_Length) != 0) {
            /* the torn block stays; a reader stops before it */
        }
        Fail(Writer, Why);
        return;
    }
    Writer->Good_Length += Length;
    /* Kept by the disk before the next block is taken: a power cut loses at most
       the block being filled and this one. A disk that cannot sync (a pipe, a
       device) keeps what it can. */
    Disk->Sync(Writer->File);
}

void Hand_Over(Recording_Writer *Writer);

/* Writer thread: the block being filled has waited for its closing event as long
   as a block may last (the program waits for the operator, or holds its loop): it
   is handed over as it is, so the disk keeps it in time. Never waits for the
   caller, who may hold the lock while it waits for a slot. */
void Close_Old_Block(Recording_Writer *Writer)
{
    std::unique_lock<std::mutex> Guard(Writer->Filling_Lock, std::try_to_lock);
    if (!Guard.owns_lock() || Writer->Filling < 0 || Writer->Slots[Writer->Filling].Count == 0)
        return;
    int Next = (Writer->Filling + 1) % (int)Slot_Count;
    if (Disk->Now_Us() - Writer->Block_Opened_Us >= Block_Us && !Writer->Ready[Next].load(std::memory_order_acquire))
        Hand_Over(Writer);
}

void Writer_Thread(Recording_Writer *Writer)
{
    for (;;) {
        int Slot = Writer->Writing;
        if (!Writer->Ready[Slot].load(std::memory_order_acquire)) {
            if (Writer->Stopping.load(std::memory_order_acquire) && !Writer->Ready[Slot].load(std::memory_order_acquire))
                return;
            Close_Old_Block(Writer);
            if (Writer->Ready[Slot].load(std::memory_order_acquire))
                continue;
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

/* Under Filling_Lock: hands the slot being filled to the writer thread and takes
   the next; when that one is still waiting to be written, the disk is far behind,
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
    /* From now on a power cut leaves a recording, with no event yet. */
    Disk->Sync(File);
    Disk->Sync_Directory(Path);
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
    std::lock_guard<std::mutex> Guard(Writer->Filling_Lock);
    if (Writer->Failed_Flag || Writer->Filling < 0)
        return;
    Recording_Slot *Slot = &Writer->Slots[Writer->Filling];
    if (Slot->Count > 0 && (Event.At_Us - Writer->Block_Start_Us >= Block_Us || Slot->Count == Most_Block_Events)) {
        Hand_Over(Writer);
        if (Writer->Filling < 0)
            return;
        Slot = &Writer->Slots[Writer->Filling];
    }
    if (Slot->Count == 0) {
        Writer->Block_Start_Us = Event.At_Us;
        Writer->Block_Opened_Us = Disk->Now_Us();
    }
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
    {
        std::lock_guard<std::mutex> Guard(Writer->Filling_Lock);
        if (!Writer->Failed_Flag.load())
            Hand_Over(Writer);
    }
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

void Recording_Use_Disk(const Recording_Disk *Use)
{
    Disk = Use != nullptr ? Use : &Host_Disk;
}

void Recording_Settle(Recording_Writer *Writer)
{
    for (;;) {
        bool Busy = false;
        for (const std::atomic<bool> &Ready : Writer->Ready)
            Busy = Busy || Ready.load(std::memory_order_acquire);
        if (!Busy)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
