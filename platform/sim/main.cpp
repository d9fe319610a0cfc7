/* nightbeacon-sim: runs the unchanged program once on the virtual PC, from power-on
   to its end, as a scenario file drives it. The screen goes to standard output. */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#include <string>

#include "files/files.h"
#include "platform/sim/sim.h"

// Printed whole to standard output on --help, and after the message of every command-line error on
// standard error; its exit statuses are the ones main and the run return.
static const char Usage[] =
    "usage: nightbeacon-sim [--trace FILE] [--summary] [--no-screen] [--accept-damaged] SCENARIO\n"
    "       nightbeacon-sim --help | --version\n"
    "\n"
    "Runs NightBeacon once on the virtual PC, in the current directory, from power-on\n"
    "to its end. The screen goes to standard output (a clear screen is a form feed);\n"
    "the log is somna.out. SCENARIO may be - for standard input.\n"
    "Exit status: the program's own (0 or 255); 1 when the night to replay is\n"
    "damaged; 2 for a scenario or command-line error; 3 when the scenario's limit\n"
    "passed before the program ended; 4 when the power was cut.\n"
    "\n"
    "Scenario: one statement per line; '#' starts a comment (not inside type/line).\n"
    "  clock HH:MM:SS.hh             time of day at power-on      (00:00:00.00)\n"
    "  cost read|buttons|poll|line US  microseconds per position read (1000),\n"
    "                                button read (50), empty key check (50), line (0)\n"
    "  limit SECONDS                 end the run as unfinished     (86400)\n"
    "  replay PATH | \"PATH\"          replay a recording or an EDF/BDF night's Sensor\n"
    "                                and Button signals (clock, limit from the night);\n"
    "                                PATH exactly as written, or between the quotes\n"
    "  sleeper answers SECONDS|never press the button once the speaker has sounded\n"
    "                                that long without a break     (never)\n"
    "  at SECONDS key NAME...        F1..F12 Enter Esc Backspace Tab Space Up Down\n"
    "                                Left Right Home End PgUp PgDn Ins Del, or a character\n"
    "  at SECONDS type TEXT          TEXT typed as keys; 'line TEXT' adds Enter\n"
    "  at SECONDS button down|up|press\n"
    "  at SECONDS sensor V [V...]    position reads give V, or cycle through the Vs\n"
    "  at SECONDS break              Ctrl-Break\n"
    "  at SECONDS log remove|readonly|writable\n"
    "  at SECONDS disk full N | disk ok\n"
    "  at SECONDS power cut          the run ends; files keep only what was synced\n"
    "\n"
    "A night whose file is damaged is refused (exit 1, where and how much on standard\n"
    "error); with --accept-damaged the part before the damage is replayed, with a\n"
    "warning. A night cut short (a power cut while it was recorded) is replayed with\n"
    "a warning.\n"
    "With --no-screen, the screen is not written: the run, its trace and its log are\n"
    "the same.\n"
    "With --summary, one line on standard error tells the virtual time, the main-loop\n"
    "passes (position reads), the real time the run took and its peak memory.\n"
    "With --trace FILE, FILE gets one line per screen line, clear, port write, speaker\n"
    "change and the end, each stamped with the virtual time in seconds.\n";

/* The whole stream, or false when reading it failed (a directory opens, but gives
   no bytes: it must not pass for an empty scenario). */
static bool Read_Whole(FILE *In, std::string *Text)
{
    char Block[1 << 16];
    size_t Got;
    // Cleared so that the strerror main prints when this read fails tells of this read and of no
    // earlier call.
    errno = 0;
    // fread gives 0 both at the end of the stream and on an error, so the loop ends either way and
    // ferror tells the two apart.
    while ((Got = fread(Block, 1, sizeof Block, In)) > 0)
        Text->append(Block, Got);
    return !ferror(In);
}

static int Usage_Error(const char *Message)
{
    // Status 2 is the one the usage gives for a scenario or command-line error.
    fprintf(stderr, "nightbeacon-sim: %s\n%s", Message, Usage);
    return 2;
}

int main(int Argc, char **Argv)
{
    const char *Trace_Name = nullptr;
    const char *Scenario_Name = nullptr;
    bool Summary = false;
    bool No_Screen = false;
    bool Accept_Damaged = false;
    // --help and --version end the run at once wherever they stand, even after an error-free list
    // of other options; every other argument is checked in order, and the first bad one ends it
    // with status 2.
    for (int I = 1; I < Argc; I++) {
        if (strcmp(Argv[I], "--help") == 0) {
            fputs(Usage, stdout);
            return 0;
        } else if (strcmp(Argv[I], "--version") == 0) {
            puts("nightbeacon-sim " NB_VERSION);
            return 0;
        } else if (strcmp(Argv[I], "--summary") == 0) {
            Summary = true;
        } else if (strcmp(Argv[I], "--no-screen") == 0) {
            No_Screen = true;
        } else if (strcmp(Argv[I], "--accept-damaged") == 0) {
            Accept_Damaged = true;
        } else if (strcmp(Argv[I], "--trace") == 0) {
            // The next argument is taken as the trace file's name as it stands, even when it
            // begins with '-'.
            if (++I == Argc)
                return Usage_Error("--trace needs a file name");
            Trace_Name = Argv[I];
        } else if (Scenario_Name == nullptr && (Argv[I][0] != '-' || Argv[I][1] == 0)) {
            Scenario_Name = Argv[I];
        } else {
            return Usage_Error("unexpected argument");
        }
    }
    if (Scenario_Name == nullptr)
        return Usage_Error("no scenario given");

    std::string Text;
    bool Standard_Input = strcmp(Scenario_Name, "-") == 0;
    FILE *In = Standard_Input ? stdin : fopen(Scenario_Name, "rb");
    // When fopen fails, the read is never tried and errno still holds fopen's reason for the
    // message below.
    bool Read = In != nullptr && Read_Whole(In, &Text);
    if (In != nullptr && !Standard_Input)
        fclose(In);
    if (!Read) {
        fprintf(stderr, "%s:0: cannot be read: %s\n", Files_Printable(Scenario_Name).c_str(), strerror(errno));
        return 2;
    }
    Sim_Scenario Scenario;
    std::string Error;
    if (!Sim_Parse_Scenario(Text, Scenario_Name, &Scenario, &Error)) {
        fprintf(stderr, "%s\n", Files_Printable(Error).c_str());
        return 2;
    }
    // Set after parsing, so only the command line decides whether a damaged night is accepted.
    Scenario.Accept_Damaged = Accept_Damaged;
    /* A damaged night is refused before the run: when the scenario's limit spared the
       parser its pass through the night, one is made here. */
    if (!Scenario.Replay_Path.empty() && !Scenario.Replay_Checked && !Accept_Damaged) {
        Sim_Replay_Facts Facts;
        // Need_Length set asks the opener for the night's summary, which is what fills in its
        // damage; when the open fails nothing is recorded here.
        Sim_Replay *Replay = Sim_Replay_Open(Scenario.Replay_Path, true, &Facts, &Error);
        if (Replay) {
            Sim_Replay_Close(Replay);
            Scenario.Replay_Damage = Facts.Damage;
            Scenario.Replay_Damaged = Facts.Damaged;
        }
    }

    Sim_Output Output;
    // A null screen stream is what --no-screen means to the run.
    Output.Screen = No_Screen ? nullptr : stdout;
    if (Trace_Name) {
        // Opened before the run so that a trace that cannot be written ends things with status 2
        // before any time is spent.
        Output.Trace = fopen(Trace_Name, "w");
        if (!Output.Trace) {
            fprintf(stderr, "nightbeacon-sim: cannot write the trace to %s\n", Files_Printable(Trace_Name).c_str());
            return 2;
        }
    }
    timespec Start, End;
    // Monotonic time around the run alone, for the summary's real time.
    clock_gettime(CLOCK_MONOTONIC, &Start);
    int Code = Sim_Run_Program(Scenario, Output);
    clock_gettime(CLOCK_MONOTONIC, &End);
    if (Output.Trace)
        fclose(Output.Trace);
    if (Code == 3)
        fprintf(stderr, "nightbeacon-sim: the limit passed before the program ended\n");
    if (Code == Sim_Power_Cut_Code)
        fprintf(stderr, "nightbeacon-sim: the power was cut\n");
    if (Summary) {
        // The nanosecond difference may be negative; added as a fraction to the whole seconds it
        // still gives the right total.
        double Real = (double)(End.tv_sec - Start.tv_sec) + (double)(End.tv_nsec - Start.tv_nsec) / 1e9;
        // Read after the run: the virtual time at which it ended.
        uint64_t Now = Sim_Now_Us();
        rusage Usage_Now;
        // ru_maxrss is the peak resident size, which Linux reports in KiB.
        getrusage(RUSAGE_SELF, &Usage_Now);
        // For Now = 3723500000 µs this prints "virtual time 3723.500000 s (1.03 h)".
        fprintf(stderr,
                "virtual time %llu.%06llu s (%.2f h), %llu passes, real time %.2f s, peak memory %ld KiB, exit %d\n",
                (unsigned long long)(Now / 1000000), (unsigned long long)(Now % 1000000), (double)Now / 3.6e9,
                (unsigned long long)Sim_Position_Reads(), Real, Usage_Now.ru_maxrss, Code);
    }
    // The run's code becomes the process's exit status, as the usage lists.
    return Code;
}
