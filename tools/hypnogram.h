/* The one reader of hypnograms for the tools that work on nights: a sleep lab's
   scoring of a night in stages, from EDF+ annotations (a hypnogram file of its own
   or the night's own EDF+ file), from a text file of one stage per 30-s epoch, or
   from CSV with the header "onset,duration,stage". Every form is read into the same
   spans of stages on the hypnogram's own clock, and placed on a log's clock by time
   of day (a night past midnight goes on past 86400 s).

   Labels, in every form and in any case: "Sleep stage W", "Sleep stage 1" ... "4",
   "Sleep stage R", "Sleep stage ?", "Movement time", the same with N1, N2, N3 after
   "Sleep stage ", and the short forms W, N1, N2, N3, N4, R, REM, S1..S4, MT, ?.
   Stage 4 is N3. A label of digits only is a numeric code, which differs between
   scoring programs: it is refused unless the codes are given (Hypnogram_Parse_Codes).
   Errors name the place: "FILE:LINE: what is wrong" (an EDF+ file: "FILE: annotation
   N: what is wrong"). */
#ifndef NIGHTBEACON_HYPNOGRAM_H
#define NIGHTBEACON_HYPNOGRAM_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

enum Hypnogram_Stage : uint8_t {
    Stage_Unknown, /* "?", outside every span, or not scored */
    Stage_W,
    Stage_N1,
    Stage_N2,
    Stage_N3,      /* stage 3 and stage 4 */
    Stage_R,
    Stage_Movement /* movement time: scored, but neither sleep stage nor wake */
};

/* "W", "N1", "N2", "N3", "R", "MT", "?". */
const char *Hypnogram_Stage_Name(Hypnogram_Stage Stage);

/* One stretch of a single stage. Milliseconds from the hypnogram's start. */
struct Hypnogram_Span {
    int64_t From_Ms, To_Ms;
    Hypnogram_Stage Stage;
};

struct Hypnogram {
    std::string Path;
    int64_t Clock_Ms = 0;               /* time of day of its start, 0 .. 86399999 */
    std::vector<Hypnogram_Span> Spans;  /* rising, never overlapping; gaps are unknown */
};

/* What the file itself may not say. */
struct Hypnogram_Options {
    int64_t Start_Ms = -1;                                /* --hypnogram-start; -1: none */
    std::map<std::string, Hypnogram_Stage> Codes;        /* --stage-codes: "5" -> R ... */
};

/* "0=W,1=N1,2=N2,3=N3,4=N3,5=R" (also "9=?", "6=MT") into Options->Codes. */
bool Hypnogram_Parse_Codes(const std::string &Text, Hypnogram_Options *Options, std::string *Error);
/* "HH:MM:SS" (hours 0 to 23) into milliseconds of the day. */
bool Hypnogram_Parse_Clock(const std::string &Text, int64_t *Ms);

/* Reads PATH in whichever form it is. A text or CSV file takes its clock from a line
   "# start HH:MM:SS" before its first stage; Options.Start_Ms, when given, takes
   precedence over it and over an EDF+ file's own start. False with Error set. */
bool Hypnogram_Read(const std::string &Path, const Hypnogram_Options &Options, Hypnogram *Out,
                    std::string *Error);

/* Hypnogram_Read with the options as a command line gives them: Start_Text "HH:MM:SS"
   or empty, Codes_Text as Hypnogram_Parse_Codes takes it or empty. The error names the
   option at fault, or the file's place. */
bool Hypnogram_Load(const std::string &Path, const std::string &Start_Text, const std::string &Codes_Text,
                    Hypnogram *Out, std::string *Error);

/* The stage at At_Ms (milliseconds from the hypnogram's start). */
Hypnogram_Stage Hypnogram_Stage_At(const Hypnogram &H, int64_t At_Ms);

/* Where the hypnogram begins on a log's clock (seconds since the midnight before the
   log's run, going on past 86400), in milliseconds: its time of day on the day that
   puts it nearest to Near_S, the start of the run it is laid beside (within 12 hours,
   so a hypnogram begun at 23:50 beside a run begun at 00:05 lies on the day before). */
int64_t Hypnogram_Place(const Hypnogram &H, int64_t Near_S);

/* The hypnogram's length: the end of its last span. */
int64_t Hypnogram_Length_Ms(const Hypnogram &H);

#endif
