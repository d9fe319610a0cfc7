/* The score of a night: cues against the hypnogram's stages and REM periods. */
#include "tools/night_score.h"

#include <math.h>
#include <stdio.h>

#include <algorithm>

namespace {

// Gives "Part of Whole" with the share rounded to the nearest percent, so 2 of 3 reads "2 of 3
// (67%)". A Whole of 0 gives "(-)" rather than dividing by zero.
std::string Share_Text(uint32_t Part, uint32_t Whole)
{
    std::string Text = std::to_string(Part) + " of " + std::to_string(Whole);
    if (Whole == 0)
        return Text + " (-)";
    return Text + " (" + std::to_string((long long)llround(100.0 * Part / Whole)) + "%)";
}

} // namespace

// Merges R spans into periods first, then drops the short ones. Because the filter runs after
// merging, brief R spans that merge into a long enough period still count. The gap is measured
// from the end of the period built so far, and whatever stages lie in it are absorbed. Spans rise,
// so the periods rise and do not overlap, which Night_Score_Cue's binary search depends on.
std::vector<Rem_Period> Night_Rem_Periods(const Hypnogram &H)
{
    std::vector<Rem_Period> Joined;
    for (const Hypnogram_Span &S : H.Spans) {
        if (S.Stage != Stage_R)
            continue;
        if (!Joined.empty() && S.From_Ms - Joined.back().To_Ms < Rem_Period_Join_Ms)
            Joined.back().To_Ms = S.To_Ms;
        else
            Joined.push_back({S.From_Ms, S.To_Ms});
    }
    std::vector<Rem_Period> Counted;
    for (const Rem_Period &P : Joined)
        if (P.To_Ms - P.From_Ms >= Rem_Period_Shortest_Ms)
            Counted.push_back(P);
    return Counted;
}

// Gives -1 when no cue had a stage, so "nothing to count" stays apart from a true 0.
double Night_Precision(const Night_Score &S)
{
    return S.Cues_Staged ? (double)S.Cues_In_Rem / S.Cues_Staged : -1;
}

// Gives -1 when the hypnogram has no counted REM period.
double Night_Recall(const Night_Score &S)
{
    return S.Rem_Periods ? (double)S.Rem_Periods_Cued / S.Rem_Periods : -1;
}

double Night_Balance(const Night_Score &S)
{
    double P = Night_Precision(S), R = Night_Recall(S);
    // The test P > 0 && R > 0 turns both the -1 of "nothing to count" and a real 0 into 0. For
    // example, P 0.5 and R 1 give 2*0.5/1.5, about 0.667.
    return P > 0 && R > 0 ? 2 * P * R / (P + R) : 0;
}

// Must come before any Night_Score_Cue. Only a pointer to H is kept, so H must outlive the scorer.
// First_Cue_Ms holds one slot per period, with -1 meaning not yet cued.
void Night_Score_Begin(Night_Scorer *Scorer, const Hypnogram &H, int64_t Placed_Ms)
{
    Scorer->H = &H;
    Scorer->Placed_Ms = Placed_Ms;
    Scorer->Periods = Night_Rem_Periods(H);
    Scorer->First_Cue_Ms.assign(Scorer->Periods.size(), -1);
    Scorer->Score = Night_Score();
    Scorer->Score.Rem_Periods = (uint32_t)Scorer->Periods.size();
}

void Night_Score_Cue(Night_Scorer *Scorer, int64_t At_Ms)
{
    Night_Score &S = Scorer->Score;
    // Cues come on the log's clock, so Placed_Ms is taken off to reach the hypnogram's clock. A
    // cue of Unknown stage counts in Cues only.
    int64_t At = At_Ms - Scorer->Placed_Ms;
    S.Cues++;
    Hypnogram_Stage Stage = Hypnogram_Stage_At(*Scorer->H, At);
    if (Stage != Stage_Unknown) {
        S.Cues_Staged++;
        S.Cues_In_Rem += Stage == Stage_R;
        S.Cues_In_Wake += Stage == Stage_W;
    }
    // Finds the first period starting after At. Only the one before it can hold At, and its To_Ms
    // is exclusive. With periods [1000,5000) and [9000,12000), At 4000 lands in the first, while
    // At 6000 lands in neither.
    auto After = std::upper_bound(Scorer->Periods.begin(), Scorer->Periods.end(), At,
                                  [](int64_t T, const Rem_Period &P) { return T < P.From_Ms; });
    if (After == Scorer->Periods.begin() || At >= (After - 1)->To_Ms)
        return;
    int64_t &First = Scorer->First_Cue_Ms[(size_t)(After - 1 - Scorer->Periods.begin())];
    // Keeps the earliest cue, even when cues arrive out of order.
    if (First < 0 || At < First)
        First = At;
}

// Each wait is the first cue less the period's start. The median is rounded to the nearest second,
// so waits of 30000 and 61000 ms average 45500 ms, which rounds to 46 s.
Night_Score Night_Score_End(const Night_Scorer &Scorer)
{
    Night_Score S = Scorer.Score;
    std::vector<int64_t> Waits;
    for (size_t I = 0; I < Scorer.Periods.size(); I++)
        if (Scorer.First_Cue_Ms[I] >= 0)
            Waits.push_back(Scorer.First_Cue_Ms[I] - Scorer.Periods[I].From_Ms);
    S.Rem_Periods_Cued = (uint32_t)Waits.size();
    if (!Waits.empty()) {
        std::sort(Waits.begin(), Waits.end());
        size_t Half = Waits.size() / 2;
        int64_t Median_Ms = Waits.size() % 2 ? Waits[Half] : (Waits[Half - 1] + Waits[Half]) / 2;
        S.Median_First_Cue_S = (Median_Ms + 500) / 1000;
    }
    return S;
}

// Takes cue times in seconds and places the hypnogram by the run's start. Waits_Ms is appended to,
// not cleared, in period order and unsorted.
Night_Score Night_Score_Of(const Hypnogram &H, int64_t Run_Start_S, const std::vector<int64_t> &Cues_S,
                           std::vector<int64_t> *Waits_Ms)
{
    Night_Scorer Scorer;
    Night_Score_Begin(&Scorer, H, Hypnogram_Place(H, Run_Start_S));
    for (int64_t Cue : Cues_S)
        Night_Score_Cue(&Scorer, Cue * 1000);
    for (size_t I = 0; Waits_Ms && I < Scorer.Periods.size(); I++)
        if (Scorer.First_Cue_Ms[I] >= 0)
            Waits_Ms->push_back(Scorer.First_Cue_Ms[I] - Scorer.Periods[I].From_Ms);
    return Night_Score_End(Scorer);
}

// Each flash period's start is taken as one cue.
Night_Score Night_Score_Events(const Hypnogram &H, const Night_Events &Events, std::vector<int64_t> *Waits_Ms)
{
    std::vector<int64_t> Cues;
    for (const Night_Span &Flash : Events.Flashes)
        Cues.push_back(Flash.From_S);
    return Night_Score_Of(H, Events.Start_S, Cues, Waits_Ms);
}

// A negative value reads "-", and 125 reads "2 min 05 s".
std::string Night_Score_Minutes(int64_t Seconds)
{
    if (Seconds < 0)
        return "-";
    char Text[32];
    snprintf(Text, sizeof Text, "%lld min %02lld s", (long long)(Seconds / 60), (long long)(Seconds % 60));
    return Text;
}

std::vector<std::pair<std::string, std::string>> Night_Score_Rows(const Night_Score &S)
{
    return {
        {"Cues", std::to_string(S.Cues)},
        {"Cues in REM", Share_Text(S.Cues_In_Rem, S.Cues_Staged)},
        {"Cues in wake", std::to_string(S.Cues_In_Wake)},
        {"REM periods cued", Share_Text(S.Rem_Periods_Cued, S.Rem_Periods)},
        {"Median time to first cue", Night_Score_Minutes(S.Median_First_Cue_S)},
    };
}

std::vector<std::string> Night_Score_Legend(void)
{
    return {
        "A cue is a \"Queued REM Detection Processed, LEDs ON\" record, at its time; its stage is that of the "
        "hypnogram's epoch holding that instant, and it has none outside the hypnogram or in an epoch scored ?.",
        "Cues: every cue of the run.",
        "Cues in REM: the cues whose stage is R, of the cues with a stage; cues in wake: those whose stage is W.",
        "A REM period is a run of R epochs; runs less than 15 minutes apart are one period, and a period "
        "shorter than 3 minutes is not counted.",
        "REM periods cued: the periods in which a cue falls, from the start of their first R epoch to the end "
        "of their last, of all periods.",
        "Median time to first cue: for each cued period, its first cue less its start; the median over the cued "
        "periods (the mean of the middle two when their number is even).",
        "Balance: the harmonic mean of the share of cues in REM and the share of REM periods cued (0 when either "
        "is 0 or has nothing to count).",
    };
}
