/* A night to replay on the virtual PC: the position reads and goggle-button changes
   of one of our recordings, or the "Sensor" (and "Button") signal of an EDF, EDF+ or
   BDF file, handed out in time order. Both are read a block at a time, so memory
   stays flat whatever the length of the night. */
#include "platform/sim/sim.h"

#include <edflib.h>
#include <string.h>

#include <memory>

#include "recording/recording.h"

namespace {

const uint64_t Day_Us = 86400ull * 1000000;
const int Edf_Chunk = 4096; /* samples read from the file at a time */

/* One signal of an EDF file, read forward a chunk at a time. The time of its next
   sample is kept as it goes: a division per sample cost a replay a third of its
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
    Recording_Reader *Recording = nullptr;
    int Edf = -1;
    long long Record_Duration = 0; /* 100 ns units */
    Edf_Signal Sensor, Button;
    double Scale = 1, Offset = 0;
    bool Button_Held = false;
    std::unique_ptr<edf_hdr_struct> Header;
};

namespace {

std::string Trimmed(const char *Label)
{
    std::string Text(Label);
    while (!Text.empty() && Text.back() == ' ')
        Text.pop_back();
    return Text;
}

/* The time of sample Next of a signal, from the start of the file. */
void Set_Next_Us(const Sim_Replay &R, Edf_Signal &S)
{
    S.Next_Us = (uint64_t)((S.Record * R.Record_Duration + S.Offset_Units[(size_t)S.In_Record]) / 10);
}

void Start_Signal(const Sim_Replay &R, Edf_Signal &S)
{
    S.Offset_Units.resize((size_t)S.Per_Record);
    for (long long I = 0; I < S.Per_Record; I++)
        S.Offset_Units[(size_t)I] = I * R.Record_Duration / S.Per_Record;
    Set_Next_Us(R, S);
}

bool Edf_Take(Sim_Replay &R, Edf_Signal &S, double *Value)
{
    if (S.Used == S.Chunk.size()) {
        long long Left = S.Samples - S.Next;
        if (Left <= 0)
            return false;
        int N = Left < Edf_Chunk ? (int)Left : Edf_Chunk;
        S.Chunk.resize((size_t)N);
        if (edfread_physical_samples(R.Edf, S.Index, N, S.Chunk.data()) != N) {
            S.Samples = S.Next; /* a short file ends the night where it breaks off */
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
    R->Header.reset(new edf_hdr_struct());
    edf_hdr_struct &H = *R->Header;
    if (edfopen_file_readonly(Path.c_str(), &H, EDFLIB_DO_NOT_READ_ANNOTATIONS) < 0) {
        *Error = "'" + Path + "' is neither a recording nor an EDF or BDF file";
        return false;
    }
    R->Edf = H.handle;
    R->Record_Duration = H.datarecord_duration;
    R->Scale = Signal.Scale;
    R->Offset = Signal.Offset;
    std::string Labels;
    for (int I = 0; I < H.edfsignals; I++) {
        std::string Label = Trimmed(H.signalparam[I].label);
        Labels += (I ? ", " : "") + Label;
        Edf_Signal *S = Label == Signal.Label ? &R->Sensor : Label == "Button" ? &R->Button : nullptr;
        if (S && S->Index < 0) {
            S->Index = I;
            S->Samples = H.signalparam[I].smp_in_file;
            S->Per_Record = H.signalparam[I].smp_in_datarecord > 0 ? H.signalparam[I].smp_in_datarecord : 1;
        }
    }
    if (R->Sensor.Index < 0 || R->Record_Duration <= 0) {
        *Error = "'" + Path + "' has no signal labelled " + Signal.Label;
        if (Signal.Given)
            *Error += " (its signals: " + (Labels.empty() ? std::string("none") : Labels) + ")";
        return false;
    }
    Start_Signal(*R, R->Sensor);
    if (R->Button.Index >= 0)
        Start_Signal(*R, R->Button);
    Facts->Sample_Us = (double)R->Record_Duration / 10 / (double)R->Sensor.Per_Record;
    Facts->Clock_Us = ((((uint64_t)H.starttime_hour * 60 + (uint64_t)H.starttime_minute) * 60 +
                        (uint64_t)H.starttime_second) * 1000000 + (uint64_t)H.starttime_subsecond / 10) % Day_Us;
    Facts->Length_Us = (uint64_t)(H.file_duration / 10);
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
        }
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

void Sim_Replay_Close(Sim_Replay *R)
{
    if (!R)
        return;
    if (R->Recording)
        Recording_Close(R->Recording);
    if (R->Edf >= 0)
        edfclose_file(R->Edf);
    delete R;
}
