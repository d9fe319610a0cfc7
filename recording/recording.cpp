/* The recording format's reader (layout: docs/recording.md): it holds one block in
   memory at a time, so memory stays flat however long the night, and tells where
   and why it stopped before the end of the file. The codec it shares with the
   writer is in format.cpp. */
#include "recording/format.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

using namespace Recording_Format;

namespace {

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

} // namespace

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
