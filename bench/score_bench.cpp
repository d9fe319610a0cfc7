/* The score of a night: reading its hypnogram (as text epochs, and as the annotations
   of the night's own eight-hour EDF+ file at 128 samples a second, which EDFlib finds
   by reading every data record) and scoring a night's cues against it. The goal: a
   night scored in under 50 ms. */
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/hypnogram/staged_night.h"
#include "tools/hypnogram.h"
#include "tools/night_score.h"

namespace {

struct Files {
    std::string Directory, Edf, Text;
    Files()
    {
        char Template[] = "/tmp/nb-score-bench-XXXXXX";
        Directory = mkdtemp(Template);
        Edf = Directory + "/night.edf";
        Text = Directory + "/night.txt";
        std::string Error = Write_Staged_Night(Edf, Text, 8);
        if (!Error.empty())
            abort();
    }
    ~Files()
    {
        unlink(Edf.c_str());
        unlink(Text.c_str());
        rmdir(Directory.c_str());
    }
};

Files &Night()
{
    static Files F;
    return F;
}

/* A cue every two minutes over the eight hours from 23:00: far more than a night has. */
std::vector<int64_t> Cues()
{
    std::vector<int64_t> Times;
    for (int64_t T = 23 * 3600; T < 31 * 3600; T += 120)
        Times.push_back(T);
    return Times;
}

void Score(benchmark::State &State, const std::string &Path)
{
    std::vector<int64_t> Times = Cues();
    for (auto _ : State) {
        Hypnogram H;
        std::string Error;
        if (!Hypnogram_Load(Path, "", "", &H, &Error)) {
            State.SkipWithError(Error.c_str());
            return;
        }
        Night_Score S = Night_Score_Of(H, 23 * 3600, Times);
        benchmark::DoNotOptimize(S);
    }
}

void Text_Hypnogram(benchmark::State &State)
{
    Score(State, Night().Text);
}

void Edf_Annotations(benchmark::State &State)
{
    Score(State, Night().Edf);
}

void Cues_Only(benchmark::State &State)
{
    Hypnogram H;
    std::string Error;
    Hypnogram_Load(Night().Text, "", "", &H, &Error);
    std::vector<int64_t> Times = Cues();
    for (auto _ : State) {
        Night_Score S = Night_Score_Of(H, 23 * 3600, Times);
        benchmark::DoNotOptimize(S);
    }
}

} // namespace

BENCHMARK(Text_Hypnogram)->Unit(benchmark::kMillisecond);
BENCHMARK(Edf_Annotations)->Unit(benchmark::kMillisecond);
BENCHMARK(Cues_Only)->Unit(benchmark::kMicrosecond);
