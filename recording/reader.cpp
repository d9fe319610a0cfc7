/* The recording format's reader (layout: docs/recording.md): one block in memory
   at a time, so memory stays flat however long the night. */
#include "recording/format.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

using namespace Recording_Format;

namespace {


/* Reads up to Count bytes; returns how many came (fewer only at the end of the file
   or on an error). */
size_t Read_Up_To(int File, uint8_t *Bytes, size_t Count)
{
    size_t Got = 0;
    // read may hand back fewer bytes than asked, so it is called again from where the last call
    // stopped; a call cut short by a signal (EINTR) is retried, while end of file (0) or any other
    // error ends the loop with what came so far.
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

} // namespace

/* ---- Reading ------------------------------------------------------------------------ */

struct Recording_Reader {
    // Ended is set at the first stop, clean or torn, so later calls to Recording_Next never read
    // past it and Torn keeps its value.
    int File = -1;
    bool Torn = false;
    bool Ended = false;
    // Compressed holds one block's packed parts and Raw its decoded columns; both are sized at
    // open for the largest block allowed.
    uint8_t *Compressed = nullptr;
    uint8_t *Raw = nullptr;
    // There is one decompression stream for each part, kept from block to block, so each block
    // decodes against the part's earlier blocks.
    ZSTD_DCtx *Contexts[Part_Count] = {};
    // Count is how many events of the current block are in Events, and Next is the index of the
    // next one to hand out.
    Recording_Event Events[Most_Block_Events];
    uint32_t Count = 0;
    uint32_t Next = 0;
    // Last_Us is the time of the last event in the last whole block; the next block's base time
    // may not be earlier.
    uint64_t Last_Us = 0;
};

namespace {

/* Decompresses the next part of Context's stream: true when Packed bytes give
   exactly Size bytes. */
bool Decompress_Part(ZSTD_DCtx *Context, const uint8_t *Packed, size_t Packed_Size, uint8_t *Out, size_t Size)
{
    ZSTD_inBuffer In = {Packed, Packed_Size, 0};
    ZSTD_outBuffer Output = {Out, Size, 0};
    // Decompression stops with a failure if the output is full while packed bytes remain, so a
    // part that would give more than Size bytes is damage.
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
    // Torn is set before any check, so every later return of false leaves it set. Only a clean end
    // of file, where no head byte came, returns without setting it.
    Reader->Torn = true; /* until the block proves whole */
    if (Got < Block_Head_Size || memcmp(Head, Block_Marker, 4) != 0 || (uint32_t)Get_Bytes(Head + 30, 4) != Check(Head, 30))
        return false;
    // Head layout, by byte offset: the count is at 4, the reads at 6, the raw size at 8, the three
    // part sizes at 11, 14 and 17, the base time at 20, the raw check at 26 and the head check at
    // 30.
    uint32_t Count = (uint32_t)Get_Bytes(Head + 4, 2);
    uint32_t Reads = (uint32_t)Get_Bytes(Head + 6, 2);
    uint32_t Raw_Size = (uint32_t)Get_Bytes(Head + 8, 3);
    uint64_t Base_Us = Get_Bytes(Head + 20, 6);
    size_t Most_Packed = ZSTD_compressBound(Most_Raw_Size);
    size_t Packed_Total = 0;
    // The columns alone take 3 bytes for each event plus one for each read. For example, 10 events
    // with 4 reads need a raw size of at least 34.
    if (Count == 0 || Count > Most_Block_Events || Reads > Count || Raw_Size > Most_Raw_Size ||
        Raw_Size < 3 * (size_t)Count + Reads || Base_Us < Reader->Last_Us)
        return false;
    // The sum is checked at each step, so the parts can never overflow Compressed, whose size is
    // the same bound.
    for (int Part = 0; Part < (int)Part_Count; Part++) {
        Packed_Total += Get_Bytes(Head + 11 + 3 * Part, 3);
        if (Packed_Total > Most_Packed)
            return false;
    }
    if (Read_Up_To(Reader->File, Reader->Compressed, Packed_Total) < Packed_Total)
        return false;
    // The parts split Raw as follows: low bytes in [0, Count), read values in [Count,
    // Count+Reads), and the rest up to Raw_Size. For example, Count 10, Reads 4 and Raw_Size 60
    // give parts of 10, 4 and 46 bytes.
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
    // When fewer than 12 bytes came, the version is 0. That never equals Format_Version, and the
    // message then shows "?".
    uint32_t Version = Got < 12 ? 0 : (uint32_t)Get_Bytes(Head + 8, 2);
    if (Version != Format_Version) {
        *Error = std::string(Path) + ": a recording of version " + (Got < 12 ? std::string("?") : std::to_string(Version)) +
                 ", which this program does not read (it reads version " + std::to_string(Format_Version) + ")";
        close(File);
        return nullptr;
    }
    // The head length field at offset 10 must be exactly Head_Fields_Size.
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
    // The last byte is forced to 0, so the version text ends even when the head fills every byte
    // of it.
    memcpy(Start->Version, Head + 20, sizeof Start->Version - 1);
    Start->Version[sizeof Start->Version - 1] = 0;
    Recording_Reader *Reader = new Recording_Reader;
    Reader->File = File;
    Reader->Compressed = new uint8_t[ZSTD_compressBound(Most_Raw_Size)];
    Reader->Raw = new uint8_t[Most_Raw_Size];
    for (ZSTD_DCtx *&Context : Reader->Contexts) {
        Context = ZSTD_createDCtx();
        // Each stream may use a window of at most 2^Window_Log bytes. Data asking for a larger
        // window fails to decompress.
        ZSTD_DCtx_setParameter(Context, ZSTD_d_windowLogMax, Window_Log);
    }
    return Reader;
}

bool Recording_Next(Recording_Reader *Reader, Recording_Event *Event)
{
    // Next equals Count both before the first block (0 == 0) and after a block's last event, so
    // this is where the next block is read.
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
    // UINT64_MAX stays as the value when no button press is found. A press is a button event whose
    // value is not zero.
    Summary->First_Press_Us = UINT64_MAX;
    uint64_t First_Read_Us = 0, Last_Read_Us = 0;
    Recording_Event Event;
    // Only events before a stop are counted, and the result is true even when the recording is
    // torn. Length_Us ends as the time of the last event read.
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
