/* The runs of a what-if in parallel processes, the line each hands back, and the
   progress line. */
#include "tools/whatif_run.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <sstream>

#include "platform/sim/sim.h"

std::string Whatif_Result_Text(const Whatif_Result &R)
{
    if (R.Failed)
        return "failed " + (R.Why.empty() ? std::string("failed") : R.Why);
    const Whatif_Counts &C = R.Counts;
    char Text[160];
    snprintf(Text, sizeof Text, "ran %u %u %u %lld %llu %llu", C.Detections, C.Flash_Periods, C.Alarms,
             (long long)C.First_Detection_S, (unsigned long long)C.Flashing_S, (unsigned long long)C.Longest_Quiet_S);
    std::string Line = Text;
    if (R.Scored) {
        const Night_Score &S = R.Score;
        snprintf(Text, sizeof Text, " score %u %u %u %u %u %zu", S.Cues, S.Cues_Staged, S.Cues_In_Rem, S.Cues_In_Wake,
                 S.Rem_Periods, R.Waits_Ms.size());
        Line += Text;
        for (int64_t Wait : R.Waits_Ms)
            Line += " " + std::to_string(Wait);
    }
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
        std::getline(In >> std::ws, R->Why);
        return !R->Why.empty();
    }
    if (Word != "ran")
        return false;
    Whatif_Counts &C = R->Counts;
    long long First;
    unsigned long long Flashing, Quiet;
    if (!(In >> C.Detections >> C.Flash_Periods >> C.Alarms >> First >> Flashing >> Quiet))
        return false;
    C.First_Detection_S = First;
    C.Flashing_S = Flashing;
    C.Longest_Quiet_S = Quiet;
    if ((In >> std::ws).eof())
        return true;
    size_t Waits;
    Night_Score &S = R->Score;
    if (!(In >> Word) || Word != "score" ||
        !(In >> S.Cues >> S.Cues_Staged >> S.Cues_In_Rem >> S.Cues_In_Wake >> S.Rem_Periods >> Waits) ||
        Waits > S.Rem_Periods)
        return false;
    R->Scored = true;
    R->Waits_Ms.resize(Waits);
    for (int64_t &Wait : R->Waits_Ms)
        if (!(In >> Wait))
            return false;
    R->Score = Whatif_Total_Score({R});
    return (In >> std::ws).eof();
}

Night_Score Whatif_Total_Score(const std::vector<const Whatif_Result *> &Results)
{
    /* One scorer whose periods are all the cued periods, each begun at 0: its end
       gives the median of the waits as a night's score does. */
    Night_Scorer Total;
    for (const Whatif_Result *R : Results) {
        const Night_Score &S = R->Score;
        Total.Score.Cues += S.Cues;
        Total.Score.Cues_Staged += S.Cues_Staged;
        Total.Score.Cues_In_Rem += S.Cues_In_Rem;
        Total.Score.Cues_In_Wake += S.Cues_In_Wake;
        Total.Score.Rem_Periods += S.Rem_Periods;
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
    clock_gettime(CLOCK_MONOTONIC, &T);
    return (double)T.tv_sec + (double)T.tv_nsec / 1e9;
}

std::string Duration_Text(double Seconds)
{
    long S = (long)(Seconds + 0.5);
    char Text[32];
    if (S >= 3600)
        snprintf(Text, sizeof Text, "%ld:%02ld:%02ld", S / 3600, S / 60 % 60, S % 60);
    else
        snprintf(Text, sizeof Text, "%ld:%02ld", S / 60, S % 60);
    return Text;
}

/* The run of one task, in a child process in Directory: its result goes back to the
   parent through the file "result" there, written whole or not at all. */
[[noreturn]] void Run_Child(const std::string &Directory, const std::string &Scenario_Text,
                            const Whatif_Replay_Night &Night)
{
    if (chdir(Directory.c_str()) != 0)
        _exit(4);
    Sim_Scenario Scenario;
    std::string Error;
    if (!Sim_Parse_Scenario(Scenario_Text, "whatif", &Scenario, &Error)) {
        fprintf(stderr, "nightbeacon-whatif: %s\n", Error.c_str());
        _exit(4);
    }
    Sim_Output Output; /* no screen, no trace */
    int Code = Sim_Run_Program(Scenario, Output);
    if (Code != 0)
        _exit(5);
    Whatif_Result R;
    std::vector<int64_t> Cues;
    int64_t Start_S = 0;
    if (!Whatif_Count_Log("somna.out", &R.Counts, &Error, &Cues, &Start_S)) {
        fprintf(stderr, "nightbeacon-whatif: %s\n", Error.c_str());
        _exit(4);
    }
    if (Night.Has_Hypnogram) {
        Night_Scorer Scorer;
        Night_Score_Begin(&Scorer, Night.Stages, Hypnogram_Place(Night.Stages, Start_S));
        for (int64_t Cue : Cues)
            Night_Score_Cue(&Scorer, Cue * 1000);
        R.Scored = true;
        R.Score = Night_Score_End(Scorer);
        for (size_t I = 0; I < Scorer.Periods.size(); I++)
            if (Scorer.First_Cue_Ms[I] >= 0)
                R.Waits_Ms.push_back(Scorer.First_Cue_Ms[I] - Scorer.Periods[I].From_Ms);
    }
    FILE *Out = fopen("result.part", "w");
    if (!Out)
        _exit(4);
    fprintf(Out, "%s\n", Whatif_Result_Text(R).c_str());
    if (fclose(Out) != 0 || rename("result.part", "result") != 0)
        _exit(4);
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
    bool Ended = C == '\n';
    fclose(In);
    return Ended && Whatif_Parse_Result(Line, R) && !R->Failed;
}

void Remove_Run_Directory(const std::string &Directory)
{
    for (const char *Name : {"somna.out", "result", "result.part"})
        unlink((Directory + "/" + Name).c_str());
    rmdir(Directory.c_str());
}

/* Makes every folder of Path that is missing. */
bool Make_Folders(const std::string &Path, std::string *Error)
{
    for (size_t Slash = Path.find('/', 1);; Slash = Path.find('/', Slash + 1)) {
        std::string Part = Path.substr(0, Slash);
        if (mkdir(Part.c_str(), 0777) != 0 && errno != EEXIST) {
            *Error = "cannot make " + Part + ": " + strerror(errno);
            return false;
        }
        if (Slash == std::string::npos)
            return true;
    }
}

} // namespace

void Whatif_Progress_Begin(Whatif_Progress *P, size_t Total)
{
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
    if (P->Done > 0 && P->Total >= P->Done)
        Left = Duration_Text(Elapsed / (double)P->Done * (double)(P->Total - P->Done));
    fprintf(stderr, "\r%zu of %zu runs done, %s elapsed, %s left  ", P->Done, P->Total,
            Duration_Text(Elapsed).c_str(), Left.c_str());
}

void Whatif_Progress_End(Whatif_Progress *P)
{
    if (P->Shown)
        fprintf(stderr, "\r%*s\r", 72, "");
}

bool Whatif_Run_Tasks(const std::vector<Whatif_Replay_Night> &Nights, const std::vector<Whatif_Task> &Tasks,
                      const Whatif_Run_Options &Options, Whatif_Progress *Progress,
                      std::vector<Whatif_Result> *Results, std::string *Error)
{
    Results->assign(Tasks.size(), Whatif_Result());
    if (Tasks.empty())
        return true;
    std::string Base = Options.Keep;
    if (Base.empty()) {
        const char *Tmp = getenv("TMPDIR");
        std::string Template = std::string(Tmp && *Tmp ? Tmp : "/tmp") + "/nightbeacon-whatif-XXXXXX";
        std::vector<char> Name(Template.begin(), Template.end());
        Name.push_back(0);
        if (!mkdtemp(Name.data())) {
            *Error = std::string("cannot make a working folder: ") + strerror(errno);
            return false;
        }
        Base = Name.data();
    }
    auto Directory_Of = [&](size_t I) {
        if (!Options.Keep.empty() && I < Options.Keep_Names.size())
            return Base + "/" + Options.Keep_Names[I];
        return Base + "/" + std::to_string(I + 1);
    };
    unsigned Jobs = Options.Jobs;
    if (Jobs == 0) {
        long Cores = sysconf(_SC_NPROCESSORS_ONLN);
        Jobs = Cores > 0 ? (unsigned)Cores : 1;
    }
    std::vector<pid_t> Running;
    std::vector<size_t> Running_Index;
    size_t Next = 0, Done = 0;
    bool Ok = true;
    fflush(stdout);
    fflush(stderr);
    while (Done < Tasks.size()) {
        while (Ok && Running.size() < Jobs && Next < Tasks.size()) {
            size_t I = Next++;
            std::string Directory = Directory_Of(I);
            if (!Make_Folders(Directory, Error)) {
                Ok = false;
                break;
            }
            unlink((Directory + "/somna.out").c_str());
            unlink((Directory + "/result").c_str());
            const Whatif_Replay_Night &Night = Nights[Tasks[I].Night];
            std::string Scenario = Whatif_Scenario(Night.Path, Night.Facts, Tasks[I].Values, Night.Answer_Us);
            pid_t Child = fork();
            if (Child == 0)
                Run_Child(Directory, Scenario, Night);
            if (Child < 0) {
                *Error = std::string("cannot start a run: ") + strerror(errno);
                Ok = false;
                break;
            }
            Running.push_back(Child);
            Running_Index.push_back(I);
        }
        if (Running.empty())
            break;
        int Status;
        pid_t Ended = wait(&Status);
        if (Ended < 0)
            break;
        for (size_t K = 0; K < Running.size(); K++) {
            if (Running[K] != Ended)
                continue;
            size_t I = Running_Index[K];
            Running.erase(Running.begin() + (long)K);
            Running_Index.erase(Running_Index.begin() + (long)K);
            Whatif_Result &R = (*Results)[I];
            if (!(WIFEXITED(Status) && WEXITSTATUS(Status) == 0 && Read_Result(Directory_Of(I), &R))) {
                R = Whatif_Result();
                R.Failed = true;
                R.Why = WIFEXITED(Status) && WEXITSTATUS(Status) == 5 ? "did not end" : "failed";
            }
            if (Options.Keep.empty())
                Remove_Run_Directory(Directory_Of(I));
            else
                unlink((Directory_Of(I) + "/result").c_str());
            Done++;
            if (Progress)
                Whatif_Progress_Step(Progress);
            break;
        }
    }
    if (Options.Keep.empty())
        rmdir(Base.c_str());
    return Ok;
}
