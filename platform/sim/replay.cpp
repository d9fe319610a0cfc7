/* A night to replay on the virtual PC: the position reads and goggle-button changes
   of one of our recordings, or the "Sensor" (and "Button") signal of an EDF, EDF+ or
   BDF file, handed out in time order. Both are read a block at a time, so memory
   stays flat whatever the length of the night. */
#include "platform/sim/sim.h"

#include <string.h>

#include <memory>

#include "platform/sim/replay_edf.h"
#include "recording/recording.h"

namespace {

const uint64_t Day_Us = 86400ull * 1000000;

/* One signal of an EDF file, read forward a data record at a time. The time of its
   next sample is kept as it goes: a division per sample cost a replay a third of its
   time. */
struct Edf_Signal {
    int Index = -1;
    long long Samples = 0, Next = 0;
    long long Per_Record = 1;
    std::vector<double> Chunk;
    size_t Used = 0;
    long long Record = 0, In_Record = 0;  /* where sample Next lies */
    std::vector<long long> Offset_Units; /* of each sample within its record */
    uint64_t Next_Us = 0;                 /* time of sample Next */
};

} // namespace

struct Sim_Replay {
    std::string Path;
    Recording_Reader *Recording = nullptr;
    Edf_File Edf;
    bool Edf_Short = false; /* the EDF file ended before its header said */
    long long Record_Duration = 0; /* 100 ns units */
    Edf_Signal Sensor, Button;
    double Scale = 1, Offset = 0;
    bool Button_Held = false;
};

namespace {

/* The time of sample Next of a signal, from the start of the file. */
void Set_Next_Us(const Sim_Replay &R, Edf_Signal &S)
{
    S.Next_Us = (uint64_t)((S.Record * R.Record_Duration + S.Offset_Units[(size_t)S.In_Record]) / 10);
}

void Start_Signal(const Sim_Replay &R, Edf_Signal &S)
{
    /* In 128 bits: a sample's place in its record times the record's length need not
       fit 64. The record's own start does: no night is longer than a week. */
    S.Offset_Units.resize((size_t)S.Per_Record);
    for (long long I = 0; I < S.Per_Record; I++)
        S.Offset_Units[(size_t)I] = (long long)((__int128)I * R.Record_Duration / S.Per_Record);
    Set_Next_Us(R, S);
}

bool Edf_Take(Sim_Replay &R, Edf_Signal &S, double *Value)
{
    if (S.Used == S.Chunk.size()) {
        if (S.Next >= S.Samples)
            return false;
        if (!Edf_Read_Record(R.Edf, S.Index, S.Next / S.Per_Record, &S.Chunk)) {
            S.Samples = S.Next; /* a short file ends the night where it breaks off */
            R.Edf_Short = true;
            S.Chunk.clear();
            S.Used = 0;
            return false;
        }
        S.Used = 0;
    }
    *Value = S.Chunk[S.Used++];
    S.Next++;
    if (++S.In_Record == S.Per_Record) {
        S.In_Record = 0;
        S.Record++;
    }
    Set_Next_Us(R, S);
    return true;
}

bool Open_Edf(Sim_Replay *R, const std::string &Path, Sim_Replay_Facts *Facts, std::string *Error,
              const Sim_Replay_Signal &Signal)
{
    if (!Edf_Open(Path, &R->Edf, Error))
        return false;
    R->Record_Duration = R->Edf.Record_Duration;
    R->Scale = Signal.Scale;
    R->Offset = Signal.Offset;
    for (Edf_Signal *S : {&R->Sensor, &R->Button}) {
        if (!Edf_Find(R->Edf, Path, S == &R->Sensor ? Signal.Label.c_str() : "Button", &S->Index, Error))
            return false;
        if (S->Index >= 0) {
            S->Per_Record = R->Edf.Signals[(size_t)S->Index].Per_Record;
            S->Samples = S->Per_Record * R->Edf.Records;
        }
    }
    if (R->Sensor.Index < 0) {
        *Error = "'" + Path + "' has no signal labelled " + Signal.Label;
        if (Signal.Given) {
            std::string Labels;
            for (const Edf_Signal_Head &Head : R->Edf.Signals)
                if (Head.Label != "EDF Annotations" && Head.Label != "BDF Annotations")
                    Labels += (Labels.empty() ? "" : ", ") + Head.Label;
            *Error += " (its signals: " + (Labels.empty() ? std::string("none") : Labels) + ")";
        }
        return false;
    }
    /* No night is longer than a week: a longer file is refused before it is read. */
    const __int128 Week_Units = (__int128)Recording_Longest_Us * 10;
    if ((__int128)R->Record_Duration * R->Edf.Records > Week_Units) {
        *Error = "'" + Path + "' is longer than a week (" + std::to_string(R->Edf.Records) +
                 " data records of " + std::to_string(R->Record_Duration / 10000000) + " s): no night is that long";
        return false;
    }
    Start_Signal(*R, R->Sensor);
    if (R->Button.Index >= 0)
        Start_Signal(*R, R->Button);
    Facts->Sample_Us = (double)R->Record_Duration / 10 / (double)R->Sensor.Per_Record;
    Facts->Clock_Us = R->Edf.Clock_Us % Day_Us;
    Facts->Length_Us = (uint64_t)((__int128)R->Edf.Records * R->Record_Duration / 10);
    return true;
}

} // namespace

Sim_Replay *Sim_Replay_Open(const std::string &Path, bool Need_Length, Sim_Replay_Facts *Facts,
                            std::string *Error, const Sim_Replay_Signal &Signal)
{
    std::unique_ptr<Sim_Replay> R(new Sim_Replay());
    *Facts = Sim_Replay_Facts();
    Recording_Start Start;
    bool Not_Recording = false;
    std::string Recording_Error;
    R->Recording = Recording_Open(Path.c_str(), &Start, &Recording_Error, &Not_Recording);
    if (R->Recording && Signal.Given) {
        Sim_Replay_Close(R.release());
        *Error = "'" + Path + "' is a recording: 'signal' picks a signal of an EDF, EDF+ or BDF file";
        return nullptr;
    }
    if (R->Recording) {
        Facts->Clock_Us = ((((uint64_t)Start.Hour * 60 + Start.Minute) * 60 + Start.Second) * 100 +
                           Start.Hundredths) * 10000 % Day_Us;
        if (Need_Length) {
            Recording_Summary Summary;
            if (!Recording_Summarize(Path.c_str(), &Summary, &Recording_Error)) {
                Sim_Replay_Close(R.release());
                *Error = Recording_Error;
                return nullptr;
            }
            Facts->Length_Us = Summary.Length_Us;
            Facts->Damage = Recording_Damage_Text(Path, Summary.Damage);
            Facts->Damaged = Summary.Damage.Damaged;
        }
        R->Path = Path;
        return R.release();
    }
    if (!Not_Recording) {
        *Error = Recording_Error;
        return nullptr;
    }
    if (!Open_Edf(R.get(), Path, Facts, Error, Signal)) {
        Sim_Replay_Close(R.release());
        return nullptr;
    }
    R->Path = Path;
    return R.release();
}

bool Sim_Replay_Next(Sim_Replay *R, Sim_Replay_Event *Event)
{
    if (R->Recording) {
        Recording_Event E;
        while (Recording_Next(R->Recording, &E)) {
            if (E.Kind != Recording_Read && E.Kind != Recording_Button)
                continue;
            Event->At_Us = E.At_Us;
            Event->Is_Button = E.Kind == Recording_Button;
            Event->Value = (uint16_t)E.Value;
            Event->No_Joystick = E.No_Joystick != 0;
            return true;
        }
        return false;
    }
    /* An EDF file: the sensor's samples are the reads; the button signal gives an
       event only where it changes, and wins a tie so a press is seen by the read
       of the same instant. */
    for (;;) {
        uint64_t Sensor_At = R->Sensor.Next < R->Sensor.Samples ? R->Sensor.Next_Us : UINT64_MAX;
        uint64_t Button_At =
            R->Button.Index >= 0 && R->Button.Next < R->Button.Samples ? R->Button.Next_Us : UINT64_MAX;
        if (Sensor_At == UINT64_MAX && Button_At == UINT64_MAX)
            return false;
        double Value;
        if (Button_At <= Sensor_At) {
            if (!Edf_Take(*R, R->Button, &Value))
                continue;
            bool Held = Value >= 0.5;
            if (Held == R->Button_Held)
                continue;
            R->Button_Held = Held;
            *Event = {Button_At, true, (uint16_t)Held, false};
            return true;
        }
        if (!Edf_Take(*R, R->Sensor, &Value))
            continue;
        /* The count as the game port hands it over: 16 bits, so -1 and 65535 agree. */
        double Scaled = Value * R->Scale + R->Offset;
        Scaled = Scaled > 1e15 ? 1e15 : Scaled < -1e15 ? -1e15 : Scaled;
        /* Rounded half away from zero, as llround does, without a call per sample:
           the part after the point is exact in a double. */
        long long Count = (long long)Scaled;
        double Rest = Scaled - (double)Count;
        Count += Rest >= 0.5 ? 1 : Rest <= -0.5 ? -1 : 0;
        *Event = {Sensor_At, false, (uint16_t)(Count & 0xFFFF), false};
        return true;
    }
}

std::string Sim_Replay_Damage(const Sim_Replay *R, bool *Damaged)
{
    *Damaged = false;
    if (R->Recording) {
        Recording_Damage Damage = Recording_Damage_Of(R->Recording);
        *Damaged = Damage.Damaged;
        return Recording_Damage_Text(R->Path, Damage);
    }
    if (!R->Edf_Short)
        return "";
    *Damaged = true;
    return R->Path + ": the EDF file ends before its header says: the night ends where it breaks off";
}

void Sim_Replay_Close(Sim_Replay *R)
{
    if (!R)
        return;
    if (R->Recording)
        Recording_Close(R->Recording);
    Edf_Close(&R->Edf);
    delete R;
}
