/* What if: one recorded night replayed on the virtual PC under many sets of the seven
   parameters. The pieces that the command and its tests share: the parameter grid,
   the scenario of one run, and the counting of a night's cues from somna.out or from
   the recording's own LED and tone channels. */
#ifndef NIGHTBEACON_WHATIF_H
#define NIGHTBEACON_WHATIF_H

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/sim/sim.h"
#include "tools/hypnogram.h"
#include "tools/night_figures.h"
#include "tools/night_score.h"

/* The seven parameters in the dialog's order, as the operator types them. */
const int Whatif_Parameter_Count = 7;
extern const char *const Whatif_Parameter_Names[Whatif_Parameter_Count]; /* rem-threshold ... */
extern const int32_t Whatif_Defaults[Whatif_Parameter_Count];

struct Whatif_Values {
    int32_t Value[Whatif_Parameter_Count];
    double Scale = 1; /* the sensor's gain on an EDF night's signal (--scale) */
};

/* Parses "NAME=VALUES" (VALUES: "2,3,4", "2..6", "120..600/60" or a mix joined by
   commas) into the parameter's index and its values. False with Error set. */
bool Whatif_Parse_Set(const std::string &Text, int *Index, std::vector<int32_t> *Values, std::string *Error);

/* Every combination of the given values, the other parameters at their defaults,
   in the order of the --set options (the last one varies fastest). Call only with a
   grid of at most Whatif_Most_Rows rows (Whatif_Grid_Rows). */
std::vector<Whatif_Values> Whatif_Grid(const std::vector<int> &Indexes,
                                       const std::vector<std::vector<int32_t>> &Values);

/* The same seven values and the same scale. */
bool Whatif_Same_Values(const Whatif_Values &A, const Whatif_Values &B);

/* How many rows the values would make, counted without making them; past
   Whatif_Most_Rows it stops counting and gives Whatif_Most_Rows + 1. */
uint64_t Whatif_Grid_Rows(const std::vector<std::vector<int32_t>> &Values);

/* The dialog's consistency rule: Flash_Duration + Led_Delay, wrapped to 16 bits,
   below Min_Rem_Gap. */
bool Whatif_Accepted(const Whatif_Values &V);

/* What is known of the night before it is replayed. */
struct Whatif_Night {
    uint64_t Length_Us = 0;
    uint64_t Clock_Us = 0;             /* time of day at its start */
    uint64_t First_Press_Us = UINT64_MAX;
    uint64_t Answer_Us = 60000000;     /* median time its alarms took to be answered */
    uint64_t Answers = 0;              /* how many alarms were answered */
    uint64_t Monitoring_Read_Us = 1100; /* mean interval between position reads while the
                                          program monitored (no flashing, tone, press or
                                          key between two reads) */
    bool Has_Own_Row = false;          /* a recording: its LED and tone channels count */
    Night_Events Own;                  /* the night's cues as its channels show them */
    Sim_Replay_Signal Signal;          /* an EDF night's sensor signal and its offset */
    double Sample_Us = 0;              /* an EDF night: the interval of its sensor samples */
    bool Pressed_For_It = false;       /* no press in the night: each run presses at 1 s */
    std::string Damage;                /* where the night's file stops early, if it does */
    bool Damaged = false;              /* ... because of damage, not a cut */
};

/* The most rows a grid may have: a larger one is refused before it is made. */
const uint64_t Whatif_Most_Rows = 100000;

/* The scenario of one run: the parameters typed through F3 at the start, only the
   recording's first press replayed (a night without one is pressed at its first
   second, so that it is monitored from its start), the virtual sleeper answering
   every alarm after Answer_Us (negative: never), F1 at the night's end. A pass of the
   main loop while monitoring takes the night's own monitoring read interval, so the
   replayed reads come at the pace the program saw; over an EDF night a pass takes a
   sample's interval (the virtual PC's own default), so each pass reads a new sample. */
std::string Whatif_Scenario(const std::string &Night_Path, const Whatif_Night &Night, const Whatif_Values &V,
                            int64_t Answer_Us);

/* Reads what the night holds: its length, clock, first press and pace, and for one
   of our recordings the answers to its alarms and its own cues. The recording shows
   no detection, only the LEDs it switched on: a detection is placed where the program
   under the recorded settings (Recorded) would have queued it, Led_Delay seconds of
   the 18.2 Hz tick clock before the LEDs came on. */
bool Whatif_Read_Night(const std::string &Path, const Whatif_Values &Recorded, Whatif_Night *Night,
                       std::string *Error, const Sim_Replay_Signal &Signal = Sim_Replay_Signal());

/* --scale: "0.5,1,2", "0.5..2/0.5" or a mix. False with Error set. */
bool Whatif_Parse_Scales(const std::string &Text, std::vector<double> *Scales, std::string *Error);
/* The grid once for each scale, the scale varying slowest. */
std::vector<Whatif_Values> Whatif_Scaled(const std::vector<Whatif_Values> &Grid, const std::vector<double> &Scales);
/* A scale as the table and the scenario write it: 0.5, 2, 1.25. */
std::string Whatif_Scale_Text(double Scale);

/* The score against a hypnogram as the table's columns: cues, cues in REM, cues in
   wake, REM periods, REM periods cued, median time to first cue (s). */
extern const char *const Whatif_Score_Heads[6];
std::vector<std::string> Whatif_Score_Cells(const Night_Score &S);

/* --rank: the share a row is ranked by. */
enum Whatif_Rank { Rank_None, Rank_Precision, Rank_Recall, Rank_Balance };
bool Whatif_Parse_Rank(const std::string &Text, Whatif_Rank *Rank);
const char *Whatif_Rank_Name(Whatif_Rank Rank);
/* The share Rank takes of a score (-1 where there is nothing to share). */
double Whatif_Rank_Value(Whatif_Rank Rank, const Night_Score &S);
/* The order of the rows, best first: by the share (a row without one last), ties
   by fewer cues in wake, then in the grid's order; rows not scored (refused, failed)
   go last. */
std::vector<size_t> Whatif_Rank_Order(Whatif_Rank Rank, const std::vector<Night_Score> &Scores,
                                      const std::vector<bool> &Scored);

/* The settings a log shows in force at the end of its run Run (0: the last). */
bool Whatif_Log_Settings(const char *Path, int Run, Whatif_Values *Settings, std::string *Error);

/* How well a replay at the recorded settings gives the night's own cues back: each
   detection, flash period and alarm paired in order, within Tolerance_S. */
struct Whatif_Check {
    uint32_t Detections_Matched, Flashes_Matched, Alarms_Matched;
    bool Same_Counts;
    std::string Line;  /* "replay check: 6 of 6 detections, ... within 1 s" */
};
Whatif_Check Whatif_Replay_Check(const Night_Events &Own, const Night_Events &Replayed, int64_t Tolerance_S);

#endif
