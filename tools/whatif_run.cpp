/* The runs of a what-if in parallel processes, the line each hands back, and the
   progress line. */
#include "tools/whatif_run.h"

#include <errno.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "files/files.h"
#include "platform/sim/sim.h"

std::string Whatif_Result_Text(const Whatif_Result &R)
{
    // A failure without a reason is written as "failed failed", because the parser refuses a
    // failed line with nothing after the word.
    if (R.Failed)
        return "failed " + (R.Why.empty() ? std::string("failed") : R.Why);
    const Night_Figures &F = R.Figures;
    char Text[200];
    // The fields come in a fixed order that Whatif_Parse_Result reads back: counts as unsigned,
    // times as long long.
    snprintf(Text, sizeof Text, "ran %u %u %u %lld %lld %lld %lld", F.Detections, F.Flash_Periods, F.Alarms,
             (long long)F.First_Detection_S, (long long)F.Flashing_S, (long long)F.Longest_Quiet_S,
             (long long)F.Longest_Quiet_From_S);
    std::string Line = Text;
    if (R.Scored) {
        const Night_Score &S = R.Score;
        // The count of waits comes before the waits themselves, so the reader knows how many
        // numbers follow.
        snprintf(Text, sizeof Text, " score %u %u %u %u %u %zu", S.Cues, S.Cues_Staged, S.Cues_In_Rem, S.Cues_In_Wake,
                 S.Rem_Periods, R.Waits_Ms.size());
        Line += Text;
        for (int64_t Wait : R.Waits_Ms)
            Line += " " + std::to_string(Wait);
    }
    /* The check's line ends the result: it is text, read to the line's end. */
    if (!R.Check.empty())
        Line += " check " + R.Check;
    return Line;
}

bool Whatif_Parse_Result(const std::string &Text, Whatif_Result *R)
{
    *R = Whatif_Result();
    std::istringstream In(Text);
    std::string Word;
    In >> Word;
    if (Word == "failed") {
        R->Failed = true;
        // The reason is the rest of the line after the blanks that follow "failed"; an empty
        // reason makes the line invalid.
        std::getline(In >> std::ws, R->Why);
        return !R->Why.empty();
    }
    Night_Figures &F = R->Figures;
    long long First, Flashing, Quiet, Quiet_From;
    // Any line that does not start with "ran" and seven numbers is refused.
    if (Word != "ran" ||
        !(In >> F.Detections >> F.Flash_Periods >> F.Alarms >> First >> Flashing >> Quiet >> Quiet_From))
        return false;
    F.First_Detection_S = First;
    F.Flashing_S = Flashing;
    F.Longest_Quiet_S = Quiet;
    F.Longest_Quiet_From_S = Quiet_From;
    // A line may end after the seven figures: that is a run with no hypnogram and no check.
    if (!(In >> Word))
        return true;
    if (Word == "score") {
        size_t Waits;
        Night_Score &S = R->Score;
        // More waits than REM periods cannot come from one night's score, so such a line is
        // refused.
        if (!(In >> S.Cues >> S.Cues_Staged >> S.Cues_In_Rem >> S.Cues_In_Wake >> S.Rem_Periods >> Waits) ||
            Waits > S.Rem_Periods)
            return false;
        R->Scored = true;
        R->Waits_Ms.resize(Waits);
        for (int64_t &Wait : R->Waits_Ms)
            if (!(In >> Wait))
                return false;
        // The score is rebuilt from its own counts and waits as a total of this one result, so
        // figures the line does not carry, such as the median wait, are computed again.
        R->Score = Whatif_Total_Score({R});
        if (!(In >> Word))
            return true;
    }
    // After the score only the check may follow; any other word fails the line.
    if (Word != "check")
        return false;
    std::getline(In >> std::ws, R->Check);
    return !R->Check.empty();
}

Night_Score Whatif_Total_Score(const std::vector<const Whatif_Result *> &Results)
{
    /* One scorer whose periods are all the cued periods, each begun at 0: its end
       gives the median of the waits as a night's score does. */
    Night_Scorer Total;
    // Counts add up across results. Runs without a score add no waits, because their Waits_Ms is
    // empty.
    for (const Whatif_Result *R : Results) {
        const Night_Score &S = R->Score;
        Total.Score.Cues += S.Cues;
        Total.Score.Cues_Staged += S.Cues_Staged;
        Total.Score.Cues_In_Rem += S.Cues_In_Rem;
        Total.Score.Cues_In_Wake += S.Cues_In_Wake;
        Total.Score.Rem_Periods += S.Rem_Periods;
        // Each wait becomes a period that starts at 0 with its first cue at the wait. Waits of
        // 1200, 300 and 5000 from two runs therefore give a median of 1200 ms.
        for (int64_t Wait : R->Waits_Ms) {
            Total.Periods.push_back({0, 0});
            Total.First_Cue_Ms.push_back(Wait);
        }
    }
    return Night_Score_End(Total);
}

namespace {

double Now_S()
{
    struct timespec T;
    // The monotonic clock does not jump when the wall clock is set, so elapsed times stay correct.
    clock_gettime(CLOCK_MONOTONIC, &T);
    return (double)T.tv_sec + (double)T.tv_nsec / 1e9;
}

std::string Duration_Text(double Seconds)
{
    // The time is rounded to the nearest second: 3725.4 s gives 1:02:05 and 59.6 s gives 1:00.
    long S = (long)(Seconds + 0.5);
    char Text[32];
    if (S >= 3600)
        snprintf(Text, sizeof Text, "%ld:%02ld:%02ld", S / 3600, S / 60 % 60, S % 60);
    else
        snprintf(Text, sizeof Text, "%ld:%02ld", S / 60, S % 60);
    return Text;
}

/* The score of a run's cues (each REM flash period's start) against the night's
   hypnogram, placed beside the run. */
void Score_Run(const Whatif_Replay_Night &Night, const Night_Events &Events, Whatif_Result *R)
{
    // Without a hypnogram Scored stays false and the result line carries no score.
    if (!Night.Has_Hypnogram)
        return;
    R->Scored = true;
    R->Waits_Ms.clear();
    R->Score = Night_Score_Events(Night.Stages, Events, &R->Waits_Ms);
}

/* The working folders and the runs in them, given back at every end: a normal one,
   a refusal, and Ctrl-C or a termination signal. */
struct Work_State {
    std::string Base;           /* the folder of all runs */
    bool Made_Base = false;     /* made, so ours to remove */
    std::vector<std::string> Run_Directories; /* made and not yet removed */
    // Running and Running_Task are kept in step: the child at index K runs task Running_Task[K].
    std::vector<pid_t> Running;
    std::vector<size_t> Running_Task;
    bool Catching = false;      /* the stop signals are ours until given back */
    struct sigaction Before[3]; /* their handlers before: SIGINT, SIGTERM, SIGHUP */
} Work;

const int Stop_Signals[3] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t Stop_Signal = 0;

void On_Stop(int Signal)
{
    // The handler only records the signal. The run loop sees it and leaves through Leave_Stopped,
    // outside the handler.
    Stop_Signal = Signal;
}

/* The run of one task, in a child process in Directory: its result goes back to the
   parent through the file "result" there, written whole or not at all. The child
   stops as the parent's caller would have it. */
[[noreturn]] void Run_Child(const std::string &Directory, const std::string &Scenario_Text,
                            const Whatif_Replay_Night &Night, const Whatif_Values &Values)
{
    // The child gets back the handlers from before Catch_Stops, so a Ctrl-C ends it the way it
    // would have ended the program.
    for (int I = 0; I < 3; I++)
        sigaction(Stop_Signals[I], &Work.Before[I], nullptr);
    // Exit 4 means the run could not be set up or its result could not be written. Exit 5 means
    // the program did not end well, which the parent reports as "did not end".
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
    if (Sim_Run_Program(Scenario, Output) != 0)
        _exit(5);
    Whatif_Result R;
    Night_Events Events;
    // somna.out is the log the program writes in the run's folder, and it gives both the events to
    // score and the figures.
    if (!Night_Figures_Read_Log("somna.out", 0, &Events, &R.Figures, &Error)) {
        fprintf(stderr, "nightbeacon-whatif: %s\n", Files_Printable(Error).c_str());
        _exit(4);
    }
    Score_Run(Night, Events, &R);
    // The check is made only when the night's own log passed its date test and this run uses
    // exactly the recorded settings. Values are the task's, before the night's scale is applied.
    if (Night.Facts.Has_Own_Row && Whatif_Same_Values(Values, Night.Recorded))
        R.Check = Whatif_Replay_Check(Night.Facts.Own, Events, 1).Line;
    // Writing to result.part and then renaming means the parent sees either no result or a whole
    // one, even if the child is killed midway.
    FILE *Out = fopen("result.part", "w");
    if (!Out)
        _exit(4);
    fprintf(Out, "%s\n", Whatif_Result_Text(R).c_str());
    if (fclose(Out) != 0 || rename("result.part", "result") != 0)
        _exit(4);
    // _exit skips atexit handlers and the flushing of stdio buffers copied from the parent.
    _exit(0);
}

bool Read_Result(const std::string &Directory, Whatif_Result *R)
{
    FILE *In = fopen((Directory + "/result").c_str(), "r");
    if (!In)
        return false;
    std::string Line;
    int C;
    while ((C = fgetc(In)) != EOF && C != '\n')
        Line += (char)C;
    // A line without its newline was cut short, so it is refused.
    bool Ended = C == '\n';
    fclose(In);
    // A child that wrote "failed" still counts as giving no result, and the caller marks it
    // failed.
    return Ended && Whatif_Parse_Result(Line, R) && !R->Failed;
}

void Remove_Run_Directory(const std::string &Directory)
{
    // rmdir removes only an empty folder, so these are the files a run leaves behind.
    for (const char *Name : {"somna.out", "result", "result.part"})
        unlink((Directory + "/" + Name).c_str());
    rmdir(Directory.c_str());
}

/* Makes every folder of Path that is missing. */
bool Make_Folders(const std::string &Path, std::string *Error)
{
    // Starting the search at 1 keeps the leading slash of an absolute path: "/tmp/a/b" makes /tmp,
    // /tmp/a and /tmp/a/b in turn, passing over each one that exists.
    for (size_t Slash = Path.find('/', 1);; Slash = Path.find('/', Slash + 1)) {
        std::string Part = Path.substr(0, Slash);
        if (mkdir(Part.c_str(), 0777) != 0 && errno != EEXIST) {
            *Error = "cannot make " + Part + ": " + strerror(errno);
            return false;
        }
        // When no slash is left, substr took the whole path, so the last folder has been made.
        if (Slash == std::string::npos)
            return true;
    }
}

void Catch_Stops(void)
{
    // The previous handlers go into Work.Before, in the order of Stop_Signals.
    struct sigaction Action = {};
    Action.sa_handler = On_Stop;
    sigemptyset(&Action.sa_mask);
    Action.sa_flags = 0; /* no restart: the wait for a run returns at once */
    for (int I = 0; I < 3; I++)
        sigaction(Stop_Signals[I], &Action, &Work.Before[I]);
    Work.Catching = true;
}

void Give_Back(void)
{
    // All children are sent SIGTERM first and then waited for, so they stop together and none is
    // left unreaped. Each step clears what it undid, so a second call does nothing more.
    for (pid_t Child : Work.Running)
        kill(Child, SIGTERM);
    for (pid_t Child : Work.Running)
        waitpid(Child, nullptr, 0);
    Work.Running.clear();
    Work.Running_Task.clear();
    for (const std::string &Directory : Work.Run_Directories)
        Remove_Run_Directory(Directory);
    Work.Run_Directories.clear();
    // The base folder is removed only if it was made here, and rmdir removes it only once it is
    // empty.
    if (Work.Made_Base)
        rmdir(Work.Base.c_str());
    Work.Made_Base = false;
    if (Work.Catching)
        for (int I = 0; I < 3; I++)
            sigaction(Stop_Signals[I], &Work.Before[I], nullptr);
    Work.Catching = false;
}

/* A kept log goes into its folder under --keep whole or not at all: a log kept from
   an earlier what-if stays until the new one is complete. */
bool Keep_Log(const std::string &Run_Directory, const std::string &Keep_Directory, std::string *Error)
{
    if (!Make_Folders(Keep_Directory, Error))
        return false;
    FILE *In = fopen((Run_Directory + "/somna.out").c_str(), "rb");
    if (!In) {
        *Error = "the run's somna.out cannot be read (" + std::string(strerror(errno)) + ")";
        return false;
    }
    Files_Output Out;
    // The copy goes through a Files_Output, and only a successful commit replaces a log kept
    // earlier.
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
    // Discard follows every path, a successful commit included.
    Files_Discard_Output(&Out);
    return Good;
}

/* Stopped by a signal: everything given back, then the program ends by that signal. */
[[noreturn]] void Leave_Stopped(void)
{
    // Children are stopped and folders removed before the signal ends the program.
    Give_Back();
    fflush(stdout);
    // Give_Back put back the earlier handlers. The default is set so that raise ends the program
    // by this signal and the exit status shows it; _exit(130) is reached only if raise did not end
    // it.
    signal(Stop_Signal, SIG_DFL);
    raise(Stop_Signal);
    _exit(130);
}

} // namespace

void Whatif_Progress_Begin(Whatif_Progress *P, size_t Total)
{
    // Progress is shown only when stderr is a terminal, but Done is counted either way.
    P->Shown = isatty(2) != 0;
    P->Started_S = Now_S();
    P->Done = 0;
    P->Total = Total;
}

void Whatif_Progress_Step(Whatif_Progress *P)
{
    P->Done++;
    if (!P->Shown)
        return;
    double Elapsed = Now_S() - P->Started_S;
    std::string Left = "?";
    // The time left assumes every run takes the mean time so far: 10 of 40 done in 120 s gives 12
    // s each and 6:00 left.
    if (P->Done > 0 && P->Total >= P->Done)
        Left = Duration_Text(Elapsed / (double)P->Done * (double)(P->Total - P->Done));
    // The line starts with a carriage return and ends with two spaces, so each step overwrites the
    // last one and clears a shorter tail.
    fprintf(stderr, "\r%zu of %zu runs done, %s elapsed, %s left%s%s  ", P->Done, P->Total,
            Duration_Text(Elapsed).c_str(), Left.c_str(), P->Note.empty() ? "" : ", ", P->Note.c_str());
}

void Whatif_Progress_End(Whatif_Progress *P)
{
    if (P->Shown)
        fprintf(stderr, "\r%*s\r", 72 + (int)P->Note.size(), "");
}

std::string Whatif_Pace_Note(const Whatif_Replay_Night &Night, bool Answer_Given)
{
    char Answer[64];
    // A negative answer time means the virtual sleeper never answers an alarm.
    if (Night.Answer_Us < 0)
        snprintf(Answer, sizeof Answer, "never answered");
    else
        snprintf(Answer, sizeof Answer, "answered after %.1f s", (double)Night.Answer_Us / 1e6);
    std::string Whose = Answer_Given             ? " (--answer)"
                        : Night.Facts.Answers > 0 ? " (the night's own: the median of " +
                                                        std::to_string(Night.Facts.Answers) + ")"
                                                  : " (the night has no answered alarm)";
    char Pace[96];
    if (Night.Facts.Sample_Us > 0) /* the virtual PC's own pace over an EDF night */
        snprintf(Pace, sizeof Pace, "%.0f us (the EDF night's sample interval, %g us, rounded up)",
                 ceil(Night.Facts.Sample_Us), Night.Facts.Sample_Us);
    else
        snprintf(Pace, sizeof Pace, "%llu us (the night's reads while monitoring)",
                 (unsigned long long)Night.Facts.Monitoring_Read_Us);
    return std::string("replayed with a monitoring pass every ") + Pace + ", alarms " + Answer + Whose;
}

Whatif_Result Whatif_Own_Result(const Whatif_Replay_Night &Night)
{
    Whatif_Result R;
    // The night's own log is turned into figures and scored the way a run's would be.
    R.Figures = Night_Figures_Of(Night.Facts.Own);
    Score_Run(Night, Night.Facts.Own, &R);
    return R;
}

bool Whatif_Run_Tasks(const std::vector<Whatif_Replay_Night> &Nights, const std::vector<Whatif_Task> &Tasks,
                      const Whatif_Run_Options &Options, Whatif_Progress *Progress,
                      std::vector<Whatif_Result> *Results, std::string *Error, bool *Keep_Failed)
{
    // Every task has a result slot that stays at its default until its run ends; tasks that never
    // start keep the default.
    Results->assign(Tasks.size(), Whatif_Result());
    if (Tasks.empty())
        return true;
    // Signals are caught before the working folder exists, so a Ctrl-C at any later point finds
    // the state to give back.
    Catch_Stops();
    const char *Temporary = getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp, and mkdtemp replaces the X's with a new unique
    // folder name.
    std::string Template = std::string(Temporary && *Temporary ? Temporary : "/tmp") + "/nightbeacon-whatif-XXXXXX";
    if (!mkdtemp(&Template[0])) {
        *Error = std::string("cannot make a working folder: ") + strerror(errno);
        Give_Back();
        return false;
    }
    Work.Base = Template;
    Work.Made_Base = true;
    // Run folders are numbered from 1 by task index: task 0 runs in BASE/1.
    auto Directory_Of = [&](size_t I) { return Work.Base + "/" + std::to_string(I + 1); };
    unsigned Jobs = Options.Jobs;
    // Jobs 0 means one run per online core, or one run if the core count is unknown.
    if (Jobs == 0) {
        long Cores = sysconf(_SC_NPROCESSORS_ONLN);
        Jobs = Cores > 0 ? (unsigned)Cores : 1;
    }
    size_t Next = 0, Done = 0;
    bool Ok = true;
    // Flushing before fork keeps buffered output from being written twice, once by each process.
    fflush(stdout);
    fflush(stderr);
    while (Done < Tasks.size()) {
        // Runs are started while there are free slots, tasks left, no error and no stop. After an
        // error no new run starts, but the runs already going are waited for.
        while (Ok && Work.Running.size() < Jobs && Next < Tasks.size() && !Stop_Signal) {
            size_t I = Next++;
            std::string Directory = Directory_Of(I);
            if (!Make_Folders(Directory, Error)) {
                Ok = false;
                break;
            }
            Work.Run_Directories.push_back(Directory);
            // Old files in the folder are removed so a result from before cannot be taken for this
            // run's.
            unlink((Directory + "/somna.out").c_str());
            unlink((Directory + "/result").c_str());
            const Whatif_Replay_Night &Night = Nights[Tasks[I].Night];
            Whatif_Values Values = Tasks[I].Values;
            // The scenario gets the task's scale times the night's, while the child gets the
            // task's own values to compare with the recorded settings.
            Values.Scale *= Night.Scale;
            std::string Scenario = Whatif_Scenario(Night.Path, Night.Facts, Values, Night.Answer_Us);
            pid_t Child = fork();
            if (Child == 0)
                Run_Child(Directory, Scenario, Night, Tasks[I].Values);
            if (Child < 0) {
                *Error = std::string("cannot start a run: ") + strerror(errno);
                Ok = false;
                break;
            }
            Work.Running.push_back(Child);
            Work.Running_Task.push_back(I);
        }
        if (Stop_Signal)
            Leave_Stopped();
        if (Work.Running.empty())
            break;
        int Status;
        // wait returns with EINTR when a stop signal arrives, because the handler does not restart
        // it. The loop then goes round and leaves through Leave_Stopped.
        pid_t Ended = wait(&Status);
        if (Ended < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (size_t K = 0; K < Work.Running.size(); K++) {
            if (Work.Running[K] != Ended)
                continue;
            size_t I = Work.Running_Task[K];
            Work.Running.erase(Work.Running.begin() + (long)K);
            Work.Running_Task.erase(Work.Running_Task.begin() + (long)K);
            Whatif_Result &R = (*Results)[I];
            std::string Directory = Directory_Of(I);
            // Anything short of exit 0 with a whole, non-failed result line marks the task failed,
            // and exit 5 is reported as "did not end".
            if (!(WIFEXITED(Status) && WEXITSTATUS(Status) == 0 && Read_Result(Directory, &R))) {
                R = Whatif_Result();
                R.Failed = true;
                R.Why = WIFEXITED(Status) && WEXITSTATUS(Status) == 5 ? "did not end" : "failed";
            }
            std::string Keep_Error;
            // A log is kept for a failed run too, whenever the run wrote one. A failure to keep it
            // is reported and noted, but the what-if goes on.
            if (!Options.Keep.empty() && access((Directory + "/somna.out").c_str(), F_OK) == 0 &&
                !Keep_Log(Directory, Options.Keep + "/" + Options.Keep_Names[I], &Keep_Error)) {
                fprintf(stderr, "nightbeacon-whatif: run %s: its log is not kept: %s\n", Options.Keep_Names[I].c_str(),
                        Files_Printable(Keep_Error).c_str());
                if (Keep_Failed)
                    *Keep_Failed = true;
            }
            // The folder is removed at once, so at most Jobs run folders exist at the same time.
            Remove_Run_Directory(Directory);
            Work.Run_Directories.erase(std::find(Work.Run_Directories.begin(), Work.Run_Directories.end(), Directory));
            Done++;
            if (Progress)
                Whatif_Progress_Step(Progress);
            // A pid appears only once in Running, so the search ends at the match.
            break;
        }
    }
    Give_Back();
    return Ok;
}
