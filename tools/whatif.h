/* What if: one recorded night replayed on the virtual PC under many sets of the seven
   parameters. The pieces that the command and its tests share: the parameter grid,
   the scenario of one run, and the counting of a night's cues from somna.out or from
   the recording's own LED and tone channels. */
#ifndef NIGHTBEACON_WHATIF_H
#define NIGHTBEACON_WHATIF_H

#include <stdint.h>

#include <string>
#include <vector>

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
    uint64_t Mean_Read_Us = 1100;      /* mean interval between its position reads while
                                          the program monitored */
    bool Has_Own_Row = false;          /* a recording: its LED and tone channels count */
    std::string Damage;                /* where the night's file stops early, if it does */
    bool Damaged = false;              /* ... because of damage, not a cut */
};

/* The most rows a grid may have: a larger one is refused before it is made. */
const uint64_t Whatif_Most_Rows = 100000;

/* One row of the table: what a night gave. Times of day in seconds since midnight of
   the night's first day, so a night past midnight goes on above 86400. */
struct Whatif_Counts {
    uint32_t Detections = 0, Flash_Periods = 0, Alarms = 0;
    int64_t First_Detection_S = -1;    /* -1: none */
    uint64_t Flashing_S = 0;           /* seconds of REM flashing, alarms included */
    uint64_t Longest_Quiet_S = 0;      /* the longest stretch without a cue */
};

/* The scenario of one run: the parameters typed through F3 at the start, only the
   recording's first press replayed, the virtual sleeper answering every alarm
   after Answer_Us (negative: never), F1 at the night's end. A pass of the main loop
   while monitoring takes the night's mean read interval, so the replayed reads come
   at the cadence the program saw. */
std::string Whatif_Scenario(const std::string &Night_Path, const Whatif_Night &Night, const Whatif_Values &V,
                            int64_t Answer_Us);

/* Counts a run's somna.out. False with Error set when it cannot be read. */
bool Whatif_Count_Log(const char *Path, Whatif_Counts *Counts, std::string *Error);

/* Reads what the night holds: its length, clock and first press, and for one of our
   recordings the median answer to its alarms and its own row. */
bool Whatif_Read_Night(const std::string &Path, Whatif_Night *Night, Whatif_Counts *Own_Row, std::string *Error);

#endif
