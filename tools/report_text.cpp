/* The facts of a run as named rows: the same rows make the page's table and the text
   summary on standard output. */
#include "files/files.h"
#include "tools/report.h"

#include <inttypes.h>

namespace {

// Joins at most Limit numbers with ", " and adds ", ..." when more remain: {3, 5, 9} with Limit 2
// gives "3, 5, ...". An empty list gives "".
std::string Number_List(const std::vector<uint64_t> &Numbers, size_t Limit)
{
    std::string Text;
    for (size_t I = 0; I < Numbers.size() && I < Limit; I++)
        Text += (I ? ", " : "") + std::to_string(Numbers[I]);
    if (Numbers.size() > Limit)
        Text += ", ...";
    return Text;
}

/* The two unsigned settings are -1 where the log does not tell them. */
std::string Unsigned_Setting(int32_t Value)
{
    // Any negative value shows as "?", not only -1.
    return Value < 0 ? std::string("?") : std::to_string(Value);
}

/* Lists are cut short so that a row stays readable; the chart shows them all. */
const size_t List_Limit = 24;

// Lists the marks' clock times the way Number_List lists numbers, cut at List_Limit; no marks
// gives "".
std::string Times(const std::vector<Report_Mark> &Marks)
{
    std::string Text;
    for (size_t I = 0; I < Marks.size() && I < List_Limit; I++)
        Text += (I ? ", " : "") + Report_Clock(Marks[I].At);
    return Text + (Marks.size() > List_Limit ? ", ..." : "");
}

/* "7:00:00", with the day for a run that has passed midnight more than once. */
std::string Clock_With_Day(Report_Time At)
{
    std::string Text = Report_Clock(At);
    // Only from the third day on: At = 180000 shows "2:00:00 (day 3)". The second day is marked
    // "(next day)" by Report_Rows instead.
    if (At >= 2 * 86400)
        Text += " (day " + std::to_string(At / 86400 + 1) + ")";
    return Text;
}

} // namespace

std::string Report_Printable(const std::string &Text)
{
    return Files_Printable(Text);
}

// Wraps any time onto a 24-hour clock. A negative At is moved into the day before: -3600 becomes
// 82800, shown as "23:00:00".
std::string Report_Clock(Report_Time At)
{
    /* A time before the run's midnight is a time of the day before. */
    if (At < 0)
        At = At % 86400 + 86400;
    char Text[16];
    // The hour is taken modulo 24, so 90000 s shows as "1:00:00". The day, if needed, comes from
    // Clock_With_Day.
    snprintf(Text, sizeof Text, "%d:%02d:%02d", (int)(At / 3600 % 24), (int)(At / 60 % 60), (int)(At % 60));
    return Text;
}

// Picks the unit by size: 3725 gives "1 h 02 min", 125 gives "2 min 5 s", and anything under 60,
// negatives included, gives "N s".
std::string Report_Length(Report_Time Seconds)
{
    char Text[48];
    if (Seconds >= 3600)
        snprintf(Text, sizeof Text, "%" PRId64 " h %02d min", Seconds / 3600, (int)(Seconds / 60 % 60));
    else if (Seconds >= 60)
        snprintf(Text, sizeof Text, "%d min %d s", (int)(Seconds / 60), (int)(Seconds % 60));
    else
        snprintf(Text, sizeof Text, "%d s", (int)Seconds);
    return Text;
}

/* The program's own names of the settings, as its limits block writes them. */
std::string Report_Settings_Text(const Log_Settings &S, unsigned Which)
{
    const struct {
        const char *Name;
        std::string Value;
    } Fields[] = {
        {"REM threshold ", std::to_string(S.Rem_Threshold)},
        {"Flash Duration ", std::to_string(S.Flash_Duration)},
        {"Time between REM detection & LED activations ", std::to_string(S.Led_Delay)},
        {"Minimum time between REM detections ", std::to_string(S.Min_Rem_Gap)},
        {"Number of REM detections before turning on alarm ", std::to_string(S.Alarm_After)},
        {"Alarm Frequency ", Unsigned_Setting(S.Alarm_Frequency)},
        {"Flash Delay ", Unsigned_Setting(S.Flash_Delay)},
    };
    std::string Text;
    // The 7 matches the number of entries in Fields. Which = 0 gives an empty string.
    for (unsigned I = 0; I < 7; I++)
        if (Which & (1u << I))
            Text += (Text.empty() ? "" : ", ") + std::string(Fields[I].Name) + Fields[I].Value;
    return Text;
}

// Builds label/value pairs in a fixed order. Report_Run_Text prints them as text, and the same
// rows make the page's table. Rows that need times appear only when the run has them.
std::vector<std::pair<std::string, std::string>> Report_Rows(const Report_Log &Log, const Report_Run &Run)
{
    std::vector<std::pair<std::string, std::string>> Rows;
    if (Run.Has_Time) {
        Rows.push_back({"Start", Report_Clock(Run.Start) + (Run.Starts_With_Purge ? " (the log was purged: the run began earlier)" : "")});
        std::string End = Clock_With_Day(Run.End);
        // Only an end on the second day is marked here: End = 90000 gives "1:00:00 (next day)".
        if (Run.End >= 86400 && Run.End < 2 * 86400)
            End += " (next day)";
        Rows.push_back({"End", End + (Run.Closed ? "" : ", cut off: no closing record")});
        // Uses the run's own start and end, so the length is correct across midnight.
        Rows.push_back({"Length", Report_Length(Run.End - Run.Start)});
    } else {
        Rows.push_back({"Start", "no record of this run carries a time"});
    }
    Rows.push_back({"Lines", std::to_string(Run.First_Line) + " to " + std::to_string(Run.Last_Line)});
    Rows.push_back({"REM detections", std::to_string(Run.Detections.size()) +
                                          (Run.Detections.empty() ? "" : " (" + Times(Run.Detections) + ")")});
    std::string Flashes = std::to_string(Run.Flashes.size());
    // The first item opens the bracket with " (". It is closed below only when there was at least
    // one flash.
    for (size_t I = 0; I < Run.Flashes.size() && I < List_Limit; I++)
        Flashes += (I ? ", " : " (") + Report_Clock(Run.Flashes[I].From) + " to " + Report_Clock(Run.Flashes[I].To) +
                   (Run.Flashes[I].Open ? " (no end recorded)" : "");
    if (!Run.Flashes.empty())
        Flashes += Run.Flashes.size() > List_Limit ? ", ...)" : ")";
    Rows.push_back({"Flash periods", Flashes});
    std::string Alarms = std::to_string(Run.Alarms.size());
    for (size_t I = 0; I < Run.Alarms.size() && I < List_Limit; I++) {
        const Report_Alarm &Alarm = Run.Alarms[I];
        // Items are split by "; " because each item already holds a comma. An Answered below 0
        // means no press answered the alarm.
        Alarms += (I ? "; " : " (") + Report_Clock(Alarm.From) +
                  (Alarm.Answered >= 0 ? ", answered after " + Report_Length(Alarm.Answered - Alarm.From)
                                       : ", never answered");
    }
    if (!Run.Alarms.empty())
        Alarms += Run.Alarms.size() > List_Limit ? "; ...)" : ")";
    Rows.push_back({"Alarms", Alarms});
    Rows.push_back({"Alarm resets", std::to_string(Run.Resets.size()) +
                                        (Run.Resets.empty() ? "" : " (" + Times(Run.Resets) + ")")});
    Rows.push_back({"Button presses", std::to_string(Run.Presses.size())});
    // The night figures are built from the run's timed events, so they are skipped when no record
    // carries a time.
    if (Run.Has_Time) {
        Night_Figures Figures = Night_Figures_Of(Report_Events(Run));
        Rows.push_back({"Flashing for REM", Report_Length(Figures.Flashing_S) + " (alarms included)"});
        Rows.push_back({"Longest stretch without a cue",
                        Figures.Longest_Quiet_From_S < 0
                            ? std::string("monitoring never began")
                            : Report_Length(Figures.Longest_Quiet_S) + " from " +
                                  Report_Clock(Figures.Longest_Quiet_From_S)});
    }
    Rows.push_back({"Parameters at the start", Report_Settings_Text(Run.At_Start)});
    for (const Report_Change &Change : Run.Changes)
        Rows.push_back({Change.Purge ? "Purge at " + Report_Clock(Change.At) : "Change at " + Report_Clock(Change.At),
                        Report_Settings_Text(Change.Settings)});
    std::string Missing = std::to_string(Run.Missing.size());
    // Lists each missing record with its line number and what it was, cut at List_Limit, like the
    // lists above.
    for (size_t I = 0; I < Run.Missing.size() && I < List_Limit; I++)
        Missing += (I ? "; " : " (records that could not be appended: ") + std::string("line ") +
                   std::to_string(Run.Missing[I].Line) + ", " + Run.Missing[I].What;
    if (!Run.Missing.empty())
        Missing += Run.Missing.size() > List_Limit ? "; ...)" : ")";
    Rows.push_back({"Missing records", Missing});
    // The count comes from Run.Unreadable. The listed numbers are those kept in Log.Kept whose
    // line falls between the run's first and last line.
    std::vector<uint64_t> Lines;
    for (const Report_Unreadable_Line &Line : Log.Kept)
        if (Line.Line >= Run.First_Line && Line.Line <= Run.Last_Line)
            Lines.push_back(Line.Line);
    Rows.push_back({"Unreadable lines", std::to_string(Run.Unreadable) +
                                            (Lines.empty() ? "" : " (line " + Number_List(Lines, List_Limit) + ")")});
    return Rows;
}

// Prints a heading such as "Run 2 of 5 in PATH", then one "Label: value" line per row.
std::string Report_Run_Text(const Report_Log &Log, const Report_Run &Run)
{
    std::string Text = "Run " + std::to_string(Run.Number) + " of " + std::to_string(Log.Runs.size()) + " in " +
                       Log.Path + "\n";
    for (const auto &Row : Report_Rows(Log, Run))
        Text += Row.first + ": " + Row.second + "\n";
    return Text;
}
