/* A log read into runs. The first pass follows the program's Mode through the records
   to find where each run begins and ends, what the response did and which records are
   missing; the second pass reduces the level records to the chart's columns, once the
   span of each run is known. Nothing kept grows with the number of level records. */
#include "files/files.h"
#include "tools/report.h"

#include <algorithm>

namespace {

const Log_Settings Defaults = {3, 180, 30, 300, 3, 400, 200};

/* Mode as the records leave it; -1 when the log does not tell (a purged start). */
const int Mode_Unknown = -1;

struct Clock_Follower {
    Log_Clock Clock;

    void Reset(void)
    {
        Clock = Log_Clock();
    }
    /* The record's time on the run's own scale. */
    Report_Time Place(const Log_Record &Record)
    {
        return Log_Clock_Place(&Clock, Record);
    }
};

struct Follower {
    Report_Log *Log;
    FILE *Warnings;
    Report_Run *Run; /* null between runs */
    int Mode;
    bool Queued;
    Report_Time Now;
    Clock_Follower Clock;
    Log_Settings Settings;
    int Open_Flash, Open_Manual, Open_Alarm; /* indexes, or -1 */
    uint64_t Unreadable_Ahead, First_Unreadable_Ahead; /* before the first run */

    void Begin_Run(const Log_Record &Record)
    {
        Log->Runs.emplace_back();
        Run = &Log->Runs.back();
        Run->Number = (int)Log->Runs.size();
        Run->First_Line = Run->Last_Line = Record.Line;
        if (Log->Runs.size() == 1 && Unreadable_Ahead > 0)
            Run->First_Line = First_Unreadable_Ahead;
        Run->Has_Time = false;
        Run->Closed = false;
        Run->Starts_With_Purge = Record.Kind == Log_Purge;
        Run->Start = Run->End = 0;
        Run->Records = 0;
        Run->At_Start = Defaults;
        Run->Unreadable = Log->Runs.size() == 1 ? Unreadable_Ahead : 0;
        Run->Closing_Level = -1;
        Run->Max_Level = 0;
        Mode = Run->Starts_With_Purge ? Mode_Unknown : 3;
        Queued = false;
        Now = 0;
        Clock.Reset();
        Settings = Defaults;
        if (Run->Starts_With_Purge) {
            /* The purge threw away the run's start: the two values it does not carry are
               unknown. */
            Settings.Alarm_Frequency = Settings.Flash_Delay = -1;
        }
        Open_Flash = Open_Manual = Open_Alarm = -1;
    }

    void Close_Band(std::vector<Report_Band> &Bands, int *Open, bool Ended)
    {
        if (*Open < 0)
            return;
        Bands[*Open].To = Now;
        Bands[*Open].Open = !Ended;
        *Open = -1;
    }

    void End_Run(bool Closed)
    {
        if (!Run)
            return;
        Run->Closed = Closed;
        Close_Band(Run->Flashes, &Open_Flash, false);
        Close_Band(Run->Manual, &Open_Manual, false);
        /* An alarm still sounding when the run ended was never answered. */
        Open_Alarm = -1;
        Run = nullptr;
    }

    void Note_Missing(const Log_Record &Record, const std::string &What)
    {
        Run->Missing.push_back(Report_Missing{Now, Record.Line, What});
        if (Warnings)
            fprintf(Warnings, "%s:%llu: warning: a record is missing before this line: %s\n",
                    Report_Printable(Log->Path).c_str(), (unsigned long long)Record.Line, What.c_str());
    }

    /* A step that needs Mode to be Wanted: when the records say otherwise, the record
       of the step between them was lost. */
    void Expect_Mode(const Log_Record &Record, int Wanted, const char *What)
    {
        if (Mode != Mode_Unknown && Mode != Wanted)
            Note_Missing(Record, What);
    }

    void Change(const Log_Record &Record)
    {
        if (Record.Kind == Log_Limits) {
            Settings = Record.Settings;
        } else {
            Settings.Rem_Threshold = Record.Settings.Rem_Threshold;
            Settings.Flash_Duration = Record.Settings.Flash_Duration;
            Settings.Led_Delay = Record.Settings.Led_Delay;
            Settings.Min_Rem_Gap = Record.Settings.Min_Rem_Gap;
            Settings.Alarm_After = Record.Settings.Alarm_After;
        }
        if (Record.Kind == Log_Purge && Run->Records == 1 && Run->Starts_With_Purge) {
            Run->At_Start = Settings;
            return;
        }
        Run->Changes.push_back(Report_Change{Now, Record.Line, Record.Kind == Log_Purge, Settings});
    }

    void Button(const Log_Record &Record)
    {
        if (Mode != Mode_Unknown && Record.Mode != Mode)
            Note_Missing(Record, "the button record shows Mode " + std::to_string(Record.Mode) +
                                     " where the records before it leave Mode " + std::to_string(Mode));
        Run->Presses.push_back(Report_Mark{Now, Record.Line});
        Close_Band(Run->Flashes, &Open_Flash, true);
        Close_Band(Run->Manual, &Open_Manual, true);
        if (Open_Alarm >= 0) {
            Run->Alarms[Open_Alarm].Answered = Now;
            Open_Alarm = -1;
        }
        Queued = false;
        Mode = Record.Mode == 0 ? 3 : 0;
        if (Mode == 3) {
            Run->Manual.push_back(Report_Band{Now, Now, Record.Line, true});
            Open_Manual = (int)Run->Manual.size() - 1;
        }
    }

    void Event(const Log_Record &Record)
    {
        switch (Record.Event) {
        case Log_Alarm_Reset:
            Expect_Mode(Record, 0, "an alarm reset while the LEDs were on");
            Run->Resets.push_back(Report_Mark{Now, Record.Line});
            break;
        case Log_Rem_Detected:
            Expect_Mode(Record, 0, "a REM detection while the LEDs were on: the end of the flash period");
            Run->Detections.push_back(Report_Mark{Now, Record.Line});
            Queued = true;
            Mode = 0;
            break;
        case Log_Leds_On:
            if (Mode != Mode_Unknown && Mode != 0)
                Note_Missing(Record, "the end of the flash period before these LEDs ON");
            else if (Mode != Mode_Unknown && !Queued)
                Note_Missing(Record, "the REM detection before these LEDs ON");
            Close_Band(Run->Flashes, &Open_Flash, false);
            Run->Flashes.push_back(Report_Band{Now, Now, Record.Line, true});
            Open_Flash = (int)Run->Flashes.size() - 1;
            Queued = false;
            Mode = 1;
            break;
        case Log_Alarm_On:
            Expect_Mode(Record, 1, "the LEDs ON before this Alarm On");
            Close_Band(Run->Flashes, &Open_Flash, true);
            Run->Alarms.push_back(Report_Alarm{Now, -1, Record.Line});
            Open_Alarm = (int)Run->Alarms.size() - 1;
            Mode = 4;
            break;
        case Log_Leds_Off:
            Expect_Mode(Record, 1, "the LEDs ON before these LEDs OFF");
            Close_Band(Run->Flashes, &Open_Flash, true);
            Run->Leds_Off.push_back(Report_Mark{Now, Record.Line});
            Mode = 0;
            break;
        }
    }

    void Take(const Log_Record &Record)
    {
        if (Record.Kind == Log_Unreadable) {
            Log->Unreadable++;
            if (Warnings)
                fprintf(Warnings, "%s:%llu: warning: the line fits no record layout: %s\n",
                        Report_Printable(Log->Path).c_str(), (unsigned long long)Record.Line,
                        Report_Printable(Record.Text).c_str());
            if (Log->Kept.size() < Report_Kept_Unreadable)
                Log->Kept.push_back(Report_Unreadable_Line{Record.Line, Record.Text});
            /* Such lines belong to the run they stand in, or follow: to the run before
               them, or before the first run to that one. */
            Report_Run *Owner = Run ? Run : Log->Runs.empty() ? nullptr : &Log->Runs.back();
            if (Owner) {
                Owner->Unreadable++;
                Owner->Last_Line = Record.Line;
            } else if (Unreadable_Ahead++ == 0) {
                First_Unreadable_Ahead = Record.Line;
            }
            return;
        }
        /* A run cut off (by Ctrl-Break) has no closing record; the next run is known by
           its first press, which finds the LEDs flashing by hand as every start leaves
           them. */
        if (Run && Record.Kind == Log_Button && Record.Mode == 3 && Mode != 3 && Mode != Mode_Unknown)
            End_Run(false);
        if (!Run)
            Begin_Run(Record);
        Run->Records++;
        Run->Last_Line = Record.Line;
        if (Record.Has_Time) {
            Now = Clock.Place(Record);
            if (!Run->Has_Time) {
                Run->Has_Time = true;
                Run->Start = Now;
                /* Untimed records before the first time (a purge) stand at it. */
                for (Report_Change &Change : Run->Changes)
                    Change.At = Now;
            }
            Run->End = Now;
        }
        switch (Record.Kind) {
        case Log_Level:
            Expect_Mode(Record, 0, "a level record while the LEDs were on: the end of the flash period");
            Run->Max_Level = std::max(Run->Max_Level, Record.Level);
            break;
        case Log_Button:
            Button(Record);
            break;
        case Log_Event:
            Event(Record);
            break;
        case Log_Limits:
        case Log_Purge:
            Change(Record);
            break;
        case Log_Closing:
            Run->Closing_Level = Record.Level;
            Run->Max_Level = std::max(Run->Max_Level, Record.Level);
            End_Run(true);
            break;
        case Log_Unreadable:
            break;
        }
    }
};

/* What a run keeps that grows with its events. */
uint64_t Items_Of(const Report_Run &Run)
{
    return Run.Changes.size() + Run.Detections.size() + Run.Presses.size() + Run.Resets.size() + Run.Leds_Off.size() +
           Run.Flashes.size() + Run.Manual.size() + Run.Alarms.size() + Run.Missing.size();
}

/* The second pass: each level record into its run's column. */
void Fill_Columns(Somna_Log_Reader *Reader, Report_Log *Log, int Only_Run)
{
    for (Report_Run &Run : Log->Runs)
        if (Only_Run == 0 || Run.Number == Only_Run)
            Run.Columns.assign(Report_Columns, Report_Column{false, 0, 0, 0, 0});
    size_t Index = 0;
    Clock_Follower Clock;
    Clock.Reset();
    Log_Record Record;
    while (Index < Log->Runs.size() && Somna_Log_Next(Reader, &Record)) {
        while (Index < Log->Runs.size() && Record.Line > Log->Runs[Index].Last_Line) {
            Index++;
            Clock.Reset();
        }
        if (Index >= Log->Runs.size())
            break;
        Report_Run &Run = Log->Runs[Index];
        if (Record.Line < Run.First_Line || !Record.Has_Time)
            continue;
        Report_Time At = Clock.Place(Record);
        if (Run.Columns.empty())
            continue;
        int32_t Level;
        if (Record.Kind == Log_Level || Record.Kind == Log_Closing)
            Level = Record.Level;
        else if (Record.Kind == Log_Button)
            Level = 0; /* a press clears the counters the level is made of */
        else
            continue;
        Report_Time Span = std::max<Report_Time>(Run.End - Run.Start, 1);
        int64_t Column = (At - Run.Start) * Report_Columns / Span;
        Report_Column &C = Run.Columns[(size_t)std::min<int64_t>(std::max<int64_t>(Column, 0), Report_Columns - 1)];
        if (!C.Used) {
            C = Report_Column{true, Level, Level, Level, Level};
        } else {
            C.Last = Level;
            C.Low = std::min(C.Low, Level);
            C.High = std::max(C.High, Level);
        }
    }
}

} // namespace

Night_Events Report_Events(const Report_Run &Run)
{
    Night_Events E;
    E.Start_S = Run.Start;
    E.End_S = Run.End;
    /* A purged start leaves the Mode unknown: monitoring is taken to run from it. */
    if (Run.Starts_With_Purge)
        E.Monitoring_From_S = Run.Start;
    else if (!Run.Presses.empty())
        E.Monitoring_From_S = Run.Presses[0].At;
    for (const Report_Mark &Mark : Run.Detections)
        E.Detections.push_back(Mark.At);
    for (const Report_Band &Band : Run.Flashes)
        E.Flashes.push_back(Night_Span{Band.From, Band.To});
    for (const Report_Alarm &Alarm : Run.Alarms)
        E.Alarms.push_back(Night_Span{Alarm.From, Alarm.Answered >= 0 ? Alarm.Answered : Run.End});
    for (const Report_Band &Band : Run.Manual)
        E.By_Hand.push_back(Night_Span{Band.From, Band.To});
    return E;
}

const Log_Settings &Report_Final_Settings(const Report_Run &Run)
{
    return Run.Changes.empty() ? Run.At_Start : Run.Changes.back().Settings;
}

Log_Settings Report_Default_Settings(void)
{
    return Defaults;
}

bool Report_Read_Log(const char *Path, int Only_Run, Report_Log *Log, std::string *Error, FILE *Warnings)
{
    Log->Path = Path;
    Log->Lines = 0;
    Log->Runs.clear();
    Log->Unreadable = 0;
    Log->Kept.clear();
    Log->Too_Large = false;
    /* Two passes: a log from a pipe is copied once to a file that can be read twice. */
    std::string Usable;
    if (!Files_Spool_Pipe(Path, &Usable, Error))
        return false;
    Somna_Log_Reader *Reader = Somna_Log_Open(Usable.c_str(), Error);
    if (!Reader)
        return false;
    Follower Follow{};
    Follow.Log = Log;
    Follow.Warnings = Warnings;
    Follow.Run = nullptr;
    Log_Record Record;
    uint64_t Items_Before = 0; /* of the runs before the last */
    size_t Runs_Counted = 0;
    while (Somna_Log_Next(Reader, &Record)) {
        Log->Lines = Record.Line;
        Follow.Take(Record);
        for (; Runs_Counted + 1 < Log->Runs.size(); Runs_Counted++)
            Items_Before += Items_Of(Log->Runs[Runs_Counted]);
        uint64_t Items = Items_Before + (Log->Runs.empty() ? 0 : Items_Of(Log->Runs.back()));
        if (Log->Runs.size() > Report_Most_Runs || Items > Report_Most_Items) {
            Somna_Log_Close(Reader);
            Log->Too_Large = true;
            *Error = std::string(Path) + ": line " + std::to_string(Record.Line) + " passes the most the report reads of a log (" +
                     std::to_string(Report_Most_Runs) + " runs, " + std::to_string(Report_Most_Items) +
                     " marks, bands, changes and missing records): report a shorter log";
            return false;
        }
    }
    Follow.End_Run(false);
    Somna_Log_Close(Reader);
    if (Only_Run < 0)
        return true;

    Reader = Somna_Log_Open(Usable.c_str(), Error);
    if (!Reader)
        return false;
    Fill_Columns(Reader, Log, Only_Run);
    Somna_Log_Close(Reader);
    return true;
}
