/* nightbeacon-whatif: replays recorded nights on the virtual PC under every
   combination of the parameters asked for, in parallel processes on every core, and
   tabulates what each gave beside what the recorded nights gave; or searches for the
   best settings, or runs one shard of a grid, or merges shards. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "files/files.h"
#include "tools/report.h"
#include "tools/whatif.h"
#include "tools/whatif_nights.h"
#include "tools/whatif_run.h"
#include "tools/whatif_search.h"
#include "tools/whatif_shard.h"

// Parses the options and refuses any combination that does not fit together. It then either merges
// shards or reads every night. With the nights read, it searches, or builds the grid and runs each
// accepted row on each night in parallel before printing the table or writing one shard. Usage
// errors and a failure to start the runs exit with 2. A failed run, a failed keep, an unwritten
// shard or output that could not be flushed exits with 1.
int main(int Argc, char **Argv)
{
    CLI::App App{"Replays recorded nights on the virtual PC under other parameters and tabulates the cues\n"
                 "each combination gives, beside those of the nights as recorded.",
                 "nightbeacon-whatif"};
    // Options stay raw text until the cross-checks below, so an empty string stands for "not
    // given" in every test of .empty().
    std::string Night_Path, Nights_List, Answer_Text, Keep, Shard_Text, Vary_Text, Log_Path;
    std::string Hypnogram_Path, Hypnogram_Start, Stage_Codes, Rank_Text, Signal_Label, Offset_Text, Scale_Text;
    std::vector<std::string> Sets, Merge;
    bool Csv = false, Per_Night = false, Search = false;
    unsigned Jobs = 0;
    // The search tries at most 200 combinations unless told otherwise, and by default holds no
    // night out.
    size_t Budget = 200, Hold_Out = 0;
    App.set_version_flag("--version", "nightbeacon-whatif " NB_VERSION);
    App.add_option("RECORDING", Night_Path, "a recording (nightbeacon --record), or an EDF, EDF+ or BDF file");
    App.add_option("--nights", Nights_List,
                   "LIST: a file of nights, one a line: NIGHT HYPNOGRAM [signal LABEL] [scale K] [offset C]");
    App.add_option("--set", Sets,
                   "NAME=VALUES: rem-threshold, min-rem-gap, led-delay, flash-duration, flash-delay, alarm-after or "
                   "alarm-frequency; VALUES a list 2,3,4, a range 2..6 or 120..600/60")
        ->allow_extra_args(false); /* one value each, so a RECORDING may follow */
    App.add_option("--log", Log_Path,
                   "the night's own somna.out: the settings of its last run are the recorded settings, and its "
                   "records give the night's own row (default: the defaults, the row from the recording)")
        ->type_name("SOMNA.OUT");
    App.add_option("--answer", Answer_Text,
                   "SECONDS or never: how long the sleeper lets an alarm sound (default: the median of the "
                   "recording's own answers, 60 s without any)");
    App.add_flag("--csv", Csv, "comma-separated values instead of an aligned table");
    App.add_flag("--per-night", Per_Night, "with --csv, a row for each night and combination beside the totals");
    App.add_option("--keep", Keep, "keep each run's somna.out in DIR/NN/ (DIR/NN/M/ for night M of several)");
    App.add_option("--jobs", Jobs, "parallel runs (default: one per core)");
    bool Accept_Damaged = false;
    App.add_flag("--accept-damaged", Accept_Damaged,
                 "replay a damaged night up to its damage instead of refusing it");
    App.add_option("--hypnogram", Hypnogram_Path,
                   "the night's hypnogram (EDF+ annotations, one stage per 30-s epoch, or CSV "
                   "onset,duration,stage): adds the score of each row's cues against it")
        ->type_name("FILE");
    App.add_option("--hypnogram-start", Hypnogram_Start,
                   "the clock time of the hypnogram's first epoch, where the file does not give it")
        ->type_name("HH:MM:SS");
    App.add_option("--stage-codes", Stage_Codes,
                   "what the hypnogram's numeric stage codes mean, e.g. 0=W,1=N1,2=N2,3=N3,4=N3,5=R")
        ->type_name("CODE=STAGE,...");
    App.add_option("--rank", Rank_Text,
                   "order the rows best first by the share of cues in REM (precision), of REM periods cued "
                   "(recall) or their harmonic mean (balance); ties by fewer cues in wake")
        ->type_name("precision|recall|balance");
    App.add_option("--signal", Signal_Label, "the EDF night's signal that drives the sensor (default: Sensor)")
        ->type_name("LABEL");
    App.add_option("--offset", Offset_Text, "added to the signal's value, after --scale, to make the count (default 0)")
        ->type_name("C");
    App.add_option("--scale", Scale_Text,
                   "the sensor's gain, a grid dimension: count = value x K + C, rounded; a list 0.5,1,2 or a "
                   "range 0.5..2/0.5 (default 1)")
        ->type_name("LIST");
    App.add_option("--shard", Shard_Text, "K/N: run only the K-th of N equal parts of the grid and write its rows");
    App.add_option("--merge", Merge, "FILE...: join the shards of one grid into its table")->take_all();
    App.add_flag("--search", Search, "search for the best settings instead of running a grid");
    App.add_option("--vary", Vary_Text,
                   "NAMES: the parameters the search varies, joined by commas (default: "
                   "rem-threshold,min-rem-gap,led-delay,flash-duration)");
    App.add_option("--budget", Budget, "RUNS: the most combinations the search tries (default: 200)");
    App.add_option("--hold-out", Hold_Out, "N: keep the last N nights out of the search, to score the result on");
    // Help and version end through App.exit. Any other parse error exits with 2 before anything is
    // read.
    try {
        App.parse(Argc, Argv);
    } catch (const CLI::CallForHelp &E) {
        return App.exit(E);
    } catch (const CLI::CallForVersion &E) {
        return App.exit(E);
    } catch (const CLI::ParseError &E) {
        /* The message may quote what was typed: escaped for the terminal. */
        fprintf(stderr, "nightbeacon-whatif: %s\nRun with --help for more information.\n",
                Files_Printable(E.what()).c_str());
        return 2;
    }
    // Prints the reason and gives 2 for the caller to return. The one exception, after
    // Whatif_Prepare_Nights, ignores the 2 and returns that call's own exit code.
    auto Usage = [](const std::string &Why) {
        fprintf(stderr, "nightbeacon-whatif: %s\n", Files_Printable(Why).c_str());
        return 2;
    };
    /* What was printed must all have been written: a full disk or a closed pipe fails. */
    auto Finish = [](int Code) {
        // Whatever Code was, a failure reported by Files_Finish_Stdout turns it into 1.
        std::string Why;
        if (!Files_Finish_Stdout(&Why)) {
            fprintf(stderr, "nightbeacon-whatif: %s\n", Why.c_str());
            return 1;
        }
        return Code;
    };
    Whatif_Table_Options Table_Options;
    Table_Options.Csv = Csv;
    Table_Options.Per_Night = Per_Night;
    // Parsed before the merge branch, because --merge also takes --rank.
    if (!Rank_Text.empty() && !Whatif_Parse_Rank(Rank_Text, &Table_Options.Rank))
        return Usage("--rank takes precision, recall or balance");

    // A merge builds its study wholly from the shard files, so every option that would shape a
    // grid or read a night is refused here.
    if (!Merge.empty()) {
        if (!Night_Path.empty() || !Nights_List.empty() || !Sets.empty() || Search || !Shard_Text.empty() ||
            !Hypnogram_Path.empty() || !Scale_Text.empty() || !Log_Path.empty())
            return Usage("--merge takes only shards and the table's options (--csv, --per-night, --rank)");
        Whatif_Study Study;
        std::string Error;
        if (!Whatif_Merge_Shards(Merge, &Study, &Error))
            return Usage(Error);
        // Whether the rows were scored is known only once the shards are read, so this check comes
        // after the merge.
        if (Table_Options.Rank != Rank_None && !Study.Scored)
            return Usage("--rank requires --hypnogram (or hypnograms in the night list)");
        Whatif_Print_Study(stdout, stderr, Study, Table_Options);
        return Finish(Whatif_Study_Failed(Study) ? 1 : 0);
    }

    // Exactly one source of nights: giving both, or neither, is refused.
    if (Night_Path.empty() == Nights_List.empty())
        return Usage("give one RECORDING or --nights LIST");
    if (Search && (!Sets.empty() || !Shard_Text.empty() || !Keep.empty()))
        return Usage("--search takes no --set, --shard or --keep");
    if (!Search && (!Vary_Text.empty() || Hold_Out))
        return Usage("--vary and --hold-out go with --search");
    // With a list, each night carries its own hypnogram, signal and offset. The command-line forms
    // would be ambiguous across nights.
    if (!Nights_List.empty() && (!Log_Path.empty() || !Hypnogram_Path.empty() || !Signal_Label.empty() ||
                                 !Offset_Text.empty()))
        return Usage("with --nights, each night's hypnogram, signal and offset are given in the list (--log: one "
                     "RECORDING only)");
    if (Hypnogram_Path.empty() && Nights_List.empty() && (!Hypnogram_Start.empty() || !Stage_Codes.empty()))
        return Usage("--hypnogram-start and --stage-codes go with a hypnogram");
    if (Search && (!Scale_Text.empty() || Table_Options.Rank != Rank_None || Per_Night || Csv))
        return Usage("--search takes no --scale, --rank, --csv or --per-night");
    std::vector<double> Scales;
    if (!Scale_Text.empty()) {
        std::string Why;
        if (!Whatif_Parse_Scales(Scale_Text, &Scales, &Why))
            return Usage(Why);
    }

    std::vector<int> Varied;
    std::vector<std::vector<int32_t>> Values;
    for (const std::string &Set : Sets) {
        int Index;
        std::vector<int32_t> List;
        std::string Error;
        if (!Whatif_Parse_Set(Set, &Index, &List, &Error))
            return Usage(Error);
        for (int Seen : Varied)
            if (Seen == Index)
                return Usage(std::string(Whatif_Parameter_Names[Index]) + " is set twice");
        Varied.push_back(Index);
        Values.push_back(List);
    }
    /* Bounds come before any work: the grid is counted, not made. */
    if (Whatif_Grid_Rows(Values) * (Scales.empty() ? 1 : Scales.size()) > Whatif_Most_Rows)
        return Usage("the values given make more than " + std::to_string(Whatif_Most_Rows) +
                     " combinations: ask for fewer");
    size_t Part = 0, Parts = 0;
    std::string Error;
    if (!Shard_Text.empty() && !Whatif_Parse_Shard(Shard_Text, &Part, &Parts, &Error))
        return Usage(Error);

    int64_t Answer_Us = 0;
    bool Answer_Given = !Answer_Text.empty();
    // "never" is checked before the number parse and becomes -1, the scenario's "never answers".
    if (Answer_Text == "never") {
        Answer_Us = -1;
    } else if (Answer_Given) {
        char *End;
        double Seconds = strtod(Answer_Text.c_str(), &End);
        // A nonzero *End rejects trailing text such as "30s". The range is 0 to 86400 seconds.
        if (*End || !(Seconds >= 0 && Seconds <= 86400)) /* NaN too */
            return Usage("--answer takes SECONDS or never");
        // Rounded to the nearest microsecond: 1.5 becomes 1500000.
        Answer_Us = (int64_t)(Seconds * 1e6 + 0.5);
    }

    /* Every night is read before any run, so a bad one stops the study at once. */
    std::vector<Whatif_Night_Source> Sources;
    if (!Nights_List.empty()) {
        if (!Whatif_Read_Night_List(Nights_List, &Sources, &Error))
            return Usage(Error);
    } else {
        Whatif_Night_Source Source;
        Source.Name = Night_Path;
        // Name keeps the path as typed for messages. Path is made absolute for the runs.
        Source.Path = Whatif_Absolute(Night_Path);
        Source.Log = Log_Path;
        Source.Hypnogram = Hypnogram_Path;
        Source.Signal = Signal_Label;
        Source.Offset = Offset_Text;
        double Offset;
        // Parsed here only to refuse a bad number early; the text itself is what Source.Offset
        // keeps.
        if (!Offset_Text.empty() && !Whatif_Parse_Number(Offset_Text, &Offset))
            return Usage("--offset takes a number");
        Sources.push_back(Source);
    }
    std::vector<Whatif_Replay_Night> Nights;
    int Exit_Code;
    // A null answer lets each night fall back to its own answer time. A given one applies the same
    // value to all nights.
    if (!Whatif_Prepare_Nights(Sources, Answer_Given ? &Answer_Us : nullptr, Hypnogram_Start, Stage_Codes,
                               Accept_Damaged, &Nights, &Error, &Exit_Code)) {
        Usage(Error);
        return Exit_Code;
    }
    for (const Whatif_Replay_Night &Night : Nights)
        if (!Night.Facts.Damage.empty())
            fprintf(stderr, "nightbeacon-whatif: warning: %s\n", Files_Printable(Night.Facts.Damage).c_str());
    // The second shown is the night's starting clock, truncated to whole seconds, plus one. A
    // Clock_Us of 79200000000 gives 79201.
    for (const Whatif_Replay_Night &Night : Nights)
        if (Night.Facts.Pressed_For_It)
            fprintf(stderr,
                    "nightbeacon-whatif: %s has no button press: each run presses the button at its first second "
                    "(%s), so that the program monitors the whole night\n",
                    Nights.size() > 1 ? Night.Name.c_str() : "the night",
                    Report_Clock((int64_t)(Night.Facts.Clock_Us / 1000000) + 1).c_str());
    // Only the first night's hypnogram is consulted; Study.Scored below takes it from the same
    // night.
    if (Table_Options.Rank != Rank_None && !Nights[0].Has_Hypnogram)
        return Usage("--rank requires --hypnogram (or hypnograms in the night list)");

    Whatif_Run_Options Run_Options;
    Run_Options.Jobs = Jobs;
    Run_Options.Keep = Keep;

    if (Search) {
        Whatif_Search_Options Options;
        Options.Budget = Budget;
        Options.Hold_Out = Hold_Out;
        if (!Whatif_Parse_Vary(Vary_Text, &Options.Vary, &Error))
            return Usage(Error);
        // Three nights allow --hold-out 2 at most, leaving one night to search on.
        if (Hold_Out >= Nights.size())
            return Usage("--hold-out must leave at least one night to search");
        if (Budget < 1)
            return Usage("--budget takes a whole number from 1");
        return Finish(Whatif_Search_Nights(stdout, Nights, Options, Run_Options));
    }

    Whatif_Study Study;
    Study.Varied = Varied;
    Study.Scaled = !Scales.empty();
    // The grid of --set values is crossed with the scales by Whatif_Scaled.
    Study.Grid = Whatif_Scaled(Whatif_Grid(Varied, Values), Scales);
    // The first night's recorded settings stand for the study's recorded row.
    Study.Recorded = Nights[0].Recorded;
    Study.Log_Given = !Log_Path.empty();
    Study.Scored = Nights[0].Has_Hypnogram;
    Study.Has_Own_Rows = true;
    for (const Whatif_Replay_Night &Night : Nights) {
        Study.Night_Names.push_back(Night.Name);
        // Own rows are shown only if every night has one. A single night without one drops them
        // all, and Study.Own then stays empty.
        Study.Has_Own_Rows = Study.Has_Own_Rows && Night.Facts.Has_Own_Row;
    }
    for (size_t N = 0; Study.Has_Own_Rows && N < Nights.size(); N++)
        Study.Own.push_back(Whatif_Own_Result(Nights[N]));
    for (const Whatif_Replay_Night &Night : Nights)
        Study.Notes.push_back(Whatif_Pace_Note(Night, Answer_Given));
    /* The replay check needs a run at the recorded settings: one more when the grid
       has none. */
    if (Study.Has_Own_Rows) {
        // Any grid row equal to the recorded settings clears the flag. Otherwise the recorded
        // settings are appended as the last row.
        Study.Extra_Row = true;
        for (const Whatif_Values &V : Study.Grid)
            if (Whatif_Same_Values(V, Study.Recorded))
                Study.Extra_Row = false;
        if (Study.Extra_Row)
            Study.Grid.push_back(Study.Recorded);
    }

    // Without --shard the whole grid runs. Whatif_Shard_Rows narrows the half-open range [From,
    // To) to part Part of Parts.
    size_t From = 0, To = Study.Grid.size();
    if (Parts)
        Whatif_Shard_Rows(Study.Grid.size(), Part, Parts, &From, &To);
    std::vector<Whatif_Task> Tasks;
    std::vector<size_t> Task_Slot;
    // Keep directories are zero-padded to two digits. From 100 rows up they take as many digits as
    // the last index: a 250-row grid gives 001 to 250.
    int Width = Study.Grid.size() >= 100 ? (int)std::to_string(Study.Grid.size() - 1).size() : 2;
    for (size_t I = From; I < To; I++) {
        // Rows that break the dialog's consistency rule get no tasks, and their result slots keep
        // a default Whatif_Result.
        if (!Whatif_Accepted(Study.Grid[I]))
            continue;
        for (size_t N = 0; N < Nights.size(); N++) {
            Tasks.push_back({N, Study.Grid[I]});
            // Results are laid out row by row, a row holding one slot per night. With 3 nights,
            // row 4 night 2 lands in slot 14, kept as "05/3".
            Task_Slot.push_back(I * Nights.size() + N);
            char Name[64];
            snprintf(Name, sizeof Name, "%0*zu", Width, I + 1);
            Run_Options.Keep_Names.push_back(Nights.size() > 1 ? std::string(Name) + "/" + std::to_string(N + 1)
                                                               : std::string(Name));
        }
    }
    // Only DIR itself is made here, and an existing one is accepted.
    if (!Keep.empty() && mkdir(Keep.c_str(), 0777) != 0 && errno != EEXIST)
        return Usage("cannot make " + Keep + ": " + strerror(errno));
    Whatif_Progress Progress;
    Whatif_Progress_Begin(&Progress, Tasks.size());
    std::vector<Whatif_Result> Results;
    bool Keep_Failed = false;
    // Results are read back by task index, so they line up with Tasks and with Task_Slot.
    bool Ran = Whatif_Run_Tasks(Nights, Tasks, Run_Options, &Progress, &Results, &Error, &Keep_Failed);
    Whatif_Progress_End(&Progress);
    // A failure to run stops the study with 2 and prints no table.
    if (!Ran) {
        fprintf(stderr, "nightbeacon-whatif: %s\n", Error.c_str());
        return 2;
    }
    // Sized for the whole grid even in a shard, so slot numbers stay grid-wide. Rows outside the
    // shard stay default.
    Study.Results.assign(Study.Grid.size() * Nights.size(), Whatif_Result());
    for (size_t K = 0; K < Tasks.size(); K++)
        Study.Results[Task_Slot[K]] = Results[K];

    if (Parts) {
        // The setup lines record what made this grid; the answer is empty when --answer was not
        // given. The hypnogram start and codes go into one string.
        std::vector<std::string> Setup = Whatif_Shard_Setup(Sources, Varied, Values, Scales, Answer_Given ? Answer_Text : "",
                                                          "start " + Hypnogram_Start + " codes " + Stage_Codes);
        // A shard that cannot be written exits with 1 at once, without Finish.
        if (!Whatif_Write_Shard(stdout, Setup, Study, Part, Parts, From, To)) {
            fprintf(stderr, "nightbeacon-whatif: cannot write the shard\n");
            return 1;
        }
    } else {
        Whatif_Print_Study(stdout, stderr, Study, Table_Options);
    }
    // Exit code 1 if any run failed or a kept somna.out could not be saved, once stdout is known
    // to be written.
    return Finish(Whatif_Study_Failed(Study) || Keep_Failed ? 1 : 0);
}
