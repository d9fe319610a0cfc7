/* Shard files of a what-if: the part of the grid one task of a cluster ran, and the
   merge that joins the parts into one study. */
#include "tools/whatif_shard.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>

namespace {

// Every shard must open with exactly this line; Read_Shard refuses the file otherwise.
const char *const Magic = "nightbeacon-whatif shard 1";

// Digits only, at most nine of them, so stoul cannot overflow and the value fits any size_t. Empty
// text is refused.
bool Parse_Size(const std::string &Text, size_t *Value)
{
    if (Text.empty() || Text.size() > 9 || Text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *Value = (size_t)std::stoul(Text);
    return true;
}

/* The seven values and the scale, exactly (the scale as a C99 hexadecimal float). */
std::string Values_Text(const Whatif_Values &V)
{
    std::string Text;
    for (int I = 0; I < Whatif_Parameter_Count; I++)
        Text += std::to_string(V.Value[I]) + " ";
    // %a writes the double's exact bits, so strtod reads back the same scale, where a rounded
    // decimal could differ and make rows of two shards compare unequal.
    char Scale[40];
    snprintf(Scale, sizeof Scale, "%a", V.Scale);
    return Text + Scale;
}

// Reads the seven values and then the scale as one word. strtod must use up the whole word, and it
// reads the hexadecimal float that Values_Text writes. On failure, V may be partly overwritten.
bool Parse_Values(std::istringstream &In, Whatif_Values *V)
{
    for (int I = 0; I < Whatif_Parameter_Count; I++)
        if (!(In >> V->Value[I]))
            return false;
    std::string Scale;
    char *End;
    if (!(In >> Scale))
        return false;
    V->Scale = strtod(Scale.c_str(), &End);
    return *End == 0;
}

/* One shard as read. */
struct Shard {
    // Part is 1-based, of Parts. From..To is the half-open range of grid rows this shard ran, and
    // Rows is the size of the whole grid.
    size_t Part = 0, Parts = 0, From = 0, To = 0, Rows = 0;
    std::vector<std::string> Setup;
    Whatif_Study Study;       /* Grid and Results sized for all rows; only From..To filled */
};

// Reads the line-based format that Whatif_Write_Shard writes, each line a key and its rest. Number
// counts lines so that every error names the line at fault.
bool Read_Shard(const std::string &Path, Shard *S, std::string *Error)
{
    std::ifstream In(Path, std::ios::binary);
    if (!In) {
        *Error = Path + ": " + strerror(errno ? errno : ENOENT);
        return false;
    }
    std::string Line;
    int Number = 0;
    auto Wrong = [&](const std::string &Why) {
        *Error = Path + ":" + std::to_string(Number) + ": " + Why;
        return false;
    };
    if (!std::getline(In, Line) || Line != Magic) {
        *Error = Path + ": not a shard of nightbeacon-whatif";
        return false;
    }
    Number = 1;
    bool Ended = false;
    size_t Nights = 0;
    std::vector<bool> Seen;
    while (std::getline(In, Line)) {
        Number++;
        // Any line after "end", even an empty one, makes the shard damaged.
        if (Ended)
            return Wrong("lines after the end");
        std::istringstream Words(Line);
        std::string Key;
        Words >> Key;
        std::string Rest;
        // Rest is everything after the key and the blanks that follow it, so night names and notes
        // containing spaces are kept whole.
        std::getline(Words >> std::ws, Rest);
        if (Key == "setup") {
            S->Setup.push_back(Rest);
        } else if (Key == "part") {
            std::istringstream P(Rest);
            std::string K, Of, N, Rows_Word, From, To, Total;
            // The line reads "part K of N rows FROM TO TOTAL". The checks enforce 1 <= K <= N and
            // FROM <= TO <= TOTAL.
            P >> K >> Of >> N >> Rows_Word >> From >> To >> Total;
            if (Of != "of" || Rows_Word != "rows" || !Parse_Size(K, &S->Part) || !Parse_Size(N, &S->Parts) ||
                !Parse_Size(From, &S->From) || !Parse_Size(To, &S->To) || !Parse_Size(Total, &S->Rows) ||
                S->Part < 1 || S->Part > S->Parts || S->From > S->To || S->To > S->Rows)
                return Wrong("a damaged part line");
        } else if (Key == "scored") {
            S->Study.Scored = true;
        } else if (Key == "scaled") {
            S->Study.Scaled = true;
        } else if (Key == "extra-row") {
            S->Study.Extra_Row = true;
        } else if (Key == "log-given") {
            S->Study.Log_Given = true;
        } else if (Key == "recorded") {
            std::istringstream P(Rest);
            if (!Parse_Values(P, &S->Study.Recorded))
                return Wrong("a damaged recorded line");
        } else if (Key == "varied") {
            std::istringstream P(Rest);
            int Index;
            // Each index must name a parameter; reading stops at the first word that is not an
            // integer.
            while (P >> Index) {
                if (Index < 0 || Index >= Whatif_Parameter_Count)
                    return Wrong("a damaged varied line");
                S->Study.Varied.push_back(Index);
            }
        } else if (Key == "night") {
            S->Study.Night_Names.push_back(Rest);
        } else if (Key == "note") {
            S->Study.Notes.push_back(Rest);
        } else if (Key == "own") {
            Whatif_Result R;
            // A night's own result is never a failure, so a failed one marks the file as damaged.
            if (!Whatif_Parse_Result(Rest, &R) || R.Failed)
                return Wrong("a damaged own line");
            S->Study.Has_Own_Rows = true;
            S->Study.Own.push_back(R);
        } else if (Key == "row") {
            /* row INDEX v1 .. v7, then for an accepted row one result per night:
               result NIGHT TEXT lines follow it. */
            if (S->Parts == 0 || S->Study.Night_Names.empty())
                return Wrong("a row before the part and nights");
            Nights = S->Study.Night_Names.size();
            if (S->Study.Grid.empty()) {
                S->Study.Grid.resize(S->Rows);
                S->Study.Results.resize(S->Rows * Nights);
                Seen.assign(S->Rows * Nights, false);
            }
            std::istringstream P(Rest);
            std::string Index_Text;
            size_t Index;
            Whatif_Values V;
            P >> Index_Text;
            // The row index must lie in this shard's From..To.
            if (!Parse_Size(Index_Text, &Index) || Index < S->From || Index >= S->To || !Parse_Values(P, &V))
                return Wrong("a damaged row line");
            S->Study.Grid[Index] = V;
            // A row the dialog refuses has no result lines, so all its night slots count as seen
            // at once. A result line for such a row is then refused as a duplicate.
            if (!Whatif_Accepted(V))
                for (size_t N = 0; N < Nights; N++)
                    Seen[Index * Nights + N] = true;
        } else if (Key == "result") {
            std::istringstream P(Rest);
            std::string Index_Text, Night_Text;
            size_t Index, Night;
            P >> Index_Text >> Night_Text;
            std::string Text;
            std::getline(P >> std::ws, Text);
            Whatif_Result R;
            // A result needs a row line before it (Seen sized), a row of this part, a night in
            // range and a slot not yet filled, so each result appears once.
            if (Seen.empty() || !Parse_Size(Index_Text, &Index) || !Parse_Size(Night_Text, &Night) || Index < S->From ||
                Index >= S->To || Night >= Nights || !Whatif_Parse_Result(Text, &R) || Seen[Index * Nights + Night])
                return Wrong("a damaged result line");
            S->Study.Results[Index * Nights + Night] = R;
            Seen[Index * Nights + Night] = true;
        } else if (Key == "end") {
            Ended = true;
        } else {
            return Wrong("'" + Key + "' is not a line of a shard");
        }
    }
    // A file cut short without its "end" line is refused, even if everything read so far was
    // sound.
    if (!Ended)
        return Wrong("the shard breaks off before its end");
    if (S->Parts == 0 || S->Study.Night_Names.empty())
        return Wrong("the shard has no part or no night");
    // A part with no rows (From == To) has no row line, so the grid is sized here instead.
    if (S->Study.Grid.empty()) {
        S->Study.Grid.resize(S->Rows);
        S->Study.Results.resize(S->Rows * S->Study.Night_Names.size());
        Seen.assign(S->Rows * S->Study.Night_Names.size(), false);
    }
    // Every night of every row in From..To must have been seen: each accepted row needs a result
    // per night.
    for (size_t I = S->From * S->Study.Night_Names.size(); I < S->To * S->Study.Night_Names.size(); I++)
        if (!Seen[I])
            return Wrong("the shard misses some of its rows");
    return true;
}

} // namespace

// Parses "K/N" with 1 <= K <= N: "2/5" passes, while "0/3", "4/3" and "3" are refused.
bool Whatif_Parse_Shard(const std::string &Text, size_t *Part, size_t *Parts, std::string *Error)
{
    size_t Slash = Text.find('/');
    if (Slash == std::string::npos || !Parse_Size(Text.substr(0, Slash), Part) ||
        !Parse_Size(Text.substr(Slash + 1), Parts) || *Part < 1 || *Part > *Parts) {
        *Error = "--shard takes K/N, 1 <= K <= N, not '" + Text + "'";
        return false;
    }
    return true;
}

// Splits Rows into Parts consecutive ranges whose sizes differ by at most one, the first Rows %
// Parts ranges taking the extra row. For 10 rows in 3 parts, Each is 3 and Longer is 1, so Start
// gives 0, 4, 7 and 10, and the parts are 0..4, 4..7 and 7..10. With more parts than rows, the
// last parts are empty. Parts must not be zero.
void Whatif_Shard_Rows(size_t Rows, size_t Part, size_t Parts, size_t *From, size_t *To)
{
    size_t Each = Rows / Parts, Longer = Rows % Parts;
    auto Start = [&](size_t K) { return K * Each + (K < Longer ? K : Longer); };
    *From = Start(Part - 1);
    *To = Start(Part);
}

// Gives the file's size and a hash of its whole content, or an empty string when it cannot be
// opened or read. Shards whose night files differ in content therefore show different setup lines.
std::string Whatif_File_Identity(const std::string &Path)
{
    FILE *In = fopen(Path.c_str(), "rb");
    if (!In)
        return "";
    /* FNV-1a over every byte: the nights are read whole by every run anyway. */
    uint64_t Hash = 1469598103934665603ull, Size = 0;
    unsigned char Buffer[65536];
    size_t Got;
    while ((Got = fread(Buffer, 1, sizeof Buffer, In)) > 0) {
        for (size_t I = 0; I < Got; I++)
            Hash = (Hash ^ Buffer[I]) * 1099511628211ull;
        Size += Got;
    }
    bool Ok = !ferror(In);
    fclose(In);
    if (!Ok)
        return "";
    char Text[64];
    // The hash is written as sixteen zero-padded hex digits, so equal files always give equal
    // text.
    snprintf(Text, sizeof Text, "%llu bytes %016llx", (unsigned long long)Size, (unsigned long long)Hash);
    return Text;
}

// Describes, one line each, everything the grid and the replays depend on: the scales, each varied
// parameter with its values (Values[K] belongs to Varied[K]), the answer, the stage options and
// each night with the identities of its files. Empty fields are written as their defaults ("own",
// "Sensor", "1", "0", "-"), so leaving a field empty and giving its default produce the same line.
std::vector<std::string> Whatif_Shard_Setup(const std::vector<Whatif_Night_Source> &Nights,
                                           const std::vector<int> &Varied,
                                           const std::vector<std::vector<int32_t>> &Values,
                                           const std::vector<double> &Scales, const std::string &Answer,
                                           const std::string &Stage_Options)
{
    std::vector<std::string> Setup;
    std::string Scale_Line = "scale";
    for (double Scale : Scales)
        Scale_Line += " " + Whatif_Scale_Text(Scale);
    Setup.push_back(Scale_Line);
    for (size_t K = 0; K < Varied.size(); K++) {
        std::string Line = std::string("set ") + Whatif_Parameter_Names[Varied[K]];
        for (int32_t V : Values[K])
            Line += " " + std::to_string(V);
        Setup.push_back(Line);
    }
    Setup.push_back("answer " + (Answer.empty() ? std::string("own") : Answer));
    Setup.push_back("stages " + Stage_Options);
    for (const Whatif_Night_Source &N : Nights) {
        Setup.push_back("night " + N.Path + " (" + Whatif_File_Identity(N.Path) + ") hypnogram " +
                       (N.Hypnogram.empty() ? std::string("-")
                                            : N.Hypnogram + " (" + Whatif_File_Identity(N.Hypnogram) + ")") +
                       " signal " + (N.Signal.empty() ? "Sensor" : N.Signal) + " scale " +
                       (N.Scale.empty() ? "1" : N.Scale) + " offset " + (N.Offset.empty() ? "0" : N.Offset) + " log " +
                       (N.Log.empty() ? std::string("-") : N.Log + " (" + Whatif_File_Identity(N.Log) + ")"));
    }
    return Setup;
}

// Writes in the order Read_Shard expects: the first line, the setup, the part, the flags, the
// recorded values, the varied parameters, the nights, the notes, the own results, the part's rows
// each followed by its results, and "end". The fflush makes a failed write show up in the return
// value.
bool Whatif_Write_Shard(FILE *Out, const std::vector<std::string> &Setup, const Whatif_Study &Study, size_t Part,
                        size_t Parts, size_t From, size_t To)
{
    size_t Nights = Study.Night_Names.size();
    fprintf(Out, "%s\n", Magic);
    for (const std::string &Line : Setup)
        fprintf(Out, "setup %s\n", Line.c_str());
    // The total row count written is the whole grid's, which the reader uses to size Grid and
    // Results.
    fprintf(Out, "part %zu of %zu rows %zu %zu %zu\n", Part, Parts, From, To, Study.Grid.size());
    if (Study.Scored)
        fprintf(Out, "scored\n");
    if (Study.Scaled)
        fprintf(Out, "scaled\n");
    if (Study.Extra_Row)
        fprintf(Out, "extra-row\n");
    if (Study.Log_Given)
        fprintf(Out, "log-given\n");
    fprintf(Out, "recorded %s\n", Values_Text(Study.Recorded).c_str());
    fprintf(Out, "varied");
    for (int Index : Study.Varied)
        fprintf(Out, " %d", Index);
    fprintf(Out, "\n");
    for (size_t N = 0; N < Nights; N++)
        fprintf(Out, "night %s\n", Study.Night_Names[N].c_str());
    for (const std::string &Note : Study.Notes)
        fprintf(Out, "note %s\n", Note.c_str());
    if (Study.Has_Own_Rows) {
        for (const Whatif_Result &R : Study.Own)
            fprintf(Out, "own %s\n", Whatif_Result_Text(R).c_str());
    }
    for (size_t I = From; I < To; I++) {
        fprintf(Out, "row %zu %s\n", I, Values_Text(Study.Grid[I]).c_str());
        // Rows the dialog refuses get no result lines; the reader marks their slots seen by the
        // same test.
        if (!Whatif_Accepted(Study.Grid[I]))
            continue;
        for (size_t N = 0; N < Nights; N++)
            fprintf(Out, "result %zu %zu %s\n", I, N, Whatif_Result_Text(Study.Results[I * Nights + N]).c_str());
    }
    fprintf(Out, "end\n");
    return fflush(Out) == 0 && !ferror(Out);
}

// Reads every file, then checks each against the first: the same night lines and night names, the
// same grid lines, row count and varied parameters, and the same number of parts. Each part must
// appear exactly once and cover the rows Whatif_Shard_Rows gives it.
bool Whatif_Merge_Shards(const std::vector<std::string> &Files, Whatif_Study *Study, std::string *Error)
{
    // Every file is read and checked on its own before any is compared; the first error stops the
    // merge.
    std::vector<Shard> Shards(Files.size());
    for (size_t F = 0; F < Files.size(); F++)
        if (!Read_Shard(Files[F], &Shards[F], Error))
            return false;
    const Shard &First = Shards[0];
    // One slot per part, holding the file that gave it, so that a part given twice can name both
    // files.
    std::vector<std::string> Part_File(First.Parts);
    for (size_t F = 0; F < Files.size(); F++) {
        const Shard &S = Shards[F];
        auto Refuse = [&](const std::string &Why) {
            *Error = Files[F] + ": " + Why + " than " + Files[0];
            return false;
        };
        // Index 0 holds the first shard's setup lines and index 1 this shard's, each split into
        // night lines and the rest.
        std::vector<std::string> Nights_Of[2];
        std::vector<std::string> Grid_Of[2];
        for (int K = 0; K < 2; K++) {
            for (const std::string &Line : (K ? S : First).Setup)
                (Line.compare(0, 6, "night ") == 0 ? Nights_Of[K] : Grid_Of[K]).push_back(Line);
        }
        if (Nights_Of[0] != Nights_Of[1] || S.Study.Night_Names != First.Study.Night_Names)
            return Refuse("a shard of other nights");
        // The non-night setup lines (scales, set values, answer, stages) must match exactly.
        if (Grid_Of[0] != Grid_Of[1] || S.Rows != First.Rows || S.Study.Varied != First.Study.Varied)
            return Refuse("a shard of another grid");
        if (S.Parts != First.Parts)
            return Refuse("a shard cut in " + std::to_string(S.Parts) + " parts, not " + std::to_string(First.Parts) +
                          ",");
        size_t From, To;
        // The part's range is recomputed from the shared row count, so a shard whose part line
        // claims other rows is refused.
        Whatif_Shard_Rows(S.Rows, S.Part, S.Parts, &From, &To);
        if (From != S.From || To != S.To) {
            *Error = Files[F] + ": its rows are not those of part " + std::to_string(S.Part);
            return false;
        }
        // Part <= Parts = First.Parts was checked when reading, so the index is in range.
        if (!Part_File[S.Part - 1].empty()) {
            *Error = Files[F] + ": part " + std::to_string(S.Part) + " of " + std::to_string(S.Parts) +
                     " is given twice (also " + Part_File[S.Part - 1] + ")";
            return false;
        }
        Part_File[S.Part - 1] = Files[F];
    }
    // Every part must be present; since the parts' ranges tile 0..Rows, the merged grid then has
    // every row filled.
    for (size_t K = 0; K < First.Parts; K++) {
        if (Part_File[K].empty()) {
            *Error = "part " + std::to_string(K + 1) + " of " + std::to_string(First.Parts) + " is missing";
            return false;
        }
    }
    *Study = First.Study;
    // The study starts as the first shard's, with its flags, names, notes and own results; each
    // shard then copies in its own rows and their results.
    size_t Nights = Study->Night_Names.size();
    for (const Shard &S : Shards) {
        for (size_t I = S.From; I < S.To; I++) {
            Study->Grid[I] = S.Study.Grid[I];
            for (size_t N = 0; N < Nights; N++)
                Study->Results[I * Nights + N] = S.Study.Results[I * Nights + N];
        }
    }
    return true;
}
