/* The table (or CSV) of a what-if study: a row per combination totalled over the
   nights, the nights' own row first when they have their own cues, in CSV on request
   a row per night and combination, and under the table the replay check. */
#include <stdio.h>

#include <algorithm>

#include "tools/report.h"
#include "tools/whatif_run.h"

namespace {

/* The table's columns of figures (docs/figures.md), each with its unit. */
const char *const Figure_Heads[] = {"detections", "flash periods", "alarms", "first detection",
                                    "flashing for REM", "longest stretch without a cue"};
const char *const Figure_Csv_Heads[] = {"detections", "flash periods", "alarms", "first detection",
                                        "flashing for REM (s)", "longest stretch without a cue (s)"};
const size_t Figure_Columns = 6;
const size_t Score_Columns = sizeof Whatif_Score_Heads / sizeof Whatif_Score_Heads[0];

/* Several nights: counts and lengths add up, the longest stretch without a cue is the
   longest of any night and a first detection has no meaning across nights. */
void Figure_Cells(std::vector<std::string> *Cells, const std::vector<const Whatif_Result *> &Runs, bool Csv)
{
    Night_Figures T;
    bool Quiet = false;
    for (const Whatif_Result *R : Runs) {
        const Night_Figures &F = R->Figures;
        T.Detections += F.Detections;
        T.Flash_Periods += F.Flash_Periods;
        T.Alarms += F.Alarms;
        T.Flashing_S += F.Flashing_S;
        if (F.Longest_Quiet_From_S >= 0) {
            T.Longest_Quiet_S = Quiet ? std::max(T.Longest_Quiet_S, F.Longest_Quiet_S) : F.Longest_Quiet_S;
            Quiet = true;
        }
    }
    Cells->push_back(std::to_string(T.Detections));
    Cells->push_back(std::to_string(T.Flash_Periods));
    Cells->push_back(std::to_string(T.Alarms));
    if (Runs.size() > 1)
        Cells->push_back("");
    else
        Cells->push_back(Runs[0]->Figures.First_Detection_S < 0 ? "-" : Report_Clock(Runs[0]->Figures.First_Detection_S));
    Cells->push_back(Csv ? std::to_string(T.Flashing_S) : Report_Length(T.Flashing_S));
    if (!Quiet)
        Cells->push_back("-");
    else
        Cells->push_back(Csv ? std::to_string(T.Longest_Quiet_S) : Report_Length(T.Longest_Quiet_S));
}

/* The runs of a row have their score: none failed and each was scored. */
bool Row_Scored(const std::vector<const Whatif_Result *> &Runs)
{
    for (const Whatif_Result *R : Runs)
        if (R->Failed || !R->Scored)
            return false;
    return true;
}

/* A row of results: the figures of the nights given (and their score, and the share
   the rows are ranked by), or why there are none. */
void Result_Cells(std::vector<std::string> *Cells, const std::vector<const Whatif_Result *> &Runs, bool Scored,
                  const Whatif_Table_Options &Options)
{
    bool Ranked = Options.Rank != Rank_None;
    size_t Columns = Figure_Columns + (Scored ? Score_Columns : 0) + (Ranked ? 1 : 0);
    for (const Whatif_Result *R : Runs) {
        if (R->Failed) {
            Cells->push_back(R->Why);
            Cells->resize(Cells->size() + Columns - 1);
            return;
        }
    }
    Figure_Cells(Cells, Runs, Options.Csv);
    if (!Scored)
        return;
    if (!Row_Scored(Runs)) {
        Cells->resize(Cells->size() + Score_Columns + (Ranked ? 1 : 0));
        return;
    }
    Night_Score S = Whatif_Total_Score(Runs);
    std::vector<std::string> Score = Whatif_Score_Cells(S);
    Cells->insert(Cells->end(), Score.begin(), Score.end());
    if (!Ranked)
        return;
    double Share = Whatif_Rank_Value(Options.Rank, S);
    char Text[16] = "-";
    if (Share >= 0)
        snprintf(Text, sizeof Text, Options.Csv ? "%.3f" : "%.0f%%", Options.Csv ? Share : Share * 100);
    Cells->push_back(Text);
}

} // namespace

bool Whatif_Study_Failed(const Whatif_Study &Study)
{
    for (const Whatif_Result &R : Study.Results)
        if (R.Failed)
            return true;
    return false;
}

void Whatif_Print_Study(FILE *Out, FILE *Check_Out, const Whatif_Study &Study, const Whatif_Table_Options &Options)
{
    size_t Nights = Study.Night_Names.size();
    bool Csv = Options.Csv;
    bool Night_Column = Csv && Options.Per_Night;
    size_t Parameter_Columns = Study.Varied.size() + (Study.Scaled ? 1 : 0);
    bool Label_Column = Parameter_Columns == 0 || Study.Extra_Row;
    size_t Rows = Study.Grid.size() - (Study.Extra_Row ? 1 : 0);

    /* The head: a label, the parameters that vary, the night, the figures, the score. */
    std::vector<std::string> Head;
    if (Label_Column)
        Head.push_back("");
    if (Study.Scaled)
        Head.push_back("scale");
    for (int Index : Study.Varied)
        Head.push_back(Whatif_Parameter_Names[Index]);
    if (Night_Column)
        Head.push_back("night");
    for (const char *H : Csv ? Figure_Csv_Heads : Figure_Heads)
        Head.push_back(H);
    for (size_t K = 0; Study.Scored && K < Score_Columns; K++)
        Head.push_back(Whatif_Score_Heads[K]);
    if (Study.Scored && Options.Rank != Rank_None)
        Head.push_back(Whatif_Rank_Name(Options.Rank));
    std::vector<std::vector<std::string>> Table = {Head};

    /* One row and, in CSV on request, its row for each night. Lead gives the cells
       before the night's. */
    auto Add_Rows = [&](const std::vector<std::string> &Lead, const Whatif_Result *Night_Runs) {
        std::vector<const Whatif_Result *> All;
        for (size_t N = 0; N < Nights; N++)
            All.push_back(&Night_Runs[N]);
        std::vector<std::string> Cells = Lead;
        if (Night_Column)
            Cells.push_back("all");
        Result_Cells(&Cells, All, Study.Scored, Options);
        Table.push_back(Cells);
        for (size_t N = 0; Night_Column && N < Nights; N++) {
            Cells = Lead;
            Cells.push_back(Study.Night_Names[N]);
            Result_Cells(&Cells, {All[N]}, Study.Scored, Options);
            Table.push_back(Cells);
        }
    };
    auto Labelled = [&](const char *Label) {
        std::vector<std::string> Cells(Parameter_Columns + 1);
        Cells[0] = Label;
        if (!Label_Column)
            Cells.pop_back(); /* the label runs over the parameter columns */
        return Cells;
    };
    if (Study.Has_Own_Rows)
        Add_Rows(Labelled("as recorded"), Study.Own.data());
    if (Study.Extra_Row)
        Add_Rows(Labelled("replayed as recorded"), &Study.Results[Rows * Nights]);
    /* The rows in the grid's order, or best first by the share asked for. */
    std::vector<Night_Score> Scores(Rows);
    std::vector<bool> Scored(Rows, false);
    for (size_t I = 0; I < Rows; I++) {
        std::vector<const Whatif_Result *> Runs;
        for (size_t N = 0; N < Nights; N++)
            Runs.push_back(&Study.Results[I * Nights + N]);
        Scored[I] = Study.Scored && Whatif_Accepted(Study.Grid[I]) && Row_Scored(Runs);
        if (Scored[I])
            Scores[I] = Whatif_Total_Score(Runs);
    }
    for (size_t I : Whatif_Rank_Order(Study.Scored ? Options.Rank : Rank_None, Scores, Scored)) {
        std::vector<std::string> Lead;
        if (Label_Column)
            Lead.push_back(Parameter_Columns == 0 ? "defaults" : "");
        if (Study.Scaled)
            Lead.push_back(Whatif_Scale_Text(Study.Grid[I].Scale));
        for (int Index : Study.Varied)
            Lead.push_back(std::to_string(Study.Grid[I].Value[Index]));
        if (!Whatif_Accepted(Study.Grid[I])) {
            Lead.push_back("refused");
            Lead.resize(Head.size());
            Table.push_back(Lead);
            continue;
        }
        Add_Rows(Lead, &Study.Results[I * Nights]);
    }
    Whatif_Print_Cells(Out, Table, Csv);

    /* Under the table (in CSV on Check_Out, so that the values stay one table): how the
       runs were paced and answered, and the check of the replay itself, for each night
       with its own cues the run at the recorded settings beside them. */
    for (size_t N = 0; N < Study.Notes.size(); N++)
        fprintf(Csv ? Check_Out : Out, "%s%s\n", Nights > 1 ? (Study.Night_Names[N] + ": ").c_str() : "",
                Study.Notes[N].c_str());
    for (size_t N = 0; Study.Has_Own_Rows && N < Nights; N++) {
        std::string Line;
        size_t Row = Study.Grid.size();
        for (size_t I = 0; I < Study.Grid.size(); I++)
            if (Whatif_Same_Values(Study.Grid[I], Study.Recorded))
                Row = I;
        if (Row == Study.Grid.size() || !Whatif_Accepted(Study.Grid[Row]))
            Line = "replay check: the run at the recorded settings was refused by the dialog";
        else if (Study.Results[Row * Nights + N].Failed)
            Line = "replay check: the run at the recorded settings " + Study.Results[Row * Nights + N].Why;
        else
            Line = Study.Results[Row * Nights + N].Check;
        if (!Study.Log_Given)
            Line += " (the recorded settings taken as the defaults: give the night's log with --log)";
        fprintf(Csv ? Check_Out : Out, "%s%s\n", Nights > 1 ? (Study.Night_Names[N] + ": ").c_str() : "",
                Line.c_str());
    }
}

void Whatif_Print_Cells(FILE *Out, const std::vector<std::vector<std::string>> &Table, bool Csv, bool Name_Left)
{
    if (Csv) {
        for (const auto &Cells : Table) {
            for (size_t K = 0; K < Cells.size(); K++)
                fprintf(Out, "%s%s", K ? "," : "", Cells[K].c_str());
            fprintf(Out, "\n");
        }
        return;
    }
    std::vector<size_t> Widths(Table[0].size());
    for (const auto &Cells : Table)
        for (size_t K = 0; K < Cells.size(); K++)
            Widths[K] = std::max(Widths[K], Cells[K].size());
    for (const auto &Cells : Table) {
        std::string Text;
        for (size_t K = 0; K < Cells.size(); K++) {
            if (K)
                Text += "  ";
            size_t Pad = Widths[K] > Cells[K].size() ? Widths[K] - Cells[K].size() : 0;
            Text += K == 0 && Name_Left ? Cells[K] + std::string(Pad, ' ') : std::string(Pad, ' ') + Cells[K];
        }
        while (!Text.empty() && Text.back() == ' ')
            Text.pop_back();
        fprintf(Out, "%s\n", Text.c_str());
    }
}
