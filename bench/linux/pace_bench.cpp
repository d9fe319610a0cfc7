/* The pace of the real program with a USB joystick of 125 reports a second (a virtual
   one, fed from a thread on a steady schedule): the program's CPU share (the joystick's
   own thread left out) while it monitors with the eyes at rest and moving, its passes
   a second, and the time from each report to the return of the position read that
   gives its count to the program (median, 99th percentile, and the reports no read
   took). Given a second program (the same test program built from an older tree), it
   is measured in turn, the same way.
   Usage: pace_bench PROGRAM [SECONDS [BASELINE-PROGRAM]]   (SECONDS: 20 per phase) */
#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utmp.h>
#include <vector>

namespace {

int64_t Now_Ns()
{
    struct timespec Now;
    clock_gettime(CLOCK_MONOTONIC, &Now);
    return (int64_t)Now.tv_sec * 1000000000 + Now.tv_nsec;
}

struct Run {
    pid_t Pid = -1;
    int Master = -1;
    std::string Output;
};

/* Reads what the program wrote for Seconds, or until Text appears (when given). */
bool Pump(Run &R, double Seconds, const char *Text = nullptr)
{
    int64_t Deadline = Now_Ns() + (int64_t)(Seconds * 1e9);
    while (Now_Ns() < Deadline) {
        if (Text != nullptr && R.Output.find(Text) != std::string::npos)
            return true;
        struct pollfd Poll = {R.Master, POLLIN, 0};
        if (poll(&Poll, 1, 20) > 0) {
            char Buffer[65536];
            ssize_t Got = read(R.Master, Buffer, sizeof Buffer);
            if (Got > 0 && Text != nullptr)
                R.Output.append(Buffer, (size_t)Got);
        }
    }
    return Text == nullptr;
}

/* CPU time of the process's threads but the joystick's, in nanoseconds. */
int64_t Program_Cpu_Ns(pid_t Pid)
{
    std::string Tasks = "/proc/" + std::to_string(Pid) + "/task";
    DIR *Listing = opendir(Tasks.c_str());
    if (Listing == nullptr)
        return -1;
    int64_t Total = 0;
    while (struct dirent *Task = readdir(Listing)) {
        if (Task->d_name[0] == '.')
            continue;
        std::string Name;
        std::ifstream(Tasks + "/" + Task->d_name + "/comm") >> Name;
        long long On_Cpu = 0;
        std::ifstream(Tasks + "/" + Task->d_name + "/schedstat") >> On_Cpu;
        if (Name != "nb-joystick")
            Total += On_Cpu;
    }
    closedir(Listing);
    return Total;
}

struct Event {
    int64_t At;
    unsigned Count;
};

struct Phase {
    const char *Name;
    int64_t From, To, Cpu;
};

double Percentile_Ms(std::vector<int64_t> Values, double Share)
{
    if (Values.empty())
        return 0;
    std::sort(Values.begin(), Values.end());
    return Values[(size_t)(Share * (double)(Values.size() - 1) + 0.5)] / 1e6;
}

/* Each read took the newest report at or before it with the count it gave; the first
   read to take a report sets its delay, and a report that no read took is missed. */
void Report_Phase(const char *Label, const Phase &P, const std::vector<Event> &Reports, const std::vector<Event> &Reads)
{
    std::vector<int64_t> Delays;
    long Taken_Last = -1, Missed = 0, Passes = 0, Report_Total = 0;
    size_t K = 0;
    for (const Event &Read : Reads) {
        if (Read.At < P.From || Read.At > P.To)
            continue;
        Passes++;
        while (K < Reports.size() && Reports[K].At <= Read.At)
            K++;
        long Took = -1;
        for (long J = (long)K - 1; J >= 0 && J >= (long)K - 4; J--)
            if (Reports[J].Count == Read.Count) {
                Took = J;
                break;
            }
        if (Took < 0 || Took <= Taken_Last)
            continue;
        if (Taken_Last >= 0)
            Missed += Took - Taken_Last - 1;
        Taken_Last = Took;
        Delays.push_back(Read.At - Reports[Took].At);
    }
    for (const Event &Report : Reports)
        Report_Total += Report.At >= P.From && Report.At <= P.To;
    double Seconds = (P.To - P.From) / 1e9;
    printf("%s, eyes %s: CPU %.2f %% of one core, %.1f passes a second, %ld reports; report to pass: median "
           "%.3f ms, 99th percentile %.3f ms; reports no pass took: %ld (%.1f %%)\n",
           Label, P.Name, 100.0 * P.Cpu / (P.To - P.From), Passes / Seconds, Report_Total,
           Percentile_Ms(Delays, 0.5), Percentile_Ms(Delays, 0.99), Missed,
           Report_Total > 0 ? 100.0 * Missed / Report_Total : 0.0);
}

bool Measure(const char *Label, const char *Program, int Seconds)
{
    char Template[] = "/tmp/nightbeacon-pace-bench-XXXXXX";
    std::string Directory = mkdtemp(Template);
    std::string Probe = Directory + "/probe.txt";
    Run R;
    struct winsize Size = {24, 80, 0, 0};
    R.Pid = forkpty(&R.Master, nullptr, nullptr, &Size);
    if (R.Pid == 0) {
        if (chdir(Directory.c_str()) != 0)
            _exit(126);
        setenv("TERM", "xterm", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("NB_TEST_EYES", "resting", 1);
        setenv("NB_TEST_RATE", "125", 1);
        setenv("NB_BENCH_PROBE", Probe.c_str(), 1);
        execl(Program, Program, (char *)nullptr);
        _exit(127);
    }
    bool Started = Pump(R, 10, "<Press Any Key to Continue>") && write(R.Master, "\r", 1) == 1 &&
                   Pump(R, 10, "<Press Any Key to Start NightBeacon>") && write(R.Master, "\r", 1) == 1;
    std::ofstream(Directory + "/press") << "now\n";
    Started = Started && Pump(R, 10, " Button Pressed");
    if (!Started) {
        fprintf(stderr, "%s did not reach monitoring; its screen:\n%s\n", Program, R.Output.c_str());
        kill(R.Pid, SIGKILL);
        return false;
    }
    R.Output.clear();
    Pump(R, 1.5);
    Phase Phases[2] = {{"at rest", 0, 0, 0}, {"moving", 0, 0, 0}};
    for (Phase &P : Phases) {
        if (&P == &Phases[1]) {
            std::ofstream(Directory + "/move") << "now\n";
            Pump(R, 1);
        }
        int64_t Cpu = Program_Cpu_Ns(R.Pid);
        P.From = Now_Ns();
        Pump(R, Seconds);
        P.To = Now_Ns();
        P.Cpu = Program_Cpu_Ns(R.Pid) - Cpu;
    }
    if (write(R.Master, "\x1bOP", 3) != 3)
        kill(R.Pid, SIGTERM);
    int64_t Deadline = Now_Ns() + 10000000000LL;
    int Status;
    while (waitpid(R.Pid, &Status, WNOHANG) == 0 && Now_Ns() < Deadline)
        Pump(R, 0.05);
    kill(R.Pid, SIGKILL);
    waitpid(R.Pid, &Status, 0);

    std::ifstream In(Probe);
    size_t Report_Total = 0, Read_Total = 0;
    In >> Report_Total >> Read_Total;
    std::vector<Event> Reports(Report_Total), Reads(Read_Total);
    for (Event &E : Reports)
        In >> E.At >> E.Count;
    for (Event &E : Reads)
        In >> E.At >> E.Count;
    std::string Command = "rm -rf '" + Directory + "'";
    if (system(Command.c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", Directory.c_str());
    if (!In) {
        fprintf(stderr, "%s left no probe (is it the pace benchmark's program?)\n", Program);
        return false;
    }
    for (const Phase &P : Phases)
        Report_Phase(Label, P, Reports, Reads);
    return true;
}

} // namespace

int main(int Argc, char **Argv)
{
    if (Argc < 2) {
        fprintf(stderr, "usage: %s PROGRAM [SECONDS [BASELINE-PROGRAM]]\n", Argv[0]);
        return 2;
    }
    int Seconds = Argc > 2 ? std::max(1, atoi(Argv[2])) : 20;
    char Program[4096], Baseline[4096];
    if (realpath(Argv[1], Program) == nullptr || (Argc > 3 && realpath(Argv[3], Baseline) == nullptr)) {
        perror("pace_bench");
        return 2;
    }
    bool Done = Measure("this build", Program, Seconds);
    if (Argc > 3)
        Done = Measure("baseline", Baseline, Seconds) && Done;
    return Done ? 0 : 1;
}
