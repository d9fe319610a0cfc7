/* nightbeacon-whatif: replays one recorded night on the virtual PC under every
   combination of the parameters asked for, in parallel processes on every core, and
   tabulates what each gave beside what the recorded night gave. */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cmath>
#include <string>
#include <vector>

#include "files/files.h"
#include "platform/sim/sim.h"
#include "tools/report.h"
#include "tools/whatif.h"

namespace {

struct Row {
    bool Refused = false, Failed = false;
    Night_Events Events;
    Night_Figures Figures;
    Night_Score Score;
    std::string Why;
};

/* The working folders and the runs in them, given back at every end: a normal one,
   a refusal, and Ctrl-C or a termination signal. */
struct Work_State {
    std::string Base;             /* the folder of all runs, a temporary one */
    bool Made_Base = false;       /* made, and not yet removed */
    std::vector<std::string> Run_Directories; /* made and not yet removed */
    std::vector<pid_t> Running;
    bool Catching = false;        /* the stop signals are ours until given back */
    struct sigaction Before[3];   /* their handlers before, SIGINT, SIGTERM, SIGHUP */
} Work;

const int Stop_Signals[3] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t Stop_Signal = 0;

void On_Stop(int Signal)
{
    Stop_Signal = Signal;
}

/* A kept log goes into DIR/NN/somna.out whole or not at all: a log kept from an
   earlier what-if stays until the new one is complete. */
bool Keep_Log(const std::string &Run_Directory, const std::string &Keep_Directory, std::string *Error)
{
    if (mkdir(Keep_Directory.c_str(), 0777) != 0 && errno != EEXIST) {
        *Error = Files_Printable(Keep_Directory) + ": cannot be made (" + strerror(errno) + ")";
        return false;
    }
    FILE *In = fopen((Run_Directory + "/somna.out").c_str(), "rb");
    if (!In) {
        *Error = "the run's somna.out cannot be read (" + std::string(strerror(errno)) + ")";
        return false;
    }
    Files_Output Out;
    bool Good = Files_Open_Output(Keep_Directory + "/somna.out", &Out, Error);
    char Buffer[1 << 16];
    size_t Got;
    while (Good && (Got = fread(Buffer, 1, sizeof Buffer, In)) > 0)
        Good = Files_Write_Output(&Out, Buffer, Got, Error);
    if (Good && ferror(In)) {
        *Error = "the run's somna.out cannot be read";
        Good = false;
    }
    fclose(In);
    Good = Good && Files_Commit_Output(&Out, Error);
    Files_Discard_Output(&Out);
    return Good;
}

void Remove_Run_Directory(const std::string &Directory)
{
    unlink((Directory + "/somna.out").c_str());
    rmdir(Directory.c_str());
}

void Give_Back(void)
{
    for (pid_t Child : Work.Running)
        kill(Child, SIGTERM);
    for (pid_t Child : Work.Running)
        waitpid(Child, nullptr, 0);
    Work.Running.clear();
    for (const std::string &Directory : Work.Run_Directories)
        Remove_Run_Directory(Directory);
    Work.Run_Directories.clear();
    if (Work.Made_Base)
        rmdir(Work.Base.c_str());
    Work.Made_Base = false;
    if (Work.Catching)
        for (int I = 0; I < 3; I++)
            sigaction(Stop_Signals[I], &Work.Before[I], nullptr);
    Work.Catching = false;
}

/* The one way out once the runs have begun. */
[[noreturn]] void Leave(int Code)
{
    Give_Back();
    fflush(stdout);
    if (Stop_Signal) {
        signal(Stop_Signal, SIG_DFL);
        raise(Stop_Signal);
    }
    exit(Code);
}

void Catch_Stops(void)
{
    struct sigaction Action = {};
    Action.sa_handler = On_Stop;
    sigemptyset(&Action.sa_mask);
    Action.sa_flags = 0; /* no restart: the wait for a run returns at once */
    for (int I = 0; I < 3; I++)
        sigaction(Stop_Signals[I], &Action, &Work.Before[I]);
    Work.Catching = true;
}

/* The run of one combination, in a child process in Directory; the parent reads the
   somna.out it leaves there. The child stops as the parent's caller would have it. */
[[noreturn]] void Run_Child(const std::string &Directory, const std::string &Scenario_Text)
{
    for (int I = 0; I < 3; I++)
        sigaction(Stop_Signals[I], &Work.Before[I], nullptr);
    if (chdir(Directory.c_str()) != 0)
        _exit(4);
    Sim_Scenario Scenario;
    std::string Error;
    if (!Sim_Parse_Scenario(Scenario_Text, "whatif", &Scenario, &Error)) {
        fprintf(stderr, "nightbeacon-whatif: %s\n", Files_Printable(Error).c_str());
        _exit(4);
    }
    /* The night's damage was weighed and told before any run began. */
    Scenario.Accept_Damaged = Scenario.Damage_Said = true;
    Sim_Output Output; /* no screen, no trace */
    _exit(Sim_Run_Program(Scenario, Output) == 0 ? 0 : 5);
}

/* Text with the copy of a night from a pipe named as the night itself. */
std::string Named(std::string Text, const std::string &Copy, const std::string &Night)
{
    for (size_t At = 0; Copy != Night && (At = Text.find(Copy, At)) != std::string::npos; At += Night.size())
        Text.replace(At, Copy.size(), Night);
    return Text;
}

std::string Absolute(const std::string &Path)
{
    if (!Path.empty() && Path[0] == '/')
        return Path;
    char Here[4096];
    if (!getcwd(Here, sizeof Here))
        return Path;
    return std::string(Here) + "/" + Path;
}

/* The table's columns of figures (docs/figures.md), each with its unit. */
const char *const Figure_Heads[] = {"detections", "flash periods", "alarms", "first detection",
                                    "flashing for REM", "longest stretch without a cue"};
const char *const Figure_Csv_Heads[] = {"detections", "flash periods", "alarms", "first detection",
                                        "flashing for REM (s)", "longest stretch without a cue (s)"};
const int Figure_Columns = 6;

void Figure_Cells(std::vector<std::string> *Cells, const Row &R, bool Csv)
{
    if (R.Refused || R.Failed) {
        Cells->push_back(R.Refused ? "refused" : R.Why);
        for (int K = 1; K < Figure_Columns; K++)
            Cells->push_back("");
        return;
    }
    const Night_Figures &F = R.Figures;
    Cells->push_back(std::to_string(F.Detections));
    Cells->push_back(std::to_string(F.Flash_Periods));
    Cells->push_back(std::to_string(F.Alarms));
    Cells->push_back(F.First_Detection_S < 0 ? "-" : Report_Clock(F.First_Detection_S));
    Cells->push_back(Csv ? std::to_string(F.Flashing_S) : Report_Length(F.Flashing_S));
    if (F.Longest_Quiet_From_S < 0)
        Cells->push_back("-");
    else
        Cells->push_back(Csv ? std::to_string(F.Longest_Quiet_S) : Report_Length(F.Longest_Quiet_S));
}

void Print_Table(const std::vector<std::string> &Head, const std::vector<std::vector<std::string>> &Table, bool Csv)
{
    if (Csv) {
        auto Line = [](const std::vector<std::string> &Cells) {
            for (size_t K = 0; K < Cells.size(); K++)
                printf("%s%s", K ? "," : "", Cells[K].c_str());
            printf("\n");
        };
        Line(Head);
        for (const auto &Cells : Table)
            Line(Cells);
        return;
    }
    std::vector<size_t> Widths(Head.size());
    for (size_t K = 0; K < Head.size(); K++)
        Widths[K] = Head[K].size();
    for (const auto &Cells : Table)
        for (size_t K = 0; K < Cells.size(); K++)
            Widths[K] = std::max(Widths[K], Cells[K].size());
    auto Line = [&](const std::vector<std::string> &Cells) {
        std::string Text;
        for (size_t K = 0; K < Cells.size(); K++) {
            if (K)
                Text += "  ";
            size_t Pad = Widths[K] > Cells[K].size() ? Widths[K] - Cells[K].size() : 0;
            Text += std::string(Pad, ' ') + Cells[K];
        }
        while (!Text.empty() && Text.back() == ' ')
            Text.pop_back();
        printf("%s\n", Text.c_str());
    };
    Line(Head);
    for (const auto &Cells : Table)
        Line(Cells);
}

bool Same_Values(const Whatif_Values &A, const Whatif_Values &B)
{
    for (int I = 0; I < Whatif_Parameter_Count; I++)
        if (A.Value[I] != B.Value[I])
            return false;
    return A.Scale == B.Scale;
}

/* The score's cells and the ranked share's, blank for a row that did not run. */
void Score_Cells(std::vector<std::string> *Cells, const Row &R, Whatif_Rank Rank, bool Csv)
{
    std::vector<std::string> Score = Whatif_Score_Cells(R.Score);
    if (R.Refused || R.Failed)
        Score.assign(Score.size(), "");
    Cells->insert(Cells->end(), Score.begin(), Score.end());
    if (Rank == Rank_None)
        return;
    double Share = Whatif_Rank_Value(Rank, R.Score);
    char Text[16] = "-";
    if (R.Refused || R.Failed)
        Text[0] = 0;
    else if (Share >= 0)
        snprintf(Text, sizeof Text, Csv ? "%.3f" : "%.0f%%", Csv ? Share : Share * 100);
    Cells->push_back(Text);
}

} // namespace

int main(int Argc, char **Argv)
{
    CLI::App App{"Replays a recorded night on the virtual PC under other parameters and tabulates the cues\n"
                 "each combination gives, beside those of the night as recorded.",
                 "nightbeacon-whatif"};
    std::string Night_Path, Answer_Text, Keep, Log_Path;
    std::string Hypnogram_Path, Hypnogram_Start, Stage_Codes, Rank_Text, Signal_Label, Scale_Text;
    double Offset = 0;
    std::vector<std::string> Sets;
    bool Csv = false;
    unsigned Jobs = 0;
    App.set_version_flag("--version", "nightbeacon-whatif " NB_VERSION);
    App.add_option("RECORDING", Night_Path, "a recording (nightbeacon --record), or an EDF, EDF+ or BDF file")
        ->required();
    App.add_option("--set", Sets,
                   "NAME=VALUES: rem-threshold, min-rem-gap, led-delay, flash-duration, flash-delay, alarm-after or "
                   "alarm-frequency; VALUES a list 2,3,4, a range 2..6 or 120..600/60")
        ->take_all();
    App.add_option("--log", Log_Path,
                   "the night's own somna.out: the settings of its last run are the recorded settings, and its "
                   "records give the night's own row (default: the defaults, the row from the recording)")
        ->type_name("SOMNA.OUT");
    App.add_option("--answer", Answer_Text,
                   "SECONDS or never: how long the sleeper lets an alarm sound (default: the median of the "
                   "recording's own answers, 60 s without any)");
    App.add_flag("--csv", Csv, "comma-separated values instead of an aligned table");
    App.add_option("--keep", Keep, "keep each combination's somna.out in DIR/NN/");
    App.add_option("--jobs", Jobs, "parallel runs (default: one per core)");
    CLI::Option *Hypnogram_Option =
        App.add_option("--hypnogram", Hypnogram_Path,
                       "the night's hypnogram (EDF+ annotations, one stage per 30-s epoch, or CSV "
                       "onset,duration,stage): adds the score of each row's cues against it")
            ->type_name("FILE");
    App.add_option("--hypnogram-start", Hypnogram_Start,
                   "the clock time of the hypnogram's first epoch, where the file does not give it")
        ->type_name("HH:MM:SS")
        ->needs(Hypnogram_Option);
    App.add_option("--stage-codes", Stage_Codes, "what the hypnogram's numeric stage codes mean, e.g. 0=W,1=N1,2=N2,3=N3,4=N3,5=R")
        ->type_name("CODE=STAGE,...")
        ->needs(Hypnogram_Option);
    App.add_option("--rank", Rank_Text,
                   "order the rows best first by the share of cues in REM (precision), of REM periods cued "
                   "(recall) or their harmonic mean (balance); ties by fewer cues in wake")
        ->type_name("precision|recall|balance")
        ->needs(Hypnogram_Option);
    App.add_option("--signal", Signal_Label, "the EDF night's signal that drives the sensor (default: Sensor)")
        ->type_name("LABEL");
    App.add_option("--offset", Offset, "added to the signal's value, after --scale, to make the count (default 0)")
        ->type_name("C");
    App.add_option("--scale", Scale_Text,
                   "the sensor's gain, a grid dimension: count = value x K + C, rounded; a list 0.5,1,2 or a "
                   "range 0.5..2/0.5 (default 1)")
        ->type_name("LIST");
    bool Accept_Damaged = false;
    App.add_flag("--accept-damaged", Accept_Damaged,
                 "replay a damaged night up to its damage instead of refusing it");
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

    std::vector<int> Indexes;
    std::vector<std::vector<int32_t>> Values;
    for (const std::string &Set : Sets) {
        int Index;
        std::vector<int32_t> List;
        std::string Error;
        if (!Whatif_Parse_Set(Set, &Index, &List, &Error)) {
            fprintf(stderr, "nightbeacon-whatif: %s\n", Files_Printable(Error).c_str());
            return 2;
        }
        for (int Seen : Indexes) {
            if (Seen == Index) {
                fprintf(stderr, "nightbeacon-whatif: %s is set twice\n", Whatif_Parameter_Names[Index]);
                return 2;
            }
        }
        Indexes.push_back(Index);
        Values.push_back(List);
    }

    std::string Error;
    Whatif_Rank Rank = Rank_None;
    if (!Rank_Text.empty() && !Whatif_Parse_Rank(Rank_Text, &Rank)) {
        fprintf(stderr, "nightbeacon-whatif: --rank takes precision, recall or balance\n");
        return 2;
    }
    std::vector<double> Scales;
    if (!Scale_Text.empty() && !Whatif_Parse_Scales(Scale_Text, &Scales, &Error)) {
        fprintf(stderr, "nightbeacon-whatif: %s\n", Error.c_str());
        return 2;
    }
    Sim_Replay_Signal Signal;
    Signal.Given = App.count("--signal") + App.count("--offset") + App.count("--scale") > 0;
    if (!Signal_Label.empty())
        Signal.Label = Signal_Label;
    Signal.Offset = Offset;
    /* The label goes into each run's scenario between double quotes. */
    if (Signal.Label.find_first_of("\"\n\r#") != std::string::npos) {
        fprintf(stderr, "nightbeacon-whatif: a signal's label may not hold a double quote, a line break or '#'\n");
        return 2;
    }
    if (!std::isfinite(Offset)) {
        fprintf(stderr, "nightbeacon-whatif: --offset takes a number\n");
        return 2;
    }
    Hypnogram Stages;
    if (!Hypnogram_Path.empty() && !Hypnogram_Load(Hypnogram_Path, Hypnogram_Start, Stage_Codes, &Stages, &Error)) {
        fprintf(stderr, "nightbeacon-whatif: %s\n", Report_Printable(Error).c_str());
        return 2;
    }
    bool Scoring = !Hypnogram_Path.empty();
    Whatif_Values Recorded = Whatif_Grid({}, {})[0];
    if (!Log_Path.empty() && !Whatif_Log_Settings(Log_Path.c_str(), 0, &Recorded, &Error)) {
        fprintf(stderr, "nightbeacon-whatif: %s\n", Report_Printable(Error).c_str());
        return 2;
    }
    Whatif_Night Night;
    Night_Path = Absolute(Night_Path);
    /* The path goes into each run's scenario as one line, quoted: a line break in
       it would change what the scenario says. */
    if (Night_Path.find_first_of("\n\r") != std::string::npos) {
        fprintf(stderr, "nightbeacon-whatif: a recording's path may not hold a line break\n");
        return 2;
    }
    /* Bounds come before any work: the grid is counted, not made. */
    uint64_t Grid_Size = Whatif_Grid_Rows(Values);
    if (!Scales.empty())
        Grid_Size *= Scales.size();
    if (Grid_Size > Whatif_Most_Rows) {
        fprintf(stderr, "nightbeacon-whatif: the values given make more than %llu combinations: ask for fewer\n",
                (unsigned long long)Whatif_Most_Rows);
        return 2;
    }
    /* Every run reads the night again: one from a pipe is copied once to a file, and
       messages name the night as the user did. */
    std::string Replay_Path;
    if (!Files_Spool_Pipe(Night_Path, &Replay_Path, &Error)) {
        fprintf(stderr, "nightbeacon-whatif: %s\n", Files_Printable(Error).c_str());
        return 2;
    }
    if (!Whatif_Read_Night(Replay_Path, Recorded, &Night, &Error, Signal)) {
        fprintf(stderr, "nightbeacon-whatif: %s\n", Files_Printable(Named(Error, Replay_Path, Night_Path)).c_str());
        return 2;
    }
    Night.Damage = Named(Night.Damage, Replay_Path, Night_Path);
    if (Night.Damaged && !Accept_Damaged) {
        fprintf(stderr, "nightbeacon-whatif: %s; --accept-damaged replays the part before the damage\n",
                Files_Printable(Night.Damage).c_str());
        return 1;
    }
    if (!Night.Damage.empty())
        fprintf(stderr, "nightbeacon-whatif: warning: %s\n", Files_Printable(Night.Damage).c_str());
    if (!Log_Path.empty()) {
        if (!Night_Figures_Read_Log(Log_Path.c_str(), 0, &Night.Own, nullptr, &Error)) {
            fprintf(stderr, "nightbeacon-whatif: %s\n", Files_Printable(Error).c_str());
            return 2;
        }
        /* The log's last run must be the recording's night: else its settings and cues
           would be checked against another night's replay. */
        int64_t From = (int64_t)(Night.Clock_Us / 1000000), To = From + (int64_t)(Night.Length_Us / 1000000) + 1;
        bool Overlap = false;
        for (int64_t Day : {-86400, 0, 86400})
            Overlap = Overlap || (Night.Own.Start_S + Day <= To && Night.Own.End_S + Day >= From);
        if (!Overlap) {
            fprintf(stderr,
                    "nightbeacon-whatif: %s (%s to %s) and the last run of %s (%s to %s) do not overlap: they are not "
                    "the same night\n",
                    Files_Printable(Night_Path).c_str(), Report_Clock(From).c_str(), Report_Clock(To).c_str(),
                    Files_Printable(Log_Path).c_str(), Report_Clock(Night.Own.Start_S).c_str(),
                    Report_Clock(Night.Own.End_S).c_str());
            return 1;
        }
        Night.Has_Own_Row = true;
    }
    int64_t Answer_Us = (int64_t)Night.Answer_Us;
    if (Answer_Text == "never") {
        Answer_Us = -1;
    } else if (!Answer_Text.empty()) {
        char *End;
        double Seconds = strtod(Answer_Text.c_str(), &End);
        if (*End || !(Seconds >= 0 && Seconds <= 86400)) { /* NaN fails both */
            fprintf(stderr, "nightbeacon-whatif: --answer takes SECONDS or never\n");
            return 2;
        }
        Answer_Us = (int64_t)(Seconds * 1e6 + 0.5);
    }

    if (Night.Pressed_For_It)
        fprintf(stderr,
                "nightbeacon-whatif: the night has no button press: each run presses the button at its first "
                "second (%s), so that the program monitors the whole night\n",
                Report_Clock((int64_t)(Night.Clock_Us / 1000000) + 1).c_str());
    std::vector<Whatif_Values> Grid = Whatif_Scaled(Whatif_Grid(Indexes, Values), Scales);
    /* The replay check needs a run at the recorded settings: one more when the grid
       has none. */
    size_t Recorded_Row = Grid.size();
    for (size_t I = 0; I < Grid.size(); I++)
        if (Same_Values(Grid[I], Recorded))
            Recorded_Row = I;
    bool Extra_Row = Night.Has_Own_Row && Recorded_Row == Grid.size();
    if (Extra_Row)
        Grid.push_back(Recorded);

    if (!Keep.empty() && mkdir(Keep.c_str(), 0777) != 0 && errno != EEXIST) {
        fprintf(stderr, "nightbeacon-whatif: cannot make %s: %s\n", Files_Printable(Keep).c_str(), strerror(errno));
        return 2;
    }
    /* The runs work in a folder of their own, removed at every end; what is kept is
       copied out whole. */
    Catch_Stops();
    const char *Temporary = getenv("TMPDIR");
    std::string Template = std::string(Temporary && *Temporary ? Temporary : "/tmp") + "/nightbeacon-whatif-XXXXXX";
    if (!mkdtemp(&Template[0])) {
        fprintf(stderr, "nightbeacon-whatif: cannot make a working folder: %s\n", strerror(errno));
        Leave(2);
    }
    Work.Base = Template;
    Work.Made_Base = true;
    int Width = Grid.size() >= 100 ? (int)std::to_string(Grid.size() - 1).size() : 2;
    auto Number_Of = [&](size_t I) {
        std::string Number = std::to_string(I + 1);
        return std::string((size_t)Width > Number.size() ? (size_t)Width - Number.size() : 0, '0') + Number;
    };
    auto Directory_Of = [&](size_t I) { return Work.Base + "/" + Number_Of(I); };
    bool Keep_Failed = false;

    if (Jobs == 0) {
        long Cores = sysconf(_SC_NPROCESSORS_ONLN);
        Jobs = Cores > 0 ? (unsigned)Cores : 1;
    }
    std::vector<Row> Rows(Grid.size());
    std::vector<size_t> Running_Index;
    size_t Next = 0, Done = 0, To_Run = 0;
    for (size_t I = 0; I < Grid.size(); I++) {
        Rows[I].Refused = !Whatif_Accepted(Grid[I]);
        To_Run += !Rows[I].Refused;
    }
    bool Progress = isatty(2);
    fflush(stdout);
    while (Done < To_Run) {
        while (Work.Running.size() < Jobs && Next < Grid.size() && !Stop_Signal) {
            size_t I = Next++;
            if (Rows[I].Refused)
                continue;
            std::string Directory = Directory_Of(I);
            if (mkdir(Directory.c_str(), 0777) != 0 && errno != EEXIST) {
                fprintf(stderr, "nightbeacon-whatif: cannot make %s: %s\n", Directory.c_str(), strerror(errno));
                Leave(2);
            }
            Work.Run_Directories.push_back(Directory);
            std::string Scenario = Whatif_Scenario(Replay_Path, Night, Grid[I], Answer_Us);
            pid_t Child = fork();
            if (Child == 0)
                Run_Child(Directory, Scenario);
            if (Child < 0) {
                fprintf(stderr, "nightbeacon-whatif: cannot start a run: %s\n", strerror(errno));
                Leave(2);
            }
            Work.Running.push_back(Child);
            Running_Index.push_back(I);
        }
        if (Stop_Signal)
            Leave(130);
        int Status;
        pid_t Ended = wait(&Status);
        if (Ended < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (size_t K = 0; K < Work.Running.size(); K++) {
            if (Work.Running[K] != Ended)
                continue;
            size_t I = Running_Index[K];
            Work.Running.erase(Work.Running.begin() + (long)K);
            Running_Index.erase(Running_Index.begin() + (long)K);
            std::string Log = Directory_Of(I) + "/somna.out";
            bool Ok = WIFEXITED(Status) && WEXITSTATUS(Status) == 0 &&
                      Night_Figures_Read_Log(Log.c_str(), 0, &Rows[I].Events, &Rows[I].Figures, &Error);
            if (Ok && Scoring)
                Rows[I].Score = Night_Score_Events(Stages, Rows[I].Events);
            if (!Ok) {
                Rows[I].Failed = true;
                Rows[I].Why = WIFEXITED(Status) && WEXITSTATUS(Status) == 5 ? "did not end" : "failed";
            }
            std::string Keep_Error;
            bool Has_Log = access(Log.c_str(), F_OK) == 0;
            if (!Keep.empty() && Has_Log && !Keep_Log(Directory_Of(I), Keep + "/" + Number_Of(I), &Keep_Error)) {
                fprintf(stderr, "nightbeacon-whatif: run %s: its log is not kept: %s\n", Number_Of(I).c_str(),
                        Files_Printable(Keep_Error).c_str());
                Keep_Failed = true;
            }
            Remove_Run_Directory(Directory_Of(I));
            Work.Run_Directories.erase(
                std::find(Work.Run_Directories.begin(), Work.Run_Directories.end(), Directory_Of(I)));
            Done++;
            if (Progress)
                fprintf(stderr, "\r%zu of %zu runs done", Done, To_Run);
            break;
        }
    }
    if (Progress)
        fprintf(stderr, "\r%*s\r", 40, "");
    Give_Back();

    /* The table: the parameters that vary (the scale first), then the figures, then
       the score. */
    std::vector<std::string> Head;
    bool Scaled = !Scales.empty();
    if (Scaled)
        Head.push_back("scale");
    for (int Index : Indexes)
        Head.push_back(Whatif_Parameter_Names[Index]);
    size_t Parameter_Columns = Head.size();
    for (const char *H : Csv ? Figure_Csv_Heads : Figure_Heads)
        Head.push_back(H);
    if (Scoring)
        Head.insert(Head.end(), Whatif_Score_Heads, Whatif_Score_Heads + 6);
    if (Rank != Rank_None)
        Head.push_back(Whatif_Rank_Name(Rank));
    bool Label_Column = Parameter_Columns == 0 || Extra_Row;
    if (Label_Column)
        Head.insert(Head.begin(), "");
    std::vector<std::vector<std::string>> Table;
    auto Labelled = [&](const char *Label) {
        std::vector<std::string> Cells;
        Cells.push_back(Label);
        for (size_t K = 0; K < Parameter_Columns; K++)
            Cells.push_back("");
        return Cells;
    };
    auto Add_Row = [&](std::vector<std::string> Cells, const Row &R) {
        Figure_Cells(&Cells, R, Csv);
        if (Scoring)
            Score_Cells(&Cells, R, Rank, Csv);
        Table.push_back(Cells);
    };
    if (Night.Has_Own_Row) {
        std::vector<std::string> Cells = Labelled("as recorded");
        if (!Label_Column)
            Cells.erase(Cells.begin() + 1); /* the label runs over the parameter columns */
        Row Own_Row;
        Own_Row.Figures = Night_Figures_Of(Night.Own);
        if (Scoring)
            Own_Row.Score = Night_Score_Events(Stages, Night.Own);
        Add_Row(Cells, Own_Row);
    }
    if (Extra_Row)
        Add_Row(Labelled("replayed as recorded"), Rows.back());
    size_t Grid_Rows = Grid.size() - (Extra_Row ? 1 : 0);
    std::vector<Night_Score> Scores;
    std::vector<bool> Scored;
    for (size_t I = 0; I < Grid_Rows; I++) {
        Scores.push_back(Rows[I].Score);
        Scored.push_back(!Rows[I].Refused && !Rows[I].Failed);
    }
    for (size_t I : Whatif_Rank_Order(Rank, Scores, Scored)) {
        std::vector<std::string> Cells;
        if (Label_Column)
            Cells.push_back(Parameter_Columns == 0 ? "defaults" : "");
        if (Scaled)
            Cells.push_back(Whatif_Scale_Text(Grid[I].Scale));
        for (int Index : Indexes)
            Cells.push_back(std::to_string(Grid[I].Value[Index]));
        Add_Row(Cells, Rows[I]);
    }
    Print_Table(Head, Table, Csv);

    /* How the runs were paced and answered, and the check of the replay itself: under
       the table, in CSV on standard error, so that the values stay one table. */
    FILE *Notes = Csv ? stderr : stdout;
    char Answer[64];
    if (Answer_Us < 0)
        snprintf(Answer, sizeof Answer, "never answered");
    else
        snprintf(Answer, sizeof Answer, "answered after %.1f s", (double)Answer_Us / 1e6);
    std::string Whose = !Answer_Text.empty() ? " (--answer)"
                        : Night.Answers > 0  ? " (the night's own: the median of " + std::to_string(Night.Answers) + ")"
                                             : " (the night has no answered alarm)";
    char Pace[96];
    if (Night.Sample_Us > 0) /* the virtual PC's own pace over an EDF night */
        snprintf(Pace, sizeof Pace, "%.0f us (the EDF night's sample interval, %g us, rounded up)",
                 ceil(Night.Sample_Us), Night.Sample_Us);
    else
        snprintf(Pace, sizeof Pace, "%llu us (the night's reads while monitoring)",
                 (unsigned long long)Night.Monitoring_Read_Us);
    fprintf(Notes, "replayed with a monitoring pass every %s, alarms %s%s\n", Pace, Answer, Whose.c_str());
    if (Night.Has_Own_Row) {
        const Row &Check_Row = Extra_Row ? Rows.back() : Rows[Recorded_Row];
        std::string Line;
        if (Check_Row.Refused || Check_Row.Failed)
            Line = "replay check: the run at the recorded settings " +
                   std::string(Check_Row.Refused ? "was refused by the dialog" : Check_Row.Why);
        else
            Line = Whatif_Replay_Check(Night.Own, Check_Row.Events, 1).Line;
        if (Log_Path.empty())
            Line += " (the recorded settings taken as the defaults: give the night's log with --log)";
        fprintf(Notes, "%s\n", Line.c_str());
    }
    std::string Error_Out;
    if (!Files_Finish_Stdout(&Error_Out)) {
        fprintf(stderr, "nightbeacon-whatif: %s\n", Error_Out.c_str());
        return 1;
    }
    for (const Row &R : Rows)
        if (R.Failed)
            return 1;
    return Keep_Failed ? 1 : 0;
}
