/* The runs of a what-if: each night replayed under each combination in a process of
   its own, as many at once as asked; the result of a run as one line of text (how a
   run hands it back, and how a shard keeps it); the progress line; and the table or
   CSV of a study's results, whether they were run here or merged from shards. */
#ifndef NIGHTBEACON_WHATIF_RUN_H
#define NIGHTBEACON_WHATIF_RUN_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "tools/night_score.h"
#include "tools/whatif.h"

/* A night ready to be replayed. */
struct Whatif_Replay_Night {
    std::string Name;  /* as the user named it */
    std::string Path;  /* absolute, without line breaks or '#' */
    Whatif_Night Facts;
    Whatif_Values Recorded;       /* the settings the night was recorded with */
    double Scale = 1;             /* its own scale (a night list's "scale K"), times the grid's */
    int64_t Answer_Us = 60000000; /* the virtual sleeper's answer; negative: never */
    bool Has_Hypnogram = false;
    Hypnogram Stages;
};

/* What one run gave: its figures and, against the night's hypnogram, its score; or
   why it gave none. */
struct Whatif_Result {
    bool Failed = false;
    std::string Why; /* "failed", "did not end" */
    Night_Figures Figures;
    bool Scored = false;
    Night_Score Score;
    std::vector<int64_t> Waits_Ms; /* each cued REM period's wait for its first cue */
    std::string Check;             /* at the recorded settings of a night with its own
                                      cues: how well the replay gives them back */
};

/* How a night's runs are paced and answered, as the line under the table says it. */
std::string Whatif_Pace_Note(const Whatif_Replay_Night &Night, bool Answer_Given);

/* The result of a night's own cues, as recorded. */
Whatif_Result Whatif_Own_Result(const Whatif_Replay_Night &Night);

/* The score of several runs taken as one night: the counts added, the median wait
   over every cued period of them all. */
Night_Score Whatif_Total_Score(const std::vector<const Whatif_Result *> &Results);

/* A result as one line, and back. */
std::string Whatif_Result_Text(const Whatif_Result &R);
bool Whatif_Parse_Result(const std::string &Text, Whatif_Result *R);

/* One night under one combination. */
struct Whatif_Task {
    size_t Night;
    Whatif_Values Values;
};

/* The progress line on standard error, when it is a terminal: runs done of all,
   time elapsed and time left. */
struct Whatif_Progress {
    bool Shown = false;
    double Started_S = 0;
    size_t Done = 0, Total = 0;
    std::string Note; /* said after the times, as the search's best so far */
};
void Whatif_Progress_Begin(Whatif_Progress *P, size_t Total);
void Whatif_Progress_Step(Whatif_Progress *P);
void Whatif_Progress_End(Whatif_Progress *P);

struct Whatif_Run_Options {
    unsigned Jobs = 0;      /* 0: one per core */
    std::string Keep;       /* keep each run's somna.out under this folder; empty: none */
    std::vector<std::string> Keep_Names; /* per task: its folder under Keep */
};

/* Runs every task and gives one result per task, in the tasks' order. False with
   Error set when the runs could not be made (a working folder, a process). The runs
   work in a temporary folder; a log to keep is copied out whole, so a log kept by an
   earlier what-if stays until the new one is complete (Keep_Failed, when given, is
   set when one could not be). The working folders and the runs are given back at
   every end: on Ctrl-C or a termination signal the runs are stopped, their folders
   removed and the program ends by that signal. */
bool Whatif_Run_Tasks(const std::vector<Whatif_Replay_Night> &Nights, const std::vector<Whatif_Task> &Tasks,
                      const Whatif_Run_Options &Options, Whatif_Progress *Progress,
                      std::vector<Whatif_Result> *Results, std::string *Error, bool *Keep_Failed = nullptr);

/* A study: the grid over the nights. Results[Row * Nights + Night], empty for a
   row the dialog refuses. */
struct Whatif_Study {
    std::vector<int> Varied;            /* parameter indexes, in the order of --set */
    bool Scaled = false;                /* the sensor's scale varies too (--scale) */
    std::vector<Whatif_Values> Grid;    /* the last row the recorded settings when
                                           Extra_Row: run for the replay check only */
    bool Extra_Row = false;
    std::vector<std::string> Night_Names;
    bool Has_Own_Rows = false;          /* every night has its own cues */
    std::vector<Whatif_Result> Own;     /* per night */
    bool Scored = false;                /* every night has its hypnogram */
    Whatif_Values Recorded;             /* the settings the nights were recorded with */
    bool Log_Given = false;             /* ... as the night's log gives them */
    std::vector<std::string> Notes;     /* per night: how its runs were paced and answered */
    std::vector<Whatif_Result> Results;
};

struct Whatif_Table_Options {
    bool Csv = false;
    bool Per_Night = false; /* CSV: a row per night and combination beside the totals */
    Whatif_Rank Rank = Rank_None;
};

/* Prints the table (or CSV) of a study to Out, and the replay check of each night
   with its own cues under it (on Check_Out with CSV, so the values stay one table). */
void Whatif_Print_Study(FILE *Out, FILE *Check_Out, const Whatif_Study &Study, const Whatif_Table_Options &Options);

/* True when a row of the study has a failed run. */
bool Whatif_Study_Failed(const Whatif_Study &Study);

/* Prints rows of cells: as CSV, or lined up in columns two blanks apart with the
   figures to the right (the first column to the left when Name_Left). */
void Whatif_Print_Cells(FILE *Out, const std::vector<std::vector<std::string>> &Table, bool Csv,
                        bool Name_Left = false);

#endif
