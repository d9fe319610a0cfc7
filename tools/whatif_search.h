/* The what-if's search for the best settings over scored nights (docs/whatif.md#search):
   a compass search from the defaults, polling each varied parameter a step up and a
   step down, moving to the best of the poll when it beats the current settings and
   halving the steps when none does; when the last steps find nothing better, it
   starts again with the first steps around the best, as long as the previous round
   moved. Every combination within the search's bounds and accepted by the dialog's
   consistency rule, none tried twice, at most Budget combinations in all.
   Deterministic: the same nights give the same result. */
#ifndef NIGHTBEACON_WHATIF_SEARCH_H
#define NIGHTBEACON_WHATIF_SEARCH_H

#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/whatif_run.h"

/* Where the search looks for each parameter, in the dialog's order: within what the
   dialog takes and what the program can use (the event timer's seconds end at 3640;
   the level at 50), and the first and the last step it takes. */
struct Whatif_Search_Range {
    int32_t Low, High, First_Step, Last_Step;
};
extern const Whatif_Search_Range Whatif_Search_Ranges[Whatif_Parameter_Count];

/* How good a combination is over the nights searched: the balance first, then fewer
   cues in wake. A combination whose runs failed is worse than any other. */
struct Whatif_Merit {
    bool Ran = false;
    double Balance = 0;
    uint64_t Cues_In_Wake = 0;
};
bool Whatif_Better(const Whatif_Merit &A, const Whatif_Merit &B);

/* Scores a batch of combinations, one merit each (the batch is run in parallel). */
typedef std::function<std::vector<Whatif_Merit>(const std::vector<Whatif_Values> &)> Whatif_Evaluate;

struct Whatif_Search_Result {
    Whatif_Values Best;
    Whatif_Merit Best_Merit, Default_Merit;
    size_t Tried = 0; /* combinations scored, the defaults included */
};

/* The method itself, over any scoring: Vary holds parameter indexes. */
Whatif_Search_Result Whatif_Search(const std::vector<int> &Vary, size_t Budget, const Whatif_Evaluate &Evaluate);

/* "rem-threshold,min-rem-gap" into indexes; empty Text gives the default four. */
bool Whatif_Parse_Vary(const std::string &Text, std::vector<int> *Vary, std::string *Error);

struct Whatif_Search_Options {
    std::vector<int> Vary;
    size_t Budget = 200;
    size_t Hold_Out = 0; /* the last nights, kept out of the search */
};

/* The search over replayed nights, its result printed to Out: the score of the best
   settings beside the defaults' (on the held-out nights too), the dialog's answers
   that put them in force and the line "Best: ...". The exit status. */
int Whatif_Search_Nights(FILE *Out, const std::vector<Whatif_Replay_Night> &Nights,
                         const Whatif_Search_Options &Options, const Whatif_Run_Options &Run_Options);

#endif
