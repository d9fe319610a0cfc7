/* nightbeacon-report: what one night left in somna.out (and in its recording), read
   into runs and drawn as a page, a text summary and an EDF+ file. The whole interface
   of the report's parts, for the command and its tests. */
#ifndef NIGHTBEACON_REPORT_H
#define NIGHTBEACON_REPORT_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <utility>
#include <vector>

#include "tools/night_figures.h"
#include "tools/night_score.h"
#include "recording/recording.h"
#include "tools/somna_log.h"

/* Times are seconds since the midnight before the run's first record: a run that
   crosses midnight goes on past 86400. */
typedef int64_t Report_Time;

/* Columns of the chart: the level line is kept as minimum and maximum per column, so
   the memory a run takes does not grow with the length of the night. */
enum { Report_Columns = 960 };

struct Report_Band {
    Report_Time From, To;
    uint64_t Line;   /* of the record that began it */
    bool Open;       /* the log shows no end: the run stopped first */
};

struct Report_Mark {
    Report_Time At;
    uint64_t Line;
};

struct Report_Alarm {
    Report_Time From;
    Report_Time Answered; /* the button press that ended it; -1 if none did */
    uint64_t Line;
};

struct Report_Change {
    Report_Time At;
    uint64_t Line;
    bool Purge;          /* a purge header (five values) rather than a limits block */
    Log_Settings Settings; /* all seven, as in force after the change */
};

/* Records the log lacks: a step of the response with no record of the step before it. */
struct Report_Missing {
    Report_Time At;
    uint64_t Line;
    std::string What;
};

struct Report_Column {
    bool Used;
    int32_t First, Last, Low, High;
};

struct Report_Run {
    int Number;                 /* from 1, in the order of the file */
    uint64_t First_Line, Last_Line;
    bool Has_Time;              /* at least one record with a time */
    bool Closed;                /* ends with its closing record */
    bool Starts_With_Purge;     /* the log was purged during this run: its start is gone */
    Report_Time Start, End;
    uint64_t Records;
    Log_Settings At_Start;      /* the defaults, or what a purge header showed */
    std::vector<Report_Change> Changes;
    std::vector<Report_Mark> Detections, Presses, Resets, Leds_Off;
    std::vector<Report_Band> Flashes;      /* LEDs on to LEDs off (or to the alarm) */
    std::vector<Report_Band> Manual;       /* the LEDs flashing by hand (Mode 3) */
    std::vector<Report_Alarm> Alarms;
    std::vector<Report_Missing> Missing;
    uint64_t Unreadable;        /* lines inside the run that fit no record */
    int32_t Closing_Level;
    int32_t Max_Level;
    std::vector<Report_Column> Columns; /* the level line, Report_Columns of them once the
                                           second pass has filled them; else empty */
};

struct Report_Unreadable_Line {
    uint64_t Line;
    std::string Text;
};

/* Everything the report draws from one log. */
struct Report_Log {
    std::string Path;
    uint64_t Lines;
    std::vector<Report_Run> Runs;                 /* in the order of the file */
    uint64_t Unreadable;                          /* all lines that fit no record */
    std::vector<Report_Unreadable_Line> Kept;     /* the first Report_Kept_Unreadable of them */
    bool Too_Large;                               /* refused: past Report_Most_Runs or _Items */
};

enum { Report_Kept_Unreadable = 200 };

/* What the figures of a run are made from (tools/night_figures.h). */
Night_Events Report_Events(const Report_Run &Run);

/* What the report keeps of a log is bounded, so its memory and its page stay within
   reach whatever the log holds: a log of more runs, or of more marks, bands,
   changes and missing records in all its runs together, is refused. */
enum { Report_Most_Runs = 1000, Report_Most_Items = 200000 };

/* The settings every start of the program begins from. */
Log_Settings Report_Default_Settings(void);

/* Reads PATH: false with Error set when it cannot be read, or is too large to report
   (Too_Large set). Only_Run (from 1; 0 for all, -1 for none) limits the level line's
   second pass to one run. With Warnings, every line that
   fits no record and every record found missing is named there, with its line number,
   as the reading meets it. */
bool Report_Read_Log(const char *Path, int Only_Run, Report_Log *Log, std::string *Error,
                     FILE *Warnings = nullptr);

/* The raw signal of a recording reduced for the chart, on the time scale of a run:
   Start and End are the span its columns cover. */
struct Report_Signal_Column {
    bool Used;
    int32_t Low, High;    /* sensor counts handed to the program */
    bool Led, Tone;       /* lit (flashing) or sounding at any time in the column */
    bool Level_Used;      /* a valid read in the column gave a level */
    int32_t Level_Low, Level_High; /* the level the program computed from its reads */
};

struct Report_Recording {
    std::string Path;
    Recording_Damage Damage; /* where the reader stopped early, if it did */
    Report_Time Own_From, Own_To; /* the recording itself, from its start to its last
                                     event read, on the same time scale */
    Report_Time Start, End;
    int32_t Low, High;      /* of the sensor counts inside the span */
    Report_Signal_Column Columns[Report_Columns];
};

/* Whether a recording that covers From..To (on the time scale of Run) and run Run of
   the log at Log_Path are of one night: they overlap, or, for a damaged recording
   whose end is unknown, it began before the run ended. Else false with Error naming
   both. */
bool Report_Same_Night(const std::string &Recording_Path, Report_Time From, Report_Time To, bool Damaged,
                       const std::string &Log_Path, const Report_Run &Run, std::string *Error);

/* Reads a recording into Columns over From..To, placed on the time scale of a run that
   begins at From (its own span when From == To), with the level the program computed
   from every read: the program's own estimator run over the reads. False with Error set when it cannot
   be read. */
bool Report_Read_Recording(const char *Path, Report_Time From, Report_Time To, Report_Recording *Out,
                           std::string *Error);

/* What a run's chart shows, for the page. */
struct Report_Chart_Item {
    const Report_Log *Log;
    const Report_Run *Run;
    std::string Label;     /* a file name for --compare; empty otherwise */
};

struct Report_Page {
    std::string Title;
    std::vector<Report_Chart_Item> Items; /* one section each, in this order */
    bool Compare;                         /* one shared time axis, stacked charts */
    const Report_Recording *Recording;    /* drawn above the first chart; may be null */
    std::vector<const Report_Log *> Logs; /* for the unreadable lines */
    const Hypnogram *Stages = nullptr;    /* drawn under each chart and scored; may be null */
};

/* The self-contained page: no script, no external file. */
std::string Report_Html(const Report_Page &Page);
/* Every text from outside (a log line, a file name) goes through this on its way in. */
std::string Report_Escape(const std::string &Text);

/* The facts of a run as named rows, for the page's table and the text summary; with a
   hypnogram, its place and the score of the run against it. */
std::vector<std::pair<std::string, std::string>> Report_Rows(const Report_Log &Log, const Report_Run &Run,
                                                             const Hypnogram *Stages = nullptr);
/* The text summary of one run, as printed on standard output. */
std::string Report_Run_Text(const Report_Log &Log, const Report_Run &Run, const Hypnogram *Stages = nullptr);

/* The score of a run's cues (its flash periods' starts) against the hypnogram placed
   beside it. */
Night_Score Report_Score_Run(const Report_Run &Run, const Hypnogram &H);
/* The hypnogram under a run's chart, on the chart's axis From..To, whose plot spans
   Width units from Left. */
std::string Report_Hypnogram_Strip(const Report_Run &Run, const Hypnogram &H, Report_Time From, Report_Time To,
                                   int Left, int Width);
/* The time of day of a time on a run's clock in milliseconds, before it as well. */
std::string Report_Clock_Of_Ms(int64_t Ms);
/* The strip's colours and the score's definitions, for the page's legend. */
std::string Report_Score_Legend(void);
/* Text from a log or a file name for a terminal: control bytes shown by their value. */
std::string Report_Printable(const std::string &Text);
/* 23:05:07, the hour without a leading zero, for any time (past midnight as well). */
std::string Report_Clock(Report_Time At);
/* 2 h 05 min, 4 min 30 s, 12 s. */
std::string Report_Length(Report_Time Seconds);
/* "REM threshold 3, Flash Duration 180, ...": all seven, or those whose bits (1 << I,
   in the dialog's order) are set in Which. */
std::string Report_Settings_Text(const Log_Settings &Settings, unsigned Which = 0x7F);
/* The settings in force at the end of a run. */
const Log_Settings &Report_Final_Settings(const Report_Run &Run);

/* Writes the recording as EDF+ at Rate Hz: the signals Sensor, Button, LEDs and Tone,
   the recording's start as the file's, and the events of Run (when given) that fall
   inside the recording as annotations named as the log names them. The file is made
   whole or not at all. Returns 0 when written; 1 when writing failed or the recording
   is damaged and Accept_Damaged is not set (nothing is written then); 2 when the
   recording cannot be read or the file cannot be begun. Error says why; Warning
   names a recording cut short, or one damaged but accepted. A recording of another
   night than Run (of the log at Log_Path) is refused with 1, nothing written. */
int Report_Write_Edf(const char *Edf_Path, const char *Recording_Path, const Report_Run *Run,
                     const std::string &Log_Path, int Rate, bool Accept_Damaged, std::string *Error,
                     std::string *Warning);

#endif
