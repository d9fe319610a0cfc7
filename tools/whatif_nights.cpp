/* The reader of a what-if's night list: one night a line with its hypnogram and how
   its sensor is read, paths relative to the list. */
#include "tools/whatif_nights.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>

#include "files/files.h"
#include "tools/report.h"

namespace {

/* The words of one line: separated by blanks, a word in double quotes may hold blanks,
   a word that begins with '#' begins a comment. False with Error set. */
bool Split_Line(const std::string &Line, std::vector<std::string> *Words, std::string *Error)
{
    Words->clear();
    size_t I = 0;
    for (;;) {
        while (I < Line.size() && (Line[I] == ' ' || Line[I] == '\t' || Line[I] == '\r'))
            I++;
        // A '#' starts a comment only where a word would begin: in a#b it stays part of the word,
        // and inside quotes it is plain text.
        if (I == Line.size() || Line[I] == '#')
            return true;
        std::string Word;
        if (Line[I] == '"') {
            size_t Close = Line.find('"', I + 1);
            if (Close == std::string::npos) {
                *Error = "a quote is not closed";
                return false;
            }
            // The word is what lies between the quotes, without them: "my night.edf" gives my
            // night.edf as one word.
            Word = Line.substr(I + 1, Close - I - 1);
            I = Close + 1;
            // A closing quote must be followed by a blank or the line's end, so "a"b is refused
            // rather than read as one word or two.
            if (I < Line.size() && Line[I] != ' ' && Line[I] != '\t' && Line[I] != '\r') {
                *Error = "a quoted word runs on after its closing quote";
                return false;
            }
        } else {
            while (I < Line.size() && Line[I] != ' ' && Line[I] != '\t' && Line[I] != '\r')
                Word += Line[I++];
        }
        // Only a quoted word can be empty here, as in "". Refusing it also means no option value
        // is ever empty, and the list reader relies on that to spot an option given twice.
        if (Word.empty()) {
            *Error = "an empty path";
            return false;
        }
        Words->push_back(Word);
    }
}

// The folder part of Path: "lists/week.txt" gives "lists", "/week.txt" gives "/", and "week.txt"
// gives "", which Whatif_Absolute takes as the current folder.
std::string Folder_Of(const std::string &Path)
{
    size_t Slash = Path.rfind('/');
    if (Slash == std::string::npos)
        return "";
    return Slash == 0 ? "/" : Path.substr(0, Slash);
}

/* Text with the copy of a night from a pipe named as the night itself. */
std::string Named(std::string Text, const std::string &Copy, const std::string &Night)
{
    // Each occurrence of Copy is replaced, and the search goes on after the inserted Night so the
    // new text is not searched again. When the night was not copied, Copy equals Night and the
    // text comes back unchanged.
    for (size_t At = 0; Copy != Night && (At = Text.find(Copy, At)) != std::string::npos; At += Night.size())
        Text.replace(At, Copy.size(), Night);
    return Text;
}

} // namespace

std::string Whatif_Absolute(const std::string &Path, const std::string &Base)
{
    if (!Path.empty() && Path[0] == '/')
        return Path;
    std::string Folder = Base;
    // A relative Base is itself taken from the current folder: Path "n1.edf" with Base "lists" in
    // /work gives /work/lists/n1.edf. If the current folder cannot be read, Path comes back as it
    // was, still relative.
    if (Folder.empty() || Folder[0] != '/') {
        char Here[4096];
        if (!getcwd(Here, sizeof Here))
            return Path;
        Folder = Folder.empty() ? std::string(Here) : std::string(Here) + "/" + Folder;
    }
    // A Base of "/" already ends in a slash, so it joins "n1.edf" as "/n1.edf" and not "//n1.edf".
    if (Folder.back() != '/')
        Folder += '/';
    return Folder + Path;
}

bool Whatif_Parse_Number(const std::string &Text, double *Value)
{
    // The character filter refuses forms that strtod would take but a list should not, such as
    // leading blanks, "inf", "nan" and hexadecimal like "0x10".
    if (Text.empty() || Text.find_first_not_of("+-0123456789.eE") != std::string::npos)
        return false;
    char *End;
    errno = 0;
    *Value = strtod(Text.c_str(), &End);
    // End must reach the end of the text, so "1.2.3" and "+-" fail. errno catches values out of
    // range such as "1e999", and isfinite refuses any infinity left over.
    return *End == 0 && errno == 0 && isfinite(*Value);
}

bool Whatif_Read_Night_List(const std::string &List_Path, std::vector<Whatif_Night_Source> *Nights,
                            std::string *Error)
{
    Nights->clear();
    std::ifstream In(List_Path, std::ios::binary);
    if (!In) {
        *Error = List_Path + ": " + strerror(errno ? errno : ENOENT);
        return false;
    }
    // Relative paths in the list are taken from the list's own folder, not from the current one.
    std::string Base = Folder_Of(List_Path);
    std::string Line;
    int Number = 0;
    while (std::getline(In, Line)) {
        Number++;
        // Every message about this line starts with "LIST:N: ", where N counts from 1 and includes
        // blank and comment lines.
        std::string Where = List_Path + ":" + std::to_string(Number) + ": ";
        std::vector<std::string> Words;
        std::string Why;
        if (!Split_Line(Line, &Words, &Why)) {
            *Error = Where + Why;
            return false;
        }
        // Blank lines and lines that hold only a comment are skipped.
        if (Words.empty())
            continue;
        if (Words.size() < 2) {
            *Error = Where + "a night needs its hypnogram (or - for none)";
            return false;
        }
        Whatif_Night_Source Night;
        // Name keeps the word as written so rows can name the night with it; Path is made
        // absolute.
        Night.Name = Words[0];
        Night.Path = Whatif_Absolute(Words[0], Base);
        // A hypnogram of "-" leaves the field empty, which means none.
        if (Words[1] != "-")
            Night.Hypnogram = Whatif_Absolute(Words[1], Base);
        // After the two paths come key and value pairs in any order: "n1.edf n1.txt scale 2 signal
        // EEG" reads scale at K=2 and signal at K=4.
        for (size_t K = 2; K < Words.size(); K += 2) {
            const std::string &Key = Words[K];
            std::string *Field = Key == "signal" ? &Night.Signal
                                 : Key == "scale" ? &Night.Scale
                                 : Key == "offset" ? &Night.Offset
                                                   : nullptr;
            if (!Field) {
                *Error = Where + "'" + Key + "' is not signal, scale or offset";
                return false;
            }
            if (K + 1 == Words.size()) {
                *Error = Where + Key + " needs a value";
                return false;
            }
            // Values are never empty because Split_Line refuses empty words, so a field that is
            // already filled means the key came earlier on the line.
            if (!Field->empty()) {
                *Error = Where + Key + " is given twice";
                return false;
            }
            double Number_Value;
            // Scale and offset are checked as numbers here so the message can name the line, but
            // they are stored as written; Whatif_Prepare_Nights parses them again.
            if (Field != &Night.Signal && !Whatif_Parse_Number(Words[K + 1], &Number_Value)) {
                *Error = Where + Key + " takes a number, not '" + Words[K + 1] + "'";
                return false;
            }
            /* The label goes into each run's scenario between double quotes. */
            if (Field == &Night.Signal && Words[K + 1].find_first_of("\"#") != std::string::npos) {
                *Error = Where + "a signal's label may not hold a double quote or '#'";
                return false;
            }
            *Field = Words[K + 1];
        }
        Nights->push_back(Night);
    }
    // bad() marks a read error; reaching the end of the file only sets eof and fail.
    if (In.bad()) {
        *Error = List_Path + ": " + strerror(errno);
        return false;
    }
    // A list of only blank and comment lines gets here with no night.
    if (Nights->empty()) {
        *Error = List_Path + ": holds no night";
        return false;
    }
    return true;
}

bool Whatif_Prepare_Nights(const std::vector<Whatif_Night_Source> &Sources, const int64_t *Answer_Us,
                           const std::string &Hypnogram_Start, const std::string &Stage_Codes, bool Accept_Damaged,
                           std::vector<Whatif_Replay_Night> *Nights, std::string *Error, int *Exit_Code)
{
    Nights->clear();
    *Exit_Code = 2;
    for (const Whatif_Night_Source &Source : Sources) {
        /* The path goes into each run's scenario as one line, quoted: a line break in
           it would change what the scenario says. */
        if (Source.Path.find_first_of("\n\r") != std::string::npos) {
            *Error = "a recording's path may not hold a line break";
            return false;
        }
        Whatif_Replay_Night Night;
        Night.Name = Source.Name;
        Night.Path = Source.Path;
        // Recorded starts as the first entry of an empty grid. When the night has a log, it is
        // filled from that log's settings, and runs with exactly these values get the replay
        // check.
        Night.Recorded = Whatif_Grid({}, {})[0];
        std::string Why;
        if (!Source.Log.empty() && !Whatif_Log_Settings(Source.Log.c_str(), 0, &Night.Recorded, &Why)) {
            *Error = Files_Printable(Why);
            return false;
        }
        /* The label goes into each run's scenario between double quotes. */
        Sim_Replay_Signal Signal;
        // Given is set when any of the three is written, even if the label itself is not.
        Signal.Given = !Source.Signal.empty() || !Source.Scale.empty() || !Source.Offset.empty();
        if (!Source.Signal.empty())
            Signal.Label = Source.Signal;
        // This check also refuses line breaks, which a list's words cannot hold but other sources
        // can.
        if (Signal.Label.find_first_of("\"\n\r#") != std::string::npos) {
            *Error = "a signal's label may not hold a double quote, a line break or '#'";
            return false;
        }
        // Offset goes into the signal that the reader applies. Scale goes into Night.Scale, which
        // Whatif_Run_Tasks multiplies into each task's own scale.
        if ((!Source.Offset.empty() && !Whatif_Parse_Number(Source.Offset, &Signal.Offset)) ||
            (!Source.Scale.empty() && !Whatif_Parse_Number(Source.Scale, &Night.Scale))) {
            *Error = Source.Path + ": scale and offset take numbers";
            return false;
        }
        // Read access is checked first, so a missing or unreadable file is reported with its
        // system reason before any copying.
        if (access(Source.Path.c_str(), R_OK) != 0) {
            *Error = Files_Printable(Source.Path) + ": " + strerror(errno);
            return false;
        }
        /* Every run reads the night again: one from a pipe is copied once to a file. */
        if (!Files_Spool_Pipe(Source.Path, &Night.Path, &Why)) {
            *Error = Files_Printable(Why);
            return false;
        }
        if (!Whatif_Read_Night(Night.Path, Night.Recorded, &Night.Facts, &Why, Signal)) {
            /* The readers name the file themselves, as "PATH: why" or "'PATH' is ...". */
            Why = Named(Why, Night.Path, Source.Path);
            *Error = Files_Printable(Why.find(Source.Path) == std::string::npos ? Source.Path + ": " + Why : Why);
            return false;
        }
        // The damage note may name the spooled copy, so it too is changed to name the path as
        // given.
        Night.Facts.Damage = Named(Night.Facts.Damage, Night.Path, Source.Path);
        if (Night.Facts.Damaged && !Accept_Damaged) {
            *Error = Files_Printable(Night.Facts.Damage) + "; --accept-damaged replays the part before the damage";
            *Exit_Code = 1;
            return false;
        }
        if (!Source.Log.empty()) {
            if (!Night_Figures_Read_Log(Source.Log.c_str(), 0, &Night.Facts.Own, nullptr, &Why)) {
                *Error = Files_Printable(Why);
                return false;
            }
            /* The log's last run must be the recording's night: else its settings and
               cues would be checked against another night's replay. */
            const Whatif_Night &F = Night.Facts;
            // From and To are the recording's span in whole seconds, with To rounded up by one: a
            // night starting at 82800 s and lasting 28800 s gives 82800 to 111601.
            int64_t From = (int64_t)(F.Clock_Us / 1000000), To = From + (int64_t)(F.Length_Us / 1000000) + 1;
            bool Overlap = false;
            // The log's run is also tried one day earlier and one day later. A run from 3600 to
            // 20000 s misses 82800 to 111601 as it stands, but overlaps once shifted by 86400.
            for (int64_t Day : {-86400, 0, 86400})
                Overlap = Overlap || (F.Own.Start_S + Day <= To && F.Own.End_S + Day >= From);
            if (!Overlap) {
                *Error = Files_Printable(Source.Path) + " (" + Report_Clock(From) + " to " + Report_Clock(To) +
                         ") and the last run of " + Files_Printable(Source.Log) + " (" + Report_Clock(F.Own.Start_S) +
                         " to " + Report_Clock(F.Own.End_S) + ") do not overlap: they are not the same night";
                *Exit_Code = 1;
                return false;
            }
            // Only a log that passed this check marks the night as having its own row, and
            // Run_Child needs that mark before it compares a run with the night.
            Night.Facts.Has_Own_Row = true;
        }
        // A negative time means alarms are never answered, as Whatif_Pace_Note reports it.
        Night.Answer_Us = Answer_Us ? *Answer_Us : (int64_t)Night.Facts.Answer_Us;
        // Every night is compared with the first, so one mismatch anywhere in the list is found.
        // The message names the night that lacks a hypnogram.
        if (Source.Hypnogram.empty() != Sources[0].Hypnogram.empty()) {
            *Error = (Source.Hypnogram.empty() ? Source.Name : Sources[0].Name) +
                     ": has no hypnogram, while other nights have: give every night its hypnogram, or none";
            return false;
        }
        if (!Source.Hypnogram.empty()) {
            if (!Hypnogram_Load(Source.Hypnogram, Hypnogram_Start, Stage_Codes, &Night.Stages, &Why)) {
                *Error = Files_Printable(Why);
                return false;
            }
            Night.Has_Hypnogram = true;
        }
        Nights->push_back(Night);
    }
    return true;
}
