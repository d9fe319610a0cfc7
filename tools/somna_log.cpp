/* The one reader of somna.out. A line fits a record layout only when the program
   would have written it byte for byte: numbers right-aligned in their fields with
   spaces, never zeros, times that a clock can show. The line end may be CR LF or a
   bare LF (a log copied between machines), and a last line may lack it. */
#include "tools/somna_log.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <utility>

namespace {

/* Longest text kept of an unreadable line; the rest is skipped, so a log with one
   endless line costs no more memory than any other. */
const size_t Text_Limit = 4096;
const size_t Buffer_Size = 1 << 16;
/* A limits block is looked at as a whole, so up to its seven value lines may have to
   be read again one by one when the block turns out to be broken. */
const int Lookahead_Size = 8;

struct Line {
    std::string Text;
    uint64_t Number;
};

struct Limits_Line {
    const char *Label;
    int32_t Low, High; /* the range of the value as the program writes it */
};

const Limits_Line Limits_Lines[7] = {
    {"#   REM threshold = ", -32768, 32767},
    {"#   Flash Duration = ", -32768, 32767},
    {"#   Time between REM detection & LED activations = ", -32768, 32767},
    {"#   Minimum time between REM detections = ", -32768, 32767},
    {"#   Number of REM detections before turning on alarm = ", -32768, 32767},
    {"#   Alarm Frequency = ", 0, 65535},
    {"#   Flash Delay = ", 0, 65535},
};
const int32_t Limits_Widths[7] = {2, 3, 3, 3, 2, 4, 4};

const char Limits_Header[] = " New Limits Are:";
const char Purge_Lead[] = "# File Purged, Limits Are: ";

struct Event_Text {
    const char *Text;
    Log_Event_Kind Kind;
};
const Event_Text Event_Texts[] = {
    {" Alarm Reset", Log_Alarm_Reset},
    {" REM Detected, Event Queued", Log_Rem_Detected},
    {" Queued REM Detection Processed, LEDs ON", Log_Leds_On},
    {" Alarm On", Log_Alarm_On},
    {" LEDs OFF", Log_Leds_Off},
};

struct View {
    const char *At;
    size_t Length;
};

bool Starts_With(View Text, const char *Lead)
{
    size_t N = strlen(Lead);
    return Text.Length >= N && memcmp(Text.At, Lead, N) == 0;
}

bool Ends_With(View Text, const char *Tail)
{
    size_t N = strlen(Tail);
    return Text.Length >= N && memcmp(Text.At + Text.Length - N, Tail, N) == 0;
}

bool Is_Digit(char C)
{
    return C >= '0' && C <= '9';
}

/* A number as the program writes it in a field of Width: spaces on the left only to
   fill the field, an optional "-", digits without a leading zero. */
bool Parse_Number(View Field, size_t Width, int32_t Low, int32_t High, int32_t *Value)
{
    size_t I = 0;
    while (I < Field.Length && Field.At[I] == ' ')
        I++;
    if (Field.Length < Width || (I > 0 && Field.Length != Width))
        return false;
    bool Negative = I < Field.Length && Field.At[I] == '-';
    if (Negative)
        I++;
    size_t First = I;
    int64_t Number = 0;
    for (; I < Field.Length; I++) {
        if (!Is_Digit(Field.At[I]) || I - First >= 6)
            return false;
        Number = Number * 10 + (Field.At[I] - '0');
    }
    size_t Digits = I - First;
    if (Digits == 0 || (Digits > 1 && Field.At[First] == '0') || (Negative && Number == 0))
        return false;
    if (Negative)
        Number = -Number;
    if (Number < Low || Number > High)
        return false;
    *Value = (int32_t)Number;
    return true;
}

View Slice(View Text, size_t From, size_t Length)
{
    return View{Text.At + From, Length};
}

/* Hour (in a field of Hour_Width), ":", minute, ":", second, each of the last two in a
   field of 2: exactly Hour_Width + 6 characters. */
bool Parse_Time(View Text, size_t Hour_Width, Log_Record *Record)
{
    if (Text.Length != Hour_Width + 6 || Text.At[Hour_Width] != ':' || Text.At[Hour_Width + 3] != ':')
        return false;
    int32_t Hour, Minute, Second;
    if (!Parse_Number(Slice(Text, 0, Hour_Width), Hour_Width, 0, 23, &Hour) ||
        !Parse_Number(Slice(Text, Hour_Width + 1, 2), 2, 0, 59, &Minute) ||
        !Parse_Number(Slice(Text, Hour_Width + 4, 2), 2, 0, 59, &Second))
        return false;
    Record->Has_Time = true;
    Record->Hour = (uint8_t)Hour;
    Record->Minute = (uint8_t)Minute;
    Record->Second = (uint8_t)Second;
    return true;
}

/* Reading and level share the head of the line and run together when wide; the split
   that leaves the level the fewest characters is taken, since levels stay small. */
bool Parse_Level(View Text, Log_Record *Record)
{
    const size_t Tail = 16; /* " ", seconds in 6, hour in 3, ":", minute, ":", second */
    if (Text.Length < Tail + 6 || Text.At[Text.Length - Tail] != ' ')
        return false;
    size_t Head = Text.Length - Tail;
    int32_t Seconds;
    if (!Parse_Number(Slice(Text, Head + 1, 6), 6, 0, 65535, &Seconds) ||
        !Parse_Time(Slice(Text, Head + 7, 9), 3, Record))
        return false;
    for (size_t Level_Length = 3; Level_Length + 3 <= Head; Level_Length++) {
        size_t Split = Head - Level_Length;
        if (Parse_Number(Slice(Text, 0, Split), 3, -32768, 32767, &Record->Reading) &&
            Parse_Number(Slice(Text, Split, Level_Length), 3, -32768, 32767, &Record->Level)) {
            Record->Kind = Log_Level;
            Record->Event_Seconds = (uint32_t)Seconds;
            return true;
        }
    }
    return false;
}

/* Lead, a signed number in Width, " ", the time, Tail: the button and closing records. */
bool Parse_Number_Time_Text(View Text, const char *Lead, size_t Width, const char *Tail,
                            int32_t *Number, Log_Record *Record)
{
    size_t Lead_Length = strlen(Lead), Tail_Length = strlen(Tail);
    if (!Starts_With(Text, Lead) || !Ends_With(Text, Tail) ||
        Text.Length < Lead_Length + Tail_Length + 9 + 1)
        return false;
    size_t Time_At = Text.Length - Tail_Length - 8;
    if (Text.At[Time_At - 1] != ' ')
        return false;
    return Parse_Number(Slice(Text, Lead_Length, Time_At - 1 - Lead_Length), Width, -32768, 32767,
                        Number) &&
           Parse_Time(Slice(Text, Time_At, 8), 2, Record);
}

/* "#   " and the time: the head of an event record and of a limits block. */
bool Parse_Event_Head(View Text, Log_Record *Record, View *Rest)
{
    if (!Starts_With(Text, "#   ") || Text.Length < 12 || !Parse_Time(Slice(Text, 4, 8), 2, Record))
        return false;
    *Rest = Slice(Text, 12, Text.Length - 12);
    return true;
}

bool Same(View Text, const char *Expected)
{
    return Text.Length == strlen(Expected) && memcmp(Text.At, Expected, Text.Length) == 0;
}

bool Parse_Purge(View Text, Log_Record *Record)
{
    if (!Starts_With(Text, Purge_Lead))
        return false;
    int32_t Values[5];
    size_t At = strlen(Purge_Lead);
    for (int I = 0; I < 5; I++) {
        size_t End = At;
        while (End < Text.Length && Text.At[End] != ' ')
            End++;
        if (!Parse_Number(Slice(Text, At, End - At), 0, -32768, 32767, &Values[I]))
            return false;
        if (I < 4 && End == Text.Length)
            return false;
        At = End + 1;
    }
    if (At != Text.Length + 1)
        return false;
    Record->Kind = Log_Purge;
    Record->Settings = Log_Settings{Values[0], Values[1], Values[2], Values[3], Values[4], -1, -1};
    return true;
}

bool Parse_Limits_Line(View Text, int Index, int32_t *Value)
{
    const Limits_Line &Line = Limits_Lines[Index];
    if (!Starts_With(Text, Line.Label))
        return false;
    size_t Lead = strlen(Line.Label);
    return Parse_Number(Slice(Text, Lead, Text.Length - Lead), (size_t)Limits_Widths[Index], Line.Low,
                        Line.High, Value);
}

/* Every one-line layout, and the head of a limits block (Is_Limits_Header). */
void Parse_Line(View Text, Log_Record *Record, bool *Is_Limits_Header)
{
    *Is_Limits_Header = false;
    View Rest;
    if (Text.Length > 0 && Text.At[0] != '#') {
        if (Parse_Level(Text, Record))
            return;
    } else if (Parse_Event_Head(Text, Record, &Rest)) {
        if (Same(Rest, Limits_Header)) {
            *Is_Limits_Header = true;
            return;
        }
        for (const Event_Text &Event : Event_Texts)
            if (Same(Rest, Event.Text)) {
                Record->Kind = Log_Event;
                Record->Event = Event.Kind;
                return;
            }
    } else if (Parse_Number_Time_Text(Text, "# ", 1, " Button Pressed", &Record->Mode, Record)) {
        Record->Kind = Log_Button;
        return;
    } else if (Parse_Number_Time_Text(Text, "#", 2, " File Closed", &Record->Level, Record)) {
        Record->Kind = Log_Closing;
        return;
    } else if (Parse_Purge(Text, Record)) {
        return;
    }
    Record->Kind = Log_Unreadable;
}

View View_Of(const std::string &Text)
{
    return View{Text.data(), Text.size()};
}

void Clear(Log_Record *Record, uint64_t Line)
{
    Record->Kind = Log_Unreadable;
    Record->Line = Line;
    Record->Has_Time = false;
    Record->Hour = Record->Minute = Record->Second = 0;
    Record->Reading = Record->Level = 0;
    Record->Event_Seconds = 0;
    Record->Mode = 0;
    Record->Event = Log_Alarm_Reset;
    Record->Settings = Log_Settings{-1, -1, -1, -1, -1, -1, -1};
    Record->Text.clear();
}

} // namespace

struct Somna_Log_Reader {
    FILE *File;
    char Buffer[Buffer_Size];
    size_t Start, End;
    bool At_End;
    uint64_t Lines_Read;
    Line Lookahead[Lookahead_Size]; /* lines to be read again, first at Lookahead_First */
    int Lookahead_First, Lookahead_Count;
    Line Block[7];
    Line Current;
};

namespace {

/* The next line of the file into Into (its text without the line end); false at the
   end of the file. */
bool Read_File_Line(Somna_Log_Reader *Reader, Line *Into)
{
    Into->Text.clear();
    bool Any = false, Ended = false;
    for (;;) {
        if (Reader->Start == Reader->End) {
            if (Reader->At_End)
                break;
            Reader->Start = 0;
            Reader->End = fread(Reader->Buffer, 1, Buffer_Size, Reader->File);
            if (Reader->End == 0) {
                Reader->At_End = true;
                break;
            }
        }
        Any = true;
        const char *From = Reader->Buffer + Reader->Start;
        size_t Left = Reader->End - Reader->Start;
        const char *Newline = (const char *)memchr(From, '\n', Left);
        size_t Take = Newline ? (size_t)(Newline - From) : Left;
        if (Into->Text.size() < Text_Limit)
            Into->Text.append(From, Take < Text_Limit - Into->Text.size() ? Take : Text_Limit - Into->Text.size());
        Reader->Start += Newline ? Take + 1 : Take;
        if (Newline) {
            Ended = true;
            break;
        }
    }
    if (!Any)
        return false;
    /* Ctrl-Z bytes alone after the last line are the end-of-file mark that DOS
       editors and copies leave, not a line. */
    if (!Ended && Into->Text.find_first_not_of('\x1a') == std::string::npos)
        return false;
    if (!Into->Text.empty() && Into->Text.back() == '\r')
        Into->Text.pop_back();
    Into->Number = ++Reader->Lines_Read;
    return true;
}

bool Next_Line(Somna_Log_Reader *Reader, Line *Into)
{
    if (Reader->Lookahead_Count > 0) {
        std::swap(*Into, Reader->Lookahead[Reader->Lookahead_First]);
        Reader->Lookahead_First = (Reader->Lookahead_First + 1) % Lookahead_Size;
        Reader->Lookahead_Count--;
        return true;
    }
    return Read_File_Line(Reader, Into);
}

/* Puts Count lines back, to be read again in their order before anything else. */
void Put_Back(Somna_Log_Reader *Reader, Line *Lines, int Count)
{
    for (int I = Count - 1; I >= 0; I--) {
        Reader->Lookahead_First = (Reader->Lookahead_First + Lookahead_Size - 1) % Lookahead_Size;
        std::swap(Reader->Lookahead[Reader->Lookahead_First], Lines[I]);
        Reader->Lookahead_Count++;
    }
}

} // namespace

Somna_Log_Reader *Somna_Log_Open(const char *Path, std::string *Error)
{
    FILE *File = fopen(Path, "rb");
    struct stat Status;
    if (File && fstat(fileno(File), &Status) == 0 && S_ISDIR(Status.st_mode)) {
        /* A folder opens for reading on Linux but reads as nothing: it is no log. */
        fclose(File);
        File = nullptr;
        errno = EISDIR;
    }
    if (File && (S_ISCHR(Status.st_mode) || S_ISBLK(Status.st_mode))) {
        /* A device may never end (/dev/zero): it is no log, and is refused unread. */
        fclose(File);
        if (Error)
            *Error = std::string(Path) + ": a device, not a log";
        return nullptr;
    }
    if (!File) {
        if (Error)
            *Error = std::string(Path) + ": " + strerror(errno);
        return nullptr;
    }
    Somna_Log_Reader *Reader = new Somna_Log_Reader;
    Reader->File = File;
    Reader->Start = Reader->End = 0;
    Reader->At_End = false;
    Reader->Lines_Read = 0;
    Reader->Lookahead_First = Reader->Lookahead_Count = 0;
    return Reader;
}

bool Somna_Log_Next(Somna_Log_Reader *Reader, Log_Record *Record)
{
    Line &Current = Reader->Current;
    if (!Next_Line(Reader, &Current))
        return false;
    Clear(Record, Current.Number);
    bool Is_Limits_Header;
    Parse_Line(View_Of(Current.Text), Record, &Is_Limits_Header);
    if (Is_Limits_Header) {
        int Read = 0;
        bool Whole = true;
        int32_t Values[7];
        for (; Read < 7 && Whole; Read++) {
            if (!Next_Line(Reader, &Reader->Block[Read]))
                break;
            Whole = Parse_Limits_Line(View_Of(Reader->Block[Read].Text), Read, &Values[Read]);
        }
        if (Whole && Read == 7) {
            Record->Kind = Log_Limits;
            Record->Settings =
                Log_Settings{Values[0], Values[1], Values[2], Values[3], Values[4], Values[5], Values[6]};
            return true;
        }
        /* A broken block: its head stands alone, and the lines after it are taken
           again on their own. */
        Put_Back(Reader, Reader->Block, Read);
        Record->Kind = Log_Unreadable;
    }
    if (Record->Kind == Log_Unreadable) {
        Clear(Record, Current.Number); /* nothing half-parsed stays behind */
        Record->Text = Current.Text;
    }
    return true;
}

void Somna_Log_Close(Somna_Log_Reader *Reader)
{
    if (!Reader)
        return;
    fclose(Reader->File);
    delete Reader;
}

int64_t Log_Clock_Place(Log_Clock *Clock, const Log_Record &Record)
{
    int64_t At = ((int64_t)Record.Hour * 60 + Record.Minute) * 60 + Record.Second + Clock->Offset;
    if (Clock->Last >= 0 && At < Clock->Last) {
        int64_t Back = Clock->Last - At;
        Clock->Offset += Back > Log_Clock_Change_S ? 86400 : Back;
        At += Back > Log_Clock_Change_S ? 86400 : Back;
    }
    Clock->Last = At;
    return At;
}
