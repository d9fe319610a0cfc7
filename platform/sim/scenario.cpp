/* Reads the scenario text that drives the virtual PC: settings of the machine and
   timed events (keys, the goggle button, the sensor, Ctrl-Break, file faults).
   Times are kept in whole microseconds so that every run is exact. */
#include "platform/sim/sim.h"
#include "files/files.h"

#include <algorithm>
#include <map>
#include <sstream>

namespace {

struct Key_Name {
    const char *Name;
    uint8_t First, Second; /* Second used when First is 0 */
};

const Key_Name Key_Names[] = {
    {"F1", 0, 59},  {"F2", 0, 60},   {"F3", 0, 61},    {"F4", 0, 62},     {"F5", 0, 63},
    {"F6", 0, 64},  {"F7", 0, 65},   {"F8", 0, 66},    {"F9", 0, 67},     {"F10", 0, 68},
    {"F11", 0, 133}, {"F12", 0, 134}, {"Enter", 13, 0}, {"Esc", 27, 0},    {"Backspace", 8, 0},
    {"Tab", 9, 0},  {"Space", 32, 0}, {"Up", 0, 72},   {"Down", 0, 80},   {"Left", 0, 75},
    {"Right", 0, 77}, {"Home", 0, 71}, {"End", 0, 79}, {"PgUp", 0, 73},   {"PgDn", 0, 81},
    {"Ins", 0, 82}, {"Del", 0, 83},
};

struct Line_Error {
    std::string Text;
};

std::vector<std::string> Words(const std::string &Text)
{
    std::vector<std::string> Result;
    std::istringstream In(Text);
    std::string Word;
    while (In >> Word)
        Result.push_back(Word);
    return Result;
}

/* Decimal seconds, at most six decimals, into microseconds. */
bool Parse_Seconds(const std::string &Text, uint64_t *Us)
{
    // Whole and fraction are built separately, and the fraction is then padded to six places.
    // "1.5" gives Whole 1 and Fraction 5 with one decimal, padded to 500000, so 1500000 us. ".25"
    // gives 250000 and "5." gives 5000000.
    uint64_t Whole = 0, Fraction = 0;
    size_t I = 0;
    int Digits = 0, Decimals = 0;
    while (I < Text.size() && isdigit((unsigned char)Text[I])) {
        Whole = Whole * 10 + (uint64_t)(Text[I++] - '0');
        // Nine whole digits at most keep Whole * 1000000 far below the uint64_t limit. A sign or
        // any other non-digit stops the loop and then fails the end check.
        if (++Digits > 9)
            return false;
    }
    if (I < Text.size() && Text[I] == '.') {
        I++;
        while (I < Text.size() && isdigit((unsigned char)Text[I])) {
            if (++Decimals > 6)
                return false;
            Fraction = Fraction * 10 + (uint64_t)(Text[I++] - '0');
        }
    }
    // The text must be used up completely, and a lone "." or an empty string is refused.
    if (I != Text.size() || (Digits == 0 && Decimals == 0))
        return false;
    while (Decimals++ < 6)
        Fraction *= 10;
    *Us = Whole * 1000000 + Fraction;
    return true;
}

// Unsigned decimal only, with no sign or blanks. Twelve digits at most keep V below 10^12, so it
// cannot overflow before the Max check.
bool Parse_Unsigned(const std::string &Text, uint64_t Max, uint64_t *Value)
{
    if (Text.empty() || Text.size() > 12)
        return false;
    uint64_t V = 0;
    for (char C : Text) {
        if (!isdigit((unsigned char)C))
            return false;
        V = V * 10 + (uint64_t)(C - '0');
    }
    if (V > Max)
        return false;
    *Value = V;
    return true;
}

// A negative value is stored as its 16-bit two's complement. "-1" gives 65535 and "-32768" gives
// 32768, while "-" alone and "--1" fail in Parse_Unsigned.
bool Parse_Sensor_Value(const std::string &Text, uint16_t *Value)
{
    bool Negative = !Text.empty() && Text[0] == '-';
    uint64_t Magnitude;
    if (!Parse_Unsigned(Negative ? Text.substr(1) : Text, Negative ? 32768 : 65535, &Magnitude))
        return false;
    *Value = (uint16_t)(Negative ? 65536 - Magnitude : Magnitude);
    return true;
}

// Table names are matched first and are case-sensitive, so "F1" is never read as a character. An
// entry with First 0 pushes 0 and then Second, giving a two-code extended key. Any other entry
// pushes just First.
void Add_Key(const std::string &Name, std::vector<uint16_t> *Codes)
{
    for (const Key_Name &K : Key_Names) {
        if (Name == K.Name) {
            Codes->push_back(K.First);
            if (K.First == 0)
                Codes->push_back(K.Second);
            return;
        }
    }
    // A single printable ASCII character other than space stands for its own code, so "a" gives
    // 97. A space can only be written as "Space", because Words splits on blanks.
    if (Name.size() == 1 && Name[0] > ' ' && Name[0] < 127) {
        Codes->push_back((uint8_t)Name[0]);
        return;
    }
    throw Line_Error{"unknown key name '" + Name + "'"};
}

/* Everything after the single space behind the keyword, kept as typed. */
std::string Rest_After(const std::string &Line, const std::string &Keyword)
{
    // Keyword must occur in Line, and callers pass only a word taken from that line. The first
    // match is used.
    size_t At = Line.find(Keyword);
    At += Keyword.size();
    // Only one blank is skipped, so any further blanks belong to the text. For example, "type  hi"
    // gives " hi".
    if (At < Line.size() && (Line[At] == ' ' || Line[At] == '\t'))
        At++;
    // std::min covers a keyword at the very end of the line, which gives an empty rest.
    return Line.substr(std::min(At, Line.size()));
}

std::string Strip_Comment(const std::string &Line)
{
    // Everything from the first '#' on is dropped, and there is no escape for it.
    size_t Hash = Line.find('#');
    return Hash == std::string::npos ? Line : Line.substr(0, Hash);
}

void Parse_Event(const std::string &Raw, Sim_Event *Event)
{
    /* "type" and "line" keep their '#': look at the words before deciding. */
    std::vector<std::string> Head = Words(Raw);
    // A text event is recognised from the words of the raw line, so a '#' in its text is typed
    // rather than taken as a comment. W then also holds the text's words, which is why text events
    // never use Expect.
    bool Text_Event = Head.size() >= 3 && (Head[2] == "type" || Head[2] == "line");
    std::vector<std::string> W = Text_Event ? Head : Words(Strip_Comment(Raw));
    if (W.size() < 3)
        throw Line_Error{"an event needs 'at SECONDS WHAT'"};
    if (!Parse_Seconds(W[1], &Event->At_Us))
        throw Line_Error{"bad time '" + W[1] + "' (seconds, at most six decimals)"};
    const std::string &What = W[2];
    // Codes is only ever appended to, so the caller must pass a fresh Sim_Event.
    Event->Count = 0;
    auto Expect = [&](size_t N) {
        if (W.size() != N)
            throw Line_Error{"wrong number of words for '" + What + "'"};
    };
    if (Text_Event) {
        Event->Kind = Sim_Keys;
        // The text is cut from Raw rather than from W, so blanks inside it are typed exactly as
        // written.
        std::string Text = Rest_After(Raw, What);
        while (!Text.empty() && (Text.back() == '\r' || Text.back() == '\n'))
            Text.pop_back();
        for (char C : Text) {
            /* A control byte would reach the program as a key code it cannot get from
               typing; a NUL would even start an extended key and swallow the next. */
            uint8_t Code = (uint8_t)C;
            // Tab is the only control byte allowed in typed text.
            if ((Code < ' ' && Code != '\t') || Code == 127)
                throw Line_Error{"control character " + std::to_string(Code) + " in the text of '" + What +
                                 "' (use 'key' for Enter, Esc and the like)"};
            Event->Codes.push_back(Code);
        }
        // "line" ends the typed text with 13, the same code as the "Enter" key.
        if (What == "line")
            Event->Codes.push_back(13);
    } else if (What == "key") {
        if (W.size() < 4)
            throw Line_Error{"'key' needs at least one key name"};
        Event->Kind = Sim_Keys;
        for (size_t I = 3; I < W.size(); I++)
            Add_Key(W[I], &Event->Codes);
    } else if (What == "button") {
        Expect(4);
        if (W[3] == "down")
            Event->Kind = Sim_Button_Down;
        else if (W[3] == "up")
            Event->Kind = Sim_Button_Up;
        else if (W[3] == "press")
            Event->Kind = Sim_Button_Press;
        else
            throw Line_Error{"'button' takes down, up or press"};
    } else if (What == "sensor") {
        if (W.size() < 4)
            throw Line_Error{"'sensor' needs at least one value"};
        Event->Kind = Sim_Sensor;
        // Each value becomes one code, and the values are read in turn.
        for (size_t I = 3; I < W.size(); I++) {
            uint16_t V;
            if (!Parse_Sensor_Value(W[I], &V))
                throw Line_Error{"sensor value '" + W[I] + "' is not an integer from -32768 to 65535"};
            Event->Codes.push_back(V);
        }
    } else if (What == "break") {
        Expect(3);
        Event->Kind = Sim_Break;
    } else if (What == "log") {
        Expect(4);
        if (W[3] == "remove")
            Event->Kind = Sim_Log_Remove;
        else if (W[3] == "readonly")
            Event->Kind = Sim_Log_Readonly;
        else if (W[3] == "writable")
            Event->Kind = Sim_Log_Writable;
        else
            throw Line_Error{"'log' takes remove, readonly or writable"};
    } else if (What == "disk") {
        if (W.size() == 4 && W[3] == "ok") {
            Event->Kind = Sim_Disk_Ok;
        } else if (W.size() == 5 && W[3] == "full") {
            Event->Kind = Sim_Disk_Full;
            // The byte count of "disk full" is limited to 32 bits.
            if (!Parse_Unsigned(W[4], 0xFFFFFFFFull, &Event->Count))
                throw Line_Error{"'disk full' needs a byte count"};
        } else {
            throw Line_Error{"'disk' takes 'full N' or 'ok'"};
        }
    } else if (What == "power") {
        Expect(4);
        if (W[3] != "cut")
            throw Line_Error{"'power' takes cut"};
        Event->Kind = Sim_Power_Cut;
    } else {
        throw Line_Error{"unknown event '" + What + "'"};
    }
}

/* HH:MM:SS.hh */
bool Parse_Clock(const std::string &Text, uint64_t *Us)
{
    /* Two digits in every field: a sign or a space is no digit. */
    static const char Shape[] = "99:99:99.99";
    // The shape check runs before any field is read, so "7:30:00.00" and "+7:30:00.00" are
    // refused.
    if (Text.size() != 11)
        return false;
    for (size_t I = 0; I < 11; I++)
        if (Shape[I] == '9' ? !isdigit((unsigned char)Text[I]) : Text[I] != Shape[I])
            return false;
    auto Field = [&Text](size_t At) { return (unsigned)((Text[At] - '0') * 10 + (Text[At + 1] - '0')); };
    // "07:30:00.50" gives ((7*60+30)*60+0)*1000000 + 50*10000, which is 27000500000 us.
    unsigned H = Field(0), M = Field(3), S = Field(6), C = Field(9);
    if (H > 23 || M > 59 || S > 59 || C > 99)
        return false;
    *Us = (((uint64_t)H * 60 + M) * 60 + S) * 1000000 + (uint64_t)C * 10000;
    return true;
}

void Parse_Setting(const std::vector<std::string> &W, Sim_Scenario *Out, std::map<std::string, int> *Seen,
                   int Line_Number)
{
    // Each cost is its own setting, so "cost read" and "cost poll" may both appear once. The
    // duplicate check runs before the words are validated.
    std::string Key = W[0] == "cost" && W.size() > 1 ? "cost " + W[1] : W[0];
    if (Seen->count(Key))
        throw Line_Error{"'" + Key + "' was already set at line " + std::to_string((*Seen)[Key])};
    (*Seen)[Key] = Line_Number;
    if (W[0] == "clock") {
        if (W.size() != 2 || !Parse_Clock(W[1], &Out->Clock_Us))
            throw Line_Error{"'clock' takes HH:MM:SS.hh"};
    } else if (W[0] == "sleeper") {
        if (W.size() != 3 || W[1] != "answers")
            throw Line_Error{"'sleeper' takes 'answers SECONDS' or 'answers never'"};
        uint64_t Us;
        // "never" is stored as -1, the value the field already holds by default.
        if (W[2] == "never")
            Out->Sleeper_Answer_Us = -1;
        else if (Parse_Seconds(W[2], &Us))
            Out->Sleeper_Answer_Us = (int64_t)Us;
        else
            throw Line_Error{"'sleeper answers' takes SECONDS or never"};
    } else if (W[0] == "limit") {
        if (W.size() != 2 || !Parse_Seconds(W[1], &Out->Limit_Us))
            throw Line_Error{"'limit' takes SECONDS"};
    } else {
        // This branch is reached only for "cost", because the caller routes only clock, sleeper,
        // limit and cost here.
        uint64_t Us;
        if (W.size() != 3 || !Parse_Unsigned(W[2], 0xFFFFFFFFull, &Us))
            throw Line_Error{"'cost' takes read, buttons, poll or line and microseconds"};
        if (W[1] == "read")
            Out->Cost_Read = (uint32_t)Us;
        else if (W[1] == "buttons")
            Out->Cost_Buttons = (uint32_t)Us;
        else if (W[1] == "poll")
            Out->Cost_Poll = (uint32_t)Us;
        else if (W[1] == "line")
            Out->Cost_Line = (uint32_t)Us;
        else
            throw Line_Error{"unknown cost '" + W[1] + "'"};
    }
}

/* A relative path to replay is taken from the scenario's own folder, so a scenario
   and its night can travel together. */
std::string Beside(const std::string &Scenario_Name, const std::string &Path)
{
    // An empty or absolute path, or a scenario named "-", has no folder to join. "nights/a.scn"
    // with "n1.edf" gives "nights/n1.edf", and a name with no slash leaves the path unchanged.
    if (Path.empty() || Path[0] == '/' || Scenario_Name == "-")
        return Path;
    size_t Slash = Scenario_Name.rfind('/');
    return Slash == std::string::npos ? Path : Scenario_Name.substr(0, Slash + 1) + Path;
}

/* The path is used exactly as written: "replay PATH" takes the rest of the line, or
   what stands before a '#' and the blanks that part it from the comment; "replay
   \"PATH\"" takes every byte between the first and the last double quote (blanks,
   '#' and quotes included), with nothing after it but blanks or a comment. */
std::string Replay_Path_Of(const std::string &Raw)
{
    // Leading blanks after the keyword are removed, but in the unquoted form without a '#' the
    // trailing ones are kept.
    std::string Rest = Rest_After(Raw, "replay");
    size_t First = Rest.find_first_not_of(" \t");
    Rest.erase(0, First == std::string::npos ? Rest.size() : First);
    std::string Path;
    if (!Rest.empty() && Rest[0] == '"') {
        // The last quote closes the path. When the only quote is the opening one, Close is 0 and
        // the line is refused.
        size_t Close = Rest.rfind('"');
        // Close + 1 may equal Rest's size, and substr then returns an empty string.
        std::string After = Close > 0 ? Rest.substr(Close + 1) : "";
        size_t Text = After.find_first_not_of(" \t");
        if (Close == 0 || (Text != std::string::npos && After[Text] != '#'))
            throw Line_Error{"'replay \"PATH\"' needs its closing quote at the end of the line"};
        Path = Rest.substr(1, Close - 1);
    } else if (Rest.find('#') != std::string::npos) {
        Path = Strip_Comment(Rest);
        // Only the blanks in front of the comment are trimmed.
        while (!Path.empty() && (Path.back() == ' ' || Path.back() == '\t'))
            Path.pop_back();
    } else {
        Path = Rest;
    }
    if (Path.empty())
        throw Line_Error{"'replay' takes the path of a recording or an EDF or BDF file"};
    return Path;
}

} // namespace

bool Sim_Parse_Scenario(const std::string &Text, const std::string &Name, Sim_Scenario *Out,
                        std::string *Error)
{
    *Out = Sim_Scenario();
    // Keys are mapped to the line that set them, for duplicate messages and for replay errors
    // reported after the loop.
    std::map<std::string, int> Seen;
    std::istringstream In(Text);
    std::string Raw;
    int Line_Number = 0;
    while (std::getline(In, Raw)) {
        Line_Number++;
        // A CRLF file reads like an LF file.
        if (!Raw.empty() && Raw.back() == '\r')
            Raw.pop_back();
        try {
            // The comment-stripped words only classify the line; events are parsed again from Raw.
            std::vector<std::string> W = Words(Strip_Comment(Raw));
            if (W.empty())
                continue;
            if (W[0] == "at") {
                Sim_Event Event;
                Parse_Event(Raw, &Event);
                Out->Events.push_back(Event);
            } else if (W[0] == "clock" || W[0] == "limit" || W[0] == "cost" || W[0] == "sleeper") {
                Parse_Setting(W, Out, &Seen, Line_Number);
            } else if (W[0] == "replay") {
                if (Seen.count("replay"))
                    throw Line_Error{"'replay' was already set at line " + std::to_string(Seen["replay"])};
                Seen["replay"] = Line_Number;
                /* The night is read more than once: a pipe is copied once to a file. */
                std::string Spool_Error;
                // A relative path is resolved beside the scenario, and the resulting path is
                // stored in Replay_Path.
                if (!Files_Spool_Pipe(Beside(Name, Replay_Path_Of(Raw)), &Out->Replay_Path, &Spool_Error))
                    throw Line_Error{Spool_Error};
            } else {
                throw Line_Error{"unknown statement '" + W[0] + "'"};
            }
        } catch (const Line_Error &E) {
            *Error = Name + ":" + std::to_string(Line_Number) + ": " + E.Text;
            return false;
        }
    }
    // A stable sort orders events by time while keeping file order within one instant. An event at
    // 2 written before one at 1 ends up after it.
    std::stable_sort(Out->Events.begin(), Out->Events.end(),
                     [](const Sim_Event &A, const Sim_Event &B) { return A.At_Us < B.At_Us; });
    // This runs after every line has been read, so a clock or limit written below "replay" still
    // counts.
    if (!Out->Replay_Path.empty()) {
        /* The night sets the clock and the limit that the scenario leaves open. */
        bool Limit_Set = Seen.count("limit") != 0;
        Sim_Replay_Facts Facts;
        std::string Replay_Error;
        // The night is opened only to check it and learn its facts, and it is closed at once. Its
        // length is asked for only when no limit was written.
        Sim_Replay *Replay = Sim_Replay_Open(Out->Replay_Path, !Limit_Set, &Facts, &Replay_Error);
        if (!Replay) {
            *Error = Name + ":" + std::to_string(Seen["replay"]) + ": " + Replay_Error;
            return false;
        }
        Sim_Replay_Close(Replay);
        Out->Replay_Damage = Facts.Damage;
        Out->Replay_Damaged = Facts.Damaged;
        Out->Replay_Checked = !Limit_Set;
        if (!Seen.count("clock"))
            Out->Clock_Us = Facts.Clock_Us;
        if (!Limit_Set)
            Out->Limit_Us = Facts.Length_Us + 60000000;
    }
    return true;
}
