/* The hypnogram reader: the form is told by the file's first bytes (an EDF or BDF
   header) or its first line that is not a comment ("onset,duration,stage" makes it
   CSV; anything else is one stage per 30-s epoch). Each form ends as the same merged
   spans, so the same scoring reads the same stages whichever form a lab exported. */
#include "tools/hypnogram.h"

#include <edflib.h>
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <memory>

namespace {

// One scored epoch. In the one-stage-per-line form each line moves the timeline on by this much,
// and an EDF stage that has no duration and comes last gets this length.
const int64_t Epoch_Ms = 30000;
// Milliseconds in a day. Hypnogram_Place moves the start only by whole multiples of this.
const int64_t Day_Ms = 86400000;

// Strips blanks, tabs and line ends from both ends. A text made only of these gives the empty
// string, so no substr is taken from npos.
std::string Trim(const std::string &Text)
{
    size_t From = Text.find_first_not_of(" \t\r\n");
    if (From == std::string::npos)
        return "";
    size_t To = Text.find_last_not_of(" \t\r\n");
    return Text.substr(From, To - From + 1);
}

// Lower-cases ASCII letters only, so bytes above 127 pass unchanged whatever the locale.
std::string Lower(std::string Text)
{
    for (char &C : Text)
        if (C >= 'A' && C <= 'Z')
            C = (char)(C - 'A' + 'a');
    return Text;
}

// True only for a non-empty run of ASCII digits. Parse_Label uses it to tell a numeric code from a
// name, so "5" is a code while "-1" or "5a" are names, and then no stage.
bool All_Digits(const std::string &Text)
{
    if (Text.empty())
        return false;
    for (char C : Text)
        if (C < '0' || C > '9')
            return false;
    return true;
}

/* Text from a file, shown in a message: control bytes as their value, long text cut. */
std::string Shown(const std::string &Text)
{
    std::string Out;
    // At most 60 bytes are shown, and each byte below 32 or equal to 127 becomes \xNN. For
    // example, a tab shows as \x09, and a longer text ends in "...".
    for (unsigned char C : Text.substr(0, 60)) {
        if (C < 32 || C == 127) {
            char Code[8];
            snprintf(Code, sizeof Code, "\\x%02x", C);
            Out += Code;
        } else {
            Out += (char)C;
        }
    }
    return Text.size() > 60 ? Out + "..." : Out;
}

// A label as matched (lower case) and the stage it stands for.
struct Short_Form {
    const char *Text;
    Hypnogram_Stage Stage;
};

/* After "sleep stage " or alone; lower case. */
const Short_Form Short_Forms[] = {
    {"w", Stage_W},    {"wake", Stage_W}, {"n1", Stage_N1}, {"n2", Stage_N2}, {"n3", Stage_N3},
    {"n4", Stage_N3},  {"s1", Stage_N1},  {"s2", Stage_N2}, {"s3", Stage_N3}, {"s4", Stage_N3},
    {"r", Stage_R},    {"rem", Stage_R},  {"?", Stage_Unknown}, {"mt", Stage_Movement},
    {"movement time", Stage_Movement},
};
/* Only after "sleep stage ": a digit there is the stage's own name, not a code. */
const Short_Form Stage_Digits[] = {{"1", Stage_N1}, {"2", Stage_N2}, {"3", Stage_N3}, {"4", Stage_N3}};

// A label is one of three things: a stage; other text, which the line forms refuse and EDF
// annotations skip; or digits that Options.Codes does not map.
enum Label_Kind { Label_Stage, Label_Other, Label_Code_Unmapped };

// Digits are looked up only in Options.Codes, never in the built-in names. Any other label is
// lower-cased, may lose a leading "sleep stage ", and is then matched whole. So "Sleep stage 4"
// gives N3, "4" alone is a code, and "stage 4" is Label_Other.
Label_Kind Parse_Label(const std::string &Raw, const Hypnogram_Options &Options, Hypnogram_Stage *Stage)
{
    std::string Text = Trim(Raw);
    if (All_Digits(Text)) {
        auto Found = Options.Codes.find(Text);
        if (Found == Options.Codes.end())
            return Label_Code_Unmapped;
        *Stage = Found->second;
        return Label_Stage;
    }
    std::string Name = Lower(Text);
    const char Lead[] = "sleep stage ";
    // sizeof Lead - 1 leaves out the terminating zero, so exactly the 12 characters "sleep stage "
    // must lead. A trimmed "sleep stage" with nothing after it does not match.
    bool Led = Name.compare(0, sizeof Lead - 1, Lead) == 0;
    if (Led) {
        Name = Trim(Name.substr(sizeof Lead - 1));
        // A lone digit counts as a stage only here, after the lead; without the lead it has
        // already been taken as a code above.
        for (const Short_Form &F : Stage_Digits) {
            if (Name == F.Text) {
                *Stage = F.Stage;
                return Label_Stage;
            }
        }
    }
    for (const Short_Form &F : Short_Forms) {
        if (Name == F.Text) {
            *Stage = F.Stage;
            return Label_Stage;
        }
    }
    return Label_Other;
}

// The message for digits with no mapping; it points to --stage-codes instead of guessing a
// numbering.
std::string Code_Refusal(const std::string &Label)
{
    return "'" + Shown(Trim(Label)) +
           "' is a numeric stage code, which scoring programs number differently: say what the codes mean "
           "with --stage-codes (e.g. 0=W,1=N1,2=N2,3=N3,4=N3,5=R)";
}

// The message for a label that names no stage in a text form, listing the names that are read.
std::string Label_Refusal(const std::string &Label)
{
    return "'" + Shown(Trim(Label)) + "' is not a sleep stage (W, N1, N2, N3, N4, R, REM, S1..S4, MT or ?)";
}

/* Spans in time order into Out: neighbours of one stage joined, unknown ones dropped. */
void Merge_Into(const std::vector<Hypnogram_Span> &Spans, Hypnogram *Out)
{
    Out->Spans.clear();
    for (const Hypnogram_Span &S : Spans) {
        // Unknown spans and those with To_Ms not after From_Ms are dropped, so they leave a gap in
        // the timeline.
        if (S.Stage == Stage_Unknown || S.To_Ms <= S.From_Ms)
            continue;
        // A span joins the one before only when it is the same stage and touches it exactly. N2
        // 0–30000 and N2 30000–60000 become 0–60000, while N2, ?, N2 stays two spans with a gap
        // between them.
        if (!Out->Spans.empty() && Out->Spans.back().Stage == S.Stage && Out->Spans.back().To_Ms == S.From_Ms)
            Out->Spans.back().To_Ms = S.To_Ms;
        else
            Out->Spans.push_back(S);
    }
}

/* "# start HH:MM:SS" in a comment: true when the comment is one, with Ms set or
   Bad set when its clock cannot be read. */
bool Start_Comment(const std::string &Comment, int64_t *Ms, std::string *Clock, bool *Bad)
{
    // A bare "start" also counts as a start comment, so a start line with a missing clock sets Bad
    // instead of passing as an ordinary comment.
    std::string Text = Lower(Trim(Comment));
    if (Text.compare(0, 6, "start ") != 0 && Text != "start")
        return false;
    *Clock = Trim(Text.substr(5));
    *Bad = !Hypnogram_Parse_Clock(*Clock, Ms);
    return true;
}

/* Numbers of seconds in CSV: plain decimals, nothing else. */
bool Parse_Seconds(const std::string &Text, double *Value)
{
    // Only digits and '.' get past this filter, so signs, exponents, "nan", "inf" and hex never
    // reach strtod. "1.2.3" passes the filter but fails *End. The 1e9 cap keeps the later times
    // 1000 well inside int64.
    std::string T = Trim(Text);
    if (T.empty() || T.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    char *End;
    errno = 0;
    *Value = strtod(T.c_str(), &End);
    return *End == 0 && errno == 0 && isfinite(*Value) && *Value < 1e9;
}

/* Splits a CSV line at its commas; a field may be quoted with double quotes. */
std::vector<std::string> Csv_Fields(const std::string &Line)
{
    // Parsing starts with one empty field, so an empty line gives one field and "a,b," gives
    // three. Inside quotes, commas do not split and a doubled quote gives one literal quote.
    std::vector<std::string> Fields(1);
    bool Quoted = false;
    for (size_t I = 0; I < Line.size(); I++) {
        char C = Line[I];
        if (C == '"') {
            if (Quoted && I + 1 < Line.size() && Line[I + 1] == '"')
                Fields.back() += Line[++I];
            else
                Quoted = !Quoted;
        } else if (C == ',' && !Quoted) {
            Fields.emplace_back();
        } else {
            Fields.back() += C;
        }
    }
    return Fields;
}

// Reads the two text forms line by line. The first stage-bearing line fixes Form. A "# start"
// comment sets Clock, Next_Epoch counts epochs, and Blank_Line keeps the first empty line after
// epochs began, which is refused only once another stage follows it.
bool Read_Lines(const std::string &Path, const Hypnogram_Options &Options, Hypnogram *Out, std::string *Error)
{
    std::ifstream In(Path, std::ios::binary);
    if (!In) {
        *Error = Path + ": cannot be read: " + strerror(errno);
        return false;
    }
    auto Fail = [&](uint64_t Line, const std::string &What) {
        *Error = Path + ":" + std::to_string(Line) + ": " + What;
        return false;
    };
    enum { Unknown_Form, Epochs, Csv } Form = Unknown_Form;
    int64_t Clock = -1;
    uint64_t Number = 0, Blank_Line = 0;
    std::vector<Hypnogram_Span> Spans;
    int64_t Next_Epoch = 0;
    std::string Raw;
    while (std::getline(In, Raw)) {
        Number++;
        /* A file saved by a Windows program may begin with the UTF-8 byte order mark. */
        if (Number == 1 && Raw.compare(0, 3, "\xEF\xBB\xBF") == 0)
            Raw.erase(0, 3);
        // The whole line is checked before it is split, so a binary file or some other file fails
        // early with a plain message.
        if (Raw.size() > 4096)
            return Fail(Number, "a line of more than 4096 characters: not a hypnogram");
        // Body is the part a stage is read from, and Comment is the part after '#', where the
        // start may be given.
        std::string Body = Raw, Comment;
        size_t Hash = Raw.find('#');
        /* A '#' inside a quoted CSV field belongs to the field. */
        if (Hash != std::string::npos && (Form != Csv || Raw.find('"') == std::string::npos)) {
            Body = Raw.substr(0, Hash);
            Comment = Raw.substr(Hash + 1);
        }
        Body = Trim(Body);
        if (Body.empty()) {
            bool Bad = false;
            int64_t Ms;
            std::string Clock_Text;
            if (Hash != std::string::npos && Start_Comment(Comment, &Ms, &Clock_Text, &Bad)) {
                if (Bad)
                    return Fail(Number, "'" + Shown(Clock_Text) + "' is not a time of day: the start is given as "
                                        "# start HH:MM:SS");
                // The clock belongs to the first epoch, so a start given after stages is refused,
                // not applied backwards.
                if (!Spans.empty())
                    return Fail(Number, "the start must be given before the first stage");
                Clock = Ms;
            } else if (Hash == std::string::npos && Form == Epochs && Blank_Line == 0) {
                Blank_Line = Number;
            }
            continue;
        }
        // The header test ignores case and spaces, so "Onset, Duration, Stage" is accepted. A
        // first line starting "onset," with other columns is refused rather than read as an epoch
        // label.
        if (Form == Unknown_Form) {
            std::string Head = Lower(Body);
            Head.erase(std::remove(Head.begin(), Head.end(), ' '), Head.end());
            if (Head.compare(0, 6, "onset,") == 0) {
                if (Head != "onset,duration,stage")
                    return Fail(Number, "a CSV hypnogram's header is onset,duration,stage");
                Form = Csv;
                continue;
            }
            Form = Epochs;
        }
        Hypnogram_Stage Stage = Stage_Unknown;
        if (Form == Epochs) {
            /* An empty line in the middle would shift every epoch after it. */
            if (Blank_Line)
                return Fail(Blank_Line, "an empty line: each line is one 30-s epoch (? for one not scored)");
            Label_Kind Kind = Parse_Label(Body, Options, &Stage);
            if (Kind == Label_Code_Unmapped)
                return Fail(Number, Code_Refusal(Body));
            if (Kind == Label_Other)
                return Fail(Number, Label_Refusal(Body));
            // Epoch n covers n×30000 to (n+1)×30000 ms from the start. For example, the third line
            // covers 60000–90000.
            Spans.push_back({Next_Epoch, Next_Epoch + Epoch_Ms, Stage});
            Next_Epoch += Epoch_Ms;
            continue;
        }
        std::vector<std::string> Fields = Csv_Fields(Body);
        if (Fields.size() != 3)
            return Fail(Number, "expected onset,duration,stage, found " + std::to_string(Fields.size()) + " fields");
        double Onset, Duration;
        if (!Parse_Seconds(Fields[0], &Onset))
            return Fail(Number, "onset '" + Shown(Trim(Fields[0])) + "' is not a number of seconds");
        if (!Parse_Seconds(Fields[1], &Duration) || Duration <= 0)
            return Fail(Number, "duration '" + Shown(Trim(Fields[1])) + "' is not a number of seconds above 0");
        Label_Kind Kind = Parse_Label(Fields[2], Options, &Stage);
        if (Kind == Label_Code_Unmapped)
            return Fail(Number, Code_Refusal(Fields[2]));
        if (Kind == Label_Other)
            return Fail(Number, Label_Refusal(Fields[2]));
        // Times are rounded to whole ms, so onset 30.0004 with duration 29.9996 gives 30000–60000.
        int64_t From = llround(Onset * 1000), To = llround((Onset + Duration) * 1000);
        // CSV lines must be in time order and must not overlap. Gaps are allowed and remain gaps
        // after merging.
        if (!Spans.empty() && From < Spans.back().To_Ms)
            return Fail(Number, "onset " + Trim(Fields[0]) + " s lies before the end of the line before");
        Spans.push_back({From, To, Stage});
    }
    // bad() tells a read error from the normal end of the file that stops getline.
    if (In.bad())
        return Fail(Number, "cannot be read further");
    if (Spans.empty())
        return Fail(Number, Form == Csv ? "no stage under the header" : "no stage in the file");
    // A --hypnogram-start value overrides any "# start" comment.
    if (Options.Start_Ms >= 0)
        Clock = Options.Start_Ms;
    if (Clock < 0)
        return Fail(1, "the clock time of the first epoch is not given: add a line # start HH:MM:SS or give "
                       "--hypnogram-start");
    Out->Clock_Ms = Clock;
    Merge_Into(Spans, Out);
    return true;
}

// The deleter closes the EDFlib handle and frees its int. Every return after the file is opened
// therefore closes it.
struct Edf_Closer {
    void operator()(int *Handle) const
    {
        edfclose_file(*Handle);
        delete Handle;
    }
};

struct Edf_Stage {
    // A From_Ms and To_Ms of a stage annotation, in ms from the recording start.
    int64_t From_Ms, To_Ms; /* To_Ms -1: until the next one */
    Hypnogram_Stage Stage;
    long long Number;      /* of the annotation, from 1 */
    std::string Label;
};

// Keeps only the annotations that name a stage, sorts them by onset, fills in missing ends,
// refuses overlaps, and takes the clock from the header unless a start was given. Digits with no
// mapping fail the whole file, because the numbering cannot be guessed.
bool Read_Edf(const std::string &Path, const Hypnogram_Options &Options, Hypnogram *Out, std::string *Error)
{
    edf_hdr_struct Header;
    if (edfopen_file_readonly(Path.c_str(), &Header, EDFLIB_READ_ALL_ANNOTATIONS) < 0) {
        *Error = Path + ": not an EDF+ file that can be read (EDFlib error " + std::to_string(Header.filetype) + ")";
        return false;
    }
    std::unique_ptr<int, Edf_Closer> Handle(new int(Header.handle));
    if (Header.filetype != EDFLIB_FILETYPE_EDFPLUS && Header.filetype != EDFLIB_FILETYPE_BDFPLUS) {
        *Error = Path + ": a plain EDF or BDF file holds no annotations: a hypnogram needs EDF+";
        return false;
    }
    std::vector<Edf_Stage> Stages;
    for (long long N = 0; N < Header.annotations_in_file; N++) {
        edf_annotation_struct A;
        // Reading stops at the first annotation EDFlib cannot give, and the stages found before it
        // are kept.
        if (edf_get_annotation(Header.handle, (int)N, &A) != 0)
            break;
        Hypnogram_Stage Stage = Stage_Unknown;
        Label_Kind Kind = Parse_Label(A.annotation, Options, &Stage);
        auto Where = Path + ": annotation " + std::to_string(N + 1) + ": ";
        if (Kind == Label_Code_Unmapped) {
            *Error = Where + Code_Refusal(A.annotation);
            return false;
        }
        if (Kind == Label_Other) /* the night's other events */
            continue;
        // EDFlib gives onset and duration in units of 100 ns, so dividing by 10000 gives ms. For
        // example, 300 s is 3000000000, which becomes 300000.
        int64_t From = A.onset / 10000;
        int64_t To = A.duration_l > 0 ? (A.onset + A.duration_l) / 10000 : -1;
        Stages.push_back({From, To, Stage, N + 1, Trim(A.annotation)});
    }
    if (Stages.empty()) {
        *Error = Path + ": no sleep stage among its " + std::to_string(Header.annotations_in_file) + " annotations";
        return false;
    }
    // A stable sort keeps file order among equal onsets. Two stages starting together then fail
    // the overlap check, named in the order they appear in the file.
    std::stable_sort(Stages.begin(), Stages.end(),
                     [](const Edf_Stage &A, const Edf_Stage &B) { return A.From_Ms < B.From_Ms; });
    std::vector<Hypnogram_Span> Spans;
    for (size_t I = 0; I < Stages.size(); I++) {
        Edf_Stage &S = Stages[I];
        /* Without a duration a stage lasts until the next one, the last one an epoch. */
        if (S.To_Ms < 0)
            S.To_Ms = I + 1 < Stages.size() ? Stages[I + 1].From_Ms : S.From_Ms + Epoch_Ms;
        // A stage that begins exactly where the one before ends is accepted. Any earlier start is
        // refused, naming both annotations.
        if (I > 0 && S.From_Ms < Stages[I - 1].To_Ms) {
            *Error = Path + ": annotation " + std::to_string(S.Number) + ": '" + Shown(S.Label) + "' at " +
                     std::to_string(S.From_Ms / 1000) + " s begins before '" + Shown(Stages[I - 1].Label) +
                     "' (annotation " + std::to_string(Stages[I - 1].Number) + ") ends";
            return false;
        }
        Spans.push_back({S.From_Ms, S.To_Ms, S.Stage});
    }
    // The header's start of day in ms. starttime_subsecond is also in 100-ns units, hence the
    // division by 10000.
    Out->Clock_Ms = Options.Start_Ms >= 0
                        ? Options.Start_Ms
                        : ((Header.starttime_hour * 60LL + Header.starttime_minute) * 60 + Header.starttime_second) * 1000 +
                              Header.starttime_subsecond / 10000;
    Merge_Into(Spans, Out);
    return true;
}

} // namespace

// Stage_Unknown, and any value not in the switch, is named "?".
const char *Hypnogram_Stage_Name(Hypnogram_Stage Stage)
{
    switch (Stage) {
    case Stage_W: return "W";
    case Stage_N1: return "N1";
    case Stage_N2: return "N2";
    case Stage_N3: return "N3";
    case Stage_R: return "R";
    case Stage_Movement: return "MT";
    case Stage_Unknown: break;
    }
    return "?";
}

// Parses comma-separated CODE=STAGE items. Each stage is read with empty options, so a stage
// written as digits is refused. A later item for the same code replaces an earlier one, and an
// empty item, such as one after a trailing comma, is refused.
bool Hypnogram_Parse_Codes(const std::string &Text, Hypnogram_Options *Options, std::string *Error)
{
    size_t Start = 0;
    for (;;) {
        size_t Comma = Text.find(',', Start);
        std::string Item = Trim(Text.substr(Start, Comma == std::string::npos ? std::string::npos : Comma - Start));
        size_t Equals = Item.find('=');
        std::string Code = Trim(Item.substr(0, Equals));
        Hypnogram_Stage Stage = Stage_Unknown;
        Hypnogram_Options Plain;
        if (Equals == std::string::npos || !All_Digits(Code) ||
            Parse_Label(Item.substr(Equals + 1), Plain, &Stage) != Label_Stage) {
            *Error = "'" + Shown(Item) + "' in --stage-codes is not CODE=STAGE (e.g. 5=R; stages W, N1, N2, N3, "
                     "N4, R, MT, ?)";
            return false;
        }
        Options->Codes[Code] = Stage;
        if (Comma == std::string::npos)
            return true;
        Start = Comma + 1;
    }
}

bool Hypnogram_Parse_Clock(const std::string &Text, int64_t *Ms)
{
    // The length check allows 7 or 8 characters. The %c catches anything after the seconds, which
    // makes sscanf return 4, and the ':' three from the end forces two-digit seconds.
    unsigned H, M, S;
    char Tail;
    if (Text.size() < 7 || Text.size() > 8 || sscanf(Text.c_str(), "%2u:%2u:%2u%c", &H, &M, &S, &Tail) != 3 ||
        H > 23 || M > 59 || S > 59 || Text[Text.size() - 3] != ':')
        return false;
    *Ms = ((int64_t)H * 3600 + M * 60 + S) * 1000;
    return true;
}

// Out is reset first, so after a failure it holds only the path. A file shorter than 8 bytes is
// read as text.
bool Hypnogram_Read(const std::string &Path, const Hypnogram_Options &Options, Hypnogram *Out, std::string *Error)
{
    *Out = Hypnogram();
    Out->Path = Path;
    FILE *F = fopen(Path.c_str(), "rb");
    if (!F) {
        *Error = Path + ": cannot be read: " + strerror(errno);
        return false;
    }
    char Head[8] = {0};
    size_t Got = fread(Head, 1, sizeof Head, F);
    fclose(F);
    // The EDF version field or the BDF mark must fill the first 8 bytes; anything else is taken as
    // one of the text forms.
    bool Edf = Got == 8 && (memcmp(Head, "0       ", 8) == 0 || memcmp(Head, "\xff" "BIOSEMI", 8) == 0);
    return Edf ? Read_Edf(Path, Options, Out, Error) : Read_Lines(Path, Options, Out, Error);
}

bool Hypnogram_Load(const std::string &Path, const std::string &Start_Text, const std::string &Codes_Text,
                    Hypnogram *Out, std::string *Error)
{
    Hypnogram_Options Options;
    if (!Start_Text.empty() && !Hypnogram_Parse_Clock(Start_Text, &Options.Start_Ms)) {
        *Error = "--hypnogram-start takes HH:MM:SS, not '" + Shown(Start_Text) + "'";
        return false;
    }
    if (!Codes_Text.empty() && !Hypnogram_Parse_Codes(Codes_Text, &Options, Error))
        return false;
    return Hypnogram_Read(Path, Options, Out, Error);
}

// upper_bound finds the first span starting after At_Ms, so the span before it is the only one
// that can hold At_Ms. Times before the first span, in gaps, or at a span's end give
// Stage_Unknown. This relies on Spans being ordered and not overlapping, as the readers leave
// them.
Hypnogram_Stage Hypnogram_Stage_At(const Hypnogram &H, int64_t At_Ms)
{
    auto After = std::upper_bound(H.Spans.begin(), H.Spans.end(), At_Ms,
                                  [](int64_t At, const Hypnogram_Span &S) { return At < S.From_Ms; });
    if (After == H.Spans.begin())
        return Stage_Unknown;
    const Hypnogram_Span &S = *(After - 1);
    return At_Ms < S.To_Ms ? S.Stage : Stage_Unknown;
}

int64_t Hypnogram_Place(const Hypnogram &H, int64_t Near_S)
{
    // Offset is how far the given time lies from the start taken on day 0.
    int64_t Offset = Near_S * 1000 - H.Clock_Ms;
    /* The number of whole days, rounded to the nearest, floor-divided for earlier runs. */
    int64_t Shifted = Offset + Day_Ms / 2;
    // For example, with the clock at 23:00 (82800000) and Near_S 3600 (1:00), Offset is -79200000
    // and Shifted is -36000000. That is -1 day, so the start becomes -3600000: 23:00 the evening
    // before, two hours before 1:00.
    int64_t Days = Shifted >= 0 ? Shifted / Day_Ms : -((-Shifted + Day_Ms - 1) / Day_Ms);
    return H.Clock_Ms + Days * Day_Ms;
}

int64_t Hypnogram_Length_Ms(const Hypnogram &H)
{
    // The end of the last span, measured from the hypnogram's start rather than from the first
    // span, so a late first stage adds its offset.
    return H.Spans.empty() ? 0 : H.Spans.back().To_Ms;
}
