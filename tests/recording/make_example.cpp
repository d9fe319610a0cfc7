/* Makes the example recording (examples/synthetic-night.rec): a night of an hour and
   a half recorded as the Linux PC records, made from a synthetic eye-movement trace.
   The trace drives the program on the virtual PC, whose trace gives what the program
   saw and did: each status line is a position read with its count, each byte to port
   378h an LED event, each speaker change a tone event; the scenario's button presses
   are the button events. The reads come at a steady 50 a second (each takes 20 ms on
   the virtual PC), a lower rate than a real game port's, to keep the file small.
   The sleeper answers every alarm after 45 seconds: a first run finds the alarms,
   the next one answers them, until no alarm is left unanswered.

   Usage: make_example_recording NIGHTBEACON-SIM OUT.rec [--compare EXAMPLE.rec]
   With --compare, the recording made is also checked against EXAMPLE event by event
   (exit 1 on a difference), so that the example kept in the repository is known to
   be what this program makes. */
#include "recording/recording.h"
#include "tests/recording/synthetic_night.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>
#include <vector>

namespace {

const int Read_Cost_Us = 20000;
const int Night_Seconds = 5400;
const int Answer_After_Seconds = 45;
const int Segment_Seconds = 30;

struct Rem_Period {
    int From, To, Movement; /* seconds, and the size of the eye movements */
};
/* A short light one, a stronger one, and a long one late in the night. */
const Rem_Period Rem_Periods[] = {{1500, 1800, 9}, {2900, 3350, 14}, {4150, 5250, 12}};

/* The sensor statements: every half minute a new cycle of 61 counts around a base
   that drifts, with the sensor's small noise, and in REM periods eye movements. */
std::string Sensor_Statements()
{
    std::mt19937 Random(20261212);
    std::binomial_distribution<int> Noise(4, 0.5);
    std::uniform_real_distribution<double> Chance(0, 1);
    std::ostringstream Text;
    int Base = 100;
    for (int At = 1; At < Night_Seconds; At += Segment_Seconds) {
        Base += (int)(Chance(Random) * 5) - 2;
        Base = std::min(120, std::max(80, Base));
        int Movement = 0;
        for (const Rem_Period &Period : Rem_Periods)
            if (At >= Period.From && At < Period.To)
                Movement = Period.Movement;
        Text << "at " << At << " sensor";
        int Offset = 0;
        for (int I = 0; I < 61; I++) {
            if (Movement > 0 && Chance(Random) < 0.3)
                Offset = (int)((Chance(Random) * 2 - 1) * Movement);
            Text << ' ' << Base + Offset + Noise(Random) - 2;
        }
        Text << '\n';
    }
    return Text.str();
}

std::string Scenario(const std::vector<double> &Answers)
{
    std::ostringstream Text;
    Text << "# made by make_example_recording\n"
         << "clock 23:00:00.00\n"
         << "cost read " << Read_Cost_Us << "\n"
         << "limit " << Night_Seconds + 60 << "\n"
         << "at 0 key Enter Enter\n"
         << "at 3 button press\n";
    for (double At : Answers)
        Text << "at " << std::to_string(At) << " button press\n";
    Text << Sensor_Statements() << "at " << Night_Seconds << " key F1\n";
    return Text.str();
}

uint64_t Micros(const std::string &Seconds)
{
    return (uint64_t)llround(strtod(Seconds.c_str(), nullptr) * 1e6);
}

/* Runs the scenario on the virtual PC in Directory; returns the trace's lines. */
bool Run_Night(const std::string &Sim, const std::string &Directory, const std::string &Scenario_Text,
               std::vector<std::string> *Trace)
{
    std::ofstream(Directory + "/night.scn") << Scenario_Text;
    unlink((Directory + "/somna.out").c_str());
    /* Run without a shell, so that no path can change what is run. */
    pid_t Child = fork();
    if (Child == 0) {
        int Null = open("/dev/null", O_WRONLY);
        if (chdir(Directory.c_str()) != 0 || Null < 0 || dup2(Null, 1) < 0)
            _exit(127);
        execl(Sim.c_str(), Sim.c_str(), "--trace", "trace.txt", "night.scn", (char *)nullptr);
        _exit(127);
    }
    int Status = -1;
    if (Child < 0 || waitpid(Child, &Status, 0) != Child || !WIFEXITED(Status) || WEXITSTATUS(Status) != 0) {
        fprintf(stderr, "make_example_recording: the virtual PC (%s) failed in %s\n", Sim.c_str(), Directory.c_str());
        return false;
    }
    std::ifstream File(Directory + "/trace.txt");
    Trace->clear();
    for (std::string Line; std::getline(File, Line);)
        Trace->push_back(Line);
    return true;
}

/* Alarms that sound for longer than a second: the times they started. */
std::vector<double> Alarm_Starts(const std::vector<std::string> &Trace)
{
    std::vector<double> Starts;
    double On_At = -1;
    for (const std::string &Line : Trace) {
        std::istringstream Words(Line);
        std::string Time, What, Hz;
        Words >> Time >> What >> Hz;
        if (What != "speaker")
            continue;
        if (Hz != "off") {
            On_At = strtod(Time.c_str(), nullptr);
        } else if (On_At >= 0) {
            if (strtod(Time.c_str(), nullptr) - On_At > 1)
                Starts.push_back(On_At);
            On_At = -1;
        }
    }
    if (On_At >= 0)
        Starts.push_back(On_At);
    return Starts;
}

std::vector<Recording_Event> Night_Events(const std::vector<std::string> &Trace, const std::vector<double> &Presses)
{
    static const std::regex Status("^([0-9.]+) line (?:  |R )([ 0-9-]{3})[ 0-9-]{3}[ 0-9]{6} [ 0-9]?[0-9]:[ 0-9][0-9]:[ 0-9][0-9]\\.[ 0-9][0-9]$");
    static const std::regex Rejected("^([0-9.]+) line Reading =([ 0-9-]{4}) Goggles not connected.*$");
    static const std::regex Out("^([0-9.]+) out 0378 ([0-9a-f]{2})$");
    static const std::regex Speaker("^([0-9.]+) speaker (off|[0-9]+)$");
    std::vector<Recording_Event> Events;
    std::smatch Match;
    for (const std::string &Line : Trace) {
        Recording_Event Event = {};
        if (std::regex_match(Line, Match, Status) || std::regex_match(Line, Match, Rejected)) {
            Event.At_Us = Micros(Match[1]) - Read_Cost_Us; /* the line ends as the read does */
            Event.Kind = Recording_Read;
            Event.Value = atoi(Match[2].str().c_str());
        } else if (std::regex_match(Line, Match, Out)) {
            Event.At_Us = Micros(Match[1]);
            Event.Kind = Recording_Led;
            Event.Value = (int32_t)strtol(Match[2].str().c_str(), nullptr, 16);
        } else if (std::regex_match(Line, Match, Speaker)) {
            Event.At_Us = Micros(Match[1]);
            Event.Kind = Match[2] == "off" ? Recording_Tone_Off : Recording_Tone_On;
            Event.Value = Match[2] == "off" ? 0 : atoi(Match[2].str().c_str());
        } else {
            continue;
        }
        Events.push_back(Event);
    }
    /* A press is held from its time and let go a tenth of a second later. */
    for (double At : Presses) {
        Events.push_back({Micros(std::to_string(At)), Recording_Button, 1, 0});
        Events.push_back({Micros(std::to_string(At)) + 100000, Recording_Button, 0, 0});
    }
    std::stable_sort(Events.begin(), Events.end(),
                     [](const Recording_Event &A, const Recording_Event &B) { return A.At_Us < B.At_Us; });
    return Events;
}

bool Same_Events(const std::string &Made, const std::string &Example)
{
    Recording_Start Start_A, Start_B;
    std::string Error;
    Recording_Reader *A = Recording_Open(Made.c_str(), &Start_A, &Error);
    Recording_Reader *B = Recording_Open(Example.c_str(), &Start_B, &Error);
    bool Same = A != nullptr && B != nullptr && Start_A.Hour == Start_B.Hour && Start_A.Minute == Start_B.Minute;
    if (A == nullptr || B == nullptr)
        fprintf(stderr, "make_example_recording: %s\n", Error.c_str());
    uint64_t Count = 0;
    while (Same) {
        Recording_Event Event_A, Event_B;
        bool More_A = Recording_Next(A, &Event_A), More_B = Recording_Next(B, &Event_B);
        if (!More_A || !More_B) {
            Same = More_A == More_B && !Recording_Torn(B);
            break;
        }
        Same = Event_A.At_Us == Event_B.At_Us && Event_A.Kind == Event_B.Kind && Event_A.Value == Event_B.Value;
        if (!Same)
            fprintf(stderr, "make_example_recording: event %llu differs (at %llu us in the example)\n",
                    (unsigned long long)Count, (unsigned long long)Event_B.At_Us);
        Count++;
    }
    Recording_Close(A);
    Recording_Close(B);
    return Same;
}

} // namespace

int main(int Argc, char **Argv)
{
    if (Argc != 3 && !(Argc == 5 && strcmp(Argv[3], "--compare") == 0)) {
        fprintf(stderr, "usage: make_example_recording NIGHTBEACON-SIM OUT.rec [--compare EXAMPLE.rec]\n");
        return 2;
    }
    char Template[] = "/tmp/nightbeacon-example-XXXXXX";
    if (mkdtemp(Template) == nullptr)
        return 2;
    std::string Directory = Template;
    std::vector<double> Answers;
    std::vector<std::string> Trace;
    bool Settled = false, Ran = true;
    for (int Run = 0; Run < 6 && Ran && !Settled; Run++) {
        Ran = Run_Night(Argv[1], Directory, Scenario(Answers), &Trace);
        Settled = Ran;
        for (double Start : Alarm_Starts(Trace)) {
            double Answer = Start + Answer_After_Seconds;
            if (std::find(Answers.begin(), Answers.end(), Answer) == Answers.end() && Answer < Night_Seconds) {
                Answers.push_back(Answer);
                Settled = false;
            }
        }
        std::sort(Answers.begin(), Answers.end());
    }
    std::string Remove = "rm -rf '" + Directory + "'";
    if (system(Remove.c_str()) != 0)
        fprintf(stderr, "make_example_recording: could not remove %s\n", Directory.c_str());
    if (!Ran)
        return 1;
    if (!Settled) {
        fprintf(stderr, "make_example_recording: the alarms did not settle\n");
        return 1;
    }

    std::vector<double> Presses = {3};
    Presses.insert(Presses.end(), Answers.begin(), Answers.end());
    std::vector<Recording_Event> Events = Night_Events(Trace, Presses);
    Recording_Start Start = Synthetic_Start(NB_VERSION);
    std::string Error;
    Recording_Writer *Writer = Recording_Create(Argv[2], Start, &Error);
    if (Writer == nullptr) {
        fprintf(stderr, "make_example_recording: %s\n", Error.c_str());
        return 1;
    }
    Recording_Wait_For_Disk(Writer, true);
    for (const Recording_Event &Event : Events)
        Recording_Add(Writer, Event);
    bool Failed = Recording_Failed(Writer, &Error) != 0;
    Recording_Finish(Writer);
    if (Failed) {
        fprintf(stderr, "make_example_recording: %s\n", Error.c_str());
        return 1;
    }
    printf("%zu events, %zu alarms answered\n", Events.size(), Answers.size());
    if (Argc == 5 && !Same_Events(Argv[2], Argv[4])) {
        fprintf(stderr, "make_example_recording: %s is not what this program makes now; make it anew with\n"
                        "  make_example_recording NIGHTBEACON-SIM %s\n", Argv[4], Argv[4]);
        return 1;
    }
    return 0;
}
