/* Timed measurements of the Linux terminal backend, over real time:
   - the tick source's drift: ticks delivered against the seconds elapsed times
     1193182/65536 per second, and how late each tick ran after its instant;
   - the wake-up error of 200 ms waits (median and 99th percentile), taken while
     the tick keeps interrupting them;
   - the CPU share of the real nightbeacon program in its main loop with no
     joystick, run on a pseudo-terminal of its own at the same time.
   Usage: linux_bench PROGRAM [SECONDS]   (SECONDS defaults to 60) */
#include "platform/common.h"
#include "platform/linux/linux_test.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#include <vector>

namespace {

const double Ticks_Per_Second = 1193182.0 / 65536.0;

/* ---- Lateness of each tick, recorded by an entry hooked on vector 1Ch ---------------- */

Far_Address Previous_Tick;
int64_t Lateness_Ns[1 << 16];
volatile uint32_t Tick_Number;

int64_t Tick_Instant_Ns(uint64_t K)
{
    return Tick_Source_Start_Ns() + (int64_t)((unsigned __int128)K * 65536u * 1000000000u / 1193182u);
}

void Time_Tick(void)
{
    uint32_t K = Ticks_Dispatched() + 1; /* this tick's number: counted after it runs */
    if (Tick_Number < (1u << 16))
        Lateness_Ns[Tick_Number] = Monotonic_Ns() - Tick_Instant_Ns(K);
    Tick_Number = Tick_Number + 1;
}

double Percentile_Ms(std::vector<int64_t> Values, double Share)
{
    if (Values.empty())
        return 0;
    std::sort(Values.begin(), Values.end());
    size_t Index = (size_t)(Share * (double)(Values.size() - 1) + 0.5);
    return Values[Index] / 1e6;
}

/* ---- The real program on a pseudo-terminal ------------------------------------------- */

struct Program_Run {
    pid_t Pid = -1;
    int Master = -1;
    std::string Output;
};

bool Read_Until(Program_Run &Run, const char *Text, int Timeout_Ms)
{
    int64_t Deadline = Monotonic_Ns() + (int64_t)Timeout_Ms * 1000000;
    while (Run.Output.find(Text) == std::string::npos) {
        if (Monotonic_Ns() > Deadline)
            return false;
        struct pollfd Poll = {Run.Master, POLLIN, 0};
        if (poll(&Poll, 1, 50) > 0) {
            char Buffer[4096];
            ssize_t Got = read(Run.Master, Buffer, sizeof Buffer);
            if (Got > 0)
                Run.Output.append(Buffer, (size_t)Got);
        }
    }
    return true;
}

void Drain(Program_Run &Run)
{
    char Buffer[4096];
    struct pollfd Poll = {Run.Master, POLLIN, 0};
    while (poll(&Poll, 1, 0) > 0 && read(Run.Master, Buffer, sizeof Buffer) > 0)
        ;
}

/* CPU time of every thread of the process, in nanoseconds. */
int64_t Cpu_Ns(pid_t Pid)
{
    char Path[64];
    snprintf(Path, sizeof Path, "/proc/%d/task", (int)Pid);
    DIR *Tasks = opendir(Path);
    if (Tasks == nullptr)
        return -1;
    int64_t Total = 0;
    struct dirent *Task;
    while ((Task = readdir(Tasks)) != nullptr) {
        if (Task->d_name[0] == '.')
            continue;
        char Stat_Path[320];
        snprintf(Stat_Path, sizeof Stat_Path, "/proc/%d/task/%s/schedstat", (int)Pid, Task->d_name);
        FILE *File = fopen(Stat_Path, "r");
        long long On_Cpu = 0;
        if (File != nullptr) {
            if (fscanf(File, "%lld", &On_Cpu) != 1)
                On_Cpu = 0;
            fclose(File);
        }
        Total += On_Cpu;
    }
    closedir(Tasks);
    return Total;
}

Program_Run Start_Program(const char *Program, const std::string &Directory)
{
    Program_Run Run;
    struct winsize Size = {24, 80, 0, 0};
    Run.Pid = forkpty(&Run.Master, nullptr, nullptr, &Size);
    if (Run.Pid == 0) {
        if (chdir(Directory.c_str()) != 0)
            _exit(126);
        setenv("TERM", "xterm", 1);
        execl(Program, Program, (char *)nullptr);
        _exit(127);
    }
    return Run;
}

} // namespace

int main(int Count, char **Arguments)
{
    if (Count < 2) {
        fprintf(stderr, "usage: %s PROGRAM [SECONDS]\n", Arguments[0]);
        return 2;
    }
    int Seconds = Count > 2 ? atoi(Arguments[2]) : 60;
    if (Seconds < 1)
        Seconds = 1;

    /* The program, past its start screens and into the main loop. */
    char Template[] = "/tmp/nightbeacon-bench-XXXXXX";
    std::string Directory = mkdtemp(Template);
    char Program[4096];
    if (realpath(Arguments[1], Program) == nullptr) {
        perror(Arguments[1]);
        return 2;
    }
    Program_Run Run = Start_Program(Program, Directory);
    bool Started = Read_Until(Run, "<Press Any Key to Continue>", 10000);
    if (Started && write(Run.Master, "\r", 1) == 1)
        Started = Read_Until(Run, "<Press Any Key to Start NightBeacon>", 10000);
    if (Started && write(Run.Master, "\r", 1) == 1)
        Started = Read_Until(Run, "Goggles not connected", 10000);
    if (!Started) {
        fprintf(stderr, "nightbeacon did not reach its main loop; its screen:\n%s\n", Run.Output.c_str());
        kill(Run.Pid, SIGKILL);
        return 1;
    }
    int64_t Program_Cpu_Start = Cpu_Ns(Run.Pid), Program_Wall_Start = Monotonic_Ns();

    /* The tick source in this process, free of the terminal. */
    int Null = open("/dev/null", O_RDWR);
    dup2(Null, 0);
    Start_Screen();
    Previous_Tick = Get_Vector(0x1C);
    Set_Vector(0x1C, Interrupt_Entry(Time_Tick, &Previous_Tick));

    std::vector<int64_t> Wake_Errors;
    int64_t End = Tick_Source_Start_Ns() + (int64_t)Seconds * 1000000000;
    while (Monotonic_Ns() + 200000000 <= End) {
        int64_t Before = Monotonic_Ns();
        Wait_Ms(200);
        Wake_Errors.push_back(Monotonic_Ns() - Before - 200000000);
        Drain(Run);
    }
    /* Read half a tick after a whole second, well away from any tick instant. */
    int64_t Read_At = End + (int64_t)(0.5e9 / Ticks_Per_Second);
    while (Monotonic_Ns() < Read_At) {
        Wait_Ms(1);
        Drain(Run);
    }
    Interrupts_Off();
    uint32_t Delivered = Bios_Tick_Count();
    int64_t Read_Ns = Monotonic_Ns();
    Interrupts_On();
    double Elapsed = (Read_Ns - Tick_Source_Start_Ns()) / 1e9;
    double Due = Elapsed * Ticks_Per_Second;
    std::vector<int64_t> Lateness(Lateness_Ns, Lateness_Ns + std::min<uint32_t>((uint32_t)Tick_Number, 1u << 16));
    Run_Exit_Chain();

    int64_t Program_Cpu = Cpu_Ns(Run.Pid) - Program_Cpu_Start;
    int64_t Program_Wall = Monotonic_Ns() - Program_Wall_Start;
    kill(Run.Pid, SIGTERM);
    int Status;
    waitpid(Run.Pid, &Status, 0);
    std::string Log = Directory + "/somna.out";
    unlink(Log.c_str());
    rmdir(Directory.c_str());

    /* Tick instants passed by the reading; the reading lies half a tick from any. */
    long Whole_Due = (long)Due;
    printf("tick source: %u ticks delivered in %.3f s, %ld instants passed (%d s x 18.2065 = %.2f): drift %+ld ticks\n",
           Delivered, Elapsed, Whole_Due, Seconds, Seconds * Ticks_Per_Second, (long)Delivered - Whole_Due);
    printf("tick lateness after its instant: median %.3f ms, 99th percentile %.3f ms, worst %.3f ms\n",
           Percentile_Ms(Lateness, 0.5), Percentile_Ms(Lateness, 0.99), Percentile_Ms(Lateness, 1.0));
    printf("200 ms waits: %zu, wake-up error median %.3f ms, 99th percentile %.3f ms, worst %.3f ms\n",
           Wake_Errors.size(), Percentile_Ms(Wake_Errors, 0.5), Percentile_Ms(Wake_Errors, 0.99),
           Percentile_Ms(Wake_Errors, 1.0));
    if (Program_Cpu_Start < 0 || Program_Cpu < 0)
        printf("nightbeacon CPU share: not measurable here (no /proc/PID/task/*/schedstat)\n");
    else
        printf("nightbeacon CPU share with no joystick: %.3f %% of one core over %.1f s\n",
               100.0 * Program_Cpu / Program_Wall, Program_Wall / 1e9);
    return 0;
}
