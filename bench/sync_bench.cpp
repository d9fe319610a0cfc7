/* What keeping the log and the recording through a power cut costs, on the disk
   that holds DIRECTORY (give one on a real disk: on a RAM disk a sync is free):
   - log: the night of SCENARIO (examples/night.scn, eight hours) on the virtual PC
     gives the records and the syncs of a night; a sample of records is then written
     to a file in DIRECTORY as the Linux PC writes them (open, one write, close), with
     a sync after each and without, and the difference in CPU and wall time is the
     cost of one sync. The night's cost is that times its syncs; the busiest night
     (a level record on every pass) syncs at most once a second, 28,800 times.
   - recording: HOURS (1) of a synthetic night through the writer: its syncs, and the
     CPU time (of the writer's thread) and wall time spent in them, per eight hours.
   Usage: sync_bench DIRECTORY SCENARIO [HOURS] */
#include "platform/sim/sim.h"
#include "recording/recording.h"
#include "tests/recording/synthetic_night.h"

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace {

struct Cost {
    double Cpu_S, Wall_S;
};

double Cpu_Seconds()
{
    struct rusage Usage;
    getrusage(RUSAGE_SELF, &Usage);
    return (double)(Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) +
           (double)(Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1e6;
}

double Wall_Seconds()
{
    struct timespec T;
    clock_gettime(CLOCK_MONOTONIC, &T);
    return (double)T.tv_sec + (double)T.tv_nsec / 1e9;
}

template <typename Work> Cost Measure(Work Body)
{
    double Cpu = Cpu_Seconds(), Wall = Wall_Seconds();
    Body();
    return {Cpu_Seconds() - Cpu, Wall_Seconds() - Wall};
}

/* Records as the log writes them: open, one write at the end, a sync or not, close. */
Cost Write_Records(const std::string &Path, int Count, size_t Length, bool Sync)
{
    unlink(Path.c_str());
    std::string Record(Length - 2, '7');
    Record += "\r\n";
    return Measure([&] {
        for (int I = 0; I < Count; I++) {
            int Fd = open(Path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (Fd < 0 || write(Fd, Record.data(), Record.size()) != (ssize_t)Record.size())
                exit(1);
            if (Sync)
                fdatasync(Fd);
            close(Fd);
        }
    });
}

void Log_Syncs(const std::string &Directory, const std::string &Scenario_Path)
{
    std::ifstream In(Scenario_Path);
    std::stringstream Text;
    Text << In.rdbuf();
    Sim_Scenario Scenario;
    std::string Error;
    if (!Sim_Parse_Scenario(Text.str(), Scenario_Path, &Scenario, &Error)) {
        fprintf(stderr, "sync_bench: %s\n", Error.c_str());
        exit(2);
    }
    char Template[] = "/tmp/nightbeacon-sync-bench-XXXXXX";
    std::string Here = mkdtemp(Template);
    char Back[4096];
    if (getcwd(Back, sizeof Back) == nullptr || chdir(Here.c_str()) != 0)
        exit(1);
    Sim_Run_Program(Scenario, Sim_Output());
    Sim_File_Counts Night = Sim_File_Count();
    unlink("somna.out");
    if (chdir(Back) != 0 || rmdir(Here.c_str()) != 0)
        exit(1);
    size_t Length = Night.Writes ? (size_t)(Night.Bytes / Night.Writes) : 24;

    const int Sample = 500;
    std::string Path = Directory + "/sync-bench.log";
    Cost With = Write_Records(Path, Sample, Length, true);
    Cost Without = Write_Records(Path, Sample, Length, false);
    unlink(Path.c_str());
    double Cpu_Each = (With.Cpu_S - Without.Cpu_S) / Sample, Wall_Each = (With.Wall_S - Without.Wall_S) / Sample;
    printf("log syncs: %s (%.1f h): %llu records, each in one write; %llu syncs of the file and %llu of its name\n",
           Scenario_Path.c_str(), (double)Sim_Now_Us() / 3.6e9, (unsigned long long)Night.Writes,
           (unsigned long long)Night.Syncs, (unsigned long long)Night.Name_Syncs);
    printf("log syncs: one sync costs %.3f ms CPU and %.2f ms wall here; the night's syncs %.3f s CPU and %.2f s "
           "wall; the busiest night (28800 syncs) %.2f s CPU and %.0f s wall, beside the main loop's passes\n",
           Cpu_Each * 1e3, Wall_Each * 1e3, Cpu_Each * (double)Night.Syncs, Wall_Each * (double)Night.Syncs,
           Cpu_Each * 28800, Wall_Each * 28800);
}

double Thread_Cpu_Seconds()
{
    struct timespec T;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
    return (double)T.tv_sec + (double)T.tv_nsec / 1e9;
}

/* The recording writer's own disk, counting its syncs and the time they take. */
uint64_t Syncs;
Cost In_Syncs;

const Recording_Disk Counting_Disk = {
    [](int File, const uint8_t *Bytes, size_t Count) -> int64_t { return write(File, Bytes, Count); },
    [](int File, uint64_t Length) { return ftruncate(File, (off_t)Length); },
    [](int File) {
        Syncs++;
        double Cpu = Thread_Cpu_Seconds(), Wall = Wall_Seconds();
        int Result = fdatasync(File);
        In_Syncs.Cpu_S += Thread_Cpu_Seconds() - Cpu;
        In_Syncs.Wall_S += Wall_Seconds() - Wall;
        return Result;
    },
    [](const char *) {},
    []() -> uint64_t {
        return (uint64_t)std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    },
};

Cost Write_Night(const std::string &Path, double Hours)
{
    Syncs = 0;
    In_Syncs = {0, 0};
    Recording_Use_Disk(&Counting_Disk);
    Cost Took = Measure([&] {
        std::string Error;
        Recording_Writer *Writer = Recording_Create(Path.c_str(), Synthetic_Start("bench"), &Error);
        if (Writer == nullptr) {
            fprintf(stderr, "sync_bench: %s\n", Error.c_str());
            exit(1);
        }
        Recording_Wait_For_Disk(Writer, true);
        Synthetic_Night Night(1);
        while (Night.Now_Us < (uint64_t)(Hours * 3600e6))
            Recording_Add(Writer, Night.Next());
        Recording_Finish(Writer);
    });
    Recording_Use_Disk(nullptr);
    unlink(Path.c_str());
    return Took;
}

void Recording_Syncs(const std::string &Directory, double Hours)
{
    Cost Whole = Write_Night(Directory + "/sync-bench.rec", Hours);
    double Per_Night = 8 / Hours;
    printf("recording syncs: %.2f h synthetic night written in %.2f s CPU and %.1f s wall: %llu syncs (%.2f a "
           "second) took %.3f s CPU and %.1f s wall of the writer's thread; per eight hours %.0f syncs, %.2f s CPU "
           "and %.0f s wall\n",
           Hours, Whole.Cpu_S, Whole.Wall_S, (unsigned long long)Syncs, (double)Syncs / (Hours * 3600),
           In_Syncs.Cpu_S, In_Syncs.Wall_S, (double)Syncs * Per_Night, In_Syncs.Cpu_S * Per_Night,
           In_Syncs.Wall_S * Per_Night);
}

} // namespace

int main(int Argc, char **Argv)
{
    if (Argc < 3) {
        fprintf(stderr, "usage: sync_bench DIRECTORY SCENARIO [HOURS]\n");
        return 2;
    }
    Log_Syncs(Argv[1], Argv[2]);
    Recording_Syncs(Argv[1], Argc > 3 ? atof(Argv[3]) : 1);
    return 0;
}
