/* A night recorded by the real Linux program, its goggles a virtual joystick on
   moving eyes, replayed on the virtual PC with the same parameters: the same steps of
   the REM response, each within a few seconds of the recorded one. */
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

/* The pace of the program's passes while it monitored: the median spacing of its
   reads (the flash steps, beeps and presses between some of them are rarer). */
uint64_t Monitoring_Read_Us(const std::string &Night)
{
    std::vector<uint64_t> Spacings;
    std::string Error;
    Recording_Start Start;
    Recording_Reader *Reader = Recording_Open(Night.c_str(), &Start, &Error);
    EXPECT_NE(Reader, nullptr) << Error;
    Recording_Event Event;
    uint64_t Last = UINT64_MAX;
    while (Reader != nullptr && Recording_Next(Reader, &Event))
        if (Event.Kind == Recording_Read) {
            if (Last != UINT64_MAX)
                Spacings.push_back(Event.At_Us - Last);
            Last = Event.At_Us;
        }
    if (Reader != nullptr)
        Recording_Close(Reader);
    if (Spacings.empty())
        return 0;
    std::sort(Spacings.begin(), Spacings.end());
    return Spacings[Spacings.size() / 2];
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
    /* A pass is a position read, a button read (50 us) and an empty key check (50 us). */
    std::string Scenario_Text = "replay " + Night + "\ncost read " + std::to_string(Monitoring_Read_Us(Night) - 100) +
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
    std::string Command = "rm -rf '" + Directory + "'";
    EXPECT_EQ(system(Command.c_str()), 0);
}

/* A night recorded with the goggles on a joystick of 125 reports a second: one read
   per report while the program monitors, and the what-if's run at the recorded
   parameters gives the night's own detections, each within a second. */
TEST(Replay_Run, A_Night_At_125_Reports_A_Second_Replays_Through_The_Whatif)
{
    char Template[] = "/tmp/nightbeacon-replay-125-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    std::string Directory = Template;
    std::string Night = Directory + "/night.rec";
    /* Threshold 3, flashes of 1 s that start 1 s after a detection, detections at
       least 3 s apart, no alarm, short flash steps. */
    const char *Answers[][2] = {{"REM threshold? ", "3"},    {"Flash Duration? ", "1"},  {"LED activations? ", "1"},
                                {"REM detections? ", "3"},   {"turning on alarm? ", "9"}, {"Alarm Frequency? ", "400"},
                                {"Flash Delay? ", "10"}};
    setenv("NB_TEST_RECORDING", Night.c_str(), 1);
    setenv("NB_TEST_EYES", "moving", 1);
    setenv("NB_TEST_RATE", "125", 1);
    {
        Pty_Program Run(NB_JOYSTICK_PROGRAM, Directory, "xterm");
        unsetenv("NB_TEST_RECORDING");
        unsetenv("NB_TEST_EYES");
        unsetenv("NB_TEST_RATE");
        Run.Expect("<Press Any Key to Continue>\r\n");
        Run.Send("\r");
        Run.Expect("<Press Any Key to Start NightBeacon>\r\n");
        Run.Send(F5);
        Run.Send(F3);
        for (const auto &Answer : Answers) {
            Run.Expect(Answer[0]);
            Run.Send(std::string(Answer[1]) + "\r");
        }
        Run.Expect("Limits Updated\r\n");
        std::ofstream(Directory + "/press") << "now\n";
        ASSERT_TRUE(Run.Wait_Count(" REM Detected, Event Queued\r\n", 2, 60));
        Run.Collect(1);
        Run.Send(F1);
        Run.Expect("File Closed\r\n", 60);
        int Status = Run.Wait_End(60);
        ASSERT_TRUE(WIFEXITED(Status)) << "status " << Status;
    }

    /* While monitoring, from the release of the button to the first LED byte after
       it, the program read once per report. */
    std::string Error;
    Recording_Start Start;
    Recording_Reader *Reader = Recording_Open(Night.c_str(), &Start, &Error);
    ASSERT_NE(Reader, nullptr) << Error;
    Recording_Event Event;
    int64_t Released = -1, Flashing = -1, Reads = 0;
    while (Flashing < 0 && Recording_Next(Reader, &Event)) {
        if (Event.Kind == Recording_Button && Event.Value == 0 && Released < 0)
            Released = (int64_t)Event.At_Us;
        else if (Event.Kind == Recording_Led && Released >= 0 && (int64_t)Event.At_Us > Released + 600000)
            Flashing = (int64_t)Event.At_Us;
        else if (Event.Kind == Recording_Read && Released >= 0 && (int64_t)Event.At_Us > Released + 600000)
            Reads++;
    }
    Recording_Close(Reader);
    ASSERT_GT(Flashing, 0);
    double Per_Second = Reads * 1e6 / (double)(Flashing - Released - 600000);
    EXPECT_GE(Per_Second, 110) << Reads << " reads";
    EXPECT_LE(Per_Second, 130) << Reads << " reads";

    std::string Kept = Directory + "/runs";
    std::string Command = std::string("'") + NB_WHATIF_PROGRAM + "' '" + Night + "' --keep '" + Kept + "'";
    for (int I = 0; I < 7; I++)
        Command += std::string(" --set ") + (const char *[]){"rem-threshold", "flash-duration", "led-delay",
                                                            "min-rem-gap", "alarm-after", "alarm-frequency",
                                                            "flash-delay"}[I] + "=" + Answers[I][1];
    Command += " >/dev/null 2>&1";
    ASSERT_EQ(system(Command.c_str()), 0) << Command;

    std::vector<Step> Recorded = Steps_Of(Directory + "/somna.out");
    std::vector<Step> Replayed = Steps_Of(Kept + "/01/somna.out");
    auto Detections = [](const std::vector<Step> &Steps) {
        std::vector<int64_t> At;
        for (const Step &S : Steps)
            if (S.Event == Log_Rem_Detected)
                At.push_back(S.At_S);
        return At;
    };
    std::vector<int64_t> Recorded_At = Detections(Recorded), Replayed_At = Detections(Replayed);
    ASSERT_GE(Recorded_At.size(), 2u);
    /* The replay ends where the recording does; a detection in its last second may
       fall after it. */
    ASSERT_GE(Replayed_At.size(), Recorded_At.size() - 1);
    for (size_t I = 0; I < Recorded_At.size() && I < Replayed_At.size(); I++)
        EXPECT_LE(llabs(Replayed_At[I] - Recorded_At[I]), 1) << "detection " << I;
    Command = "rm -rf '" + Directory + "'";
    EXPECT_EQ(system(Command.c_str()), 0);
}

} // namespace
