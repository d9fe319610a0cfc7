/* The recording writer, measured:
   - size: a synthetic eight-hour night at about 900 reads a second written as fast
     as the writer takes it: file size, bytes per read, the writer's throughput and
     the largest resident set (it stays flat however long the night);
   - stall: events added at the real pace (a read every 1.1 ms) for SECONDS while
     the writer thread compresses and writes behind: the longest and the 99.9th
     percentile time one Recording_Add took.
   Usage: recording_bench [DIRECTORY] [SECONDS]   (the current directory, 20 s) */
#include "recording/recording.h"
#include "tests/recording/synthetic_night.h"

#include <algorithm>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

int64_t Now_Ns()
{
    struct timespec T;
    clock_gettime(CLOCK_MONOTONIC, &T);
    return (int64_t)T.tv_sec * 1000000000 + T.tv_nsec;
}

long Peak_Resident_Kb()
{
    struct rusage Usage;
    getrusage(RUSAGE_SELF, &Usage);
    return Usage.ru_maxrss;
}

bool Size_Of_A_Night(const std::string &Path)
{
    std::string Error;
    Recording_Writer *Writer = Recording_Create(Path.c_str(), Synthetic_Start("bench"), &Error);
    if (Writer == nullptr) {
        fprintf(stderr, "recording_bench: %s\n", Error.c_str());
        return false;
    }
    Recording_Wait_For_Disk(Writer, true);
    Synthetic_Night Night(1);
    const uint64_t Night_Us = (getenv("H") ? atoi(getenv("H")) : 8) * 3600ull * 1000000;
    uint64_t Reads = 0;
    long Resident_At_Hour_1 = 0;
    int64_t Started = Now_Ns();
    while (Night.Now_Us < Night_Us) {
        Recording_Event Event = Night.Next();
        Reads += Event.Kind == Recording_Read;
        Recording_Add(Writer, Event);
        if (Resident_At_Hour_1 == 0 && Night.Now_Us >= 3600ull * 1000000)
            Resident_At_Hour_1 = Peak_Resident_Kb();
    }
    Recording_Finish(Writer);
    double Seconds = (double)(Now_Ns() - Started) / 1e9;
    struct stat Status;
    stat(Path.c_str(), &Status);
    double Megabytes = (double)Status.st_size / 1e6;
    printf("recording size: 8 h synthetic night, %llu reads (%.0f a second): %.2f MB (goal 30 MB), "
           "%.3f bytes a read; written in %.1f s\n",
           (unsigned long long)Reads, (double)Reads / (Night_Us / 1e6), Megabytes,
           (double)Status.st_size / (double)Reads, Seconds);
    printf("recording memory: largest resident set %ld KiB after 1 h, %ld KiB after 8 h\n", Resident_At_Hour_1,
           Peak_Resident_Kb());
    return Megabytes <= 30;
}

void Stall_At_Real_Pace(const std::string &Path, int Seconds)
{
    std::string Error;
    Recording_Writer *Writer = Recording_Create(Path.c_str(), Synthetic_Start("bench"), &Error);
    if (Writer == nullptr) {
        fprintf(stderr, "recording_bench: %s\n", Error.c_str());
        return;
    }
    Synthetic_Night Night(2);
    std::vector<int64_t> Took;
    int64_t Start = Now_Ns();
    while (Night.Now_Us < (uint64_t)Seconds * 1000000) {
        Recording_Event Event = Night.Next();
        int64_t Due = Start + (int64_t)Event.At_Us * 1000;
        while (Now_Ns() < Due) {
            struct timespec Pause = {0, 200000};
            nanosleep(&Pause, 0);
        }
        int64_t Before = Now_Ns();
        Recording_Add(Writer, Event);
        Took.push_back(Now_Ns() - Before);
    }
    Recording_Failed(Writer, &Error);
    Recording_Finish(Writer);
    std::sort(Took.begin(), Took.end());
    printf("recording stall: %zu events at the real pace over %d s: longest Recording_Add %.3f ms "
           "(goal under 1 ms), 99.9th percentile %.4f ms%s%s\n",
           Took.size(), Seconds, Took.back() / 1e6, Took[Took.size() * 999 / 1000] / 1e6,
           Error.empty() ? "" : "; the writer failed: ", Error.c_str());
}

} // namespace

int main(int Argc, char **Argv)
{
    std::string Directory = Argc > 1 ? Argv[1] : ".";
    int Seconds = Argc > 2 ? atoi(Argv[2]) : 20;
    std::string Path = Directory + "/recording-bench.rec";
    bool Small = Size_Of_A_Night(Path);
    Stall_At_Real_Pace(Path, Seconds > 0 ? Seconds : 20);
    unlink(Path.c_str());
    return Small ? 0 : 1;
}
