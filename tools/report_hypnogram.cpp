/* The report beside a hypnogram: the score of a run (through the one score of a
   night) and the hypnogram drawn as sleep people read it, W on top, then R, N1, N2
   and N3, R as a thick red bar, the REM periods shaded and the cues marked, on the
   time axis of the run's chart. */
#include "tools/report.h"

#include <algorithm>

namespace {

/* Rows of the strip, top to bottom; movement time and unscored epochs draw no line. */
const Hypnogram_Stage Rows[] = {Stage_W, Stage_R, Stage_N1, Stage_N2, Stage_N3};
// Row_Count must equal the number of entries in Rows, because Row_Of and the label loop index Rows
// up to it.
const int Row_Count = 5;
// The strip is 8 + 5 * 16 + 8 = 96 pixels high: an 8-pixel margin above and below the five
// 16-pixel rows.
const int Strip_Top = 8, Row_Step = 16, Strip_Height = Strip_Top + Row_Count * Row_Step + 8;

// Gives the index of the stage's row, or -1 for any stage not in Rows; callers draw no line for
// -1.
int Row_Of(Hypnogram_Stage Stage)
{
    for (int I = 0; I < Row_Count; I++)
        if (Rows[I] == Stage)
            return I;
    return -1;
}

// Gives the vertical centre of a row: row 0 (W) sits at 8 + 8 = 16, and row 4 (N3) at 16 + 4 * 16
// = 80.
double Row_Y(int Row)
{
    return Strip_Top + Row_Step / 2.0 + Row * Row_Step;
}

std::string Number(double Value)
{
    char Text[32];
    snprintf(Text, sizeof Text, "%.1f", Value);
    return Text;
}

/* Milliseconds of the run's clock to the chart's x. */
struct Strip_Axis {
    Report_Time From, To;
    int Left, Width;
    double X(int64_t Ms) const
    {
        // The span is at least 60 s, so a window with To at or before From still divides by 60000
        // ms and never by zero or a negative span.
        double Span = (double)std::max<Report_Time>(To - From, 60) * 1000;
        // Clamping pins times outside the window to its edges: with From 0, To 100, Left 50 and
        // Width 400, Ms 150000 clamps to 100000 and maps to x 450.
        double Clamped = std::max<double>((double)From * 1000, std::min<double>((double)Ms, (double)To * 1000));
        return Left + (Clamped - (double)From * 1000) * Width / Span;
    }
    // The test is an overlap of half-open intervals in milliseconds, so a span that only touches
    // the window's edge is not shown.
    bool Shows(int64_t From_Ms, int64_t To_Ms) const
    {
        return To_Ms > From * 1000 && From_Ms < To * 1000;
    }
};

} // namespace

std::string Report_Clock_Of_Ms(int64_t Ms)
{
    int64_t Day_Ms = 86400000;
    // The double modulo keeps times before midnight in the day: -1000 ms gives (-1000 + 86400000)
    // % 86400000 = 86399000, which is 86399 s.
    return Report_Clock((Ms % Day_Ms + Day_Ms) % Day_Ms / 1000);
}

Night_Score Report_Score_Run(const Report_Run &Run, const Hypnogram &H)
{
    return Night_Score_Events(H, Report_Events(Run));
}

// Elements are appended in paint order: background, labels, REM shading, step line, span bars,
// then cues, so each later one draws over the earlier ones. The data attributes on the svg carry
// the axis mapping.
std::string Report_Hypnogram_Strip(const Report_Run &Run, const Hypnogram &H, Report_Time From, Report_Time To,
                                   int Left, int Width)
{
    Strip_Axis A{From, To, Left, Width};
    // Hypnogram times are offsets; adding Placed puts them on the run's millisecond clock, which
    // every loop below does before calling A.
    int64_t Placed = Hypnogram_Place(H, Run.Start);
    // The svg is 24 pixels wider than the axis's right end.
    int Total = Left + Width + 24;
    std::string Svg = "<svg class=\"hypnogram\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(Total) +
                      "\" height=\"" + std::to_string(Strip_Height) + "\" viewBox=\"0 0 " + std::to_string(Total) +
                      " " + std::to_string(Strip_Height) + "\" data-t0=\"" + std::to_string(From) + "\" data-t1=\"" +
                      std::to_string(To) + "\" data-x0=\"" + std::to_string(Left) + "\" data-x1=\"" +
                      std::to_string(Left + Width) + "\" data-start=\"" + std::to_string(Placed) + "\">\n";
    Svg += "<rect x=\"" + std::to_string(Left) + "\" y=\"" + std::to_string(Strip_Top) + "\" width=\"" +
           std::to_string(Width) + "\" height=\"" + std::to_string(Row_Count * Row_Step) +
           "\" fill=\"#fafafa\" stroke=\"#ccc\"/>\n";
    // The labels are right-aligned 6 pixels left of the axis, with their baselines 4 pixels below
    // the row centre; R is labelled in red.
    for (int Row = 0; Row < Row_Count; Row++)
        Svg += "<text class=\"stage-label\" x=\"" + std::to_string(Left - 6) + "\" y=\"" + Number(Row_Y(Row) + 4) +
               "\" font-size=\"10\" text-anchor=\"end\" fill=\"" + (Rows[Row] == Stage_R ? "#c0392b" : "#777") +
               "\">" + Hypnogram_Stage_Name(Rows[Row]) + "</text>\n";
    for (const Rem_Period &P : Night_Rem_Periods(H)) {
        int64_t P_From = Placed + P.From_Ms, P_To = Placed + P.To_Ms;
        if (!A.Shows(P_From, P_To))
            continue;
        // A width of at least 1 pixel keeps a REM period narrower than a pixel visible.
        Svg += "<rect class=\"rem-period\" x=\"" + Number(A.X(P_From)) + "\" y=\"" + std::to_string(Strip_Top) +
               "\" width=\"" + Number(std::max(A.X(P_To) - A.X(P_From), 1.0)) + "\" height=\"" +
               std::to_string(Row_Count * Row_Step) + "\" fill=\"#f6d5d1\" data-from=\"" + std::to_string(P_From) +
               "\" data-to=\"" + std::to_string(P_To) + "\"><title>REM period " + Report_Clock_Of_Ms(P_From) + " to " +
               Report_Clock_Of_Ms(P_To) + "</title></rect>\n";
    }
    /* The step line: a level for each span, joined where spans meet. */
    std::string Path;
    // INT64_MIN means no open subpath, so the next shown span starts a new one with M.
    int64_t Last_To = INT64_MIN;
    for (const Hypnogram_Span &S : H.Spans) {
        int Row = Row_Of(S.Stage);
        int64_t S_From = Placed + S.From_Ms, S_To = Placed + S.To_Ms;
        // A skipped span resets Last_To, so the line breaks across it instead of joining the spans
        // on either side.
        if (Row < 0 || !A.Shows(S_From, S_To)) {
            Last_To = INT64_MIN;
            continue;
        }
        double Y = Row_Y(Row);
        // Spans that meet join with a vertical step: W ending where R begins adds V32.0, going
        // from row 0's y of 16 to row 1's y of 32.
        if (Last_To == S_From)
            Path += "V" + Number(Y);
        else
            Path += "M" + Number(A.X(S_From)) + "," + Number(Y);
        Path += "H" + Number(A.X(S_To));
        Last_To = S_To;
    }
    Svg += "<path class=\"hypnogram-line\" d=\"" + Path + "\" fill=\"none\" stroke=\"#34495e\" stroke-width=\"1.2\"/>\n";
    // This second pass gives every shown span a bar with a tooltip, including the stages with no
    // row. R bars are 6 pixels and red, other stages 2 pixels.
    for (const Hypnogram_Span &S : H.Spans) {
        int Row = Row_Of(S.Stage);
        int64_t S_From = Placed + S.From_Ms, S_To = Placed + S.To_Ms;
        if (!A.Shows(S_From, S_To))
            continue;
        const char *Name = Hypnogram_Stage_Name(S.Stage);
        std::string Tip = std::string("<title>") + Name + " " + Report_Clock_Of_Ms(S_From) + " to " + Report_Clock_Of_Ms(S_To) +
                          "</title>";
        // Bars are at least half a pixel wide.
        double X = A.X(S_From), W = std::max(A.X(S_To) - X, 0.5);
        if (Row < 0) /* movement time: a grey mark across the rows */
            Svg += "<rect class=\"stage\" data-stage=\"" + std::string(Name) + "\" x=\"" + Number(X) + "\" y=\"" +
                   std::to_string(Strip_Top) + "\" width=\"" + Number(W) + "\" height=\"" +
                   std::to_string(Row_Count * Row_Step) + "\" fill=\"#ddd\" data-from=\"" + std::to_string(S_From) +
                   "\" data-to=\"" + std::to_string(S_To) + "\">" + Tip + "</rect>\n";
        else
            Svg += "<rect class=\"stage\" data-stage=\"" + std::string(Name) + "\" x=\"" + Number(X) + "\" y=\"" +
                   Number(Row_Y(Row) - (S.Stage == Stage_R ? 3 : 1)) + "\" width=\"" + Number(W) + "\" height=\"" +
                   (S.Stage == Stage_R ? "6" : "2") + "\" fill=\"" + (S.Stage == Stage_R ? "#c0392b" : "#34495e") +
                   "\" data-from=\"" + std::to_string(S_From) + "\" data-to=\"" + std::to_string(S_To) + "\">" + Tip +
                   "</rect>\n";
    }
    /* Each cue as a mark from the top of the strip to its stage's row. */
    for (const Report_Band &Flash : Run.Flashes) {
        // Flash.From is in seconds; this converts it to the hypnogram's own offset by undoing
        // Placed.
        Hypnogram_Stage Stage = Hypnogram_Stage_At(H, Flash.From * 1000 - Placed);
        int Row = Row_Of(Stage);
        // Cues outside the window are not skipped: X clamps them onto the nearest edge.
        double X = A.X(Flash.From * 1000);
        // A cue that falls in a stage with no row runs down to the bottom of the strip.
        Svg += "<line class=\"cue\" x1=\"" + Number(X) + "\" x2=\"" + Number(X) + "\" y1=\"" +
               std::to_string(Strip_Top) + "\" y2=\"" + Number(Row < 0 ? Strip_Top + Row_Count * Row_Step : Row_Y(Row)) +
               "\" stroke=\"#8e44ad\" stroke-width=\"2\" data-t=\"" + std::to_string(Flash.From) + "\" data-stage=\"" +
               Hypnogram_Stage_Name(Stage) + "\"><title>Cue " + Report_Clock(Flash.From) + ", stage " +
               Hypnogram_Stage_Name(Stage) + "</title></line>\n";
    }
    return Svg + "</svg>\n";
}

std::string Report_Score_Legend(void)
{
    std::string Html = "<div class=\"score-legend\"><p class=\"legend\"><span><i class=\"sw\" "
                       "style=\"background:#c0392b\"></i>REM (R) in the hypnogram</span><span><i class=\"sw\" "
                       "style=\"background:#f6d5d1\"></i>REM period</span><span><i class=\"sw\" "
                       "style=\"background:#8e44ad\"></i>cue (LEDs on)</span><span><i class=\"sw\" "
                       "style=\"background:#ddd\"></i>movement time</span></p>\n<ul class=\"note\">\n";
    for (const std::string &Sentence : Night_Score_Legend())
        Html += "<li>" + Report_Escape(Sentence) + "</li>\n";
    return Html + "</ul></div>\n";
}
