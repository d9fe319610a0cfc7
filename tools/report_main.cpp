/* nightbeacon-report: reads somna.out (and the night's recording) and writes the
   report page, the text summary on standard output and warnings on standard error.
   Exit status 0 done, 1 nothing to report (an empty log, no such run), 2 a file that
   cannot be read or written, an output that is one of the inputs, or a wrong command
   line. */
#include <stdio.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include <CLI/CLI.hpp>

#include "files/files.h"
#include "tools/report.h"

namespace {

const char Program[] = "nightbeacon-report";

/* Reads one log; the exit status when it cannot be reported, else 0. */
int Load(const std::string &Path, int Only_Run, Report_Log *Log)
{
    std::string Error;
    if (!Report_Read_Log(Path.c_str(), Only_Run, Log, &Error, stderr)) {
        fprintf(stderr, "%s: %s\n", Program, Report_Printable(Error).c_str());
        return Log->Too_Large ? 1 : 2;
    }
    if (Log->Lines == 0) {
        fprintf(stderr, "%s: %s: the log is empty: nothing to report\n", Program, Report_Printable(Path).c_str());
        return 1;
    }
    if (Log->Runs.empty()) {
        fprintf(stderr, "%s: %s: no line of the log is a record: nothing to report\n", Program,
                Report_Printable(Path).c_str());
        return 1;
    }
    if (Only_Run > (int)Log->Runs.size()) {
        fprintf(stderr, "%s: %s: there is no run %d; the log holds %zu\n", Program, Report_Printable(Path).c_str(), Only_Run,
                Log->Runs.size());
        return 1;
    }
    return 0;
}

/* The run a compared log shows: the one asked for, else its last. */
const Report_Run *Run_Of(const Report_Log &Log, int Only_Run)
{
    return Only_Run > 0 ? &Log.Runs[(size_t)Only_Run - 1] : &Log.Runs.back();
}

/* What tells a compared chart apart from the others: its path as given, and the
   settings in which its run differs from another's (what-if runs of one night). */
std::string Compare_Label(const std::vector<Report_Log> &Logs, const Report_Log &Log, int Only_Run)
{
    auto Values = [](const Log_Settings &S) {
        return std::vector<int32_t>{S.Rem_Threshold, S.Flash_Duration, S.Led_Delay, S.Min_Rem_Gap,
                                    S.Alarm_After, S.Alarm_Frequency, S.Flash_Delay};
    };
    std::vector<int32_t> Own = Values(Report_Final_Settings(*Run_Of(Log, Only_Run)));
    unsigned Differ = 0;
    for (const Report_Log &Other : Logs) {
        std::vector<int32_t> Theirs = Values(Report_Final_Settings(*Run_Of(Other, Only_Run)));
        for (unsigned I = 0; I < 7; I++)
            if (Theirs[I] != Own[I])
                Differ |= 1u << I;
    }
    std::string Label = Log.Path;
    if (Differ)
        Label += " (" + Report_Settings_Text(Report_Final_Settings(*Run_Of(Log, Only_Run)), Differ) + ")";
    return Label;
}

std::string File_Name(const std::string &Path)
{
    size_t Slash = Path.find_last_of('/');
    return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

/* A page or EDF+ file written over the log or the recording it was made from would
   destroy the night, so an output that is one of the inputs is refused. */
bool Output_Is_An_Input(const std::string &Output, const std::vector<std::string> &Inputs)
{
    struct stat Out, In;
    if (stat(Output.c_str(), &Out) != 0)
        return false;
    for (const std::string &Input : Inputs)
        if (!Input.empty() && stat(Input.c_str(), &In) == 0 && In.st_dev == Out.st_dev && In.st_ino == Out.st_ino) {
            fprintf(stderr, "%s: %s is %s, which it is made from: name another file to write\n", Program,
                    Report_Printable(Output).c_str(), Report_Printable(Input).c_str());
            return true;
        }
    return false;
}

/* The page, whole or not at all: 2 when it cannot be begun (no such folder), 1 when
   writing it failed (what was at the path stays), else 0. */
int Write_File(const std::string &Path, const std::string &Text)
{
    Files_Output Out;
    std::string Error;
    if (!Files_Open_Output(Path, &Out, &Error)) {
        fprintf(stderr, "%s: %s\n", Program, Error.c_str());
        return 2;
    }
    if (!Files_Write_Output(&Out, Text.data(), Text.size(), &Error) || !Files_Commit_Output(&Out, &Error)) {
        fprintf(stderr, "%s: %s\n", Program, Error.c_str());
        return 1;
    }
    return 0;
}

/* What was printed on standard output reached it: else 1. */
int Finish_Stdout(int Status)
{
    std::string Error;
    if (!Files_Finish_Stdout(&Error)) {
        fprintf(stderr, "%s: %s\n", Program, Error.c_str());
        return 1;
    }
    return Status;
}

/* The recording as EDF+, annotated with the events of one run of the log: run N, or
   the last. A log that was not named and is not there leaves the annotations out. */
int Write_Edf(bool Log_Named, const std::string &Log_Path, int Only_Run, const std::string &Recording,
              const std::string &Edf, int Rate, bool Accept_Damaged)
{
    if (Recording.empty()) {
        fprintf(stderr, "%s: --edf needs the night's recording (--recording FILE)\n", Program);
        return 2;
    }
    Report_Log Log;
    const Report_Run *Run = nullptr;
    FILE *Probe = fopen(Log_Path.c_str(), "rb");
    if (Probe)
        fclose(Probe);
    if (Probe || Log_Named) {
        if (int Status = Load(Log_Path, Only_Run, &Log))
            return Status;
        Run = Run_Of(Log, Only_Run);
    } else {
        fprintf(stderr, "%s: warning: no log %s: the EDF+ file gets no annotations\n", Program,
                Report_Printable(Log_Path).c_str());
    }
    std::string Error, Warning;
    if (int Status = Report_Write_Edf(Edf.c_str(), Recording.c_str(), Run, Log_Path, Rate, Accept_Damaged, &Error, &Warning)) {
        fprintf(stderr, "%s: %s\n", Program, Report_Printable(Error).c_str());
        return Status;
    }
    if (!Warning.empty())
        fprintf(stderr, "%s: warning: %s\n", Program, Report_Printable(Warning).c_str());
    if (Run)
        printf("EDF+: %s, %d samples a second, the events of run %d of %s\n", Report_Printable(Edf).c_str(), Rate,
               Run->Number, Report_Printable(Log_Path).c_str());
    else
        printf("EDF+: %s, %d samples a second\n", Report_Printable(Edf).c_str(), Rate);
    return 0;
}

} // namespace

int main(int Argc, char **Argv)
{
    CLI::App App{"Reports a night of NightBeacon from its log somna.out: a page with a chart and a table, "
                 "and the same summary as text on standard output.",
                 Program};
    std::string Log_Path = "somna.out", Output = "night.html";
    int Only_Run = 0;
    std::vector<std::string> Compare;
    std::string Recording, Edf, Hypnogram_Path, Hypnogram_Start, Stage_Codes;
    int Rate = 200;
    App.set_version_flag("--version", std::string(Program) + " " + NB_VERSION);
    App.add_option("LOG", Log_Path, "the log (default: somna.out in the current directory)")->type_name("");
    App.add_option("-o,--output", Output, "the page to write (default: night.html)")->type_name("REPORT.html");
    App.add_option("--run", Only_Run, "report run N only (runs count from 1 in the order of the log)")
        ->check(CLI::PositiveNumber)
        ->type_name("N");
    App.add_option("--compare", Compare, "stack one chart per log on one time axis (the last run of each)")
        ->type_name("LOG");
    App.add_option("--recording", Recording, "the night's recording: its raw signal goes above the chart")
        ->type_name("FILE");
    CLI::Option *Edf_Option = App.add_option("--edf", Edf, "write the recording as EDF+ with the log's events as annotations, instead of "
                                 "the page (needs --recording)")
                                 ->type_name("NIGHT.edf");
    App.add_option("--rate", Rate, "samples per second in the EDF+ file (default 200)")
        ->check(CLI::Range(1, 10000))
        ->type_name("HZ")
        ->needs(Edf_Option); /* the page has no rate: a rate given for it would go unused */
    CLI::Option *Hypnogram_Option =
        App.add_option("--hypnogram", Hypnogram_Path,
                       "the night's hypnogram (EDF+ annotations, one stage per 30-s epoch, or CSV "
                       "onset,duration,stage): drawn under each chart, and the score of the cues against it")
            ->type_name("FILE")
            ->excludes(Edf_Option);
    App.add_option("--hypnogram-start", Hypnogram_Start,
                   "the clock time of the hypnogram's first epoch, where the file does not give it")
        ->type_name("HH:MM:SS")
        ->needs(Hypnogram_Option);
    App.add_option("--stage-codes", Stage_Codes, "what the hypnogram's numeric stage codes mean, e.g. 0=W,1=N1,2=N2,3=N3,4=N3,5=R")
        ->type_name("CODE=STAGE,...")
        ->needs(Hypnogram_Option);
    bool Accept_Damaged = false;
    App.add_flag("--accept-damaged", Accept_Damaged,
                 "report a damaged recording up to its damage instead of refusing it");
    try {
        App.parse(Argc, Argv);
    } catch (const CLI::CallForHelp &) {
        fputs(App.help().c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion &) {
        printf("%s %s\n", Program, NB_VERSION);
        return 0;
    } catch (const CLI::ParseError &Error) {
        fprintf(stderr, "%s: %s\nRun '%s --help' for the options.\n", Program, Report_Printable(Error.what()).c_str(),
                Program);
        return 2;
    }

    std::vector<std::string> Inputs = Compare;
    Inputs.push_back(Log_Path);
    Inputs.push_back(Recording);
    Inputs.push_back(Hypnogram_Path);
    if (Output_Is_An_Input(Edf.empty() ? Output : Edf, Inputs))
        return 2;
    if (!Edf.empty())
        return Finish_Stdout(Write_Edf(App.count("LOG") > 0, Log_Path, Only_Run, Recording, Edf, Rate, Accept_Damaged));

    std::vector<std::string> Paths;
    bool Comparing = !Compare.empty();
    if (!Comparing || App.count("LOG") > 0)
        Paths.push_back(Log_Path);
    Paths.insert(Paths.end(), Compare.begin(), Compare.end());

    Hypnogram Stages;
    if (!Hypnogram_Path.empty()) {
        std::string Error;
        if (!Hypnogram_Load(Hypnogram_Path, Hypnogram_Start, Stage_Codes, &Stages, &Error)) {
            fprintf(stderr, "%s: %s\n", Program, Report_Printable(Error).c_str());
            return 2;
        }
    }

    std::vector<Report_Log> Logs(Paths.size());
    for (size_t I = 0; I < Paths.size(); I++)
        if (int Status = Load(Paths[I], Only_Run, &Logs[I]))
            return Status;

    Report_Page Page;
    Page.Compare = Comparing;
    Page.Recording = nullptr;
    if (!Hypnogram_Path.empty())
        Page.Stages = &Stages;
    for (const Report_Log &Log : Logs)
        Page.Logs.push_back(&Log);
    if (Comparing) {
        Page.Title = "NightBeacon: " + std::to_string(Logs.size()) + " logs of one night compared";
        for (const Report_Log &Log : Logs)
            Page.Items.push_back(Report_Chart_Item{&Log, Run_Of(Log, Only_Run), Compare_Label(Logs, Log, Only_Run)});
    } else {
        const Report_Log &Log = Logs[0];
        Page.Title = "NightBeacon: the night in " + File_Name(Log.Path);
        if (Only_Run > 0)
            Page.Items.push_back(Report_Chart_Item{&Log, &Log.Runs[(size_t)Only_Run - 1], ""});
        else
            for (size_t I = Log.Runs.size(); I-- > 0;)
                Page.Items.push_back(Report_Chart_Item{&Log, &Log.Runs[I], ""});
    }

    Report_Recording Signal;
    if (!Recording.empty()) {
        Report_Time From = 0, To = 0;
        for (const Report_Chart_Item &Item : Page.Items) {
            if (!Item.Run->Has_Time)
                continue;
            From = From == To ? Item.Run->Start : std::min(From, Item.Run->Start);
            To = std::max(To, Item.Run->End);
            if (!Comparing)
                break; /* the panel goes above the first chart, on its axis */
        }
        std::string Error;
        if (!Report_Read_Recording(Recording.c_str(), From, To, &Signal, &Error)) {
            fprintf(stderr, "%s: %s\n", Program, Report_Printable(Error).c_str());
            return 2;
        }
        std::string Damage = Recording_Damage_Text(Recording, Signal.Damage);
        if (Signal.Damage.Damaged && !Accept_Damaged) {
            fprintf(stderr, "%s: %s; no page was written (--accept-damaged shows the part before the damage)\n",
                    Program, Report_Printable(Damage).c_str());
            return 1;
        }
        if (!Damage.empty())
            fprintf(stderr, "%s: warning: %s\n", Program, Report_Printable(Damage).c_str());
        /* A recording of another night would draw an empty panel: refused, naming both. */
        for (const Report_Chart_Item &Item : Page.Items) {
            if (!Report_Same_Night(Recording, Signal.Own_From, Signal.Own_To, Signal.Damage.Damaged, Item.Log->Path,
                                   *Item.Run, &Error)) {
                fprintf(stderr, "%s: %s\n", Program, Report_Printable(Error).c_str());
                return 1;
            }
            if (!Comparing)
                break;
        }
        Page.Recording = &Signal;
    }

    std::string Summary;
    for (const Report_Chart_Item &Item : Page.Items)
        Summary += (Summary.empty() ? "" : "\n") + Report_Run_Text(*Item.Log, *Item.Run, Page.Stages);
    if (int Status = Write_File(Output, Report_Html(Page)))
        return Status;
    fputs(Summary.c_str(), stdout);
    printf("\nReport: %s\n", Report_Printable(Output).c_str());
    return Finish_Stdout(0);
}
