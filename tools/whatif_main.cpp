/* nightbeacon-whatif: replays one recorded night on the virtual PC under every
   combination of the parameters asked for, in parallel processes on every core, and
   tabulates what each gave beside what the recorded night gave. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "files/files.h"
#include "platform/sim/sim.h"
#include "tools/whatif.h"

namespace {

struct Row {
    bool Refused = false, Failed = false;
    Whatif_Counts Counts;
    std::string Why;
};

std::string Clock_Text(int64_t Seconds)
{
    if (Seconds < 0)
        return "-";
    char Text[16];
    snprintf(Text, sizeof Text, "%02d:%02d:%02d", (int)(Seconds / 3600 % 24), (int)(Seconds / 60 % 60),
             (int)(Seconds % 60));
    return Text;
}

std::string Hours_Text(uint64_t Seconds)
{
    char Text[16];
    snprintf(Text, sizeof Text, "%d:%02d", (int)(Seconds / 3600), (int)(Seconds / 60 % 60));
    return Text;
}

std::string Minutes_Text(uint64_t Seconds)
{
    char Text[16];
    snprintf(Text, sizeof Text, "%.1f", (double)Seconds / 60);
    return Text;
}

/* The run of one combination, in a child process in Directory: its counts go back
   to the parent through the file "counts" there, written whole or not at all. */
[[noreturn]] void Run_Child(const std::string &Directory, const std::string &Scenario_Text)
{
    if (chdir(Directory.c_str()) != 0)
        _exit(4);
    Sim_Scenario Scenario;
    std::string Error;
    if (!Sim_Parse_Scenario(Scenario_Text, "whatif", &Scenario, &Error)) {
        fprintf(stderr, "nightbeacon-whatif: %s\n", Files_Printable(Error).c_str());
        _exit(4);
    }
    /* The night's damage was weighed and told before any run began. */
    Scenario.Accept_Damaged = Scenario.Damage_Said = true;
    Sim_Output Output; /* no screen, no trace */
    int Code = Sim_Run_Program(Scenario, Output);
    if (Code != 0)
        _exit(5);
    Whatif_Counts C;
    if (!Whatif_Count_Log("somna.out", &C, &Error)) {
        fprintf(stderr, "nightbeacon-whatif: %s\n", Files_Printable(Error).c_str());
        _exit(4);
    }
    FILE *Out = fopen("counts.part", "w");
    if (!Out)
        _exit(4);
    fprintf(Out, "%u %u %u %lld %llu %llu\n", C.Detections, C.Flash_Periods, C.Alarms, (long long)C.First_Detection_S,
            (unsigned long long)C.Flashing_S, (unsigned long long)C.Longest_Quiet_S);
    if (fclose(Out) != 0 || rename("counts.part", "counts") != 0)
        _exit(4);
    _exit(0);
}

bool Read_Counts(const std::string &Directory, Whatif_Counts *C)
{
    FILE *In = fopen((Directory + "/counts").c_str(), "r");
    if (!In)
        return false;
    long long First;
    unsigned long long Flashing, Quiet;
    bool Ok = fscanf(In, "%u %u %u %lld %llu %llu", &C->Detections, &C->Flash_Periods, &C->Alarms, &First, &Flashing,
                     &Quiet) == 6;
    fclose(In);
    C->First_Detection_S = First;
    C->Flashing_S = Flashing;
    C->Longest_Quiet_S = Quiet;
    return Ok;
}

/* A kept log goes into DIR/NN/somna.out whole or not at all: a log kept from an
   earlier what-if stays until the new one is complete. */
bool Keep_Log(const std::string &Run_Directory, const std::string &Keep_Directory, std::string *Error)
{
    if (mkdir(Keep_Directory.c_str(), 0777) != 0 && errno != EEXIST) {
        *Error = Files_Printable(Keep_Directory) + ": cannot be made (" + strerror(errno) + ")";
        return false;
    }
    FILE *In = fopen((Run_Directory + "/somna.out").c_str(), "rb");
    if (!In) {
        *Error = "the run's somna.out cannot be read (" + std::string(strerror(errno)) + ")";
        return false;
    }
    Files_Output Out;
    bool Good = Files_Open_Output(Keep_Directory + "/somna.out", &Out, Error);
    char Buffer[1 << 16];
    size_t Got;
    while (Good && (Got = fread(Buffer, 1, sizeof Buffer, In)) > 0)
        Good = Files_Write_Output(&Out, Buffer, Got, Error);
    if (Good && ferror(In)) {
        *Error = "the run's somna.out cannot be read";
        Good = false;
    }
    fclose(In);
    Good = Good && Files_Commit_Output(&Out, Error);
    Files_Discard_Output(&Out);
    return Good;
}

void Remove_Run_Directory(const std::string &Directory)
{
    for (const char *Name : {"somna.out", "counts", "counts.part"})
        unlink((Directory + "/" + Name).c_str());
    rmdir(Directory.c_str());
}

/* Text with the copy of a night from a pipe named as the night itself. */
std::string Named(std::string Text, const std::string &Copy, const std::string &Night)
{
    for (size_t At = 0; Copy != Night && (At = Text.find(Copy, At)) != std::string::npos; At += Night.size())
        Text.replace(At, Copy.size(), Night);
    return Text;
}

std::string Absolute(const std::string &Path)
{
    if (!Path.empty() && Path[0] == '/')
        return Path;
    char Here[4096];
    if (!getcwd(Here, sizeof Here))
        return Path;
    return std::string(Here) + "/" + Path;
}

} // namespace

int main(int Argc, char **Argv)
{
    CLI::App App{"Replays a recorded night on the virtual PC under other parameters and tabulates the cues\n"
                 "each combination gives, beside those of the night as recorded.",
                 "nightbeacon-whatif"};
    std::string Night_Path, Answer_Text, Keep;
    std::vector<std::string> Sets;
    bool Csv = false;
    unsigned Jobs = 0;
    App.add_option("RECORDING", Night_Path, "a recording (nightbeacon --record), or an EDF, EDF+ or BDF file")
        ->required();
    App.add_option("--set", Sets,
                   "NAME=VALUES: rem-threshold, min-rem-gap, led-delay, flash-duration, flash-delay, alarm-after or "
                   "alarm-frequency; VALUES a list 2,3,4, a range 2..6 or 120..600/60")
        ->take_all();
    App.add_option("--answer", Answer_Text,
                   "SECONDS or never: how long the sleeper lets an alarm sound (default: the median of the "
                   "recording's own answers, 60 s without any)");
    App.add_flag("--csv", Csv, "comma-separated values instead of an aligned table");
    App.add_option("--keep", Keep, "keep each combination's somna.out in DIR/NN/");
    App.add_option("--jobs", Jobs, "parallel runs (default: one per core)");
    bool Accept_Damaged = false;
    App.add_flag("--accept-damaged", Accept_Damaged,
                 "replay a damaged night up to its damage instead of refusing it");
    try {
        App.parse(Argc, Argv);
    } catch (const CLI::CallForHelp &E) {
        return App.exit(E);
    } catch (const CLI::ParseError &E) {
        /* The message may quote what was typed: escaped for the terminal. */
        fprintf(stderr, "nightbeacon-whatif: %s\nRun with --help for more information.\n",
                Files_Printable(E.what()).c_str());
        return 2;
    }

    std::vector<int> Indexes;
    std::vector<std::vector<int32_t>> Values;
    for (const std::string &Set : Sets) {
        int Index;
        std::vector<int32_t> List;
        std::string Error;
        if (!Whatif_Parse_Set(Set, &Index, &List, &Error)) {
            fprintf(stderr, "nightbeacon-whatif: %s\n", Files_Printable(Error).c_str());
            return 2;
        }
        for (int Seen : Indexes) {
            if (Seen == Index) {
                fprintf(stderr, "nightbeacon-whatif: %s is set twice\n", Whatif_Parameter_Names[Index]);
                return 2;
            }
        }
        Indexes.push_back(Index);
        Values.push_back(List);
    }

    Whatif_Night Night;
    Whatif_Counts Own;
    std::string Error;
    Night_Path = Absolute(Night_Path);
    /* The path goes into each run's scenario as one line, quoted: a line break in
       it would change what the scenario says. */
    if (Night_Path.find_first_of("\n\r") != std::string::npos) {
        fprintf(stderr, "nightbeacon-whatif: a recording's path may not hold a line break\n");
        return 2;
    }
    /* Bounds come before any work: the grid is counted, not made. */
    if (Whatif_Grid_Rows(Values) > Whatif_Most_Rows) {
        fprintf(stderr, "nightbeacon-whatif: the values given make more than %llu combinations: ask for fewer\n",
                (unsigned long long)Whatif_Most_Rows);
        return 2;
    }
    /* Every run reads the night again: one from a pipe is copied once to a file, and
       messages name the night as the user did. */
    std::string Replay_Path;
    if (!Files_Spool_Pipe(Night_Path, &Replay_Path, &Error)) {
        fprintf(stderr, "nightbeacon-whatif: %s\n", Files_Printable(Error).c_str());
        return 2;
    }
    if (!Whatif_Read_Night(Replay_Path, &Night, &Own, &Error)) {
        fprintf(stderr, "nightbeacon-whatif: %s\n", Files_Printable(Named(Error, Replay_Path, Night_Path)).c_str());
        return 2;
    }
    Night.Damage = Named(Night.Damage, Replay_Path, Night_Path);
    if (Night.Damaged && !Accept_Damaged) {
        fprintf(stderr, "nightbeacon-whatif: %s; --accept-damaged replays the part before the damage\n",
                Files_Printable(Night.Damage).c_str());
        return 1;
    }
    if (!Night.Damage.empty())
        fprintf(stderr, "nightbeacon-whatif: warning: %s\n", Files_Printable(Night.Damage).c_str());
    int64_t Answer_Us = (int64_t)Night.Answer_Us;
    if (Answer_Text == "never") {
        Answer_Us = -1;
    } else if (!Answer_Text.empty()) {
        char *End;
        double Seconds = strtod(Answer_Text.c_str(), &End);
        if (*End || !(Seconds >= 0 && Seconds <= 86400)) { /* NaN fails both */
            fprintf(stderr, "nightbeacon-whatif: --answer takes SECONDS or never\n");
            return 2;
        }
        Answer_Us = (int64_t)(Seconds * 1e6 + 0.5);
    }

    std::vector<Whatif_Values> Grid = Whatif_Grid(Indexes, Values);
    if (!Keep.empty() && mkdir(Keep.c_str(), 0777) != 0 && errno != EEXIST) {
        fprintf(stderr, "nightbeacon-whatif: cannot make %s: %s\n", Files_Printable(Keep).c_str(), strerror(errno));
        return 2;
    }
    /* The runs work in a folder of their own; what is kept is copied out whole. */
    const char *Temporary = getenv("TMPDIR");
    std::string Template = std::string(Temporary && *Temporary ? Temporary : "/tmp") + "/nightbeacon-whatif-XXXXXX";
    if (!mkdtemp(&Template[0])) {
        fprintf(stderr, "nightbeacon-whatif: cannot make a working folder: %s\n", strerror(errno));
        return 2;
    }
    std::string Base = Template;
    int Width = Grid.size() >= 100 ? (int)std::to_string(Grid.size() - 1).size() : 2;
    auto Number_Of = [&](size_t I) {
        std::string Number = std::to_string(I + 1);
        return std::string((size_t)Width > Number.size() ? (size_t)Width - Number.size() : 0, '0') + Number;
    };
    auto Directory_Of = [&](size_t I) { return Base + "/" + Number_Of(I); };
    bool Keep_Failed = false;

    if (Jobs == 0) {
        long Cores = sysconf(_SC_NPROCESSORS_ONLN);
        Jobs = Cores > 0 ? (unsigned)Cores : 1;
    }
    std::vector<Row> Rows(Grid.size());
    std::vector<pid_t> Running;
    std::vector<size_t> Running_Index;
    size_t Next = 0, Done = 0, To_Run = 0;
    for (size_t I = 0; I < Grid.size(); I++) {
        Rows[I].Refused = !Whatif_Accepted(Grid[I]);
        To_Run += !Rows[I].Refused;
    }
    bool Progress = isatty(2);
    fflush(stdout);
    while (Done < To_Run) {
        while (Running.size() < Jobs && Next < Grid.size()) {
            size_t I = Next++;
            if (Rows[I].Refused)
                continue;
            std::string Directory = Directory_Of(I);
            if (mkdir(Directory.c_str(), 0777) != 0 && errno != EEXIST) {
                fprintf(stderr, "nightbeacon-whatif: cannot make %s: %s\n", Directory.c_str(), strerror(errno));
                return 2;
            }
            std::string Scenario = Whatif_Scenario(Replay_Path, Night, Grid[I], Answer_Us);
            pid_t Child = fork();
            if (Child == 0)
                Run_Child(Directory, Scenario);
            if (Child < 0) {
                fprintf(stderr, "nightbeacon-whatif: cannot start a run: %s\n", strerror(errno));
                return 2;
            }
            Running.push_back(Child);
            Running_Index.push_back(I);
        }
        int Status;
        pid_t Ended = wait(&Status);
        if (Ended < 0)
            break;
        for (size_t K = 0; K < Running.size(); K++) {
            if (Running[K] != Ended)
                continue;
            size_t I = Running_Index[K];
            Running.erase(Running.begin() + (long)K);
            Running_Index.erase(Running_Index.begin() + (long)K);
            bool Ok = WIFEXITED(Status) && WEXITSTATUS(Status) == 0 && Read_Counts(Directory_Of(I), &Rows[I].Counts);
            if (!Ok) {
                Rows[I].Failed = true;
                Rows[I].Why = WIFEXITED(Status) && WEXITSTATUS(Status) == 5 ? "did not end" : "failed";
            }
            std::string Keep_Error;
            bool Has_Log = access((Directory_Of(I) + "/somna.out").c_str(), F_OK) == 0;
            if (!Keep.empty() && Has_Log && !Keep_Log(Directory_Of(I), Keep + "/" + Number_Of(I), &Keep_Error)) {
                fprintf(stderr, "nightbeacon-whatif: run %s: its log is not kept: %s\n", Number_Of(I).c_str(),
                        Keep_Error.c_str());
                Keep_Failed = true;
            }
            Remove_Run_Directory(Directory_Of(I));
            Done++;
            if (Progress)
                fprintf(stderr, "\r%zu of %zu runs done", Done, To_Run);
            break;
        }
    }
    if (Progress)
        fprintf(stderr, "\r%*s\r", 40, "");
    rmdir(Base.c_str());

    /* The table: the parameters that vary, then the counts. */
    std::vector<std::string> Head;
    for (int Index : Indexes)
        Head.push_back(Whatif_Parameter_Names[Index]);
    const char *Count_Head[] = {"detections", "flash periods", "alarms", "first detection", "minutes flashing",
                                "longest quiet"};
    for (const char *H : Count_Head)
        Head.push_back(H);
    std::vector<std::vector<std::string>> Table;
    auto Count_Cells = [&](std::vector<std::string> *Cells, const Row &R) {
        if (R.Refused || R.Failed) {
            Cells->push_back(R.Refused ? "refused" : R.Why);
            for (int K = 1; K < 6; K++)
                Cells->push_back("");
            return;
        }
        const Whatif_Counts &C = R.Counts;
        Cells->push_back(std::to_string(C.Detections));
        Cells->push_back(std::to_string(C.Flash_Periods));
        Cells->push_back(std::to_string(C.Alarms));
        Cells->push_back(Clock_Text(C.First_Detection_S));
        Cells->push_back(Minutes_Text(C.Flashing_S));
        Cells->push_back(Hours_Text(C.Longest_Quiet_S));
    };
    if (Night.Has_Own_Row) {
        std::vector<std::string> Cells;
        for (size_t K = 0; K < Indexes.size(); K++)
            Cells.push_back(K == 0 ? "as recorded" : "");
        if (Indexes.empty())
            Head.insert(Head.begin(), ""), Cells.push_back("as recorded");
        Row Own_Row;
        Own_Row.Counts = Own;
        Count_Cells(&Cells, Own_Row);
        Table.push_back(Cells);
    } else if (Indexes.empty()) {
        Head.insert(Head.begin(), "");
    }
    for (size_t I = 0; I < Grid.size(); I++) {
        std::vector<std::string> Cells;
        if (Indexes.empty())
            Cells.push_back("defaults");
        for (int Index : Indexes)
            Cells.push_back(std::to_string(Grid[I].Value[Index]));
        Count_Cells(&Cells, Rows[I]);
        Table.push_back(Cells);
    }
    if (Csv) {
        auto Line = [](const std::vector<std::string> &Cells) {
            for (size_t K = 0; K < Cells.size(); K++)
                printf("%s%s", K ? "," : "", Cells[K].c_str());
            printf("\n");
        };
        Line(Head);
        for (const auto &Cells : Table)
            Line(Cells);
    } else {
        std::vector<size_t> Widths(Head.size());
        for (size_t K = 0; K < Head.size(); K++)
            Widths[K] = Head[K].size();
        for (const auto &Cells : Table)
            for (size_t K = 0; K < Cells.size(); K++)
                Widths[K] = std::max(Widths[K], Cells[K].size());
        /* The "as recorded" label may run over the parameter columns. */
        auto Line = [&](const std::vector<std::string> &Cells) {
            std::string Text;
            for (size_t K = 0; K < Cells.size(); K++) {
                if (K)
                    Text += "  ";
                size_t Pad = Widths[K] > Cells[K].size() ? Widths[K] - Cells[K].size() : 0;
                Text += std::string(Pad, ' ') + Cells[K];
            }
            while (!Text.empty() && Text.back() == ' ')
                Text.pop_back();
            printf("%s\n", Text.c_str());
        };
        Line(Head);
        for (const auto &Cells : Table)
            Line(Cells);
    }
    std::string Error_Out;
    if (!Files_Finish_Stdout(&Error_Out)) {
        fprintf(stderr, "nightbeacon-whatif: %s\n", Error_Out.c_str());
        return 1;
    }
    for (const Row &R : Rows)
        if (R.Failed)
            return 1;
    return Keep_Failed ? 1 : 0;
}
