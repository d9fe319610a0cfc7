/* What one run of a what-if costs, part by part, over one night: starting its
   process, reading the night (the replay's decoding alone), the replay on the virtual
   PC (decoding included), and counting and scoring the run's somna.out. */
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/sim/sim.h"
#include "tools/whatif_nights.h"

namespace {

double Now_S()
{
    struct timespec T;
    clock_gettime(CLOCK_MONOTONIC, &T);
    return (double)T.tv_sec + (double)T.tv_nsec / 1e9;
}

double Cpu_S()
{
    struct timespec T;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
    return (double)T.tv_sec + (double)T.tv_nsec / 1e9;
}

} // namespace

int main(int Argc, char **Argv)
{
    if (Argc != 3) {
        fprintf(stderr, "usage: whatif_cost NIGHT HYPNOGRAM\n");
        return 2;
    }
    Whatif_Night_Source Source;
    Source.Name = Argv[1];
    Source.Path = Whatif_Absolute(Argv[1]);
    Source.Hypnogram = Whatif_Absolute(Argv[2]);
    std::vector<Whatif_Replay_Night> Nights;
    std::string Error;
    int Exit_Code;
    if (!Whatif_Prepare_Nights({Source}, nullptr, "", "", false, &Nights, &Error, &Exit_Code)) {
        fprintf(stderr, "whatif_cost: %s\n", Error.c_str());
        return 2;
    }
    const Whatif_Replay_Night &Night = Nights[0];
    char Template[] = "/tmp/nightbeacon-whatif-cost-XXXXXX";
    if (!mkdtemp(Template) || chdir(Template) != 0)
        return 2;

    /* A run's process: fork, a child that ends at once, the wait. The parent is as
       small as the what-if's. */
    const int Starts = 200;
    double From = Now_S();
    for (int I = 0; I < Starts; I++) {
        pid_t Child = fork();
        if (Child == 0)
            _exit(0);
        int Status;
        waitpid(Child, &Status, 0);
    }
    double Start_Ms = (Now_S() - From) / Starts * 1000;

    /* The night's decoding alone: every read and button change handed out. */
    From = Cpu_S();
    Sim_Replay_Facts Facts;
    Sim_Replay *Replay = Sim_Replay_Open(Night.Path, false, &Facts, &Error);
    if (!Replay) {
        fprintf(stderr, "whatif_cost: %s\n", Error.c_str());
        return 2;
    }
    Sim_Replay_Event Event;
    uint64_t Reads = 0;
    while (Sim_Replay_Next(Replay, &Event))
        Reads += !Event.Is_Button;
    Sim_Replay_Close(Replay);
    double Decode_Ms = (Cpu_S() - From) * 1000;

    /* The replay with the defaults, as a run makes it. */
    Whatif_Values Defaults;
    for (int I = 0; I < Whatif_Parameter_Count; I++)
        Defaults.Value[I] = Whatif_Defaults[I];
    Sim_Scenario Scenario;
    if (!Sim_Parse_Scenario(Whatif_Scenario(Night.Path, Night.Facts, Defaults, Night.Answer_Us), "cost", &Scenario,
                            &Error)) {
        fprintf(stderr, "whatif_cost: %s\n", Error.c_str());
        return 2;
    }
    From = Cpu_S();
    Sim_Run_Program(Scenario, Sim_Output());
    double Replay_Ms = (Cpu_S() - From) * 1000;
    uint64_t Passes = Sim_Position_Reads();

    /* Counting and scoring the run's log. */
    From = Cpu_S();
    Night_Events Events;
    Night_Figures Figures;
    Night_Figures_Read_Log("somna.out", 0, &Events, &Figures, &Error);
    Night_Scorer Scorer;
    Night_Score_Begin(&Scorer, Night.Stages, Hypnogram_Place(Night.Stages, Events.Start_S));
    for (const Night_Span &Flash : Events.Flashes)
        Night_Score_Cue(&Scorer, Flash.From_S * 1000);
    Night_Score Score = Night_Score_End(Scorer);
    double Count_Ms = (Cpu_S() - From) * 1000;
    FILE *Log = fopen("somna.out", "rb");
    long Log_Bytes = 0;
    if (Log) {
        fseek(Log, 0, SEEK_END);
        Log_Bytes = ftell(Log);
        fclose(Log);
    }
    unlink("somna.out");
    if (chdir("/") != 0 || rmdir(Template) != 0)
        return 2;

    printf("one run over %s (%llu samples, %llu main-loop passes, %u cues, log of %ld bytes):\n", Argv[1],
           (unsigned long long)Reads, (unsigned long long)Passes, Score.Cues, Log_Bytes);
    printf("  process start     %8.2f ms (wall)\n", Start_Ms);
    printf("  replay            %8.1f ms (processor), of which reading the night %.1f ms\n", Replay_Ms, Decode_Ms);
    printf("  log counting      %8.2f ms (processor)\n", Count_Ms);
    return 0;
}
