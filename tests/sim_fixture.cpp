/* The shared test fixture: a private working directory per test and the runs. */
#include "tests/sim_fixture.h"

#include "app/app.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include <sstream>

// Remembers the working directory and moves into a new one that mkdtemp makes by replacing the six
// X characters, so relative names such as somna.out land there.
void Sim_Test::SetUp()
{
    char Here[4096];
    ASSERT_NE(getcwd(Here, sizeof Here), nullptr);
    Previous_Directory = Here;
    char Template[] = "/tmp/nightbeacon-test-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Directory = Template;
    ASSERT_EQ(chdir(Directory.c_str()), 0);
}

// The virtual PC is powered off before the directory is left; the directory is then removed with
// everything in it through the shell, its path single-quoted in the command.
void Sim_Test::TearDown()
{
    Sim_Power_Off();
    ASSERT_EQ(chdir(Previous_Directory.c_str()), 0);
    std::string Command = "rm -rf '" + Directory + "'";
    ASSERT_EQ(system(Command.c_str()), 0);
}

void Sim_Test::Power_On(const std::string &Scenario_Text)
{
    Sim_Power_Off(); /* the night a previous run replays is let go before this one is read */
    Sim_Scenario Scenario;
    std::string Error;
    // A parse error fails the test here, and Power_On returns without powering on.
    ASSERT_TRUE(Sim_Parse_Scenario(Scenario_Text, "test", &Scenario, &Error)) << Error;
    Sim_Output Output;
    Output.Capture = true;
    Sim_Power_On(Scenario, Output);
}

Sim_Result Sim_Test::Run(const std::string &Scenario_Text)
{
    Power_On(Scenario_Text);
    return Collect(Sim_Call(Run_Program));
}

Sim_Result Sim_Test::Collect(int Exit_Code)
{
    Sim_Result Result;
    Result.Exit_Code = Exit_Code;
    Result.Screen = Sim_Screen_Text();
    Result.Trace = Sim_Trace_Text();
    Result.Log = Read_Log(&Result.Log_Exists);
    return Result;
}

// Gives "" both for a missing and for an empty log; Exists, when given, tells the two apart.
std::string Sim_Test::Read_Log(bool *Exists)
{
    std::ifstream In("somna.out", std::ios::binary);
    if (Exists)
        *Exists = (bool)In;
    std::stringstream Content;
    Content << In.rdbuf();
    return In ? Content.str() : std::string();
}

void Sim_Test::Write_Log(const std::string &Content)
{
    std::ofstream Out("somna.out", std::ios::binary);
    Out << Content;
}

std::vector<std::string> Sim_Test::Screen_Lines(const std::string &Trace)
{
    std::vector<std::string> Lines;
    std::istringstream In(Trace);
    std::string Line;
    while (std::getline(In, Line)) {
        // A trace line is "<stamp> <text>"; only "line" events are kept, a bare "line" being an
        // empty screen line, while clear, out, speaker and exit lines are dropped.
        size_t Space = Line.find(' ');
        std::string Rest = Line.substr(Space + 1);
        if (Rest == "line")
            Lines.push_back("");
        else if (Rest.compare(0, 5, "line ") == 0)
            Lines.push_back(Rest.substr(5));
    }
    return Lines;
}

std::vector<Trace_Entry> Sim_Test::Trace_Entries(const std::string &Trace)
{
    std::vector<Trace_Entry> Entries;
    std::istringstream In(Trace);
    std::string Line;
    while (std::getline(In, Line)) {
        size_t Dot = Line.find('.');
        size_t Space = Line.find(' ');
        Trace_Entry Entry;
        // The stamp carries six fraction digits, so "0.001500 line" gives 0 * 1000000 + 1500 =
        // 1500 µs and "3.000000 clear" gives 3000000.
        Entry.At_Us = std::stoull(Line.substr(0, Dot)) * 1000000 + std::stoull(Line.substr(Dot + 1, Space - Dot - 1));
        Entry.Text = Line.substr(Space + 1);
        Entries.push_back(Entry);
    }
    return Entries;
}

/* Sim_Call takes a plain procedure; the body waits here while it runs. */
static std::function<void()> *Pending_Body;

// Has the plain signature Sim_Call wants and runs whatever Call left in Pending_Body.
static void Run_Pending_Body(void)
{
    (*Pending_Body)();
}

int Sim_Test::Call(std::function<void()> Body)
{
    // Body lives on this frame, so the pointer is good only while Sim_Call runs and is cleared
    // after it; one body is pending at a time.
    Pending_Body = &Body;
    int Code = Sim_Call(Run_Pending_Body);
    Pending_Body = nullptr;
    return Code;
}
