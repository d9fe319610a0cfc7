/* The parameter grid of a what-if, the scenario each combination runs, and the
   counting of cues from a run's somna.out (through the one log reader). */
#include "tools/whatif.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#include "platform/sim/sim.h"
#include "recording/recording.h"
#include "tools/somna_log.h"

const char *const Whatif_Parameter_Names[Whatif_Parameter_Count] = {
    "rem-threshold", "flash-duration", "led-delay", "min-rem-gap", "alarm-after", "alarm-frequency", "flash-delay"};
const int32_t Whatif_Defaults[Whatif_Parameter_Count] = {3, 180, 30, 300, 3, 400, 200};

namespace {

/* The dialog's order: the last two are unsigned. */
bool Is_Unsigned(int Index)
{
    return Index >= 5;
}

bool Parse_Integer(const std::string &Text, int32_t *Value)
{
    if (Text.empty() || Text.size() > 7)
        return false;
    size_t I = Text[0] == '-' ? 1 : 0;
    if (I == Text.size())
        return false;
    int32_t V = 0;
    for (; I < Text.size(); I++) {
        if (Text[I] < '0' || Text[I] > '9')
            return false;
        V = V * 10 + (Text[I] - '0');
    }
    *Value = Text[0] == '-' ? -V : V;
    return true;
}

/* One item of a list: a value, or FROM..TO with an optional /STEP. A list that would
   pass Whatif_Most_Rows values is not made: Too_Many is set instead. */
bool Parse_Item(const std::string &Item, std::vector<int32_t> *Values, bool *Too_Many)
{
    size_t Dots = Item.find("..");
    if (Dots == std::string::npos) {
        int32_t V;
        if (!Parse_Integer(Item, &V))
            return false;
        *Too_Many = Values->size() + 1 > Whatif_Most_Rows;
        if (*Too_Many)
            return false;
        Values->push_back(V);
        return true;
    }
    std::string To_Text = Item.substr(Dots + 2), Step_Text = "1";
    size_t Slash = To_Text.find('/');
    if (Slash != std::string::npos) {
        Step_Text = To_Text.substr(Slash + 1);
        To_Text = To_Text.substr(0, Slash);
    }
    int32_t From, To, Step;
    if (!Parse_Integer(Item.substr(0, Dots), &From) || !Parse_Integer(To_Text, &To) ||
        !Parse_Integer(Step_Text, &Step) || Step <= 0 || To < From)
        return false;
    /* Counted before it is made: no list may hold more values than a grid has rows. */
    *Too_Many = Values->size() + (uint64_t)((int64_t)To - From) / (uint64_t)Step + 1 > Whatif_Most_Rows;
    if (*Too_Many)
        return false;
    for (int64_t V = From; V <= To; V += Step)
        Values->push_back((int32_t)V);
    return true;
}

} // namespace

bool Whatif_Parse_Set(const std::string &Text, int *Index, std::vector<int32_t> *Values, std::string *Error)
{
    size_t Equals = Text.find('=');
    std::string Name = Text.substr(0, Equals);
    *Index = -1;
    for (int I = 0; I < Whatif_Parameter_Count; I++)
        if (Name == Whatif_Parameter_Names[I])
            *Index = I;
    if (*Index < 0) {
        *Error = "unknown parameter '" + Name + "' (rem-threshold, min-rem-gap, led-delay, flash-duration, "
                 "flash-delay, alarm-after or alarm-frequency)";
        return false;
    }
    if (Equals == std::string::npos || Equals + 1 == Text.size()) {
        *Error = "'" + Name + "' needs =VALUES";
        return false;
    }
    Values->clear();
    std::string List = Text.substr(Equals + 1);
    size_t Start = 0;
    for (;;) {
        size_t Comma = List.find(',', Start);
        std::string Item = List.substr(Start, Comma == std::string::npos ? std::string::npos : Comma - Start);
        bool Too_Many = false;
        if (!Parse_Item(Item, Values, &Too_Many)) {
            *Error = Too_Many ? Name + " is given more than " + std::to_string(Whatif_Most_Rows) +
                                    " values: no grid may have more rows than that"
                              : "'" + Item + "' in " + Name + " is not a value, FROM..TO or FROM..TO/STEP";
            return false;
        }
        if (Comma == std::string::npos)
            break;
        Start = Comma + 1;
    }
    int32_t Low = Is_Unsigned(*Index) ? 0 : -32768, High = Is_Unsigned(*Index) ? 65535 : 32767;
    for (int32_t V : *Values) {
        if (V < Low || V > High) {
            *Error = Name + " takes values from " + std::to_string(Low) + " to " + std::to_string(High);
            return false;
        }
    }
    return true;
}

std::vector<Whatif_Values> Whatif_Grid(const std::vector<int> &Indexes,
                                       const std::vector<std::vector<int32_t>> &Values)
{
    std::vector<Whatif_Values> Grid(1);
    for (int I = 0; I < Whatif_Parameter_Count; I++)
        Grid[0].Value[I] = Whatif_Defaults[I];
    for (size_t K = 0; K < Indexes.size(); K++) {
        std::vector<Whatif_Values> Next;
        for (const Whatif_Values &Base : Grid) {
            for (int32_t V : Values[K]) {
                Whatif_Values Row = Base;
                Row.Value[Indexes[K]] = V;
                Next.push_back(Row);
            }
        }
        Grid.swap(Next);
    }
    return Grid;
}

uint64_t Whatif_Grid_Rows(const std::vector<std::vector<int32_t>> &Values)
{
    uint64_t Rows = 1;
    for (const std::vector<int32_t> &List : Values) {
        Rows *= List.size(); /* each factor is at most Whatif_Most_Rows: no overflow */
        if (Rows > Whatif_Most_Rows)
            return Whatif_Most_Rows + 1;
    }
    return Rows;
}

bool Whatif_Accepted(const Whatif_Values &V)
{
    int16_t Sum = (int16_t)(uint16_t)(V.Value[1] + V.Value[2]);
    return Sum < (int16_t)V.Value[3];
}

std::string Whatif_Scenario(const std::string &Night_Path, const Whatif_Night &Night, const Whatif_Values &V,
                            int64_t Answer_Us)
{
    auto Seconds = [](uint64_t Us) {
        char Text[32];
        snprintf(Text, sizeof Text, "%llu.%06llu", (unsigned long long)(Us / 1000000),
                 (unsigned long long)(Us % 1000000));
        return std::string(Text);
    };
    /* Quoted, so that the path is taken byte for byte (the caller refuses line ends). */
    std::string S = "replay \"" + Night_Path + "\"\n";
    /* A pass is a position read, a button read (50 us) and an empty key check (50 us). */
    S += "cost read " + std::to_string(Night.Mean_Read_Us > 100 ? Night.Mean_Read_Us - 100 : 0) + "\n";
    /* Beeps and the last flash step may hold F1 back a little: a minute is plenty. */
    S += "limit " + Seconds(Night.Length_Us + 60000000) + "\n";
    S += Answer_Us < 0 ? std::string("sleeper answers never\n") : "sleeper answers " + Seconds((uint64_t)Answer_Us) + "\n";
    /* Later presses meant something under the recorded parameters only. */
    S += "at 0 button up\n";
    S += "at 0 key Enter Enter\nat 0 key F3\n";
    for (int I = 0; I < Whatif_Parameter_Count; I++)
        S += "at 0 line " + std::to_string(V.Value[I]) + "\n";
    if (Night.First_Press_Us != UINT64_MAX)
        S += "at " + Seconds(Night.First_Press_Us) + " button press\n";
    S += "at " + Seconds(Night.Length_Us) + " key F1\n";
    return S;
}

bool Whatif_Count_Log(const char *Path, Whatif_Counts *Counts, std::string *Error)
{
    Somna_Log_Reader *Reader = Somna_Log_Open(Path, Error);
    if (!Reader)
        return false;
    *Counts = Whatif_Counts();
    Log_Record R;
    Log_Clock Clock;
    int64_t Monitoring_From = -1, Last_Cue = -1, Flash_From = -1, Now = -1;
    while (Somna_Log_Next(Reader, &R)) {
        if (!R.Has_Time)
            continue;
        int64_t T = Log_Clock_Place(&Clock, R);
        Now = T;
        if (R.Kind == Log_Button) {
            if (Monitoring_From < 0) {
                Monitoring_From = Last_Cue = T;
            } else if (Flash_From >= 0 && (R.Mode == 1 || R.Mode == 4)) {
                Counts->Flashing_S += (uint64_t)(T - Flash_From);
                Flash_From = -1;
            }
        } else if (R.Kind == Log_Event) {
            switch (R.Event) {
            case Log_Rem_Detected:
                Counts->Detections++;
                if (Counts->First_Detection_S < 0)
                    Counts->First_Detection_S = T;
                break;
            case Log_Leds_On:
                Counts->Flash_Periods++;
                Flash_From = T;
                if (Last_Cue >= 0 && (uint64_t)(T - Last_Cue) > Counts->Longest_Quiet_S)
                    Counts->Longest_Quiet_S = (uint64_t)(T - Last_Cue);
                Last_Cue = T;
                break;
            case Log_Alarm_On:
                Counts->Alarms++;
                break;
            case Log_Leds_Off:
                if (Flash_From >= 0)
                    Counts->Flashing_S += (uint64_t)(T - Flash_From);
                Flash_From = -1;
                break;
            case Log_Alarm_Reset:
                break;
            }
        }
    }
    Somna_Log_Close(Reader);
    if (Flash_From >= 0 && Now >= Flash_From)
        Counts->Flashing_S += (uint64_t)(Now - Flash_From);
    if (Last_Cue >= 0 && Now >= Last_Cue && (uint64_t)(Now - Last_Cue) > Counts->Longest_Quiet_S)
        Counts->Longest_Quiet_S = (uint64_t)(Now - Last_Cue);
    return true;
}

namespace {

/* The recorded night's own row, from its LED and tone channels. The flashing comes
   in stretches (a byte to the LEDs at least every few seconds); a stretch that
   begins before the first press or right after a button is let go was switched on
   by hand, every other one by a REM detection. A tone of a second or more is an
   alarm: the end-of-flash beeps last a quarter of a second. */
struct Own_Row_Counter {
    const uint64_t Stretch_Gap_Us = 3000000;
    const uint64_t Hand_After_Release_Us = 2000000;
    Whatif_Counts *Counts;
    uint64_t Clock_Us;
    bool Flashing = false, By_Hand = false;
    uint64_t Flash_From = 0, Last_Led = 0;
    uint64_t Monitoring_From = UINT64_MAX, Last_Cue = UINT64_MAX;
    uint64_t Released_At = UINT64_MAX;
    bool Held = false;
    uint64_t Tone_From = UINT64_MAX;
    std::vector<uint64_t> Answers;
    uint64_t Alarm_At = UINT64_MAX;

    void End_Stretch()
    {
        if (Flashing && !By_Hand)
            Counts->Flashing_S += (Last_Led - Flash_From) / 1000000;
        Flashing = false;
    }
    void Cue(uint64_t At)
    {
        if (Last_Cue != UINT64_MAX && (At - Last_Cue) / 1000000 > Counts->Longest_Quiet_S)
            Counts->Longest_Quiet_S = (At - Last_Cue) / 1000000;
        Last_Cue = At;
    }
    void Take(const Recording_Event &E)
    {
        if (Flashing && E.At_Us > Last_Led + Stretch_Gap_Us)
            End_Stretch();
        switch (E.Kind) {
        case Recording_Button:
            Held = E.Value != 0;
            if (Held && Monitoring_From == UINT64_MAX)
                Monitoring_From = Last_Cue = E.At_Us;
            if (Held && Alarm_At != UINT64_MAX) {
                Answers.push_back(E.At_Us - Alarm_At);
                Alarm_At = UINT64_MAX;
            }
            if (!Held)
                Released_At = E.At_Us;
            break;
        case Recording_Led:
            if (!Flashing) {
                Flashing = true;
                Flash_From = E.At_Us;
                By_Hand = Monitoring_From == UINT64_MAX ||
                          (Released_At != UINT64_MAX && E.At_Us - Released_At <= Hand_After_Release_Us);
                if (!By_Hand) {
                    Counts->Detections++;
                    Counts->Flash_Periods++;
                    if (Counts->First_Detection_S < 0)
                        Counts->First_Detection_S = (int64_t)((Clock_Us + E.At_Us) / 1000000);
                    Cue(E.At_Us);
                }
            }
            Last_Led = E.At_Us;
            break;
        case Recording_Tone_On:
            if (Tone_From == UINT64_MAX)
                Tone_From = E.At_Us;
            break;
        case Recording_Tone_Off:
            if (Tone_From != UINT64_MAX && E.At_Us - Tone_From >= 1000000) {
                Counts->Alarms++;
                Alarm_At = Tone_From;
            }
            Tone_From = UINT64_MAX;
            break;
        case Recording_Read:
            break;
        }
    }
    void Finish(uint64_t End)
    {
        if (Tone_From != UINT64_MAX && End - Tone_From >= 1000000)
            Counts->Alarms++;
        End_Stretch();
        if (Last_Cue != UINT64_MAX)
            Cue(End);
    }
};

} // namespace

/* An alarm's answer is the first press after its tone began. Memory: one number per
   alarm, a handful in a night. */
bool Whatif_Read_Night(const std::string &Path, Whatif_Night *Night, Whatif_Counts *Own_Row, std::string *Error)
{
    *Night = Whatif_Night();
    *Own_Row = Whatif_Counts();
    Recording_Start Start;
    bool Not_Recording = false;
    Recording_Reader *Reader = Recording_Open(Path.c_str(), &Start, Error, &Not_Recording);
    if (Reader) {
        Night->Has_Own_Row = true;
        Night->Clock_Us = ((((uint64_t)Start.Hour * 60 + Start.Minute) * 60 + Start.Second) * 100 + Start.Hundredths) * 10000;
        Own_Row_Counter Counter;
        Counter.Counts = Own_Row;
        Counter.Clock_Us = Night->Clock_Us;
        Recording_Event E;
        /* The pace of the main loop while monitoring: a read that follows a read with
           nothing between them, within a second (longer is a dialog or a stall). The
           flash steps, beeps and presses between other reads are not its pace. */
        uint64_t Spacings = 0, Spacing_Sum = 0, Last_Read = UINT64_MAX;
        while (Recording_Next(Reader, &E)) {
            Night->Length_Us = E.At_Us;
            if (E.Kind == Recording_Read && Last_Read != UINT64_MAX && E.At_Us - Last_Read < 1000000) {
                Spacing_Sum += E.At_Us - Last_Read;
                Spacings++;
            }
            Last_Read = E.Kind == Recording_Read ? E.At_Us : UINT64_MAX;
            if (E.Kind == Recording_Button && E.Value && Night->First_Press_Us == UINT64_MAX)
                Night->First_Press_Us = E.At_Us;
            Counter.Take(E);
        }
        Recording_Damage Damage = Recording_Damage_Of(Reader);
        Night->Damage = Recording_Damage_Text(Path, Damage);
        Night->Damaged = Damage.Damaged;
        Recording_Close(Reader);
        if (Spacings > 0)
            Night->Mean_Read_Us = Spacing_Sum / Spacings;
        Counter.Finish(Night->Length_Us);
        if (!Counter.Answers.empty()) {
            std::sort(Counter.Answers.begin(), Counter.Answers.end());
            Night->Answer_Us = Counter.Answers[Counter.Answers.size() / 2];
        }
        return true;
    }
    if (!Not_Recording)
        return false;
    /* Another kind of night: no cues of its own, only its length and first press. */
    Sim_Replay_Facts Facts;
    Sim_Replay *Replay = Sim_Replay_Open(Path, true, &Facts, Error);
    if (!Replay)
        return false;
    Night->Clock_Us = Facts.Clock_Us;
    Night->Length_Us = Facts.Length_Us;
    Sim_Replay_Event R;
    uint64_t Reads = 0, First_Read = 0, Last_Read = 0;
    while (Sim_Replay_Next(Replay, &R)) {
        if (R.Is_Button && R.Value && Night->First_Press_Us == UINT64_MAX)
            Night->First_Press_Us = R.At_Us;
        if (!R.Is_Button) {
            if (Reads++ == 0)
                First_Read = R.At_Us;
            Last_Read = R.At_Us;
        }
    }
    if (Reads > 1)
        Night->Mean_Read_Us = (Last_Read - First_Read) / (Reads - 1);
    Night->Damage = Sim_Replay_Damage(Replay, &Night->Damaged);
    Sim_Replay_Close(Replay);
    return true;
}
