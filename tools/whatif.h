/* What if: one recorded night replayed on the virtual PC under many sets of the seven
   parameters. The pieces that the command and its tests share: the parameter grid,
   the scenario of one run, and the counting of a night's cues from somna.out or from
   the recording's own LED and tone channels. */
#ifndef NIGHTBEACON_WHATIF_H
#define NIGHTBEACON_WHATIF_H

#include <stdint.h>

#include <string>
#include <vector>

#include "tools/night_figures.h"

/* The seven parameters in the dialog's order, as the operator types them. */
const int Whatif_Parameter_Count = 7;
extern const char *const Whatif_Parameter_Names[Whatif_Parameter_Count]; /* rem-threshold ... */
extern const int32_t Whatif_Defaults[Whatif_Parameter_Count];

struct Whatif_Values {
    int32_t Value[Whatif_Parameter_Count];
};

/* Parses "NAME=VALUES" (VALUES: "2,3,4", "2..6", "120..600/60" or a mix joined by
   commas) into the parameter's index and its values. False with Error set. */
bool Whatif_Parse_Set(const std::string &Text, int *Index, std::vector<int32_t> *Values, std::string *Error);

/* Every combination of the given values, the other parameters at their defaults,
   in the order of the --set options (the last one varies fastest). Call only with a
   grid of at most Whatif_Most_Rows rows (Whatif_Grid_Rows). */
std::vector<Whatif_Values> Whatif_Grid(const std::vector<int> &Indexes,
                                       const std::vector<std::vector<int32_t>> &Values);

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
    std::string Damage;                /* where the night's file stops early, if it does */
    bool Damaged = false;              /* ... because of damage, not a cut */
};

/* The most rows a grid may have: a larger one is refused before it is made. */
const uint64_t Whatif_Most_Rows = 100000;

/* The scenario of one run: the parameters typed through F3 at the start, only the
   recording's first press replayed, the virtual sleeper answering every alarm
   after Answer_Us (negative: never), F1 at the night's end. A pass of the main loop
   while monitoring takes the night's own monitoring read interval, so the replayed
   reads come at the pace the program saw. */
std::string Whatif_Scenario(const std::string &Night_Path, const Whatif_Night &Night, const Whatif_Values &V,
                            int64_t Answer_Us);

/* Reads what the night holds: its length, clock, first press and pace, and for one
   of our recordings the answers to its alarms and its own cues. The recording shows
   no detection, only the LEDs it switched on: a detection is placed where the program
   under the recorded settings (Recorded) would have queued it, Led_Delay seconds of
   the 18.2 Hz tick clock before the LEDs came on. */
bool Whatif_Read_Night(const std::string &Path, const Whatif_Values &Recorded, Whatif_Night *Night,
                       std::string *Error);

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
