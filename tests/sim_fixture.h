/* Test fixture: every test runs in a directory of its own (so the log "somna.out" of
   one test never meets another's) and drives the program on the virtual PC. */
#ifndef NIGHTBEACON_TESTS_SIM_FIXTURE_H
#define NIGHTBEACON_TESTS_SIM_FIXTURE_H

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/sim/sim.h"
#include "tests/host_file.h"

struct Sim_Result {
    int Exit_Code;
    std::string Screen; /* the screen stream, form feeds for clears */
    std::string Trace;  /* the trace, one stamped line per event */
    std::string Log;    /* somna.out after the run ("" when missing) */
    bool Log_Exists;
};

/* One line of the trace: its virtual time and its text without the stamp. */
struct Trace_Entry {
    uint64_t At_Us;
    std::string Text;
};

class Sim_Test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /* Parses the scenario text (failing the test on a scenario error) and powers
       the virtual PC on with it, capturing screen and trace. */
    void Power_On(const std::string &Scenario_Text);
    /* Power_On, then the whole program. */
    Sim_Result Run(const std::string &Scenario_Text);
    /* What the run left: the captured streams and the log. */
    Sim_Result Collect(int Exit_Code);

    std::string Read_Log(bool *Exists = nullptr);
    void Write_Log(const std::string &Content);

    /* The lines of the captured trace that are screen lines, without their stamps. */
    static std::vector<std::string> Screen_Lines(const std::string &Trace);
    /* Every line of the captured trace, split into its time and its text. */
    static std::vector<Trace_Entry> Trace_Entries(const std::string &Trace);

    /* Runs Body on the virtual PC as Power_On left it: -1 when Body returns, else the
       code the program ended with (3 when the scenario's limit passed). */
    int Call(std::function<void()> Body);

    std::string Directory;
    std::string Previous_Directory;
};

#endif
