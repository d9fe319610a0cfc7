/* The table (or CSV) of a what-if study: a row per combination totalled over the
   nights, the nights' own row first when they are recordings, and in CSV on request a
   row per night and combination. */
#include <stdio.h>

#include <algorithm>

#include "tools/whatif_run.h"

namespace {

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

const char *const Count_Head[] = {"detections", "flash periods", "alarms", "first detection", "minutes flashing",
                                  "longest quiet"};
const size_t Count_Columns = sizeof Count_Head / sizeof Count_Head[0];

/* Several nights: counts add up, the longest quiet is the longest of any night and
   a first detection has no meaning across nights. */
Whatif_Counts Total_Of(const std::vector<const Whatif_Counts *> &Nights)
{
    Whatif_Counts T;
    for (const Whatif_Counts *C : Nights) {
        T.Detections += C->Detections;
        T.Flash_Periods += C->Flash_Periods;
        T.Alarms += C->Alarms;
        T.Flashing_S += C->Flashing_S;
        T.Longest_Quiet_S = std::max(T.Longest_Quiet_S, C->Longest_Quiet_S);
    }
    if (Nights.size() == 1)
        T.First_Detection_S = Nights[0]->First_Detection_S;
    return T;
}

void Count_Cells(std::vector<std::string> *Cells, const Whatif_Counts &C, bool Several)
{
    Cells->push_back(std::to_string(C.Detections));
    Cells->push_back(std::to_string(C.Flash_Periods));
    Cells->push_back(std::to_string(C.Alarms));
    Cells->push_back(Several ? std::string() : Clock_Text(C.First_Detection_S));
    Cells->push_back(Minutes_Text(C.Flashing_S));
    Cells->push_back(Hours_Text(C.Longest_Quiet_S));
}

const char *const Score_Head[] = {"cues",        "cues in REM",      "cues in wake",
                                  "REM periods", "REM periods cued", "median time to first cue"};
const size_t Score_Columns = sizeof Score_Head / sizeof Score_Head[0];

/* A row of results: the counts of the nights given (and their score), or why there
   are none. */
void Result_Cells(std::vector<std::string> *Cells, const Whatif_Result *const *Results, size_t Count, bool Several,
                  bool Scored)
{
    size_t Columns = Count_Columns + (Scored ? Score_Columns : 0);
    std::vector<const Whatif_Counts *> Counts;
    std::vector<const Whatif_Result *> Row;
    for (size_t K = 0; K < Count; K++) {
        if (Results[K]->Failed) {
            Cells->push_back(Results[K]->Why);
            Cells->resize(Cells->size() + Columns - 1);
            return;
        }
        Counts.push_back(&Results[K]->Counts);
        Row.push_back(Results[K]);
        Scored = Scored && Results[K]->Scored;
    }
    Count_Cells(Cells, Total_Of(Counts), Several);
    if (Columns == Count_Columns)
        return;
    if (!Scored) {
        Cells->resize(Cells->size() + Score_Columns);
        return;
    }
    Night_Score S = Whatif_Total_Score(Row);
    Cells->push_back(std::to_string(S.Cues));
    Cells->push_back(std::to_string(S.Cues_In_Rem));
    Cells->push_back(std::to_string(S.Cues_In_Wake));
    Cells->push_back(std::to_string(S.Rem_Periods));
    Cells->push_back(std::to_string(S.Rem_Periods_Cued));
    Cells->push_back(S.Median_First_Cue_S < 0 ? "-" : std::to_string(S.Median_First_Cue_S));
}

void Print_Csv(FILE *Out, const std::vector<std::string> &Cells)
{
    for (size_t K = 0; K < Cells.size(); K++)
        fprintf(Out, "%s%s", K ? "," : "", Cells[K].c_str());
    fprintf(Out, "\n");
}

} // namespace

bool Whatif_Study_Failed(const Whatif_Study &Study)
{
    for (const Whatif_Result &R : Study.Results)
        if (R.Failed)
            return true;
    return false;
}

void Whatif_Print_Study(FILE *Out, const Whatif_Study &Study, const Whatif_Table_Options &Options)
{
    size_t Nights = Study.Night_Names.size();
    bool Several = Nights > 1;
    bool Night_Column = Options.Csv && Options.Per_Night;
    bool Label_Column = Study.Varied.empty();

    /* The table: the parameters that vary (or a label), the night, then the counts. */
    std::vector<std::string> Head;
    if (Label_Column)
        Head.push_back("");
    for (int Index : Study.Varied)
        Head.push_back(Whatif_Parameter_Names[Index]);
    if (Night_Column)
        Head.push_back("night");
    for (const char *H : Count_Head)
        Head.push_back(H);
    for (size_t K = 0; Study.Scored && K < Score_Columns; K++)
        Head.push_back(Score_Head[K]);
    size_t Columns = Count_Columns + (Study.Scored ? Score_Columns : 0);

    std::vector<std::vector<std::string>> Table;
    /* The first cells of a row: its label over the parameter columns, and the night. */
    auto Lead = [&](const std::string &Label, const std::string &Night) {
        std::vector<std::string> Cells(Label_Column ? 1 : Study.Varied.size());
        Cells[0] = Label;
        if (Night_Column)
            Cells.push_back(Night);
        return Cells;
    };
    if (Study.Has_Own_Rows) {
        std::vector<const Whatif_Result *> All;
        for (const Whatif_Result &R : Study.Own)
            All.push_back(&R);
        std::vector<std::string> Cells = Lead("as recorded", "all");
        Result_Cells(&Cells, All.data(), Nights, Several, Study.Scored);
        Table.push_back(Cells);
        for (size_t N = 0; Night_Column && N < Nights; N++) {
            Cells = Lead("as recorded", Study.Night_Names[N]);
            Result_Cells(&Cells, &All[N], 1, false, Study.Scored);
            Table.push_back(Cells);
        }
    }
    for (size_t I = 0; I < Study.Grid.size(); I++) {
        auto Row_Lead = [&](const std::string &Night) {
            std::vector<std::string> Cells;
            if (Label_Column)
                Cells.push_back("defaults");
            for (int Index : Study.Varied)
                Cells.push_back(std::to_string(Study.Grid[I].Value[Index]));
            if (Night_Column)
                Cells.push_back(Night);
            return Cells;
        };
        std::vector<std::string> Cells = Row_Lead("all");
        if (!Whatif_Accepted(Study.Grid[I])) {
            Cells.push_back("refused");
            Cells.resize(Cells.size() + Columns - 1);
            Table.push_back(Cells);
            continue;
        }
        std::vector<const Whatif_Result *> Row;
        for (size_t N = 0; N < Nights; N++)
            Row.push_back(&Study.Results[I * Nights + N]);
        Result_Cells(&Cells, Row.data(), Nights, Several, Study.Scored);
        Table.push_back(Cells);
        for (size_t N = 0; Night_Column && N < Nights; N++) {
            Cells = Row_Lead(Study.Night_Names[N]);
            Result_Cells(&Cells, &Row[N], 1, false, Study.Scored);
            Table.push_back(Cells);
        }
    }

    if (Options.Csv) {
        Print_Csv(Out, Head);
        for (const auto &Cells : Table)
            Print_Csv(Out, Cells);
        return;
    }
    std::vector<size_t> Widths(Head.size());
    for (size_t K = 0; K < Head.size(); K++)
        Widths[K] = Head[K].size();
    for (const auto &Cells : Table)
        for (size_t K = 0; K < Cells.size(); K++)
            Widths[K] = std::max(Widths[K], Cells[K].size());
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
        fprintf(Out, "%s\n", Text.c_str());
    };
    Line(Head);
    for (const auto &Cells : Table)
        Line(Cells);
}
