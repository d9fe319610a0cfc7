/* The search for the best settings: the compass search, its bounds, and the search
   over replayed nights with its report. */
#include "tools/whatif_search.h"

#include <array>
#include <map>

#include "app/app.h"

/* In the dialog's order: rem-threshold, flash-duration, led-delay, min-rem-gap,
   alarm-after, alarm-frequency, flash-delay. */
const Whatif_Search_Range Whatif_Search_Ranges[Whatif_Parameter_Count] = {
    {1, 50, 2, 1}, {10, 1800, 60, 5}, {0, 1800, 30, 5}, {30, 3600, 120, 10},
    {1, 20, 2, 1}, {100, 4000, 400, 50}, {10, 1000, 100, 10},
};

// A combination that ran beats one that did not. Then the higher balance wins, then fewer cues in
// wake. Full ties give false, so the earlier of two equal combinations is the one kept.
bool Whatif_Better(const Whatif_Merit &A, const Whatif_Merit &B)
{
    if (A.Ran != B.Ran)
        return A.Ran;
    if (A.Balance != B.Balance)
        return A.Balance > B.Balance;
    return A.Cues_In_Wake < B.Cues_In_Wake;
}

namespace {

// The parameter values alone, without Scale, identify a combination for the search's memory of
// what it has tried.
typedef std::array<int32_t, Whatif_Parameter_Count> Key;

Key Key_Of(const Whatif_Values &V)
{
    Key K;
    for (int I = 0; I < Whatif_Parameter_Count; I++)
        K[(size_t)I] = V.Value[I];
    return K;
}

} // namespace

// Evaluates the defaults first and then polls around the current best. Every evaluated combination
// goes into Tried, so none is evaluated twice, and Result.Tried never exceeds Budget.
Whatif_Search_Result Whatif_Search(const std::vector<int> &Vary, size_t Budget, const Whatif_Evaluate &Evaluate)
{
    Whatif_Search_Result Result;
    for (int I = 0; I < Whatif_Parameter_Count; I++)
        Result.Best.Value[I] = Whatif_Defaults[I];
    std::map<Key, Whatif_Merit> Tried;
    // A zero budget returns the defaults unevaluated, with Tried 0 and both merits at their
    // initial values, and Evaluate is never called.
    if (Budget == 0)
        return Result;
    // The defaults are evaluated alone and count as the first of the Budget.
    Result.Default_Merit = Result.Best_Merit = Evaluate({Result.Best})[0];
    Tried[Key_Of(Result.Best)] = Result.Best_Merit;
    Result.Tried = 1;

    // Indexed by every parameter, but only the entries in Vary are ever shrunk or used to poll.
    int32_t Step[Whatif_Parameter_Count];
    auto Restart = [&]() {
        for (int I = 0; I < Whatif_Parameter_Count; I++)
            Step[I] = Whatif_Search_Ranges[I].First_Step;
    };
    Restart();
    /* The best moved since the steps were last at their first: worth polling afresh
       around it with the first steps, once the last steps find nothing better. */
    bool Moved_Since_Restart = false;
    /* Halves every step; false when they were all at their last already. */
    auto Shrink = [&]() {
        bool Shrunk = false;
        for (int I : Vary) {
            // Integer halving, floored at the last step: for a first step of 60 and a last of 5,
            // the steps go 60, 30, 15, 7, then 5, since 7/2 = 3 is below 5.
            int32_t Last = Whatif_Search_Ranges[I].Last_Step;
            if (Step[I] > Last) {
                Step[I] = Step[I] / 2 > Last ? Step[I] / 2 : Last;
                Shrunk = true;
            }
        }
        return Shrunk;
    };
    // Each round polls, then moves, shrinks or restarts. The loop ends when the budget is spent,
    // or when the smallest steps find nothing better and nothing moved since the last restart.
    while (Result.Tried < Budget) {
        std::vector<Whatif_Values> Poll;
        for (int I : Vary) {
            const Whatif_Search_Range &R = Whatif_Search_Ranges[I];
            for (int Sign : {1, -1}) {
                Whatif_Values V = Result.Best;
                // Computed in 64 bits and clamped to the parameter's Low..High. A step past a
                // bound lands on the bound, and when the best already sits there, the poll point
                // equals the best and is skipped below.
                int64_t Value = (int64_t)V.Value[I] + Sign * Step[I];
                V.Value[I] = (int32_t)(Value < R.Low ? R.Low : Value > R.High ? R.High : Value);
                // Points the dialog's consistency rule refuses, or that were evaluated before, are
                // not polled and cost no budget.
                if (V.Value[I] == Result.Best.Value[I] || !Whatif_Accepted(V) || Tried.count(Key_Of(V)))
                    continue;
                bool Polled = false;
                // Keeps each combination once in the poll.
                for (const Whatif_Values &P : Poll)
                    Polled = Polled || Key_Of(P) == Key_Of(V);
                if (!Polled)
                    Poll.push_back(V);
            }
        }
        // When the poll exceeds the remaining budget, the points kept are those that come first:
        // parameters in Vary order, each with its step up before its step down.
        if (Poll.size() > Budget - Result.Tried)
            Poll.resize(Budget - Result.Tried);
        bool Moved = false;
        if (!Poll.empty()) {
            std::vector<Whatif_Merit> Merits = Evaluate(Poll);
            Result.Tried += Poll.size();
            // The strict comparison keeps the first of equally good points.
            size_t Best = 0;
            for (size_t K = 0; K < Poll.size(); K++) {
                Tried[Key_Of(Poll[K])] = Merits[K];
                if (Whatif_Better(Merits[K], Merits[Best]))
                    Best = K;
            }
            // The search moves only when the poll's best is strictly better than the current best,
            // so equal merits never move it.
            if (Whatif_Better(Merits[Best], Result.Best_Merit)) {
                Result.Best = Poll[Best];
                Result.Best_Merit = Merits[Best];
                Moved = Moved_Since_Restart = true;
            }
        }
        // After a move, the same steps poll around the new best. Otherwise the steps shrink. If
        // they are all at their last and the best moved since the restart, the first steps poll
        // around it once more; if it did not move, the search is over.
        if (Moved || Shrink())
            continue;
        if (!Moved_Since_Restart)
            break;
        Restart();
        Moved_Since_Restart = false;
    }
    return Result;
}

// Takes comma-separated parameter names. The order given is kept, and it sets the order in which
// the search polls them. An empty item such as "a,,b" is refused as an unknown parameter, and
// naming a parameter twice is refused too.
bool Whatif_Parse_Vary(const std::string &Text, std::vector<int> *Vary, std::string *Error)
{
    Vary->clear();
    std::string List = Text.empty() ? "rem-threshold,min-rem-gap,led-delay,flash-duration" : Text;
    size_t Start = 0;
    for (;;) {
        size_t Comma = List.find(',', Start);
        std::string Name = List.substr(Start, Comma == std::string::npos ? std::string::npos : Comma - Start);
        int Index = -1;
        for (int I = 0; I < Whatif_Parameter_Count; I++)
            if (Name == Whatif_Parameter_Names[I])
                Index = I;
        if (Index < 0) {
            *Error = "--vary: unknown parameter '" + Name +
                     "' (rem-threshold, min-rem-gap, led-delay, flash-duration, flash-delay, alarm-after or "
                     "alarm-frequency)";
            return false;
        }
        for (int Seen : *Vary) {
            if (Seen == Index) {
                *Error = "--vary: " + Name + " is named twice";
                return false;
            }
        }
        Vary->push_back(Index);
        if (Comma == std::string::npos)
            return true;
        Start = Comma + 1;
    }
}

namespace {

/* The merit of one combination's runs over some nights. */
Whatif_Merit Merit_Of(const std::vector<const Whatif_Result *> &Runs)
{
    // A single failed or unscored run makes the whole combination not run (Ran false), so it loses
    // to any combination that did run. Otherwise the merit comes from the score of all its runs
    // taken as one night.
    Whatif_Merit M;
    for (const Whatif_Result *R : Runs)
        if (R->Failed || !R->Scored)
            return M;
    Night_Score S = Whatif_Total_Score(Runs);
    M.Ran = true;
    M.Balance = Night_Balance(S);
    M.Cues_In_Wake = S.Cues_In_Wake;
    return M;
}

/* Runs the combinations over the nights First..Last and gives each combination's
   runs, in order. False when the runs could not be started. */
bool Run_Batch(const std::vector<Whatif_Replay_Night> &Nights, size_t First, size_t Last,
               const std::vector<Whatif_Values> &Batch, const Whatif_Run_Options &Run_Options, Whatif_Progress *Progress,
               std::vector<Whatif_Result> *Results)
{
    // Tasks are combination-major: combination K's run on night N is at K*(Last-First) +
    // (N-First). Runs_Of and the Kept slices rely on this layout.
    std::vector<Whatif_Task> Tasks;
    for (const Whatif_Values &V : Batch)
        for (size_t N = First; N < Last; N++)
            Tasks.push_back({N, V});
    std::string Error;
    // The progress line is ended before the error is printed to standard error.
    if (!Whatif_Run_Tasks(Nights, Tasks, Run_Options, Progress, Results, &Error)) {
        Whatif_Progress_End(Progress);
        fprintf(stderr, "nightbeacon-whatif: %s\n", Error.c_str());
        return false;
    }
    return true;
}

// Points into Results, so the pointers hold only while Results is neither resized nor destroyed.
std::vector<const Whatif_Result *> Runs_Of(const std::vector<Whatif_Result> &Results, size_t Combination,
                                           size_t Nights)
{
    std::vector<const Whatif_Result *> Runs;
    for (size_t N = 0; N < Nights; N++)
        Runs.push_back(&Results[Combination * Nights + N]);
    return Runs;
}

// Writes all the parameters, varied or not, as name=value after "Best:".
std::string Settings_Line(const Whatif_Values &V)
{
    /* The order scripts read: the detection, the cue, the alarm. */
    static const int Order[] = {0, 3, 2, 1, 6, 4, 5};
    std::string Line = "Best:";
    for (int I : Order)
        Line += std::string(" ") + Whatif_Parameter_Names[I] + "=" + std::to_string(V.Value[I]);
    return Line;
}

} // namespace

int Whatif_Search_Nights(FILE *Out, const std::vector<Whatif_Replay_Night> &Nights,
                         const Whatif_Search_Options &Options, const Whatif_Run_Options &Run_Options)
{
    // Every night is checked, the held-out ones included, before any run is started.
    for (const Whatif_Replay_Night &Night : Nights) {
        if (!Night.Has_Hypnogram) {
            fprintf(stderr, "nightbeacon-whatif: the search needs a hypnogram for every night (%s has none)\n",
                    Night.Name.c_str());
            return 2;
        }
    }
    // The first Searched nights are searched and the last Hold_Out are held out: 10 nights with
    // Hold_Out 2 search nights 0 to 7 and hold out 8 and 9.
    size_t Searched = Nights.size() - Options.Hold_Out;
    Whatif_Progress Progress;
    // Budget times the searched nights is the most runs there can be; a search that ends early
    // leaves the line short of its total.
    Whatif_Progress_Begin(&Progress, Options.Budget * Searched);
    // Once a batch fails to run, every later batch returns merits that did not run and starts
    // nothing. No merit can then beat the best, so the search winds down, and the 2 below is
    // returned.
    bool Broken = false;
    /* The runs of the defaults and of the best so far, for the report. */
    std::map<Key, std::vector<Whatif_Result>> Kept;
    Whatif_Values Best_So_Far;
    Whatif_Merit Best_Merit;
    Whatif_Evaluate Evaluate = [&](const std::vector<Whatif_Values> &Batch) {
        std::vector<Whatif_Merit> Merits(Batch.size());
        std::vector<Whatif_Result> Results;
        if (Broken || !Run_Batch(Nights, 0, Searched, Batch, Run_Options, &Progress, &Results)) {
            Broken = true;
            return Merits;
        }
        for (size_t K = 0; K < Batch.size(); K++) {
            Merits[K] = Merit_Of(Runs_Of(Results, K, Searched));
            // Kept is empty only for the defaults' batch, which thus always becomes the first
            // best. A later improvement erases the previous best's runs only when the map holds
            // two entries, so the defaults' runs are never erased. The strict test matches the
            // search's, so the best kept here is the search's Found.Best.
            if (Kept.empty() || Whatif_Better(Merits[K], Best_Merit)) {
                if (Kept.size() > 1)
                    Kept.erase(Key_Of(Best_So_Far));
                Best_So_Far = Batch[K];
                Best_Merit = Merits[K];
                char Note[64];
                snprintf(Note, sizeof Note, "best balance so far %.3f", Best_Merit.Balance);
                Progress.Note = Note;
                // Copies combination K's slice: its runs on each searched night, in night order.
                Kept[Key_Of(Batch[K])].assign(Results.begin() + (long)(K * Searched),
                                              Results.begin() + (long)((K + 1) * Searched));
            }
        }
        return Merits;
    };
    Whatif_Search_Result Found = Whatif_Search(Options.Vary, Options.Budget, Evaluate);
    Whatif_Progress_End(&Progress);
    if (Broken)
        return 2;

    /* The defaults and the best, on the nights searched and then on those held out. */
    Whatif_Values Defaults;
    for (int I = 0; I < Whatif_Parameter_Count; I++)
        Defaults.Value[I] = Whatif_Defaults[I];
    // The defaults' runs followed by the best's, so that Runs_Of picks combination 0 as the
    // defaults and 1 as the best. When the best is the defaults, the same runs appear twice.
    std::vector<Whatif_Result> Searched_Runs = Kept[Key_Of(Defaults)], Held_Runs;
    const std::vector<Whatif_Result> &Best_Runs = Kept[Key_Of(Found.Best)];
    Searched_Runs.insert(Searched_Runs.end(), Best_Runs.begin(), Best_Runs.end());
    std::vector<Whatif_Values> Pair = {Defaults, Found.Best};
    // Only the defaults and the best are run on the held-out nights, with no progress line.
    if (Options.Hold_Out && !Run_Batch(Nights, Searched, Nights.size(), Pair, Run_Options, nullptr, &Held_Runs))
        return 2;

    std::string Varied;
    // Joins the names as "a", "a and b" or "a, b and c".
    for (size_t K = 0; K < Options.Vary.size(); K++)
        Varied += std::string(K == 0 ? "" : K + 1 == Options.Vary.size() ? " and " : ", ") +
                  Whatif_Parameter_Names[Options.Vary[K]];
    fprintf(Out, "Searched %s over %zu night%s: %zu combinations tried, of at most %zu.\n", Varied.c_str(), Searched,
            Searched == 1 ? "" : "s", Found.Tried, Options.Budget);
    if (Options.Hold_Out)
        fprintf(Out, "Held out %zu night%s, not searched.\n", Options.Hold_Out, Options.Hold_Out == 1 ? "" : "s");
    fprintf(Out, "\n");

    std::vector<std::vector<std::string>> Table = {
        {"", "balance", "cues", "cues in REM", "cues in wake", "REM periods cued", "median time to first cue"}};
    bool Failed = false;
    // A row with a failed run shows that run's reason after its name and leaves the other cells
    // blank, padded to the header's width. It also sets Failed, which makes the exit status 1.
    auto Add_Row = [&](const std::string &Name, const std::vector<const Whatif_Result *> &Runs) {
        std::vector<std::string> Cells = {Name};
        for (const Whatif_Result *R : Runs) {
            if (R->Failed) {
                Cells.push_back(R->Why);
                Cells.resize(Table[0].size());
                Table.push_back(Cells);
                Failed = true;
                return;
            }
        }
        Night_Score S = Whatif_Total_Score(Runs);
        char Balance[16];
        snprintf(Balance, sizeof Balance, "%.3f", Night_Balance(S));
        Cells.push_back(Balance);
        // After the balance, the row takes the values of Night_Score_Rows in the order that
        // function gives them.
        for (const auto &Row : Night_Score_Rows(S))
            Cells.push_back(Row.second);
        Table.push_back(Cells);
    };
    Add_Row("defaults, nights searched", Runs_Of(Searched_Runs, 0, Searched));
    Add_Row("best, nights searched", Runs_Of(Searched_Runs, 1, Searched));
    if (Options.Hold_Out) {
        Add_Row("defaults, nights held out", Runs_Of(Held_Runs, 0, Options.Hold_Out));
        Add_Row("best, nights held out", Runs_Of(Held_Runs, 1, Options.Hold_Out));
    }
    /* The row's name to the left, the figures to the right. */
    Whatif_Print_Cells(Out, Table, false, true);

    fprintf(Out, "\nTo put the best settings in force, press F3 and answer:\n");
    // One answer per parameter, each after its dialog prompt, covering all of them, not only the
    // varied ones.
    for (int I = 0; I < Whatif_Parameter_Count; I++)
        fprintf(Out, "%s%d\n", Setting_Table[I].Prompt, (int)Found.Best.Value[I]);
    fprintf(Out, "\n%s\n", Settings_Line(Found.Best).c_str());
    // 0 when every row ran; 1 when a row has a failed run. The earlier errors returned 2.
    return Failed ? 1 : 0;
}
