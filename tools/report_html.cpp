/* The report page: one self-contained HTML file, the charts drawn as inline SVG, no
   script, no external file or font, so it opens offline in any browser. Every text
   from outside (log lines, file names) is escaped on its way in. */
#include "files/files.h"
#include "tools/report.h"

#include <algorithm>

namespace {

/* The chart's geometry, in SVG units (pixels at 100%). */
const int Left = 56, Right = 24;
// One plot unit per column, so each column of the level line is one unit wide. The total width is
// 56 + 960 + 24 = 1040.
const int Plot_Width = Report_Columns;
const int Width = Left + Plot_Width + Right;
const int Mark_Y = 16;                   /* centre of the lane for detections and changes */
// From top to bottom: the mark lane centred at 16, the plot from 30 to 210, the press lane from
// 212 to 226, and the hour labels at 242, all inside a height of 252.
const int Plot_Top = 30, Plot_Bottom = 210;
const int Press_Top = 212, Press_Bottom = 226;
const int Label_Y = 242, Height = 252;
// The recording panel's layout: the sensor trace spans 12 to 132, the LED strip 140 to 150 and the
// tone strip 156 to 166, inside a panel 186 high.
const int Signal_Top = 12, Signal_Bottom = 132, Led_Top = 140, Tone_Top = 156, Strip_Height = 10;
const int Signal_Height = 186;

// The CSS is embedded in the page, so it needs no external stylesheet. The media rule narrows the
// margins on small screens.
const char Style[] =
    "body{font-family:sans-serif;margin:1.5em;color:#222;background:#fff;max-width:1100px}"
    "h1{font-size:1.4em}h2{font-size:1.15em;margin-top:1.6em}"
    "@media (max-width:600px){body{margin:.5em}}table{border-collapse:collapse;margin:.6em 0;max-width:100%}td,th{border:1px solid #ccc;padding:.25em .5em;"
    "text-align:left;vertical-align:top}th{background:#f2f2f2;font-weight:normal;white-space:nowrap}"
    "svg{display:block;margin:.4em 0;max-width:100%;height:auto}td,code,h2{overflow-wrap:anywhere}"
    ".legend span{margin-right:1.2em;white-space:nowrap}"
    ".sw{display:inline-block;width:1em;height:.8em;margin-right:.3em;vertical-align:middle}"
    "code{background:#f4f4f4;padding:0 .2em}.note{color:#555;font-size:.9em}";

// Each swatch's colour matches the fill or stroke used for that element in Run_Chart.
const char Legend[] =
    "<p class=\"legend\"><span><i class=\"sw\" style=\"background:#1f5fa8\"></i>level</span>"
    "<span><i class=\"sw\" style=\"background:#c0392b\"></i>REM threshold</span>"
    "<span><i class=\"sw\" style=\"background:#8e44ad\"></i>REM detection</span>"
    "<span><i class=\"sw\" style=\"background:#f5c542\"></i>flash period</span>"
    "<span><i class=\"sw\" style=\"background:#e74c3c;opacity:.7\"></i>alarm (&#9650; where it began)</span>"
    "<span><i class=\"sw\" style=\"background:#7f8c8d\"></i>alarm reset</span>"
    "<span><i class=\"sw\" style=\"background:#bbb\"></i>LEDs on by hand</span>"
    "<span><i class=\"sw\" style=\"background:#2c3e50\"></i>button press</span>"
    "<span><i class=\"sw\" style=\"background:#27ae60\"></i>parameter change or purge</span></p>\n";

// Maps a time to an x position. The span is taken as at least 60 seconds, so a run with no length
// does not divide by zero. Example: From = 3600 and To = 32400; At = 18000 gives 56 + 14400 × 960
// / 28800 = 536. Times outside From..To land outside the plot.
struct Axis {
    Report_Time From, To;
    double X(Report_Time At) const
    {
        return Left + (double)(At - From) * Plot_Width / (double)std::max<Report_Time>(To - From, 60);
    }
};

// One decimal place keeps the SVG small yet accurate to a tenth of a pixel.
std::string Number(double Value)
{
    char Text[32];
    snprintf(Text, sizeof Text, "%.1f", Value);
    return Text;
}

std::string Attribute(const char *Name, double Value)
{
    return std::string(" ") + Name + "=\"" + Number(Value) + "\"";
}

// An SVG title child is what a browser shows on hover. Its text is escaped because it may hold
// text taken from a log.
std::string Title(const std::string &Text)
{
    return "<title>" + Report_Escape(Text) + "</title>";
}

// Clamps a level to 0..Top and maps it to a y position. Top must be positive; Run_Chart makes it
// at least 5. Example: Top = 10 and Level = 5 give 210 − 5 × 180 / 10 = 120.
struct Scale {
    int32_t Top;
    double Y(int32_t Level) const
    {
        Level = std::max<int32_t>(0, std::min(Level, Top));
        return Plot_Bottom - (double)Level * (Plot_Bottom - Plot_Top) / Top;
    }
};

std::string Band(const char *Class, const Axis &A, Report_Time From, Report_Time To, const char *Fill,
                 const std::string &Tip)
{
    // The width is at least 1, so a band of zero length still shows as a hairline.
    double X = A.X(From), W = std::max(A.X(To) - X, 1.0);
    return std::string("<rect class=\"") + Class + "\"" + Attribute("x", X) + Attribute("y", Plot_Top) +
           Attribute("width", W) + Attribute("height", Plot_Bottom - Plot_Top) + " fill=\"" + Fill +
           "\" data-from=\"" + std::to_string(From) + "\" data-to=\"" + std::to_string(To) + "\">" + Title(Tip) +
           "</rect>\n";
}

/* A parameter change or a purge: a diamond in the lane above the plot. */
std::string Diamond(const char *Class, const Axis &A, Report_Time At, const std::string &Tip)
{
    double X = A.X(At);
    // The four points lie 6 units above, right of, below and left of (X, Mark_Y).
    return std::string("<polygon class=\"") + Class + "\" points=\"" + Number(X) + "," + Number(Mark_Y - 6) + " " +
           Number(X + 6) + "," + Number(Mark_Y) + " " + Number(X) + "," + Number(Mark_Y + 6) + " " + Number(X - 6) +
           "," + Number(Mark_Y) + "\" fill=\"#27ae60\" data-t=\"" + std::to_string(At) + "\">" + Title(Tip) +
           "</polygon>\n";
}

std::string Hour_Ticks(const Axis &A, int Top, int Bottom, bool Labels)
{
    std::string Svg;
    Report_Time Span = std::max<Report_Time>(A.To - A.From, 60);
    // The tick step is chosen from the span: 6 h above 30 h, 2 h above 12 h, otherwise 1 h. Spans
    // under 2 h use 15 min when over an hour, else 5 min.
    Report_Time Step = Span > 30 * 3600 ? 6 * 3600 : Span > 12 * 3600 ? 2 * 3600 : 3600;
    if (Span < 2 * 3600)
        Step = Span > 3600 ? 900 : 300;
    // The first tick is From rounded up to a multiple of Step. Example: From = 83000 with a step
    // of 3600 gives 86400.
    for (Report_Time At = (A.From + Step - 1) / Step * Step; At <= A.To; At += Step) {
        double X = A.X(At);
        Svg += "<line class=\"hour\"" + Attribute("x1", X) + Attribute("x2", X) + Attribute("y1", Top) +
               Attribute("y2", Bottom) + " stroke=\"#ddd\" data-t=\"" + std::to_string(At) + "\"/>\n";
        if (Labels) {
            std::string Clock = Report_Clock(At);
            // Drops the ":SS" ending, so "23:05:07" becomes "23:05".
            Clock = Clock.substr(0, Clock.size() - 3); /* hours and minutes */
            Svg += "<text class=\"hour-label\"" + Attribute("x", X) + Attribute("y", Label_Y) +
                   " font-size=\"11\" text-anchor=\"middle\" fill=\"#555\">" + Clock + "</text>\n";
        }
    }
    return Svg;
}

/* The level where it is known. The log holds a level only where it changed to 2 or
   more while monitoring: a change to 0 or 1 leaves no record, so a logged level holds
   only until its column ends, and the line stops there. A recording's reads give the
   level the program computed at every read: that line runs wherever there were reads. */
struct Level_Column {
    // First and Last are the column's first and last level in time; Low and High are its range.
    bool Used;
    int32_t First, Last, Low, High;
};

// Column C covers From + C·Span/960 up to the next column's start. A gap starts a new subpath with
// M; otherwise L joins the line to the previous column. Each column draws First, then a vertical
// stroke through its range to Last, then runs flat to the next column's x, at least 1 unit on.
// Example: First 3, Low 2, High 5, Last 4 gives M x,y(3) V y(2) V y(5) V y(4) H next.
std::string Level_Path(const std::vector<Level_Column> &Columns, Report_Time From, Report_Time To, const Axis &A,
                       const Scale &S, const char *Class, const std::string &Tip)
{
    std::string Path;
    Report_Time Span = std::max<Report_Time>(To - From, 1);
    bool Joined = false;
    for (size_t C = 0; C < Columns.size(); C++) {
        const Level_Column &Column = Columns[C];
        if (!Column.Used) {
            Joined = false;
            continue;
        }
        double X = A.X(From + (Report_Time)C * Span / Report_Columns);
        double Next = A.X(From + (Report_Time)(C + 1) * Span / Report_Columns);
        Path += (Joined ? "L" : "M") + Number(X) + "," + Number(S.Y(Column.First));
        if (Column.Low != Column.High)
            Path += "V" + Number(S.Y(Column.Low)) + "V" + Number(S.Y(Column.High));
        if (Column.Last != Column.First || Column.Low != Column.High)
            Path += "V" + Number(S.Y(Column.Last));
        Path += "H" + Number(std::max(Next, X + 1));
        Joined = true;
    }
    // A run whose columns were never filled yields no path, and nothing is drawn.
    if (Path.empty())
        return "";
    return std::string("<path class=\"") + Class + "\" d=\"" + Path +
           "\" fill=\"none\" stroke=\"#1f5fa8\" stroke-width=\"1.5\">" + Title(Tip) + "</path>\n";
}

std::string Log_Level_Path(const Report_Run &Run, const Axis &A, const Scale &S)
{
    std::vector<Level_Column> Columns;
    for (const Report_Column &C : Run.Columns)
        Columns.push_back(Level_Column{C.Used, C.First, C.Last, C.Low, C.High});
    return Level_Path(Columns, Run.Start, Run.End, A, S, "level",
                      "Level as logged: only changes to 2 or more are logged, so between the marks the level "
                      "is unknown");
}

std::string Recording_Level_Path(const Report_Recording &Recording, const Axis &A, const Scale &S)
{
    std::vector<Level_Column> Columns;
    // Low stands in as First and High as Last, so each column draws a stroke from its lowest to
    // its highest computed level and then runs flat at the highest.
    for (const Report_Signal_Column &C : Recording.Columns)
        Columns.push_back(Level_Column{C.Level_Used, C.Level_Low, C.Level_High, C.Level_Low, C.Level_High});
    return Level_Path(Columns, Recording.Start, Recording.End, A, S, "level computed",
                      "Level as the program computed it from every read of the recording");
}

std::string Threshold_Lines(const Report_Run &Run, const Axis &A, const Scale &S)
{
    std::string Svg;
    Report_Time From = Run.Start;
    int32_t Value = Run.At_Start.Rem_Threshold;
    // A segment that would end before it starts is skipped, so a change timed before Run.Start or
    // out of order draws nothing backwards.
    auto Segment = [&](Report_Time To) {
        if (To < From)
            return;
        double Y = S.Y(Value);
        Svg += "<line class=\"threshold\"" + Attribute("x1", A.X(From)) + Attribute("x2", A.X(To)) +
               Attribute("y1", Y) + Attribute("y2", Y) +
               " stroke=\"#c0392b\" stroke-dasharray=\"6 4\" data-value=\"" + std::to_string(Value) + "\">" +
               Title("REM threshold " + std::to_string(Value)) + "</line>\n";
    };
    // Each change closes the current segment at its time and starts the next at its new threshold.
    // Example: threshold 3 from Start, a change to 5 at 1000, End at 2000: 3 is drawn until 1000,
    // then 5 until 2000.
    for (const Report_Change &Change : Run.Changes) {
        Segment(Change.At);
        From = Change.At;
        Value = Change.Settings.Rem_Threshold;
    }
    Segment(Run.End);
    return Svg;
}

std::string Run_Chart(const Report_Run &Run, const Axis &A, const Report_Recording *Recording)
{
    // The scale's top covers the logged maximum, the computed levels and every threshold the run
    // had, with a floor of 4, plus one. It is capped at 1000. Example: a maximum level of 7 and a
    // threshold of 5 give Top = 8.
    int32_t Top = std::max(Run.Max_Level, 4);
    if (Recording)
        for (const Report_Signal_Column &C : Recording->Columns)
            if (C.Level_Used)
                Top = std::max(Top, C.Level_High);
    Top = std::max(Top, Run.At_Start.Rem_Threshold);
    for (const Report_Change &Change : Run.Changes)
        Top = std::max(Top, Change.Settings.Rem_Threshold);
    Top = std::min<int32_t>(Top + 1, 1000);
    Scale S{Top};

    std::string Svg = "<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(Width) +
                      "\" height=\"" + std::to_string(Height) + "\" viewBox=\"0 0 " + std::to_string(Width) + " " +
                      std::to_string(Height) + "\" data-t0=\"" + std::to_string(A.From) + "\" data-t1=\"" +
                      std::to_string(A.To) + "\" data-x0=\"" + std::to_string(Left) + "\" data-x1=\"" +
                      std::to_string(Left + Plot_Width) + "\" data-top=\"" + std::to_string(Top) + "\">\n";
    Svg += "<rect x=\"" + std::to_string(Left) + "\" y=\"" + std::to_string(Plot_Top) + "\" width=\"" +
           std::to_string(Plot_Width) + "\" height=\"" + std::to_string(Plot_Bottom - Plot_Top) +
           "\" fill=\"#fafafa\" stroke=\"#ccc\"/>\n";
    Svg += Hour_Ticks(A, Plot_Top, Press_Bottom, true);
    // Labels step by Top/5, at least 1. Top = 8 labels 0 to 8; Top = 23 labels 0, 4, …, 20.
    for (int32_t Level = 0; Level <= Top; Level += std::max(1, Top / 5))
        Svg += "<text" + Attribute("x", Left - 6) + Attribute("y", S.Y(Level) + 4) +
               " font-size=\"10\" text-anchor=\"end\" fill=\"#777\">" + std::to_string(Level) + "</text>\n";
    // Elements are drawn in order, so later ones sit on top. The bands come first, and the
    // threshold lines, level line and marks are drawn over them.
    for (const Report_Band &Manual : Run.Manual)
        Svg += Band("manual", A, Manual.From, Manual.To, "#bbb", "LEDs on by hand, " + Report_Clock(Manual.From) +
                                                                    " to " + Report_Clock(Manual.To));
    for (const Report_Band &Flash : Run.Flashes)
        Svg += Band("flash", A, Flash.From, Flash.To, "#f5c542",
                    "Flash period " + Report_Clock(Flash.From) + " to " + Report_Clock(Flash.To) +
                        (Flash.Open ? " (no end recorded)" : "") + ", line " + std::to_string(Flash.Line));
    // The alarm triangles are collected here but added only after the threshold and level lines,
    // so they are drawn over them.
    std::string Alarm_Marks;
    for (const Report_Alarm &Alarm : Run.Alarms) {
        // An alarm with no answering press is drawn to the end of the run.
        Report_Time To = Alarm.Answered >= 0 ? Alarm.Answered : Run.End;
        std::string Tip = "Alarm " + Report_Clock(Alarm.From) +
                          (Alarm.Answered >= 0 ? ", answered after " + Report_Length(Alarm.Answered - Alarm.From)
                                               : ", never answered") +
                          ", line " + std::to_string(Alarm.Line);
        /* An alarm of a minute or two is a sliver on a night's axis: its band is made
           wide enough to see, and a triangle in the lane above marks where it began. */
        double X = A.X(Alarm.From), W = std::max(A.X(To) - X, 6.0);
        Svg += "<rect class=\"alarm\"" + Attribute("x", X) + Attribute("y", Plot_Top) + Attribute("width", W) +
               Attribute("height", Plot_Bottom - Plot_Top) + " fill=\"rgba(231,76,60,.7)\" data-from=\"" +
               std::to_string(Alarm.From) + "\" data-to=\"" + std::to_string(To) + "\">" + Title(Tip) + "</rect>\n";
        Alarm_Marks += "<polygon class=\"alarm-mark\" points=\"" + Number(X - 6) + "," + Number(Mark_Y + 6) + " " +
                       Number(X + 6) + "," + Number(Mark_Y + 6) + " " + Number(X) + "," + Number(Mark_Y - 6) +
                       "\" fill=\"#e74c3c\" data-t=\"" + std::to_string(Alarm.From) + "\">" + Title(Tip) +
                       "</polygon>\n";
    }
    Svg += Threshold_Lines(Run, A, S);
    Svg += Recording ? Recording_Level_Path(*Recording, A, S) : Log_Level_Path(Run, A, S);
    Svg += Alarm_Marks;
    for (const Report_Mark &Mark : Run.Resets)
        Svg += "<rect class=\"reset\"" + Attribute("x", A.X(Mark.At) - 4) + Attribute("y", Mark_Y - 4) +
               " width=\"8\" height=\"8\" fill=\"#7f8c8d\" data-t=\"" + std::to_string(Mark.At) + "\">" +
               Title("Alarm reset " + Report_Clock(Mark.At) + ": the count of flash periods starts again, line " +
                     std::to_string(Mark.Line)) +
               "</rect>\n";
    for (const Report_Mark &Mark : Run.Detections)
        Svg += "<circle class=\"rem\"" + Attribute("cx", A.X(Mark.At)) + Attribute("cy", Mark_Y) +
               " r=\"5\" fill=\"#8e44ad\" data-t=\"" + std::to_string(Mark.At) + "\">" +
               Title("REM detected " + Report_Clock(Mark.At) + ", line " + std::to_string(Mark.Line)) +
               "</circle>\n";
    for (const Report_Mark &Mark : Run.Presses)
        Svg += "<line class=\"press\"" + Attribute("x1", A.X(Mark.At)) + Attribute("x2", A.X(Mark.At)) +
               Attribute("y1", Press_Top) + Attribute("y2", Press_Bottom) +
               " stroke=\"#2c3e50\" stroke-width=\"2\" data-t=\"" + std::to_string(Mark.At) + "\">" +
               Title("Button pressed " + Report_Clock(Mark.At) + ", line " + std::to_string(Mark.Line)) +
               "</line>\n";
    /* A purge throws away what came before it, so a purged log begins with it; its
       header carries no time and stands at the first time after it. */
    if (Run.Starts_With_Purge)
        Svg += Diamond("purge", A, Run.Start,
                       "Log purged before " + Report_Clock(Run.Start) + ": " + Report_Settings_Text(Run.At_Start));
    for (const Report_Change &Change : Run.Changes)
        Svg += Diamond(Change.Purge ? "purge" : "change", A, Change.At,
                       (Change.Purge ? "Log purged at " : "New limits at ") + Report_Clock(Change.At) + ": " +
                           Report_Settings_Text(Change.Settings));
    return Svg + "</svg>\n";
}

std::string Signal_Panel(const Report_Recording &Recording, const Axis &A)
{
    std::string Svg = "<svg class=\"signal\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(Width) +
                      "\" height=\"" + std::to_string(Signal_Height) + "\" viewBox=\"0 0 " + std::to_string(Width) +
                      " " + std::to_string(Signal_Height) + "\" data-t0=\"" + std::to_string(A.From) +
                      "\" data-t1=\"" + std::to_string(A.To) + "\">\n";
    Svg += "<rect x=\"" + std::to_string(Left) + "\" y=\"" + std::to_string(Signal_Top) + "\" width=\"" +
           std::to_string(Plot_Width) + "\" height=\"" + std::to_string(Signal_Bottom - Signal_Top) +
           "\" fill=\"#fafafa\" stroke=\"#ccc\"/>\n";
    Svg += Hour_Ticks(A, Signal_Top, Tone_Top + Strip_Height, false);
    // High is kept above Low, so a flat recording does not divide by zero in Y. Y maps Low to 132
    // and High to 12.
    int32_t Low = Recording.Low, High = std::max(Recording.High, Recording.Low + 1);
    auto Y = [&](int32_t Count) {
        return Signal_Bottom - (double)(Count - Low) * (Signal_Bottom - Signal_Top) / (High - Low);
    };
    Svg += "<text x=\"" + std::to_string(Left - 6) + "\" y=\"" + Number(Y(High) + 4) +
           "\" font-size=\"10\" text-anchor=\"end\" fill=\"#777\">" + std::to_string(High) + "</text>\n";
    Svg += "<text x=\"" + std::to_string(Left - 6) + "\" y=\"" + Number(Y(Low)) +
           "\" font-size=\"10\" text-anchor=\"end\" fill=\"#777\">" + std::to_string(Low) + "</text>\n";
    Svg += "<text x=\"" + std::to_string(Left - 6) + "\" y=\"" + std::to_string(Led_Top + 9) +
           "\" font-size=\"10\" text-anchor=\"end\" fill=\"#777\">LEDs</text>\n";
    Svg += "<text x=\"" + std::to_string(Left - 6) + "\" y=\"" + std::to_string(Tone_Top + 9) +
           "\" font-size=\"10\" text-anchor=\"end\" fill=\"#777\">Tone</text>\n";
    std::string Path, Led, Tone;
    Report_Time Span = std::max<Report_Time>(Recording.End - Recording.Start, 1);
    // Columns are spaced over the recording's own span but placed on axis A, so the panel lines up
    // with the run chart below it.
    auto X_Of_Column = [&](int C) { return A.X(Recording.Start + (Report_Time)C * Span / Report_Columns); };
    /* A strip is drawn as one bar for each stretch of columns in a row. */
    auto Strip = [&](bool Report_Signal_Column::*Flag, int Top) {
        std::string D;
        for (int C = 0; C < Report_Columns; C++) {
            if (!(Recording.Columns[C].*Flag))
                continue;
            int End = C;
            while (End + 1 < Report_Columns && Recording.Columns[End + 1].*Flag)
                End++;
            double X = X_Of_Column(C), W = std::max(X_Of_Column(End + 1) - X, 1.0);
            D += "M" + Number(X) + "," + std::to_string(Top) + "h" + Number(W) + "v" + std::to_string(Strip_Height) +
                 "h" + Number(-W) + "z";
            C = End;
        }
        return D;
    };
    Led = Strip(&Report_Signal_Column::Led, Led_Top);
    Tone = Strip(&Report_Signal_Column::Tone, Tone_Top);
    // Each used column is a vertical stroke from its lowest to its highest count. The −0.5 gives a
    // column whose Low equals High a visible half-unit tick.
    for (int C = 0; C < Report_Columns; C++) {
        const Report_Signal_Column &Column = Recording.Columns[C];
        if (!Column.Used)
            continue;
        double X = X_Of_Column(C);
        /* Columns without a read (a short night, reads one a flash step apart) are
           bridged, so the trace does not fall apart into stripes. */
        Path += (Path.empty() ? "M" : "L") + Number(X) + "," + Number(Y(Column.Low)) + "V" +
                Number(Y(Column.High) - 0.5);
    }
    Svg += "<path class=\"sensor\" d=\"" + Path + "\" stroke=\"#1f5fa8\" stroke-width=\"1\" fill=\"none\"/>\n";
    Svg += "<path class=\"leds\" d=\"" + Led + "\" fill=\"#f5c542\"/>\n";
    Svg += "<path class=\"tone\" d=\"" + Tone + "\" fill=\"#e74c3c\"/>\n";
    return Svg + "</svg>\n";
}

std::string Table(const Report_Log &Log, const Report_Run &Run)
{
    std::string Html = "<table class=\"facts\">\n";
    // Called without a hypnogram, so the page's table carries no score rows.
    for (const auto &Row : Report_Rows(Log, Run))
        Html += "<tr><th>" + Report_Escape(Row.first) + "</th><td>" + Report_Escape(Row.second) + "</td></tr>\n";
    return Html + "</table>\n";
}

std::string Run_Heading(const Report_Chart_Item &Item)
{
    const Report_Run &Run = *Item.Run;
    // With a --compare label, the file name leads, as in "night2.log, run 1".
    std::string Text = Item.Label.empty() ? "Run " + std::to_string(Run.Number) : Item.Label + ", run " +
                                                                                         std::to_string(Run.Number);
    if (Run.Has_Time)
        Text += ": " + Report_Clock(Run.Start) + " to " + Report_Clock(Run.End) + ", " +
                Report_Length(Run.End - Run.Start);
    return Text;
}

/* The parameters a compared log's limits blocks show, or the defaults it ran with. */
std::string Compare_Settings(const Report_Run &Run)
{
    // A run with no change shows the settings it started with; otherwise there is one clause per
    // change, joined by "; ".
    if (Run.Changes.empty())
        return "Parameters: " + Report_Settings_Text(Run.At_Start);
    std::string Text;
    for (const Report_Change &Change : Run.Changes)
        Text += (Text.empty() ? "" : "; ") + std::string(Change.Purge ? "purge at " : "limits at ") +
                Report_Clock(Change.At) + ": " + Report_Settings_Text(Change.Settings);
    return Text;
}

} // namespace

// Multi-byte characters pass unchanged. A single byte that is &, <, >, " or ' becomes its entity.
// Any other byte below 0x20 or at 0x7F and above, such as a stray byte of a broken character,
// becomes \xNN. Example: "a<b" becomes "a&lt;b".
std::string Report_Escape(const std::string &Text)
{
    std::string Out;
    Out.reserve(Text.size());
    size_t I = 0;
    while (I < Text.size()) {
        unsigned char C = (unsigned char)Text[I];
        /* A well-formed UTF-8 character passes; a byte that is not part of one is shown
           by its value, so the page is always valid UTF-8. */
        size_t Length = Files_Utf8_Length(Text, I);
        if (Length > 1) {
            Out.append(Text, I, Length);
            I += Length;
            continue;
        }
        switch (C) {
        case '&': Out += "&amp;"; break;
        case '<': Out += "&lt;"; break;
        case '>': Out += "&gt;"; break;
        case '"': Out += "&quot;"; break;
        case '\'': Out += "&#39;"; break;
        default:
            if (C < 0x20 || C >= 0x7F) {
                char Code[8];
                snprintf(Code, sizeof Code, "\\x%02X", C);
                Out += Code;
            } else {
                Out += (char)C;
            }
        }
        I++;
    }
    return Out;
}

std::string Report_Html(const Report_Page &Page)
{
    std::string Html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
                       Report_Escape(Page.Title) + "</title>\n<style>" + Style + "</style>\n</head>\n<body>\n";
    Html += "<h1>" + Report_Escape(Page.Title) + "</h1>\n";
    for (const Report_Log *Log : Page.Logs)
        Html += "<p class=\"source\">Log <code>" + Report_Escape(Log->Path) + "</code>: " +
                std::to_string(Log->Lines) + " lines, " + std::to_string(Log->Runs.size()) +
                (Log->Runs.size() == 1 ? " run" : " runs") + "</p>\n";
    Html += Legend;

    // Shared spans every run that has times. First stays true when no run has one, and Shared then
    // stays 0..0.
    Axis Shared{0, 0};
    bool First = true;
    for (const Report_Chart_Item &Item : Page.Items) {
        if (!Item.Run->Has_Time)
            continue;
        Shared.From = First ? Item.Run->Start : std::min(Shared.From, Item.Run->Start);
        Shared.To = First ? Item.Run->End : std::max(Shared.To, Item.Run->End);
        First = false;
    }
    if (Page.Recording) {
        Html += "<h2>Recording <code>" + Report_Escape(Page.Recording->Path) + "</code></h2>\n";
        Html += "<p class=\"note\">Sensor count (lowest and highest per pixel column), LEDs lit and tone "
                "sounding.</p>\n";
        Axis A = Shared;
        // Outside compare mode, the signal panel takes the first run's span, matching that run's
        // own chart.
        if (!Page.Compare && !Page.Items.empty() && Page.Items[0].Run->Has_Time)
            A = Axis{Page.Items[0].Run->Start, Page.Items[0].Run->End};
        // With no timed run, the panel falls back to the recording's own span.
        if (First)
            A = Axis{Page.Recording->Start, Page.Recording->End};
        Html += Signal_Panel(*Page.Recording, A);
    }
    for (const Report_Chart_Item &Item : Page.Items) {
        const Report_Run &Run = *Item.Run;
        Html += "<section class=\"run\" id=\"run-" + std::to_string(Run.Number) + "\">\n<h2>" +
                Report_Escape(Run_Heading(Item)) + "</h2>\n";
        if (Page.Compare)
            Html += "<p class=\"settings\">" + Report_Escape(Compare_Settings(Run)) + "</p>\n";
        /* The recording's level belongs to the chart it was read for: the first. */
        const Report_Recording *Recording =
            Page.Recording && !Page.Compare && &Item == &Page.Items[0] ? Page.Recording : nullptr;
        if (Run.Has_Time) {
            // In compare mode, every chart uses the shared axis, so the stacked charts line up in
            // time.
            Html += Run_Chart(Run, Page.Compare ? Shared : Axis{Run.Start, Run.End}, Recording);
            Html += Recording ? "<p class=\"note\">The level is the one the program computed from every read "
                                "of the recording.</p>\n"
                              : "<p class=\"note\">The level is drawn where the log shows it: only changes to "
                                "2 or more are logged while monitoring, so where the line stops the level is "
                                "unknown (it may have fallen to 0 or 1). Give the night's recording "
                                "(--recording) to see the level at every read.</p>\n";
        }
        Html += Table(*Item.Log, Run) + "</section>\n";
    }
    for (const Report_Log *Log : Page.Logs) {
        if (Log->Unreadable == 0)
            continue;
        Html += "<h2>Lines of <code>" + Report_Escape(Log->Path) + "</code> that fit no record: " +
                std::to_string(Log->Unreadable) + "</h2>\n<table class=\"unreadable\">\n";
        // Kept holds at most the first Report_Kept_Unreadable lines, while Unreadable counts them
        // all. The note below says so when some were left out.
        for (const Report_Unreadable_Line &Line : Log->Kept)
            Html += "<tr><th>line " + std::to_string(Line.Line) + "</th><td><code>" + Report_Escape(Line.Text) +
                    "</code></td></tr>\n";
        Html += "</table>\n";
        if (Log->Unreadable > Log->Kept.size())
            Html += "<p class=\"note\">Only the first " + std::to_string(Log->Kept.size()) + " are shown.</p>\n";
    }
    return Html + "</body>\n</html>\n";
}
