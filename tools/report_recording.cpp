/* The night's recording in the report: reduced to minimum and maximum per pixel column
   for the page, and written out whole as EDF+ (with the log's events as annotations)
   for other viewers. Both read the recording one event at a time. */
#include <edflib.h>
#include <math.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "app/app.h"
#include "files/files.h"
#include "recording/recording.h"
#include "sensor/sensor.h"
#include "tools/report.h"

namespace {

/* Seconds from the midnight before a run's first record to the recording's start: the
   recording began within half a day of Near, the run's start. */
double Recording_Offset(const Recording_Start &Start, Report_Time Near)
{
    double Of_Day = Start.Hour * 3600 + Start.Minute * 60 + Start.Second + Start.Hundredths / 100.0;
    if (Of_Day - Near > 43200)
        Of_Day -= 86400;
    else if (Near - Of_Day > 43200)
        Of_Day += 86400;
    return Of_Day;
}

/* The level as the program computed it, read by read: the core's own estimator over
   the counts it was handed. Its counters start at 0 with the last reading 255, as the
   main loop leaves them. A press is handled by the pass whose sampler waited for the
   release: that pass still reads the position, and only then does the main loop clear
   the counters. A count outside the sampler's window (3 to 199) changes nothing. */
struct Level_Follower {
    bool Clear_After_Read = false;

    void Start()
    {
        Clear();
        Run_State.Last_Reading = 255;
    }
    void Clear()
    {
        for (int16_t &Counter : Run_State.Level_Counters)
            Counter = 0;
        Clear_After_Read = false;
    }
    void Released() { Clear_After_Read = true; }
    /* False for a read that left the level as it was. */
    bool Read(int32_t Count)
    {
        int16_t Reading = (int16_t)Count;
        bool Valid = Reading > 2 && Reading < 200;
        if (Valid) {
            int16_t Delta = (int16_t)(Reading - Run_State.Last_Reading);
            Run_State.Last_Reading = Reading;
            Update_Level(Delta < 0 ? (int16_t)-Delta : Delta);
        }
        if (Clear_After_Read)
            Clear();
        return Valid;
    }
};

/* Marks columns From..To (inclusive) of a strip. */
void Mark(Report_Signal_Column *Columns, int From, int To, bool Report_Signal_Column::*Flag)
{
    for (int C = std::max(From, 0); C <= To && C < Report_Columns; C++)
        Columns[C].*Flag = true;
}

} // namespace

namespace {

/* The span a recording covers, on the time scale of a run that begins at Near. */
bool Recording_Span(const char *Path, Report_Time Near, Report_Time *From, Report_Time *To, std::string *Error)
{
    Recording_Summary Summary;
    if (!Recording_Summarize(Path, &Summary, Error))
        return false;
    Recording_Start Start;
    Recording_Reader *Probe = Recording_Open(Path, &Start, Error);
    if (!Probe)
        return false;
    Recording_Close(Probe);
    *From = (Report_Time)floor(Recording_Offset(Start, Near));
    *To = *From + (Report_Time)(Summary.Length_Us / 1000000) + 1;
    return true;
}

} // namespace

bool Report_Same_Night(const std::string &Recording_Path, Report_Time From, Report_Time To, bool Damaged,
                       const std::string &Log_Path, const Report_Run &Run, std::string *Error)
{
    if (!Run.Has_Time || (From <= Run.End && (To >= Run.Start || Damaged)))
        return true;
    *Error = Recording_Path + " (" + Report_Clock(From) + " to " + Report_Clock(To) + ") and run " +
             std::to_string(Run.Number) + " of " + Log_Path + " (" + Report_Clock(Run.Start) + " to " +
             Report_Clock(Run.End) + ") do not overlap: they are not the same night";
    return false;
}

bool Report_Read_Recording(const char *Given_Path, Report_Time From, Report_Time To, Report_Recording *Out,
                           std::string *Error)
{
    /* Up to three passes: a recording from a pipe is copied once to a file. */
    std::string Usable;
    if (!Files_Spool_Pipe(Given_Path, &Usable, Error))
        return false;
    const char *Path = Usable.c_str();
    Recording_Start Start;
    if (From == To && !Recording_Span(Path, 43200, &From, &To, Error))
        return false;
    Recording_Reader *Reader = Recording_Open(Path, &Start, Error);
    if (!Reader)
        return false;
    Out->Path = Given_Path;
    Out->Start = From;
    Out->End = std::max(To, From + 1);
    Out->Low = Out->High = 0;
    for (Report_Signal_Column &Column : Out->Columns)
        Column = Report_Signal_Column{false, 0, 0, false, false, false, 0, 0};
    double Offset = Recording_Offset(Start, From);
    Out->Own_From = Out->Own_To = (Report_Time)floor(Offset);
    double Span = (double)(Out->End - Out->Start);
    bool Lit = false, Sounding = false, Any = false;
    int Last_Column = -1, Dark_From = -1;
    uint64_t Dark_Us = 0;
    Level_Follower Level;
    Level.Start();
    uint64_t Last_Us = 0;
    Recording_Event Event;
    while (Recording_Next(Reader, &Event)) {
        Last_Us = Event.At_Us;
        double At = Offset + Event.At_Us / 1e6;
        /* Clamped before it becomes an integer: far outside the span is just outside. */
        double Place = std::min(std::max((At - Out->Start) * Report_Columns / Span, -1.0), (double)Report_Columns);
        int Column = (int)Place;
        /* The LEDs and the tone hold their state between events. */
        if (Last_Column >= 0) {
            if (Lit)
                Mark(Out->Columns, Last_Column, Column, &Report_Signal_Column::Led);
            if (Sounding)
                Mark(Out->Columns, Last_Column, Column, &Report_Signal_Column::Tone);
        }
        Last_Column = Column;
        switch (Event.Kind) {
        case Recording_Led:
            /* Flashing is lit and dark by turns, a step of Flash_Delay each: the dark
               half of a step belongs to the flashing, so a short night's strip is not
               striped. */
            if ((Event.Value & 1) && !Lit && Dark_From >= 0 && Event.At_Us - Dark_Us < 1000000)
                Mark(Out->Columns, Dark_From, Column, &Report_Signal_Column::Led);
            Lit = (Event.Value & 1) != 0;
            if (!Lit)
                Dark_From = Column, Dark_Us = Event.At_Us;
            break;
        case Recording_Tone_On:
            Sounding = true;
            break;
        case Recording_Tone_Off:
            Sounding = false;
            break;
        case Recording_Read:
            if (!Event.No_Joystick && Level.Read(Event.Value) && Column >= 0 && Column < Report_Columns) {
                Report_Signal_Column &C = Out->Columns[Column];
                int32_t L = Run_State.Level;
                C.Level_Low = C.Level_Used ? std::min(C.Level_Low, L) : L;
                C.Level_High = C.Level_Used ? std::max(C.Level_High, L) : L;
                C.Level_Used = true;
            }
            if (!Event.No_Joystick && Column >= 0 && Column < Report_Columns) {
                Report_Signal_Column &C = Out->Columns[Column];
                if (!C.Used)
                    C = Report_Signal_Column{true, Event.Value, Event.Value, C.Led, C.Tone, C.Level_Used,
                                             C.Level_Low, C.Level_High};
                C.Low = std::min(C.Low, Event.Value);
                C.High = std::max(C.High, Event.Value);
                Out->Low = Any ? std::min(Out->Low, Event.Value) : Event.Value;
                Out->High = Any ? std::max(Out->High, Event.Value) : Event.Value;
                Any = true;
            }
            break;
        case Recording_Button:
            if (!Event.Value)
                Level.Released();
            break;
        }
        if (Column >= 0 && Column < Report_Columns) {
            Out->Columns[Column].Led |= Lit;
            Out->Columns[Column].Tone |= Sounding;
        }
    }
    Out->Damage = Recording_Damage_Of(Reader);
    Recording_Close(Reader);
    Out->Own_To = (Report_Time)floor(Offset + Last_Us / 1e6);
    return true;
}

namespace {

enum { Sensor_Signal, Button_Signal, Led_Signal, Tone_Signal, Signal_Count };

struct Edf_Signal {
    const char *Label, *Dimension;
    int Physical_Low, Physical_High, Digital_Low, Digital_High;
};

/* The tone is written as Hz - 32768, so the whole 16-bit range of Hz fits a sample. */
const Edf_Signal Edf_Signals[Signal_Count] = {
    {"Sensor", "count", -32768, 32767, -32768, 32767},
    {"Button", "", 0, 1, 0, 1},
    {"LEDs", "", 0, 255, 0, 255},
    {"Tone", "Hz", 0, 65535, -32768, 32767},
};

struct Annotation {
    Report_Time At;
    std::string Text;
};

/* The run's events in time order, as the log names them. */
std::vector<Annotation> Annotations_Of(const Report_Run &Run)
{
    std::vector<Annotation> All;
    for (const Report_Mark &Mark : Run.Detections)
        All.push_back({Mark.At, "REM Detected, Event Queued"});
    for (const Report_Band &Band : Run.Flashes)
        All.push_back({Band.From, "Queued REM Detection Processed, LEDs ON"});
    for (const Report_Mark &Mark : Run.Leds_Off)
        All.push_back({Mark.At, "LEDs OFF"});
    for (const Report_Alarm &Alarm : Run.Alarms)
        All.push_back({Alarm.From, "Alarm On"});
    for (const Report_Mark &Mark : Run.Resets)
        All.push_back({Mark.At, "Alarm Reset"});
    for (const Report_Mark &Mark : Run.Presses)
        All.push_back({Mark.At, "Button Pressed"});
    for (const Report_Change &Change : Run.Changes) {
        const Log_Settings &S = Change.Settings;
        std::string Values = std::to_string(S.Rem_Threshold) + " " + std::to_string(S.Flash_Duration) + " " +
                             std::to_string(S.Led_Delay) + " " + std::to_string(S.Min_Rem_Gap) + " " +
                             std::to_string(S.Alarm_After);
        if (Change.Purge)
            All.push_back({Change.At, "File Purged, Limits Are: " + Values});
        else
            All.push_back({Change.At, "New Limits Are: " + Values + " " + std::to_string(S.Alarm_Frequency) + " " +
                                          std::to_string(S.Flash_Delay)});
    }
    if (Run.Closed)
        All.push_back({Run.End, "File Closed"});
    std::stable_sort(All.begin(), All.end(), [](const Annotation &A, const Annotation &B) { return A.At < B.At; });
    return All;
}

struct Edf_Output {
    int Handle;
    int Rate;
    std::vector<int> Samples[Signal_Count];
    size_t Filled;

    /* One sample of every signal; a whole data record goes out once it is full. */
    bool Add(const int Values[Signal_Count])
    {
        for (int S = 0; S < Signal_Count; S++)
            Samples[S][Filled] = Values[S];
        if (++Filled < (size_t)Rate)
            return true;
        Filled = 0;
        for (int S = 0; S < Signal_Count; S++)
            if (edfwrite_digital_samples(Handle, Samples[S].data()) != 0)
                return false;
        return true;
    }
};

/* An EDF field: ASCII digits, space-padded. */
long long Edf_Number(const char *Field, size_t Size)
{
    std::string Text(Field, Size);
    char *End;
    long long Value = strtoll(Text.c_str(), &End, 10);
    return End == Text.c_str() ? -1 : Value;
}

/* The file on File is exactly as long as its header says: the header's length plus
   its data records, each as long as the samples its signals hold. */
bool Edf_File_Whole(int File)
{
    char Head[256];
    if (pread(File, Head, sizeof Head, 0) != (ssize_t)sizeof Head)
        return false;
    long long Head_Bytes = Edf_Number(Head + 184, 8), Records = Edf_Number(Head + 236, 8),
              Signals = Edf_Number(Head + 252, 4);
    if (Head_Bytes != 256 * (Signals + 1) || Records < 0 || Signals <= 0 || Signals > 512)
        return false;
    std::vector<char> Fields((size_t)Signals * 8);
    if (pread(File, Fields.data(), Fields.size(), 256 + Signals * 216) != (ssize_t)Fields.size())
        return false;
    long long Record_Bytes = 0;
    for (long long S = 0; S < Signals; S++)
        Record_Bytes += 2 * Edf_Number(Fields.data() + S * 8, 8);
    struct stat Status;
    return fstat(File, &Status) == 0 && Status.st_size == Head_Bytes + Records * Record_Bytes;
}

} // namespace

int Report_Write_Edf(const char *Edf_Path, const char *Recording_Path, const Report_Run *Run,
                     const std::string &Log_Path, int Rate, bool Accept_Damaged, std::string *Error,
                     std::string *Warning)
{
    Recording_Start Start;
    Recording_Reader *Reader = Recording_Open(Recording_Path, &Start, Error);
    if (!Reader)
        return 2;
    Files_Output File;
    if (!Files_Open_Output(Edf_Path, &File, Error)) {
        Recording_Close(Reader);
        return 2;
    }
    int Handle = edfopen_file_writeonly(File.Temporary.c_str(), EDFLIB_FILETYPE_EDFPLUS, Signal_Count);
    if (Handle < 0) {
        Recording_Close(Reader);
        Files_Discard_Output(&File);
        *Error = std::string(Edf_Path) + ": cannot be written (EDFlib error " + std::to_string(Handle) + ")";
        return 2;
    }
    bool Good = true;
    for (int S = 0; S < Signal_Count; S++) {
        const Edf_Signal &Signal = Edf_Signals[S];
        Good = Good && edf_set_samplefrequency(Handle, S, Rate) == 0 &&
               edf_set_physical_maximum(Handle, S, Signal.Physical_High) == 0 &&
               edf_set_physical_minimum(Handle, S, Signal.Physical_Low) == 0 &&
               edf_set_digital_maximum(Handle, S, Signal.Digital_High) == 0 &&
               edf_set_digital_minimum(Handle, S, Signal.Digital_Low) == 0 &&
               edf_set_label(Handle, S, Signal.Label) == 0 &&
               edf_set_physical_dimension(Handle, S, Signal.Dimension) == 0;
    }
    /* EDF+ dates run from 1985 to 2084. */
    int Year = std::min(std::max((int)Start.Year, 1985), 2084);
    Good = Good &&
           edf_set_startdatetime(Handle, Year, std::max<int>(Start.Month, 1), std::max<int>(Start.Day, 1),
                                 Start.Hour, Start.Minute, Start.Second) == 0 &&
           edf_set_subsecond_starttime(Handle, Start.Hundredths * 100000) == 0 &&
           edf_set_equipment(Handle, "NightBeacon goggles") == 0 &&
           edf_set_recording_additional(Handle, Start.Version) == 0;

    std::vector<Annotation> Annotations;
    if (Run)
        Annotations = Annotations_Of(*Run);
    /* Room for the annotations in the data records of a short recording. */
    Good = Good && edf_set_number_of_annotation_signals(
                       Handle, std::min<int>(64, 1 + (int)Annotations.size() / 8)) == 0;

    Edf_Output Output{Handle, Rate, {}, 0};
    for (std::vector<int> &Samples : Output.Samples)
        Samples.assign((size_t)Rate, 0);
    int State[Signal_Count] = {0, 0, 0, -32768};
    uint64_t Sample = 0, Last_Us = 0;
    Recording_Event Event;
    while (Good && Recording_Next(Reader, &Event)) {
        /* Every sample shows what held at its instant: the last event at or before it. */
        while (Good && Sample * 1000000 / (uint64_t)Rate < Event.At_Us) {
            Good = Output.Add(State);
            Sample++;
        }
        Last_Us = Event.At_Us;
        switch (Event.Kind) {
        case Recording_Read:
            if (!Event.No_Joystick)
                State[Sensor_Signal] = std::min(std::max(Event.Value, -32768), 32767);
            break;
        case Recording_Button:
            State[Button_Signal] = Event.Value ? 1 : 0;
            break;
        case Recording_Led:
            State[Led_Signal] = Event.Value & 0xFF;
            break;
        case Recording_Tone_On:
            State[Tone_Signal] = std::min(std::max(Event.Value, 0), 65535) - 32768;
            break;
        case Recording_Tone_Off:
            State[Tone_Signal] = -32768;
            break;
        }
    }
    Recording_Damage Damage = Recording_Damage_Of(Reader);
    Recording_Close(Reader);
    /* The last event gets its sample, and the last data record is filled out. */
    while (Good && (Sample * 1000000 / (uint64_t)Rate <= Last_Us || Output.Filled != 0)) {
        Good = Output.Add(State);
        Sample++;
    }
    double Offset = Run ? Recording_Offset(Start, Run->Start) : 0;
    double Length = (double)Sample / Rate;
    for (const Annotation &Item : Annotations) {
        double Onset = Item.At - Offset;
        if (Onset < 0 || Onset > Length)
            continue; /* outside the recording */
        Good = Good && edfwrite_annotation_utf8(Handle, (long long)(Onset * 10000 + 0.5), -1, Item.Text.c_str()) == 0;
    }
    if (edfclose_file(Handle) != 0)
        Good = false;
    *Warning = Recording_Damage_Text(Recording_Path, Damage);
    if (Damage.Damaged && !Accept_Damaged) {
        Files_Discard_Output(&File);
        *Error = *Warning + "; no EDF+ file was written (--accept-damaged writes the part before the damage)";
        Warning->clear();
        return 1;
    }
    /* Another night's run would give the file none of its events. */
    if (Run && !Report_Same_Night(Recording_Path, (Report_Time)floor(Offset), (Report_Time)floor(Offset + Last_Us / 1e6),
                                  Damage.Damaged, Log_Path, *Run, Error)) {
        Files_Discard_Output(&File);
        Warning->clear();
        return 1;
    }
    /* EDFlib does not always say when its writes failed: the file must be as long as
       its own header says. */
    if (!Good || !Edf_File_Whole(File.File)) {
        Files_Discard_Output(&File);
        *Error = std::string(Edf_Path) + ": could not be written whole (is the disk full?); what was there is left as it was";
        return 1;
    }
    return Files_Commit_Output(&File, Error) ? 0 : 1;
}
