/* The figures of one run of the program: how many REM detections, flash periods and
   alarms, when the first detection came, how long the LEDs flashed for REM and the
   longest stretch without a cue. Each is defined here once (docs/figures.md) and
   means the same in every tool that shows it: nightbeacon-report, nightbeacon-whatif
   and any tool built beside them. A tool fills Night_Events from what it reads (a
   run of somna.out, a recording's LED and tone channels) and takes the figures from
   Night_Figures_Of; Night_Figures_Read_Log does both for one run of a log. Shown as text,
   a length has its unit written out and a time is a time of day (Report_Length and
   Report_Clock of tools/report.h).

   Times are seconds on the run's own scale: seconds since the midnight before the
   run's first record, going on past 86400 after midnight. */
#ifndef NIGHTBEACON_NIGHT_FIGURES_H
#define NIGHTBEACON_NIGHT_FIGURES_H

#include <stdint.h>

#include <string>
#include <vector>

/* A stretch of time: From up to To (To >= From). */
struct Night_Span {
    int64_t From_S, To_S;
};

/* What happened in one run, as far as the figures need it. */
struct Night_Events {
    int64_t Start_S = 0, End_S = 0;   /* the run's first and last record */
    int64_t Monitoring_From_S = -1;   /* the first button press: monitoring began; -1 never */
    std::vector<int64_t> Detections;  /* each " REM Detected, Event Queued" */
    std::vector<Night_Span> Flashes;  /* each REM flash period: " ... LEDs ON" to its end
                                         (" LEDs OFF" after the beeps, " Alarm On", a press,
                                         or the run's end) */
    std::vector<Night_Span> Alarms;   /* each " Alarm On" to the press that answered it, or
                                         the run's end */
    std::vector<Night_Span> By_Hand;  /* the LEDs flashing by hand (Mode 3) after monitoring
                                         began */
};

struct Night_Figures {
    uint32_t Detections = 0;       /* REM detections */
    uint32_t Flash_Periods = 0;    /* REM flash periods begun */
    uint32_t Alarms = 0;           /* alarms begun */
    int64_t First_Detection_S = -1; /* time of the first REM detection; -1: none */
    int64_t Flashing_S = 0;        /* seconds the LEDs flashed for REM, alarms included
                                      (the union of Flashes and Alarms) */
    int64_t Longest_Quiet_S = 0;   /* the longest stretch of monitoring without a cue, in
                                      seconds: from the first press on, with the LEDs
                                      neither flashing (for REM or by hand) nor the alarm
                                      sounding */
    int64_t Longest_Quiet_From_S = -1; /* where it began; -1 when monitoring never began */
};

/* The figures of one run's events. */
Night_Figures Night_Figures_Of(const Night_Events &Events);

/* Reads run Run (from 1; 0 for the last) of the log at Path and gives its events and
   figures (either may be null). False with Error set when the log cannot be read or
   holds no such run. */
bool Night_Figures_Read_Log(const char *Path, int Run, Night_Events *Events, Night_Figures *Figures,
                            std::string *Error);

#endif
