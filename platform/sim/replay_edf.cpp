/* The replay's reader of EDF, EDF+ and BDF(+) files: the header as the standard lays
   it out (256 bytes, then 256 bytes for each signal, field by field across the
   signals), checked field by field so that a refusal says what is wrong, then the
   data records read one signal slice at a time. */
#include "platform/sim/replay_edf.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

namespace {

// Copies Length bytes of the header from Offset and drops the trailing spaces EDF pads its fields
// with, so "8       " becomes "8"; leading spaces are kept.
std::string Field(const std::vector<char> &Head, size_t Offset, size_t Length)
{
    std::string Text(Head.data() + Offset, Length);
    while (!Text.empty() && Text.back() == ' ')
        Text.pop_back();
    return Text;
}

bool Whole_Number(const std::string &Text, long long *Value)
{
    // Without this an empty field would pass, since strtoll would stop at once on the terminating
    // zero.
    if (Text.empty())
        return false;
    char *End;
    *Value = strtoll(Text.c_str(), &End, 10);
    // The whole text must be the number: "12x" or "1 2" is refused.
    return *End == '\0';
}

bool Number(const std::string &Text, double *Value)
{
    if (Text.empty())
        return false;
    char *End;
    *Value = strtod(Text.c_str(), &End);
    // As for whole numbers, any character strtod leaves over refuses the field.
    return *End == '\0';
}

/* A time in seconds written as text ("1", "0.5", "+3600.25") in 100 ns units. */
bool Tenths_Of_Us(const std::string &Text, long long *Units)
{
    // Traced: "+3600.25" gives Whole 3600 and Fraction 25 of 2 digits, padded to 2500000, so Units
    // = 36002500000.
    size_t I = 0;
    bool Negative = false;
    if (I < Text.size() && (Text[I] == '+' || Text[I] == '-'))
        Negative = Text[I++] == '-';
    long long Whole = 0, Fraction = 0;
    int Digits = 0, Fraction_Digits = 0;
    /* Past the bound the digits are only counted, so a long run of them cannot overflow. */
    for (; I < Text.size() && Text[I] >= '0' && Text[I] <= '9'; I++, Digits++)
        if (Whole <= 100000000000LL)
            Whole = Whole * 10 + (Text[I] - '0');
    // Fraction digits past the seventh are counted but dropped, not rounded.
    if (I < Text.size() && Text[I] == '.')
        for (I++; I < Text.size() && Text[I] >= '0' && Text[I] <= '9'; I++, Digits++)
            if (Fraction_Digits < 7)
                Fraction = Fraction * 10 + (Text[I] - '0'), Fraction_Digits++;
    // Digits counts both parts, so "" or "." fails while ".5" passes; a whole part above the bound
    // fails, and up to it Whole * 10^7 fits in a long long.
    if (I != Text.size() || Digits == 0 || Whole > 100000000000LL)
        return false;
    for (; Fraction_Digits < 7; Fraction_Digits++)
        Fraction *= 10;
    *Units = (Whole * 10000000 + Fraction) * (Negative ? -1 : 1);
    return true;
}

/* "dd.mm.yy" or "hh.mm.ss": three numbers of two digits. */
bool Three_Pairs(const std::string &Text, int *A, int *B, int *C)
{
    // The two dots must be at positions 2 and 5, so each pair starts at 0, 3 and 6.
    if (Text.size() != 8 || Text[2] != '.' || Text[5] != '.')
        return false;
    int V[3];
    for (int K = 0; K < 3; K++) {
        char D1 = Text[(size_t)K * 3], D2 = Text[(size_t)K * 3 + 1];
        if (D1 < '0' || D1 > '9' || D2 < '0' || D2 > '9')
            return false;
        // Only digits are checked here; the caller checks the ranges.
        V[K] = (D1 - '0') * 10 + (D2 - '0');
    }
    *A = V[0], *B = V[1], *C = V[2];
    return true;
}

/* The onset of a data record: its first TAL, "+ONSET" followed by 20 20 0. */
bool Record_Onset(const Edf_File &F, int Annotations, long long Record, long long *Units)
{
    const Edf_Signal_Head &S = F.Signals[(size_t)Annotations];
    // The annotation signal's slice of a record, read as bytes: 2 per sample in EDF, 3 in BDF.
    long long Bytes = S.Per_Record * (F.Bdf ? 3 : 2);
    // One more zero byte than is read, so the text always ends in a zero.
    std::vector<char> Text((size_t)Bytes + 1, '\0');
    // A signal's slice lies at the header's length, plus the whole records before it, plus the
    // slices of the signals before it in the record.
    if (fseeko(F.File, (off_t)(F.Header_Bytes + Record * F.Record_Bytes + S.Byte_Offset), SEEK_SET) != 0 ||
        fread(Text.data(), 1, (size_t)Bytes, F.File) != (size_t)Bytes)
        return false;
    size_t End = 0;
    // 20 ends the onset; 21 would start a duration, so an onset followed by 21 is no time-keeping
    // TAL.
    while (End < (size_t)Bytes && Text[End] != 20 && Text[End] != 21)
        End++;
    if (End == (size_t)Bytes || Text[End] != 20)
        return false;
    // The onset text before the 20, such as "+0.5", goes through the same parser as the record
    // duration.
    return Tenths_Of_Us(std::string(Text.data(), End), Units);
}

} // namespace

bool Edf_Open(const std::string &Path, Edf_File *F, std::string *Error)
{
    *F = Edf_File();
    // Every refusal after the file is open closes it and prefixes the path.
    auto Fail = [&](const std::string &Why) {
        *Error = "'" + Path + "': " + Why;
        Edf_Close(F);
        return false;
    };
    F->File = fopen(Path.c_str(), "rb");
    if (!F->File) {
        *Error = "'" + Path + "': " + strerror(errno);
        return false;
    }
    std::vector<char> Head(256, ' ');
    size_t Got = fread(Head.data(), 1, 256, F->File);
    // A BDF file is known by its eight-byte version field; an EDF file's must read "0" once its
    // padding is dropped.
    F->Bdf = Got >= 8 && std::string(Head.data(), 8) == std::string("\xFF" "BIOSEMI");
    if (Got < 8 || (!F->Bdf && Field(Head, 0, 8) != "0")) {
        Edf_Close(F);
        *Error = "'" + Path + "' is neither a recording nor an EDF or BDF file";
        return false;
    }
    // Checked only after the file is known as EDF or BDF, so a short file of another kind gets the
    // plainer message.
    if (Got != 256)
        return Fail("too short for the 256 bytes of an EDF header");
    std::string Reserved = Field(Head, 192, 44);
    std::string Plus = Reserved.substr(0, 5);
    // EDF+ and BDF+ mark themselves in the first five bytes of the reserved field; the fifth tells
    // continuous (C) from discontinuous (D).
    bool Edf_Plus = Plus == "EDF+C" || Plus == "EDF+D" || Plus == "BDF+C" || Plus == "BDF+D";
    bool Discontinuous = Edf_Plus && Plus[4] == 'D';
    long long Signal_Count, Header_Bytes, Records;
    if (!Whole_Number(Field(Head, 252, 4), &Signal_Count) || Signal_Count < 1 || Signal_Count > 4096)
        return Fail("its number of signals \"" + Field(Head, 252, 4) + "\" is not a number from 1 to 4096");
    // Each signal adds 256 bytes to the fixed 256: three signals need 1024.
    if (!Whole_Number(Field(Head, 184, 8), &Header_Bytes) || Header_Bytes != 256 * (Signal_Count + 1))
        return Fail("its header length \"" + Field(Head, 184, 8) + "\" is not 256 x (1 + the number of signals, " +
                    std::to_string(Signal_Count) + ")");
    // -1 is allowed: the count is then taken from the file's size below.
    if (!Whole_Number(Field(Head, 236, 8), &Records) || (Records < 1 && Records != -1))
        return Fail("its number of data records \"" + Field(Head, 236, 8) + "\" is neither a count nor -1");
    if (!Tenths_Of_Us(Field(Head, 244, 8), &F->Record_Duration) || F->Record_Duration < 0)
        return Fail("its data record duration \"" + Field(Head, 244, 8) + "\" is not a number of seconds");
    // A zero duration is refused on its own so its message can say why.
    if (F->Record_Duration == 0)
        return Fail("its data records have no duration: it holds annotations only, no signal to replay");
    int Day, Month, Year, Hour, Minute, Second;
    // The year is read but not range-checked.
    if (!Three_Pairs(Field(Head, 168, 8), &Day, &Month, &Year) || Day < 1 || Day > 31 || Month < 1 || Month > 12)
        return Fail("its start date \"" + Field(Head, 168, 8) + "\" is not dd.mm.yy");
    if (!Three_Pairs(Field(Head, 176, 8), &Hour, &Minute, &Second) || Hour > 23 || Minute > 59 || Second > 59)
        return Fail("its start time \"" + Field(Head, 176, 8) + "\" is not hh.mm.ss");

    // The first 256 bytes stay; the signals' part is read after them.
    Head.resize((size_t)Header_Bytes);
    if (fread(Head.data() + 256, 1, (size_t)(Header_Bytes - 256), F->File) != (size_t)(Header_Bytes - 256))
        return Fail("too short for the header of its " + std::to_string(Signal_Count) + " signals");
    // Each field runs across all N signals before the next begins, so its start scales with N:
    // with N = 2 the physical minimums start at 256 + 104 × 2 = 464, the second signal's at 472.
    size_t N = (size_t)Signal_Count, Base = 256;
    int Annotations = -1;
    long long Sample_Bytes = F->Bdf ? 3 : 2;
    for (size_t S = 0; S < N; S++) {
        Edf_Signal_Head Signal;
        Signal.Label = Field(Head, Base + S * 16, 16);
        std::string Name = "signal " + std::to_string(S + 1) + " (" + Signal.Label + ")";
        double Physical_Min = 0, Physical_Max = 0, Digital_Min = 0, Digital_Max = 0;
        /* Field starts in units of N bytes: label 16, transducer 80, dimension 8, then
           the four limits of 8, prefilter 80, samples per record 8. */
        if (!Number(Field(Head, Base + 104 * N + S * 8, 8), &Physical_Min) ||
            !Number(Field(Head, Base + 112 * N + S * 8, 8), &Physical_Max) ||
            !Number(Field(Head, Base + 120 * N + S * 8, 8), &Digital_Min) ||
            !Number(Field(Head, Base + 128 * N + S * 8, 8), &Digital_Max))
            return Fail(Name + " has a physical or digital limit that is not a number");
        if (!Whole_Number(Field(Head, Base + 216 * N + S * 8, 8), &Signal.Per_Record) || Signal.Per_Record < 1)
            return Fail(Name + " has no whole number of samples in a data record");
        // Both limits are divisors below: an empty digital range, or equal physical limits, which
        // make Scale 0, would divide by zero.
        if (Digital_Max <= Digital_Min)
            return Fail(Name + "'s digital maximum is not above its digital minimum");
        if (Physical_Max == Physical_Min)
            return Fail(Name + "'s physical maximum equals its physical minimum");
        // Chosen so physical = Scale × (digital + Offset): physical −100..100 over digital
        // −32768..32767 gives Scale = 200/65535 and Offset = 0.5.
        Signal.Scale = (Physical_Max - Physical_Min) / (Digital_Max - Digital_Min);
        Signal.Offset = Physical_Max / Signal.Scale - Digital_Max;
        // The running total of earlier slices: signals of 256 and 10 EDF samples lie at 0 and 512
        // in a record of 532 bytes.
        Signal.Byte_Offset = F->Record_Bytes;
        F->Record_Bytes += Signal.Per_Record * Sample_Bytes;
        // Only the first annotation signal is kept as the time-keeper.
        if (Edf_Plus && Signal.Label == (F->Bdf ? "BDF Annotations" : "EDF Annotations") && Annotations < 0)
            Annotations = (int)S;
        F->Signals.push_back(Signal);
    }
    if (Edf_Plus && Annotations < 0)
        return Fail("an EDF+ file without its \"EDF Annotations\" signal");
    F->Header_Bytes = Header_Bytes;

    struct stat Info;
    if (fstat(fileno(F->File), &Info) != 0)
        return Fail(strerror(errno));
    // Whole records only; a partial record at the end is dropped. Record_Bytes is never 0, since
    // every signal has at least one sample.
    long long In_File = ((long long)Info.st_size - Header_Bytes) / F->Record_Bytes;
    /* -1: still being written when it was copied; its whole records are the night.
       A file without one whole record is no night (and a record is never read past
       the file's size). */
    F->Records = Records == -1 ? In_File : Records;
    // A header count larger than the file keeps its value; reading the record past the file then
    // fails in Edf_Read_Record.
    if (In_File < 1)
        return Fail("holds no whole data record");

    /* EDF+: each data record says where it begins. The first record's onset is the
       start's fraction of a second; an EDF+D file replays when every record follows
       the one before it without a gap. */
    long long Onset0 = 0;
    if (Edf_Plus) {
        // Read even in an EDF+C file, since its onset supplies the start's fraction of a second.
        if (!Record_Onset(*F, Annotations, 0, &Onset0))
            return Fail("its first data record has no time-keeping annotation");
        // Only the records the file holds are checked.
        for (long long R = 1; Discontinuous && R < std::min(F->Records, In_File); R++) {
            long long Onset;
            if (!Record_Onset(*F, Annotations, R, &Onset))
                return Fail("data record " + std::to_string(R + 1) + " has no time-keeping annotation");
            // With 1 s records (10^7 units) and Onset0 at 0.5 s, record 3 (R = 2) must begin at
            // 2.5 s.
            if (Onset != Onset0 + R * F->Record_Duration)
                return Fail("an EDF+D file with a gap before data record " + std::to_string(R + 1) +
                            ": only one whose records follow without a gap can be replayed");
        }
    }
    // 23.30.00 with a first onset of "+0.25" gives 84600000000 + 250000 µs; a negative onset is
    // ignored.
    F->Clock_Us = (((uint64_t)Hour * 60 + (uint64_t)Minute) * 60 + (uint64_t)Second) * 1000000 +
                  (uint64_t)(Onset0 > 0 ? Onset0 / 10 : 0);
    return true;
}

// Labels match exactly, after trailing spaces are dropped; an absent label is no error (Index
// stays −1), but two signals with the same label are.
bool Edf_Find(const Edf_File &F, const std::string &Path, const char *Label, int *Index, std::string *Error)
{
    *Index = -1;
    for (size_t S = 0; S < F.Signals.size(); S++) {
        if (F.Signals[S].Label != Label)
            continue;
        if (*Index >= 0) {
            *Error = "'" + Path + "' has two signals labelled " + Label + " (signals " + std::to_string(*Index + 1) +
                     " and " + std::to_string(S + 1) + "): which one to replay is not clear";
            return false;
        }
        *Index = (int)S;
    }
    return true;
}

bool Edf_Read_Record(Edf_File &F, int Index, long long Record, std::vector<double> *Values)
{
    // The whole record is read into one buffer and each signal takes its slice, so sensor and
    // button from the same record cost one read.
    const Edf_Signal_Head &S = F.Signals[(size_t)Index];
    size_t Sample_Bytes = F.Bdf ? 3 : 2, Count = (size_t)S.Per_Record;
    if (Record >= F.Records)
        return false;
    if (Record != F.Record_Read) {
        /* A seek costs a system call even within the buffer: none when the record
           follows the one read last. */
        F.Record_Bytes_Read.resize((size_t)F.Record_Bytes);
        // The file position already follows the record read last, so only a jump needs a seek.
        if (((F.Record_Read < 0 || Record != F.Record_Read + 1) &&
             fseeko(F.File, (off_t)(F.Header_Bytes + Record * F.Record_Bytes), SEEK_SET) != 0) ||
            fread(F.Record_Bytes_Read.data(), 1, F.Record_Bytes_Read.size(), F.File) != F.Record_Bytes_Read.size()) {
            // Forgetting the record forces a seek on the next call, since the file position is
            // unknown after a failed read.
            F.Record_Read = -1;
            return false;
        }
        F.Record_Read = Record;
    }
    Values->resize(Count);
    for (size_t K = 0; K < Count; K++) {
        const unsigned char *B = &F.Record_Bytes_Read[(size_t)S.Byte_Offset + K * Sample_Bytes];
        // BDF samples are 24-bit little-endian: packed into the top three bytes, then shifted
        // right 8 with their sign, so FF FF FF gives −1; EDF's are 16-bit little-endian two's
        // complement.
        int32_t Digital = F.Bdf ? (int32_t)((uint32_t)B[0] << 8 | (uint32_t)B[1] << 16 | (uint32_t)B[2] << 24) >> 8
                                : (int16_t)(uint16_t)(B[0] | B[1] << 8);
        (*Values)[K] = S.Scale * (Digital + S.Offset);
    }
    return true;
}

// The file pointer is cleared so a second close, from a refusal in Edf_Open and again from the
// replay's close, does nothing.
void Edf_Close(Edf_File *F)
{
    if (F->File)
        fclose(F->File);
    F->File = nullptr;
}
