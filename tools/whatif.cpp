/* The parameter grid of a what-if, the scenario each combination runs, and the
   counting of cues from a run's somna.out (through the one log reader). */
#include "tools/whatif.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#include "platform/sim/sim.h"
#include "recording/recording.h"
#include "tools/report.h"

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
    S += "cost read " + std::to_string(Night.Monitoring_Read_Us > 100 ? Night.Monitoring_Read_Us - 100 : 0) + "\n";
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

namespace {

/* The recorded night's own cues, from its LED and tone channels. The flashing comes
   in stretches (a byte to the LEDs at least every few seconds); a stretch that
   begins before the first press or right after a button is let go was switched on
   by hand, every other one by a REM detection. A flash period ends with the beeps
   that follow its last flash, as the program writes " LEDs OFF" after them. A tone
   of a second or more is an alarm: the end-of-flash beeps last a quarter of a
   second. An alarm's answer is the first press once it has sounded that long.
   Memory: a few numbers per cue, a handful in a night. */
struct Own_Cues {
    const uint64_t Stretch_Gap_Us = 3000000;
    const uint64_t Hand_After_Release_Us = 2000000;
    const uint64_t Alarm_Us = 1000000;
    Whatif_Night *Night;
    uint64_t Detection_Lead_Us; /* from a detection to its LEDs on */
    bool Flashing = false, By_Hand = false;
    uint64_t Flash_From = 0, Last_Out = 0;
    uint64_t Released_At = UINT64_MAX;
    uint64_t Tone_From = UINT64_MAX;     /* the tone sounding now began here */
    uint64_t Counted_Tone = UINT64_MAX;  /* the tone already counted as an alarm */
    uint64_t Waiting_Tone = UINT64_MAX;  /* an alarm's tone that stopped unanswered */
    std::vector<uint64_t> Answers;

    int64_t Seconds(uint64_t At_Us) const { return (int64_t)((Night->Clock_Us + At_Us) / 1000000); }
    bool Monitoring() const { return Night->First_Press_Us != UINT64_MAX; }

    void End_Stretch()
    {
        if (Flashing && !By_Hand)
            Night->Own.Flashes.push_back(Night_Span{Seconds(Flash_From), Seconds(Last_Out)});
        else if (Flashing && Monitoring() && Flash_From > Night->First_Press_Us)
            Night->Own.By_Hand.push_back(Night_Span{Seconds(Flash_From), Seconds(Last_Out)});
        Flashing = false;
    }
    void Alarm(uint64_t From, uint64_t To)
    {
        Night->Own.Alarms.push_back(Night_Span{Seconds(From), Seconds(To)});
        Counted_Tone = From;
    }
    void Press(uint64_t At)
    {
        if (Tone_From != UINT64_MAX && At - Tone_From >= Alarm_Us) {
            Alarm(Tone_From, At);
            Answers.push_back(At - Tone_From);
        } else if (Waiting_Tone != UINT64_MAX) {
            Night->Own.Alarms.back().To_S = Seconds(At);
            Answers.push_back(At - Waiting_Tone);
        }
        Waiting_Tone = UINT64_MAX;
        End_Stretch(); /* a press ends a flash period and an alarm */
    }
    void Take(const Recording_Event &E)
    {
        if (Flashing && E.At_Us > Last_Out + Stretch_Gap_Us)
            End_Stretch();
        switch (E.Kind) {
        case Recording_Button:
            if (E.Value && !Monitoring())
                Night->First_Press_Us = E.At_Us;
            else if (E.Value)
                Press(E.At_Us);
            if (!E.Value)
                Released_At = E.At_Us;
            break;
        case Recording_Led:
            if (!Flashing) {
                Flashing = true;
                Flash_From = E.At_Us;
                By_Hand = !Monitoring() ||
                          (Released_At != UINT64_MAX && E.At_Us - Released_At <= Hand_After_Release_Us);
                if (!By_Hand)
                    Night->Own.Detections.push_back(
                        Seconds(E.At_Us > Detection_Lead_Us ? E.At_Us - Detection_Lead_Us : 0));
            }
            Last_Out = E.At_Us;
            break;
        case Recording_Tone_On:
            if (Tone_From == UINT64_MAX)
                Tone_From = E.At_Us;
            if (Flashing)
                Last_Out = E.At_Us;
            break;
        case Recording_Tone_Off:
            /* A tone that stopped before any press: the alarm waits for its answer. */
            if (Tone_From != UINT64_MAX && E.At_Us - Tone_From >= Alarm_Us && Counted_Tone != Tone_From) {
                Alarm(Tone_From, E.At_Us);
                Waiting_Tone = Tone_From;
            }
            if (Flashing)
                Last_Out = E.At_Us;
            Tone_From = UINT64_MAX;
            break;
        case Recording_Read:
            break;
        }
    }
    void Finish(uint64_t End)
    {
        if (Tone_From != UINT64_MAX && End - Tone_From >= Alarm_Us && Counted_Tone != Tone_From)
            Alarm(Tone_From, End);
        End_Stretch();
    }
};

/* The pace of the main loop while monitoring: a pass is a read with nothing between it
   and the next but the status line and the log. Pauses of a second or more are a
   dialog or a stall of the machine, not the pace. */
struct Pace {
    uint64_t Last_Read = UINT64_MAX, Sum = 0, Count = 0;
    void Take(uint64_t At_Us, bool Is_Read)
    {
        if (Is_Read && Last_Read != UINT64_MAX && At_Us - Last_Read < 1000000) {
            Sum += At_Us - Last_Read;
            Count++;
        }
        Last_Read = Is_Read ? At_Us : UINT64_MAX;
    }
    void Give(Whatif_Night *Night) const
    {
        if (Count > 0)
            Night->Monitoring_Read_Us = Sum / Count;
    }
};

/* From a detection to its LEDs on: the program waits until the whole seconds of its
   event timer (ticks / 18) pass Led_Delay, on ticks of 65536 / 1193182 s. */
uint64_t Detection_Lead_Us(int32_t Led_Delay)
{
    if (Led_Delay < 0)
        return 0;
    return (uint64_t)((Led_Delay + 1) * 18) * 65536 * 1000000 / 1193182;
}

} // namespace

bool Whatif_Read_Night(const std::string &Path, const Whatif_Values &Recorded, Whatif_Night *Night,
                       std::string *Error)
{
    *Night = Whatif_Night();
    Recording_Start Start;
    bool Not_Recording = false;
    Pace Monitoring;
    Recording_Reader *Reader = Recording_Open(Path.c_str(), &Start, Error, &Not_Recording);
    if (Reader) {
        Night->Has_Own_Row = true;
        Night->Clock_Us = ((((uint64_t)Start.Hour * 60 + Start.Minute) * 60 + Start.Second) * 100 + Start.Hundredths) * 10000;
        Own_Cues Cues;
        Cues.Night = Night;
        Cues.Detection_Lead_Us = Detection_Lead_Us(Recorded.Value[2]);
        Recording_Event E;
        while (Recording_Next(Reader, &E)) {
            Night->Length_Us = E.At_Us;
            Monitoring.Take(E.At_Us, E.Kind == Recording_Read);
            Cues.Take(E);
        }
        Recording_Damage Damage = Recording_Damage_Of(Reader);
        Night->Damage = Recording_Damage_Text(Path, Damage);
        Night->Damaged = Damage.Damaged;
        Recording_Close(Reader);
        Monitoring.Give(Night);
        Cues.Finish(Night->Length_Us);
        Night->Own.Start_S = (int64_t)(Night->Clock_Us / 1000000);
        Night->Own.End_S = (int64_t)((Night->Clock_Us + Night->Length_Us) / 1000000);
        if (Night->First_Press_Us != UINT64_MAX)
            Night->Own.Monitoring_From_S = (int64_t)((Night->Clock_Us + Night->First_Press_Us) / 1000000);
        Night->Answers = Cues.Answers.size();
        if (!Cues.Answers.empty()) {
            std::sort(Cues.Answers.begin(), Cues.Answers.end());
            Night->Answer_Us = Cues.Answers[Cues.Answers.size() / 2];
        }
        return true;
    }
    if (!Not_Recording)
        return false;
    /* Another kind of night: no cues of its own, only its length, first press and pace. */
    Sim_Replay_Facts Facts;
    Sim_Replay *Replay = Sim_Replay_Open(Path, true, &Facts, Error);
    if (!Replay)
        return false;
    Night->Clock_Us = Facts.Clock_Us;
    Night->Length_Us = Facts.Length_Us;
    Sim_Replay_Event R;
    while (Sim_Replay_Next(Replay, &R)) {
        if (R.Is_Button && R.Value && Night->First_Press_Us == UINT64_MAX)
            Night->First_Press_Us = R.At_Us;
        Monitoring.Take(R.At_Us, !R.Is_Button);
    }
    Monitoring.Give(Night);
    Night->Damage = Sim_Replay_Damage(Replay, &Night->Damaged);
    Sim_Replay_Close(Replay);
    return true;
}

bool Whatif_Log_Settings(const char *Path, int Run, Whatif_Values *Settings, std::string *Error)
{
    Report_Log Log;
    if (!Report_Read_Log(Path, -1, &Log, Error))
        return false;
    if (Log.Runs.empty() || Run < 0 || Run > (int)Log.Runs.size()) {
        *Error = std::string(Path) + ": " + (Log.Runs.empty() ? "no line of the log is a record" : "there is no such run");
        return false;
    }
    const Report_Run &R = Log.Runs[Run == 0 ? Log.Runs.size() - 1 : (size_t)Run - 1];
    const Log_Settings &S = Report_Final_Settings(R);
    const int32_t In_Order[Whatif_Parameter_Count] = {S.Rem_Threshold, S.Flash_Duration, S.Led_Delay, S.Min_Rem_Gap,
                                                      S.Alarm_After,   S.Alarm_Frequency, S.Flash_Delay};
    for (int I = 0; I < Whatif_Parameter_Count; I++)
        Settings->Value[I] = In_Order[I] < 0 ? Whatif_Defaults[I] : In_Order[I];
    return true;
}

namespace {

/* Pairs two lists of times in order: how many lie within Tolerance of each other. */
uint32_t Matched(const std::vector<int64_t> &Own, const std::vector<int64_t> &Replayed, int64_t Tolerance,
                 std::string *First_Miss, const char *What)
{
    uint32_t N = 0;
    for (size_t I = 0; I < Own.size(); I++) {
        if (I < Replayed.size() && llabs(Own[I] - Replayed[I]) <= Tolerance) {
            N++;
        } else if (First_Miss->empty()) {
            *First_Miss = std::string(What) + " " + std::to_string(I + 1) + " of the night at " + Report_Clock(Own[I]) +
                          (I < Replayed.size() ? ", of the replay at " + Report_Clock(Replayed[I])
                                               : ", none in the replay");
        }
    }
    return N;
}

std::vector<int64_t> Starts(const std::vector<Night_Span> &Spans)
{
    std::vector<int64_t> Times;
    for (const Night_Span &S : Spans)
        Times.push_back(S.From_S);
    return Times;
}

} // namespace

Whatif_Check Whatif_Replay_Check(const Night_Events &Own, const Night_Events &Replayed, int64_t Tolerance_S)
{
    Whatif_Check C;
    std::string Miss;
    C.Detections_Matched = Matched(Own.Detections, Replayed.Detections, Tolerance_S, &Miss, "detection");
    C.Flashes_Matched = Matched(Starts(Own.Flashes), Starts(Replayed.Flashes), Tolerance_S, &Miss, "flash period");
    C.Alarms_Matched = Matched(Starts(Own.Alarms), Starts(Replayed.Alarms), Tolerance_S, &Miss, "alarm");
    C.Same_Counts = Own.Detections.size() == Replayed.Detections.size() &&
                    Own.Flashes.size() == Replayed.Flashes.size() && Own.Alarms.size() == Replayed.Alarms.size();
    auto Of = [](uint32_t Matched, size_t Own_Count, size_t Replayed_Count, const char *What) {
        std::string Text = std::to_string(Matched) + " of " + std::to_string(Own_Count) + " " + What;
        if (Replayed_Count != Own_Count)
            Text += " (the replay has " + std::to_string(Replayed_Count) + ")";
        return Text;
    };
    C.Line = "replay check: " + Of(C.Detections_Matched, Own.Detections.size(), Replayed.Detections.size(), "detections") +
             ", " + Of(C.Flashes_Matched, Own.Flashes.size(), Replayed.Flashes.size(), "flash periods") + " and " +
             Of(C.Alarms_Matched, Own.Alarms.size(), Replayed.Alarms.size(), "alarms") + " within " +
             std::to_string(Tolerance_S) + " s of the night's own";
    bool All = C.Same_Counts && C.Detections_Matched == Own.Detections.size() &&
               C.Flashes_Matched == Own.Flashes.size() && C.Alarms_Matched == Own.Alarms.size();
    if (!All)
        C.Line += "; the replay does not reproduce this night (first difference: " +
                  (Miss.empty() ? std::string("the replay has cues the night has not") : Miss) + ")";
    return C;
}
