/* The cost of one main-loop pass in Monitoring on the virtual PC: the sampler with a
   valid reading, the estimator, the status line, the key check and the response
   steps. The screen stream is produced but goes nowhere, as with output to /dev/null. */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <unistd.h>

#include "app/app.h"
#include "platform/sim/sim.h"

namespace {

benchmark::State *Current;

void Passes(void)
{
    Enter_Main_Loop();
    Run_State.Mode = Monitoring;
    for (auto _ : *Current)
        Run_Pass();
}

void Monitoring_Pass(benchmark::State &State)
{
    Sim_Scenario Scenario;
    std::string Error;
    /* A moving eye (a REM-like level), the limit far beyond any run. */
    if (!Sim_Parse_Scenario("at 0 sensor 100 112 96 110 98\nlimit 999999999\n", "bench", &Scenario, &Error)) {
        State.SkipWithError(Error.c_str());
        return;
    }
    Sim_Output Output;
    Output.Screen = fopen("/dev/null", "w");
    Sim_Power_On(Scenario, Output);
    Current = &State;
    int Code = Sim_Call(Passes);
    Sim_Flush();
    fclose(Output.Screen);
    if (Code != -1)
        State.SkipWithError("the program ended during the benchmark");
    State.counters["virtual_s"] = (double)Sim_Now_Us() / 1e6;
}

} // namespace

BENCHMARK(Monitoring_Pass);
