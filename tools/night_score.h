/* The score of a night against its hypnogram: where the cues fell. Defined once here
   and in docs/score.md (whose words Night_Score_Legend gives for the report's legend);
   the report and the what-if both count through it.

   A cue is a "Queued REM Detection Processed, LEDs ON" record, at its time; its stage
   is that of the epoch holding that instant. The cues are taken one at a time as the
   log is read, so memory does not grow with their number. */
#ifndef NIGHTBEACON_NIGHT_SCORE_H
#define NIGHTBEACON_NIGHT_SCORE_H

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "tools/hypnogram.h"
#include "tools/night_figures.h"

/* Runs of R epochs less than this apart are one REM period... */
const int64_t Rem_Period_Join_Ms = 15 * 60 * 1000;
/* ...and a period shorter than this is not counted. */
const int64_t Rem_Period_Shortest_Ms = 3 * 60 * 1000;

/* A REM period, in milliseconds from the hypnogram's start: from the start of its first
   R epoch to the end of its last. */
struct Rem_Period {
    int64_t From_Ms, To_Ms;
};

/* The counted REM periods of a hypnogram, in time order. */
std::vector<Rem_Period> Night_Rem_Periods(const Hypnogram &H);

struct Night_Score {
    uint32_t Cues = 0;           /* every cue */
    uint32_t Cues_Staged = 0;    /* cues whose stage is known */
    uint32_t Cues_In_Rem = 0;
    uint32_t Cues_In_Wake = 0;
    uint32_t Rem_Periods = 0;
    uint32_t Rem_Periods_Cued = 0;
    int64_t Median_First_Cue_S = -1; /* -1 when no period is cued */
};

/* Cues in REM of the cues with a stage, and REM periods cued of the periods, as
   shares from 0 to 1; -1 when there is nothing to share. */
double Night_Precision(const Night_Score &S);
double Night_Recall(const Night_Score &S);
/* The harmonic mean of the two shares (0 when either is 0 or unknown). */
double Night_Balance(const Night_Score &S);

/* Counts the cues of one run against a hypnogram placed at Placed_Ms on the run's
   clock (Hypnogram_Place). */
struct Night_Scorer {
    const Hypnogram *H = nullptr;
    int64_t Placed_Ms = 0;
    std::vector<Rem_Period> Periods;
    std::vector<int64_t> First_Cue_Ms; /* per period; -1: none yet */
    Night_Score Score;
};

void Night_Score_Begin(Night_Scorer *Scorer, const Hypnogram &H, int64_t Placed_Ms);
/* A cue at At_Ms on the run's clock, in any order. */
void Night_Score_Cue(Night_Scorer *Scorer, int64_t At_Ms);
Night_Score Night_Score_End(const Night_Scorer &Scorer);

/* The whole score at once, for cues in whole seconds on the clock of a run that began
   at Run_Start_S (as a log gives them): the hypnogram placed beside that run. Waits_Ms,
   when given, receives each cued period's wait for its first cue, in time order. */
Night_Score Night_Score_Of(const Hypnogram &H, int64_t Run_Start_S, const std::vector<int64_t> &Cues_S,
                           std::vector<int64_t> *Waits_Ms = nullptr);

/* The score of one run's events (docs/figures.md): its cues are the starts of its REM
   flash periods, each a LEDs ON record. How every tool scores a run. Waits_Ms as for
   Night_Score_Of. */
Night_Score Night_Score_Events(const Hypnogram &H, const Night_Events &Events,
                               std::vector<int64_t> *Waits_Ms = nullptr);

/* The lines the report prints, exactly:
   "Cues: N", "Cues in REM: K of N (P%)", "Cues in wake: W", "REM periods cued: C of M (Q%)",
   "Median time to first cue: X min YY s" (or "-"). As name and value pairs. */
std::vector<std::pair<std::string, std::string>> Night_Score_Rows(const Night_Score &S);
/* "12 min 05 s", or "-" when Seconds is negative. */
std::string Night_Score_Minutes(int64_t Seconds);

/* The definitions, word for word as docs/score.md gives them: one sentence each. */
std::vector<std::string> Night_Score_Legend(void);

#endif
