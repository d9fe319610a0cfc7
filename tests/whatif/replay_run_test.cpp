/* A night recorded by the real Linux program, its goggles a virtual joystick on
   moving eyes, replayed on the virtual PC with the same parameters: the same steps of
   the REM response, each within a few seconds of the recorded one. */
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sim/sim.h"
#include "recording/recording.h"
#include "tests/linux/pty_program.h"
#include "tools/somna_log.h"

namespace {

const std::string F1 = "\x1bOP", F3 = "\x1bOR", F5 = "\x1b[15~";

struct Step {
    Log_Event_Kind Event;
    int64_t At_S; /* seconds of the day */
};

std::vector<Step> Steps_Of(const std::string &Path)
{
    std::vector<Step> Steps;
    std::string Error;
    Somna_Log_Reader *Reader = Somna_Log_Open(Path.c_str(), &Error);
    EXPECT_NE(Reader, nullptr) << Error;
    if (!Reader)
        return Steps;
    Log_Record R;
    while (Somna_Log_Next(Reader, &R))
        if (R.Kind == Log_Event)
            Steps.push_back({R.Event, ((int64_t)R.Hour * 60 + R.Minute) * 60 + R.Second});
    Somna_Log_Close(Reader);
    return Steps;
}

TEST(Replay_Run, A_Night_Recorded_On_Linux_Replays_To_The_Same_Steps)
{
    char Template[] = "/tmp/nightbeacon-replay-run-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    std::string Directory = Template;
    std::string Night = Directory + "/night.rec";
    setenv("NB_TEST_RECORDING", Night.c_str(), 1);
    setenv("NB_TEST_EYES", "1", 1);
    {
        Pty_Program Run(NB_JOYSTICK_PROGRAM, Directory, "xterm");
        unsetenv("NB_TEST_RECORDING");
        unsetenv("NB_TEST_EYES");
        Run.Expect("<Press Any Key to Continue>\r\n");
        Run.Send("\r");
        Run.Expect("<Press Any Key to Start NightBeacon>\r\n");
        Run.Send(F5);
        Run.Send(F3);
        /* Short times, so the night reaches its alarm in half a minute. */
        const char *Answers[][2] = {{"REM threshold? ", "3"}, {"Flash Duration? ", "5"},
                                    {"LED activations? ", "2"}, {"REM detections? ", "10"},
                                    {"turning on alarm? ", "2"}, {"Alarm Frequency? ", "400"},
                                    {"Flash Delay? ", "200"}};
        for (const auto &Answer : Answers) {
            Run.Expect(Answer[0]);
            Run.Send(std::string(Answer[1]) + "\r");
        }
        Run.Expect("Limits Updated\r\n");
        std::ofstream(Directory + "/press") << "now\n";
        Run.Expect(" Alarm On\r\n", 120);
        Run.Collect(1);
        Run.Send(F1);
        Run.Expect("File Closed\r\n", 60);
        int Status = Run.Wait_End(60);
        ASSERT_TRUE(WIFEXITED(Status)) << "status " << Status;
    }
    std::vector<Step> Recorded = Steps_Of(Directory + "/somna.out");

    Recording_Summary Summary;
    std::string Error;
    ASSERT_TRUE(Recording_Summarize(Night.c_str(), &Summary, &Error)) << Error;
    ASSERT_GT(Summary.Mean_Read_Us, 0u);
    std::string Scenario_Text = "replay " + Night + "\ncost read " + std::to_string(Summary.Mean_Read_Us) +
                                "\nat 0 key Enter Enter\nat 0 key F3\n"
                                "at 0 line 3\nat 0 line 5\nat 0 line 2\nat 0 line 10\nat 0 line 2\n"
                                "at 0 line 400\nat 0 line 200\n"
                                "at " + std::to_string(Summary.Length_Us / 1000000 + 1) + " key F1\n";
    Sim_Scenario Scenario;
    ASSERT_TRUE(Sim_Parse_Scenario(Scenario_Text, "replay", &Scenario, &Error)) << Error;
    std::string Replay_Directory = Directory + "/replay";
    ASSERT_EQ(mkdir(Replay_Directory.c_str(), 0777), 0);
    char Here[4096];
    ASSERT_NE(getcwd(Here, sizeof Here), nullptr);
    ASSERT_EQ(chdir(Replay_Directory.c_str()), 0);
    int Code = Sim_Run_Program(Scenario, Sim_Output());
    ASSERT_EQ(chdir(Here), 0);
    EXPECT_EQ(Code, 0);
    std::vector<Step> Replayed = Steps_Of(Replay_Directory + "/somna.out");

    /* Detection, LEDs on, LEDs off, detection, LEDs on, the alarm: the replayed
       cadence is steady where the real one jitters, so the times may differ a little. */
    ASSERT_GE(Recorded.size(), 6u);
    ASSERT_EQ(Replayed.size(), Recorded.size());
    for (size_t I = 0; I < Recorded.size(); I++) {
        EXPECT_EQ(Replayed[I].Event, Recorded[I].Event) << "step " << I;
        EXPECT_LE(llabs(Replayed[I].At_S - Recorded[I].At_S), 3) << "step " << I;
    }
    EXPECT_EQ(Recorded.back().Event, Log_Alarm_On);

    /* The what-if, told the night's log, replays it at the night's own settings, pace
       and answer, and finds every cue of the night within a second. */
    std::string Whatif = std::string(NB_WHATIF_PROGRAM) + " --log '" + Directory + "/somna.out' '" + Night + "' 2>&1";
    FILE *Pipe = popen(Whatif.c_str(), "r");
    ASSERT_NE(Pipe, nullptr);
    std::string Table;
    char Buffer[4096];
    size_t N;
    while ((N = fread(Buffer, 1, sizeof Buffer, Pipe)) > 0)
        Table.append(Buffer, N);
    EXPECT_EQ(pclose(Pipe), 0) << Table;
    size_t Check = Table.find("replay check: ");
    ASSERT_NE(Check, std::string::npos) << Table;
    std::string Line = Table.substr(Check, Table.find('\n', Check) - Check);
    int D = 0, Dn = 0, F = 0, Fn = 0, A = 0, An = 0;
    ASSERT_EQ(sscanf(Line.c_str(), "replay check: %d of %d detections, %d of %d flash periods and %d of %d alarms", &D,
                     &Dn, &F, &Fn, &A, &An),
              6)
        << Line;
    EXPECT_GE(Dn, 2) << Line;
    EXPECT_EQ(An, 1) << Line;
    EXPECT_EQ(D, Dn) << Line;
    EXPECT_EQ(F, Fn) << Line;
    EXPECT_EQ(A, An) << Line;
    EXPECT_EQ(Line.find("does not reproduce"), std::string::npos) << Line;
    printf("%s", Table.c_str());
    std::string Command = "rm -rf '" + Directory + "'";
    EXPECT_EQ(system(Command.c_str()), 0);
}

} // namespace
