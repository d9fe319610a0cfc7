/* nightbeacon-report over nights made on the virtual PC by scenario: the text summary
   against what each scenario did, the page parsed and its marks and bands counted and
   placed on the time axis, damaged input, exit codes, and the page rendered by a real
   browser. */
#include <edflib.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <map>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "recording/recording.h"
#include "tests/sim_fixture.h"
#include "tools/report.h"

namespace {

std::string File_Text(const std::string &Path)
{
    return Host_File_Text(Path.c_str());
}

struct Command_Result {
    int Status;
    std::string Out, Err;
};

/* Runs nightbeacon-report in the current directory. */
Command_Result Report(const std::string &Arguments)
{
    std::string Command = std::string(NB_REPORT_PROGRAM) + " " + Arguments + " >report.out 2>report.err </dev/null";
    int Status = system(Command.c_str());
    return Command_Result{WIFEXITED(Status) ? WEXITSTATUS(Status) : -1, File_Text("report.out"),
                          File_Text("report.err")};
}

/* ---- a small reader of the page: elements with their attributes, nesting checked -- */

struct Element {
    std::string Name;
    std::map<std::string, std::string> Attributes;
    std::string Title; /* the text of a <title> child */
    double Number(const std::string &Attribute) const
    {
        auto Found = Attributes.find(Attribute);
        return Found == Attributes.end() ? -1e9 : atof(Found->second.c_str());
    }
    std::string Class(void) const
    {
        auto Found = Attributes.find("class");
        return Found == Attributes.end() ? "" : Found->second;
    }
};

/* Every element of the page in document order; fails the test when a tag is not
   closed in order or an attribute is malformed. */
std::vector<Element> Parse_Page(const std::string &Html)
{
    static const std::regex Tag("<(/?)([a-zA-Z][a-zA-Z0-9-]*)([^<>]*?)(/?)>");
    static const std::regex Attribute("\\s+([a-zA-Z0-9:-]+)=\"([^\"<>]*)\"");
    static const char *const Void[] = {"meta", "br", "hr", "img", "link"};
    std::vector<Element> Elements;
    std::vector<size_t> Open;
    std::vector<std::string> Names;
    size_t Title_Start = 0;
    for (std::sregex_iterator It(Html.begin(), Html.end(), Tag), End; It != End; ++It) {
        const std::smatch &M = *It;
        std::string Name = M[2];
        if (M[1] == "/") {
            EXPECT_FALSE(Names.empty()) << "</" << Name << "> closes nothing";
            if (Names.empty())
                break;
            EXPECT_EQ(Names.back(), Name) << "at offset " << M.position(0);
            if (Name == "title" && Open.size() >= 2)
                Elements[Open[Open.size() - 2]].Title =
                    Html.substr(Title_Start, (size_t)M.position(0) - Title_Start);
            Names.pop_back();
            Open.pop_back();
            continue;
        }
        Element E;
        E.Name = Name;
        std::string Attributes = M[3];
        std::string Rest = std::regex_replace(Attributes, Attribute, "");
        EXPECT_TRUE(Rest.find_first_not_of(" \n") == std::string::npos)
            << "malformed attributes in <" << Name << Attributes << ">";
        for (std::sregex_iterator A(Attributes.begin(), Attributes.end(), Attribute), A_End; A != A_End; ++A)
            E.Attributes[(*A)[1]] = (*A)[2];
        Elements.push_back(E);
        bool Is_Void = M[4] == "/";
        for (const char *V : Void)
            Is_Void = Is_Void || Name == V;
        if (!Is_Void) {
            Names.push_back(Name);
            Open.push_back(Elements.size() - 1);
            if (Name == "title")
                Title_Start = (size_t)(M.position(0) + M.length(0));
        }
    }
    EXPECT_TRUE(Names.empty()) << "unclosed <" << (Names.empty() ? "" : Names.back()) << ">";
    return Elements;
}

std::vector<Element> With_Class(const std::vector<Element> &Elements, const std::string &Class)
{
    std::vector<Element> Found;
    for (const Element &E : Elements)
        if (E.Class() == Class)
            Found.push_back(E);
    return Found;
}

/* Where the chart puts a time: its own axis, read from the <svg>. */
double X_Of(const Element &Svg, double At)
{
    double T0 = Svg.Number("data-t0"), T1 = Svg.Number("data-t1");
    double X0 = Svg.Number("data-x0"), X1 = Svg.Number("data-x1");
    return X0 + (At - T0) * (X1 - X0) / std::max(T1 - T0, 60.0);
}

/* ---- nights made on the virtual PC ------------------------------------------------ */

class Report_Night : public Sim_Test {
protected:
    /* Runs a scenario of tests/report/nights; its log stays in the current directory. */
    Sim_Result Night(const std::string &Name)
    {
        return Run(File_Text(std::string(NB_REPORT_NIGHTS) + "/" + Name + ".scn"));
    }
};

/* Seconds on the run's own scale of the trace lines whose text contains Text: the
   power-on clock plus the virtual time, a day later once midnight has passed. */
std::vector<double> Times_Of(const std::vector<Trace_Entry> &Trace, const std::string &Text, double Clock)
{
    std::vector<double> Times;
    for (const Trace_Entry &Entry : Trace)
        if (Entry.Text.find(Text) != std::string::npos)
            Times.push_back(Clock + (double)(Entry.At_Us / 1000000));
    return Times;
}

const char Midnight_Summary[] =
    "Run 1 of 1 in somna.out\n"
    "Start: 23:40:19\n"
    "End: 0:18:20 (next day)\n"
    "Length: 38 min 1 s\n"
    "Lines: 1 to 11\n"
    "REM detections: 1 (0:05:01)\n"
    "Flash periods: 1 (0:05:31 to 0:08:34)\n"
    "Alarms: 0\n"
    "Alarm resets: 0\n"
    "Button presses: 1\n"
    "Flashing for REM: 3 min 3 s (alarms included)\n"
    "Longest stretch without a cue: 25 min 12 s from 23:40:19\n"
    "Parameters at the start: REM threshold 3, Flash Duration 180, Time between REM detection & LED "
    "activations 30, Minimum time between REM detections 300, Number of REM detections before turning on "
    "alarm 3, Alarm Frequency 400, Flash Delay 200\n"
    "Missing records: 0\n"
    "Unreadable lines: 0\n"
    "\n"
    "Report: night.html\n";

TEST_F(Report_Night, A_Night_Across_Midnight_Is_One_Run_Whose_Chart_Places_Every_Mark)
{
    Sim_Result Night_Run = Night("midnight");
    ASSERT_EQ(Night_Run.Exit_Code, 0);
    Command_Result R = Report("");
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Err, "");
    EXPECT_EQ(R.Out, Midnight_Summary);
    /* The page stands alone: nothing to run, nothing to fetch. */
    std::string Html = File_Text("night.html");
    for (const char *Outside : {"<script", "src=", "href=", "url(", "@import", "<link", "<iframe", "<object"})
        EXPECT_EQ(Html.find(Outside), std::string::npos) << Outside;
    EXPECT_EQ(Html.find("http"), Html.find("http://www.w3.org/2000/svg")) << "only the SVG namespace";

    std::vector<Trace_Entry> Trace = Trace_Entries(Night_Run.Trace);
    const double Clock = 23 * 3600 + 40 * 60;
    std::vector<double> Detections = Times_Of(Trace, " REM Detected, Event Queued", Clock);
    std::vector<double> Leds_On = Times_Of(Trace, " LEDs ON", Clock);
    std::vector<double> Leds_Off = Times_Of(Trace, " LEDs OFF", Clock);
    ASSERT_EQ(Detections.size(), 1u);
    ASSERT_EQ(Leds_On.size(), 1u);
    ASSERT_EQ(Leds_Off.size(), 1u);
    EXPECT_GT(Detections[0], 86400) << "the scenario's episode comes after midnight";

    std::vector<Element> Page = Parse_Page(File_Text("night.html"));
    std::vector<Element> Charts = With_Class(Page, "chart");
    ASSERT_EQ(Charts.size(), 1u);
    const Element &Svg = Charts[0];
    EXPECT_EQ(Svg.Number("data-t0"), Clock + 19);
    EXPECT_EQ(Svg.Number("data-t1"), 86400 + 18 * 60 + 20);
    const double Second = X_Of(Svg, 1) - X_Of(Svg, 0); /* one second on the axis */

    std::vector<Element> Rem = With_Class(Page, "rem");
    ASSERT_EQ(Rem.size(), 1u);
    EXPECT_NEAR(Rem[0].Number("cx"), X_Of(Svg, Detections[0]), 1.5 * Second + 0.1);
    EXPECT_NE(Rem[0].Title.find("REM detected 0:05:01"), std::string::npos) << Rem[0].Title;

    std::vector<Element> Flashes = With_Class(Page, "flash");
    ASSERT_EQ(Flashes.size(), 1u);
    EXPECT_NEAR(Flashes[0].Number("x"), X_Of(Svg, Leds_On[0]), 1.5 * Second + 0.1);
    EXPECT_NEAR(Flashes[0].Number("x") + Flashes[0].Number("width"), X_Of(Svg, Leds_Off[0]), 1.5 * Second + 0.1);
    EXPECT_TRUE(With_Class(Page, "alarm").empty());

    std::vector<Element> Presses = With_Class(Page, "press");
    ASSERT_EQ(Presses.size(), 1u);
    EXPECT_NEAR(Presses[0].Number("x1"), X_Of(Svg, Clock + 20), 1.5 * Second + 0.1);

    /* A run of 38 minutes is marked every five minutes, midnight labelled 0:00. */
    std::vector<Element> Ticks = With_Class(Page, "hour");
    ASSERT_EQ(Ticks.size(), 7u); /* 23:45 to 0:15 */
    for (const Element &Tick : Ticks) {
        EXPECT_EQ((int64_t)Tick.Number("data-t") % 300, 0);
        EXPECT_NEAR(Tick.Number("x1"), X_Of(Svg, Tick.Number("data-t")), 0.1);
    }
    EXPECT_EQ(Ticks[3].Number("data-t"), 86400);
    EXPECT_NE(File_Text("night.html").find(">0:00</text>"), std::string::npos);

    /* The threshold across the whole night; the level line starts at the first press. */
    std::vector<Element> Threshold = With_Class(Page, "threshold");
    ASSERT_EQ(Threshold.size(), 1u);
    EXPECT_EQ(Threshold[0].Attributes.at("data-value"), "3");
    EXPECT_NEAR(Threshold[0].Number("x1"), X_Of(Svg, Clock + 19), 0.1);
    EXPECT_NEAR(Threshold[0].Number("x2"), X_Of(Svg, 86400 + 18 * 60 + 20), 0.1);
    ASSERT_EQ(With_Class(Page, "level").size(), 1u);
    EXPECT_TRUE(With_Class(Page, "change").empty());
    EXPECT_TRUE(With_Class(Page, "purge").empty());
}

TEST_F(Report_Night, A_Run_Cut_By_Ctrl_Break_Ends_At_The_Next_Start_And_The_Last_Run_Comes_First)
{
    ASSERT_EQ(Night("cut").Exit_Code, 255);
    ASSERT_EQ(Night("next").Exit_Code, 0);
    Command_Result R = Report("-o both.html");
    ASSERT_EQ(R.Status, 0) << R.Err;
    size_t Second_Run = R.Out.find("Run 2 of 2 in somna.out\nStart: 22:30:19\nEnd: 22:31:40\n");
    size_t First_Run = R.Out.find("Run 1 of 2 in somna.out\nStart: 22:00:19\n"
                                  "End: 22:07:11, cut off: no closing record\n");
    ASSERT_NE(Second_Run, std::string::npos) << R.Out;
    ASSERT_NE(First_Run, std::string::npos) << R.Out;
    EXPECT_LT(Second_Run, First_Run);
    EXPECT_NE(R.Out.find("Lines: 1 to 8\nREM detections: 1 (22:06:41)\n"
                         "Flash periods: 1 (22:07:11 to 22:07:11 (no end recorded))\n"),
              std::string::npos)
        << R.Out;
    EXPECT_NE(R.Out.find("Report: both.html\n"), std::string::npos);

    std::string Html = File_Text("both.html");
    std::vector<Element> Page = Parse_Page(Html);
    EXPECT_EQ(With_Class(Page, "chart").size(), 2u);
    EXPECT_LT(Html.find("id=\"run-2\""), Html.find("id=\"run-1\""));

    R = Report("--run 1 -o one.html");
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Out.find("Run 2 of 2"), std::string::npos);
    EXPECT_EQ(R.Out.rfind("Run 1 of 2 in somna.out\n", 0), 0u) << R.Out;
    Page = Parse_Page(File_Text("one.html"));
    ASSERT_EQ(With_Class(Page, "chart").size(), 1u);
    EXPECT_EQ(With_Class(Page, "rem").size(), 1u);
    EXPECT_EQ(With_Class(Page, "flash").size(), 1u);
}

/* A power cut left the first run's last record unfinished: the next run starts on a
   line of its own, so the report starts it at its first record with its press, and
   counts the fragment as one unreadable line of the run before. */
TEST_F(Report_Night, A_Torn_Last_Line_Leaves_The_Next_Run_Whole)
{
    ASSERT_EQ(Night("cut").Exit_Code, 255);
    std::string Log = File_Text("somna.out");
    Write_Log(Log + "  57  4     12 22: 5");
    ASSERT_EQ(Night("next").Exit_Code, 0);
    Command_Result R = Report("-o torn.html");
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_NE(R.Out.find("Run 2 of 2 in somna.out\nStart: 22:30:19\nEnd: 22:31:40\nLength: 1 min 21 s\n"
                         "Lines: 10 to 11\n"),
              std::string::npos)
        << R.Out;
    EXPECT_NE(R.Out.find("Button presses: 1\n"), std::string::npos) << R.Out;
    EXPECT_NE(R.Out.find("Missing records: 0\nUnreadable lines: 0\n\nRun 1 of 2"), std::string::npos) << R.Out;
    EXPECT_NE(R.Out.find("Unreadable lines: 1 (line 9)\n"), std::string::npos) << R.Out;
}

TEST_F(Report_Night, A_Purge_And_New_Limits_Mid_Night_Mark_The_Chart_And_The_Alarm_Is_Answered)
{
    Sim_Result Night_Run = Night("changes");
    ASSERT_EQ(Night_Run.Exit_Code, 0);
    Command_Result R = Report("");
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_NE(R.Out.find("Start: 23:03:21 (the log was purged: the run began earlier)\n"), std::string::npos)
        << R.Out;
    EXPECT_NE(R.Out.find("REM detections: 2 (23:10:01, 23:13:20)\n"
                         "Flash periods: 2 (23:10:21 to 23:12:25, 23:13:41 to 23:15:39)\n"
                         "Alarms: 1 (23:15:39, answered after 1 min 0 s)\n"),
              std::string::npos)
        << R.Out;
    EXPECT_NE(R.Out.find("Parameters at the start: REM threshold 3, Flash Duration 180, Time between REM "
                         "detection & LED activations 30, Minimum time between REM detections 300, Number of "
                         "REM detections before turning on alarm 3, Alarm Frequency ?, Flash Delay ?\n"
                         "Change at 23:03:21: REM threshold 4, Flash Duration 120, Time between REM detection "
                         "& LED activations 20, Minimum time between REM detections 200, Number of REM "
                         "detections before turning on alarm 2, Alarm Frequency 500, Flash Delay 150\n"),
              std::string::npos)
        << R.Out;

    /* The alarm as the speaker sounded it: on at 500 Hz, off at the press. */
    std::vector<Trace_Entry> Trace = Trace_Entries(Night_Run.Trace);
    const double Clock = 23 * 3600;
    std::vector<double> Tone_On = Times_Of(Trace, "speaker 500", Clock);
    std::vector<double> Tone_Off = Times_Of(Trace, "speaker off", Clock);
    ASSERT_FALSE(Tone_On.empty());
    double Alarm_From = Tone_On.back(), Alarm_To = Tone_Off.back();
    EXPECT_NEAR(Alarm_To - Alarm_From, 60, 1.5);

    std::vector<Element> Page = Parse_Page(File_Text("night.html"));
    const Element Svg = With_Class(Page, "chart").at(0);
    const double Second = X_Of(Svg, 1) - X_Of(Svg, 0);
    std::vector<Element> Alarms = With_Class(Page, "alarm");
    ASSERT_EQ(Alarms.size(), 1u);
    EXPECT_NEAR(Alarms[0].Number("x"), X_Of(Svg, Alarm_From), 1.5 * Second + 0.1);
    EXPECT_NEAR(Alarms[0].Number("x") + Alarms[0].Number("width"), X_Of(Svg, Alarm_To), 1.5 * Second + 0.1);
    EXPECT_EQ(With_Class(Page, "flash").size(), 2u);
    EXPECT_EQ(With_Class(Page, "rem").size(), 2u);

    std::vector<Element> Changes = With_Class(Page, "change");
    ASSERT_EQ(Changes.size(), 1u);
    EXPECT_NE(Changes[0].Title.find("New limits at 23:03:21: REM threshold 4, Flash Duration 120"),
              std::string::npos)
        << Changes[0].Title;
    EXPECT_NE(Changes[0].Title.find("Time between REM detection &amp; LED activations 20"), std::string::npos)
        << Changes[0].Title;
    std::vector<Element> Purges = With_Class(Page, "purge");
    ASSERT_EQ(Purges.size(), 1u);
    EXPECT_NEAR(atof(Purges[0].Attributes.at("points").c_str()), X_Of(Svg, Clock + 3 * 60 + 21), 0.1);
    EXPECT_NE(Purges[0].Title.find("Log purged before 23:03:21: REM threshold 3, Flash Duration 180"),
              std::string::npos)
        << Purges[0].Title;
    /* The threshold steps from 3 to 4 at the change. */
    std::vector<Element> Threshold = With_Class(Page, "threshold");
    ASSERT_EQ(Threshold.size(), 2u);
    EXPECT_EQ(Threshold[0].Attributes.at("data-value"), "3");
    EXPECT_EQ(Threshold[1].Attributes.at("data-value"), "4");
    EXPECT_GT(Threshold[0].Number("y1"), Threshold[1].Number("y1"));
}

TEST_F(Report_Night, A_Damaged_Line_Is_Named_On_Stderr_And_In_The_Page_Escaped)
{
    ASSERT_EQ(Night("midnight").Exit_Code, 0);
    std::string Log = Read_Log();
    size_t Third = Log.find('\n', Log.find('\n') + 1) + 1;
    size_t End_Of_Third = Log.find('\n', Third) + 1;
    Log.replace(Third, End_Of_Third - Third, "110 12 <script>alert(1)</script> & \x01\r\n");
    /* Stray bytes, a surrogate (never valid UTF-8) and a C1 control a terminal obeys. */
    Log += "\xff\xfe broken \xed\xa0\x80 \xc2\x9b\r\n";
    Write_Log(Log);
    Command_Result R = Report("");
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Err,
              "somna.out:3: warning: the line fits no record layout: 110 12 <script>alert(1)</script> & \\x01\n"
              "somna.out:12: warning: the line fits no record layout: \\xFF\\xFE broken \\xED\\xA0\\x80 \\xC2\\x9B\n");
    EXPECT_NE(R.Out.find("REM detections: 1 (0:05:01)\n"), std::string::npos) << R.Out;
    EXPECT_NE(R.Out.find("Unreadable lines: 2 (line 3, 12)\n"), std::string::npos) << R.Out;

    std::string Html = File_Text("night.html");
    Parse_Page(Html);
    EXPECT_EQ(Html.find("<script"), std::string::npos);
    EXPECT_NE(Html.find("110 12 &lt;script&gt;alert(1)&lt;/script&gt; &amp; \\x01"), std::string::npos);
    EXPECT_NE(Html.find("\\xFF\\xFE broken \\xED\\xA0\\x80 \xc2\x9b"), std::string::npos);
    EXPECT_NE(Html.find("<th>line 3</th>"), std::string::npos);
}

TEST_F(Report_Night, Compared_Logs_Share_One_Time_Axis_Each_Labelled_With_Its_File_And_Parameters)
{
    ASSERT_EQ(Night("midnight").Exit_Code, 0);
    ASSERT_EQ(rename("somna.out", "threshold-3.out"), 0);
    /* The same night with a threshold of 20 set at the start: no detection at all. */
    std::string Scenario = File_Text(std::string(NB_REPORT_NIGHTS) + "/midnight.scn");
    Scenario += "at 30 key F3\nat 31 line 20\nat 31 line 180\nat 31 line 30\nat 31 line 300\n"
                "at 31 line 3\nat 31 line 400\nat 31 line 200\n";
    ASSERT_EQ(Run(Scenario).Exit_Code, 0);
    ASSERT_EQ(rename("somna.out", "a<b>&\"c\".out"), 0);
    Command_Result R = Report("--compare threshold-3.out 'a<b>&\"c\".out' -o compare.html");
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_NE(R.Out.find("Run 1 of 1 in threshold-3.out\n"), std::string::npos);
    EXPECT_NE(R.Out.find("Run 1 of 1 in a<b>&\"c\".out\n"), std::string::npos);

    std::string Html = File_Text("compare.html");
    std::vector<Element> Page = Parse_Page(Html);
    std::vector<Element> Charts = With_Class(Page, "chart");
    ASSERT_EQ(Charts.size(), 2u);
    for (const char *Attribute : {"data-t0", "data-t1", "data-x0", "data-x1"})
        EXPECT_EQ(Charts[0].Attributes.at(Attribute), Charts[1].Attributes.at(Attribute)) << Attribute;
    EXPECT_EQ(With_Class(Page, "rem").size(), 1u);
    /* Each heading tells its chart apart: the path, and the parameter that differs. */
    EXPECT_NE(Html.find("<h2>threshold-3.out (REM threshold 3), run 1"), std::string::npos);
    EXPECT_NE(Html.find("<h2>a&lt;b&gt;&amp;&quot;c&quot;.out (REM threshold 20), run 1"), std::string::npos);
    EXPECT_EQ(Html.find("a<b>"), std::string::npos);
    EXPECT_NE(Html.find("limits at 23:40:3"), std::string::npos);
    EXPECT_NE(Html.find(": REM threshold 20, Flash Duration 180"), std::string::npos);
}

/* ---- bad input and the exit status --------------------------------------------------- */

struct Exit_Case {
    const char *What;
    const char *Log;       /* written as somna.out first; nullptr: none */
    const char *Arguments;
    int Status;
    const char *Error;     /* a part of standard error */
};

TEST_F(Report_Night, Exit_Status_And_Message_For_Every_Refusal)
{
    const Exit_Case Cases[] = {
        {"an empty log", "", "", 1, "somna.out: the log is empty"},
        {"no log at all", nullptr, "", 2, "somna.out: No such file or directory"},
        {"a named log that is missing", nullptr, "other.out", 2, "other.out: No such file or directory"},
        {"a log of lines that fit no record", "hello\r\nworld\r\n", "", 1, "no line of the log is a record"},
        {"a run that is not there", "# 0  6:30: 0 File Closed\r\n", "--run 2", 1, "there is no run 2; the log holds 1"},
        {"an unknown option", "# 0  6:30: 0 File Closed\r\n", "--frobnicate", 2, "--frobnicate"},
        {"a run number that is no number", "# 0  6:30: 0 File Closed\r\n", "--run x", 2, "--run"},
        {"a page that cannot be written", "# 0  6:30: 0 File Closed\r\n", "-o no-such-dir/x.html", 2,
         "no-such-dir/x.html"},
        {"a sample rate without an EDF+ file", "# 0  6:30: 0 File Closed\r\n", "--rate 50", 2, "--rate requires --edf"},
        {"a page over the log", "# 0  6:30: 0 File Closed\r\n", "-o somna.out", 2,
         "somna.out is somna.out, which it is made from"},
        {"a page over a compared log", "# 0  6:30: 0 File Closed\r\n", "--compare somna.out -o ./somna.out", 2,
         "./somna.out is somna.out"},
        {"an EDF+ file over the log", "# 0  6:30: 0 File Closed\r\n", "--edf somna.out --recording somna.out", 2,
         "somna.out is somna.out"},
    };
    for (const Exit_Case &C : Cases) {
        unlink("somna.out");
        if (C.Log)
            Write_Log(C.Log);
        Command_Result R = Report(C.Arguments);
        EXPECT_EQ(R.Status, C.Status) << C.What << "\n" << R.Err;
        EXPECT_NE(R.Err.find(C.Error), std::string::npos) << C.What << "\n" << R.Err;
        EXPECT_EQ(R.Out.find("Report:"), std::string::npos) << C.What;
        if (C.Log) {
            EXPECT_EQ(File_Text("somna.out"), C.Log) << C.What << ": a refused report leaves the log as it was";
        }
    }
    EXPECT_EQ(Report("--help").Status, 0);
}

/* ---- runs and nights ---------------------------------------------------------------- */

struct Runs_Case {
    const char *What;
    const char *Log;
    /* per run: first line, last line, start, end (seconds on the run's own scale), closed */
    std::vector<std::vector<int64_t>> Runs;
};

TEST_F(Report_Night, Runs_End_At_Closing_Records_And_At_Fresh_Starts_And_Cross_Midnight)
{
    const Runs_Case Cases[] = {
        {"two closed runs",
         "# 3 22: 0: 0 Button Pressed\r\n# 0  6: 0: 0 File Closed\r\n"
         "# 3 22:30: 0 Button Pressed\r\n# 0 23: 0: 0 File Closed\r\n",
         {{1, 2, 79200, 108000, 1}, {3, 4, 81000, 82800, 1}}},
        {"a run cut off while monitoring, then a fresh start",
         "# 3 22: 0: 0 Button Pressed\r\n 57  4     10 22: 5: 0\r\n"
         "# 3 21: 0: 0 Button Pressed\r\n# 0 21:30: 0 File Closed\r\n",
         {{1, 2, 79200, 79500, 0}, {3, 4, 75600, 77400, 1}}},
        {"a press by hand in the middle of a run is no fresh start",
         "# 3 22: 0: 0 Button Pressed\r\n# 0 22:10: 0 Button Pressed\r\n# 3 22:20: 0 Button Pressed\r\n"
         "# 0 22:30: 0 File Closed\r\n",
         {{1, 4, 79200, 81000, 1}}},
        {"midnight passed twice",
         "# 3 22: 0: 0 Button Pressed\r\n#    3: 0: 0 Alarm Reset\r\n#   21: 0: 0 Alarm Reset\r\n"
         "#    1: 0: 0 Alarm Reset\r\n# 0  2: 0: 0 File Closed\r\n",
         {{1, 5, 79200, 2 * 86400 + 7200, 1}}},
        {"unreadable lines before, between and after runs",
         "junk\r\n# 3 22: 0: 0 Button Pressed\r\n# 0 23: 0: 0 File Closed\r\njunk\r\n"
         "# 3 23:30: 0 Button Pressed\r\n# 0 23:40: 0 File Closed\r\njunk\r\n",
         {{1, 4, 79200, 82800, 1}, {5, 7, 84600, 85200, 1}}},
        {"a run still going at the end of the log", "# 3 22: 0: 0 Button Pressed\r\n 57  4     10  0: 5: 0\r\n",
         {{1, 2, 79200, 86700, 0}}},
        /* A clock set back (winter time, a time sync) is no new day: the records after
           it follow on from the one before it. */
        {"the clock set back 40 minutes and then an hour",
         "# 3  1:30: 0 Button Pressed\r\n#    2:50: 0 Alarm Reset\r\n#    2:10: 0 Alarm Reset\r\n"
         "#    2:20: 0 Alarm Reset\r\n#    1:20: 0 Alarm Reset\r\n# 0  6: 0: 0 File Closed\r\n",
         {{1, 6, 5400, 21600 + 2400 + 3600, 1}}},
        {"a step back of two hours and a second is midnight",
         "# 3 23:30: 0 Button Pressed\r\n#   21:29:59 Alarm Reset\r\n# 0 22: 0: 0 File Closed\r\n",
         {{1, 3, 84600, 86400 + 79200, 1}}},
    };
    for (const Runs_Case &C : Cases) {
        Write_Log(C.Log);
        Report_Log Log;
        std::string Error;
        ASSERT_TRUE(Report_Read_Log("somna.out", 0, &Log, &Error)) << Error;
        std::vector<std::vector<int64_t>> Runs;
        for (const Report_Run &Run : Log.Runs)
            Runs.push_back({(int64_t)Run.First_Line, (int64_t)Run.Last_Line, Run.Start, Run.End, Run.Closed});
        EXPECT_EQ(Runs, C.Runs) << C.What;
    }
}

/* The longest stretch without a cue begins within the run, also when the run is too
   short to hold any stretch at all. */
TEST_F(Report_Night, The_Longest_Stretch_Without_A_Cue_Begins_Inside_Its_Run)
{
    const struct {
        const char *What;
        const char *Log;
        int64_t Quiet, From;
    } Cases[] = {
        {"a night without a cue", "# 3 22: 0: 0 Button Pressed\r\n# 0 23: 0: 0 File Closed\r\n", 3600, 79200},
        {"a run of one record", "# 3 22: 0: 0 Button Pressed\r\n", 0, 79200},
        {"a purge closed in the same second",
         "# File Purged, Limits Are: 5 180 30 300 3\r\n# 0 23:12:30 File Closed\r\n", 0, 83550},
        {"a flash period at once, then quiet",
         "# 3 22: 0: 0 Button Pressed\r\n#   22: 0:30 Queued REM Detection Processed, LEDs ON\r\n"
         "#   22: 3:30 LEDs OFF\r\n# 0 22:10: 0 File Closed\r\n",
         390, 79410},
    };
    for (const auto &C : Cases) {
        Write_Log(C.Log);
        Report_Log Log;
        std::string Error;
        ASSERT_TRUE(Report_Read_Log("somna.out", 0, &Log, &Error)) << Error;
        ASSERT_EQ(Log.Runs.size(), 1u) << C.What;
        Night_Figures F = Night_Figures_Of(Report_Events(Log.Runs[0]));
        EXPECT_EQ(F.Longest_Quiet_S, C.Quiet) << C.What;
        EXPECT_EQ(F.Longest_Quiet_From_S, C.From) << C.What;
    }
}

/* ---- records the log lacks ---------------------------------------------------------- */

struct Missing_Case {
    const char *What;
    const char *Log;
    std::vector<uint64_t> Lines; /* where the report finds a record missing */
};

TEST_F(Report_Night, A_Step_Without_The_Record_Of_The_Step_Before_It_Is_Named)
{
    const Missing_Case Cases[] = {
        {"a whole response",
         "# 3 23: 0: 0 Button Pressed\r\n#   23:10: 0 REM Detected, Event Queued\r\n"
         "#   23:10:30 Queued REM Detection Processed, LEDs ON\r\n#   23:13:30 LEDs OFF\r\n",
         {}},
        {"LEDs ON without its detection",
         "# 3 23: 0: 0 Button Pressed\r\n#   23:10:30 Queued REM Detection Processed, LEDs ON\r\n", {2}},
        {"LEDs OFF without LEDs ON", "# 3 23: 0: 0 Button Pressed\r\n#   23:13:30 LEDs OFF\r\n", {2}},
        {"an alarm without LEDs ON", "# 3 23: 0: 0 Button Pressed\r\n#   23:13:30 Alarm On\r\n", {2}},
        {"a level record while the LEDs flash",
         "# 3 23: 0: 0 Button Pressed\r\n#   23:10: 0 REM Detected, Event Queued\r\n"
         "#   23:10:30 Queued REM Detection Processed, LEDs ON\r\n 57  4     10 23:11: 0\r\n",
         {4}},
        {"a press whose mode disagrees",
         "# 3 23: 0: 0 Button Pressed\r\n# 4 23: 5: 0 Button Pressed\r\n", {2}},
        {"a purged start tells no mode", "# File Purged, Limits Are: 3 180 30 300 3\r\n#   23:13:30 LEDs OFF\r\n",
         {}},
    };
    for (const Missing_Case &C : Cases) {
        Write_Log(C.Log);
        Report_Log Log;
        std::string Error;
        ASSERT_TRUE(Report_Read_Log("somna.out", 0, &Log, &Error)) << Error;
        ASSERT_EQ(Log.Runs.size(), 1u) << C.What;
        std::vector<uint64_t> Lines;
        for (const Report_Missing &Missing : Log.Runs[0].Missing)
            Lines.push_back(Missing.Line);
        EXPECT_EQ(Lines, C.Lines) << C.What;
    }
    Write_Log("# 3 23: 0: 0 Button Pressed\r\n#   23:13:30 LEDs OFF\r\n");
    Command_Result R = Report("");
    EXPECT_EQ(R.Status, 0);
    EXPECT_EQ(R.Err, "somna.out:2: warning: a record is missing before this line: the LEDs ON before these LEDs OFF\n");
    EXPECT_NE(R.Out.find("Missing records: 1 (records that could not be appended: line 2, the LEDs ON before these "
                         "LEDs OFF)\n"),
              std::string::npos)
        << R.Out;
}

/* ---- the night's recording: the panel and EDF+ ------------------------------------- */

/* A recording of the midnight night, begun at 23:40:00.50: a read every 100 ms, steady
   but for the eye movements of 1500 to 1700 s; the button held at 19 s, the LEDs lit
   from 1531 to 1714 s, the tone at 400 Hz from 1714 to 1718.5 s. */
const double Recording_Start_Of_Day = 23 * 3600 + 40 * 60 + 0.5;

int32_t Count_At(uint64_t Read)
{
    uint64_t Us = Read * 100000;
    if (Us >= 1500000000 && Us < 1700000000)
        return Read % 2 ? 130 : 80;
    return 100 + (int32_t)(Read % 3);
}

void Write_Test_Recording(const char *Path)
{
    Recording_Start Start = {2026, 12, 12, 23, 40, 0, 50, "1.1.0"};
    std::string Error;
    Recording_Writer *Writer = Recording_Create(Path, Start, &Error);
    ASSERT_NE(Writer, nullptr) << Error;
    Recording_Wait_For_Disk(Writer, true);
    struct Cue {
        uint64_t At_Us;
        Recording_Kind Kind;
        int32_t Value;
    };
    const Cue Cues[] = {
        {19000000, Recording_Button, 1},     {19100000, Recording_Button, 0},
        {1531000000, Recording_Led, 1},      {1714000000, Recording_Led, 0},
        {1714000000, Recording_Tone_On, 400}, {1718500000, Recording_Tone_Off, 0},
    };
    size_t Next_Cue = 0;
    for (uint64_t Read = 0; Read < 23000; Read++) {
        uint64_t At = Read * 100000;
        for (; Next_Cue < sizeof Cues / sizeof Cues[0] && Cues[Next_Cue].At_Us <= At; Next_Cue++)
            Recording_Add(Writer, Recording_Event{Cues[Next_Cue].At_Us, Cues[Next_Cue].Kind, Cues[Next_Cue].Value, 0});
        Recording_Add(Writer, Recording_Event{At, Recording_Read, Count_At(Read), 0});
    }
    Recording_Finish(Writer);
}

/* The first x of a path's "M x,y" moves. */
std::vector<double> Moves(const std::string &Path)
{
    std::vector<double> Xs;
    for (size_t At = Path.find('M'); At != std::string::npos; At = Path.find('M', At + 1))
        Xs.push_back(atof(Path.c_str() + At + 1));
    return Xs;
}

TEST_F(Report_Night, The_Recording_Panel_Shares_The_Chart_Axis_And_Places_The_Leds_And_Tone)
{
    ASSERT_EQ(Night("midnight").Exit_Code, 0);
    Write_Test_Recording("night.rec");
    Command_Result R = Report("--recording night.rec");
    ASSERT_EQ(R.Status, 0) << R.Err;
    std::string Html = File_Text("night.html");
    EXPECT_LT(Html.size(), 200000u) << "the signal is reduced to the chart's columns";
    std::vector<Element> Page = Parse_Page(Html);
    std::vector<Element> Panels = With_Class(Page, "signal");
    ASSERT_EQ(Panels.size(), 1u);
    const Element Chart = With_Class(Page, "chart").at(0);
    EXPECT_EQ(Panels[0].Attributes.at("data-t0"), Chart.Attributes.at("data-t0"));
    EXPECT_EQ(Panels[0].Attributes.at("data-t1"), Chart.Attributes.at("data-t1"));
    const double Second = X_Of(Chart, 1) - X_Of(Chart, 0);

    /* The lit stretch is one bar: from its move to the end of its width. */
    std::string Led_Bar = With_Class(Page, "leds").at(0).Attributes.at("d");
    std::vector<double> Leds = Moves(Led_Bar);
    ASSERT_EQ(Leds.size(), 1u) << Led_Bar;
    EXPECT_NEAR(Leds.front(), X_Of(Chart, Recording_Start_Of_Day + 1531), 2 * Second + 1);
    EXPECT_NEAR(Leds.front() + atof(Led_Bar.c_str() + Led_Bar.find('h') + 1),
                X_Of(Chart, Recording_Start_Of_Day + 1714), 2 * Second + 1);
    std::vector<double> Tone = Moves(With_Class(Page, "tone").at(0).Attributes.at("d"));
    ASSERT_FALSE(Tone.empty());
    EXPECT_NEAR(Tone.front(), X_Of(Chart, Recording_Start_Of_Day + 1714), 2 * Second + 1);
    EXPECT_LE(Tone.size(), 4u);
    /* One stroke per column from the chart's start to the recording's end, joined into
       one trace. */
    std::string Trace = With_Class(Page, "sensor").at(0).Attributes.at("d");
    EXPECT_EQ(Moves(Trace).size(), 1u);
    std::replace(Trace.begin(), Trace.end(), 'L', 'M');
    std::vector<double> Sensor = Moves(Trace);
    EXPECT_GT(Sensor.size(), 900u);
    EXPECT_LE(Sensor.size(), (size_t)Report_Columns);
}

TEST_F(Report_Night, The_Recording_Goes_To_Edf_And_Reads_Back_With_Its_Signals_And_Annotations)
{
    ASSERT_EQ(Night("midnight").Exit_Code, 0);
    Write_Test_Recording("night.rec");
    Command_Result R = Report("--edf night.edf --recording night.rec somna.out");
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Out, "EDF+: night.edf, 200 samples a second, the events of run 1 of somna.out\n");

    edf_hdr_struct Header;
    int Handle = edfopen_file_readonly("night.edf", &Header, EDFLIB_READ_ALL_ANNOTATIONS);
    ASSERT_GE(Handle, 0) << "EDFlib error " << Header.filetype;
    EXPECT_EQ(Header.filetype, EDFLIB_FILETYPE_EDFPLUS);
    ASSERT_EQ(Header.edfsignals, 4);
    const char *const Labels[] = {"Sensor", "Button", "LEDs", "Tone"};
    for (int S = 0; S < 4; S++) {
        std::string Label = Header.signalparam[S].label;
        EXPECT_EQ(Label.substr(0, Label.find_last_not_of(' ') + 1), Labels[S]);
        EXPECT_EQ(Header.signalparam[S].smp_in_datarecord, 200);
    }
    EXPECT_EQ(Header.startdate_year, 2026);
    EXPECT_EQ(Header.startdate_month, 12);
    EXPECT_EQ(Header.startdate_day, 12);
    EXPECT_EQ(Header.starttime_hour, 23);
    EXPECT_EQ(Header.starttime_minute, 40);
    EXPECT_EQ(Header.starttime_second, 0);
    EXPECT_EQ(Header.starttime_subsecond, 5000000);
    EXPECT_EQ(Header.datarecords_in_file, 2300);

    /* Each sample holds the last event at or before its instant. */
    struct Sample_Case {
        int Signal;
        double At;
        double Value;
    };
    const Sample_Case Samples[] = {
        {0, 0.0, 100},          {0, 1600.0, (double)Count_At(16000)}, {0, 1600.05, (double)Count_At(16000)},
        {0, 1600.1, (double)Count_At(16001)},                     {0, 2299.9, (double)Count_At(22999)},
        {1, 18.995, 0},         {1, 19.0, 1},       {1, 19.095, 1},   {1, 19.1, 0},
        {2, 1530.995, 0},       {2, 1531.0, 1},     {2, 1713.995, 1}, {2, 1714.0, 0},
        {3, 1713.995, 0},       {3, 1714.0, 400},   {3, 1718.495, 400}, {3, 1718.5, 0},
    };
    for (const Sample_Case &C : Samples) {
        long long Index = (long long)(C.At * 200 + 0.5);
        ASSERT_EQ(edfseek(Handle, C.Signal, Index, EDFSEEK_SET), Index);
        double Value;
        ASSERT_EQ(edfread_physical_samples(Handle, C.Signal, 1, &Value), 1);
        EXPECT_NEAR(Value, C.Value, 1e-6) << Labels[C.Signal] << " at " << C.At;
    }

    /* The run's events, at their time of day less the recording's start. */
    struct Expected_Annotation {
        long long Onset; /* in 100 ns */
        const char *Text;
    };
    const Expected_Annotation Expected[] = {
        {185000000, "Button Pressed"},
        {15005000000, "REM Detected, Event Queued"},
        {15305000000, "Queued REM Detection Processed, LEDs ON"},
        {17135000000, "LEDs OFF"},
        {22995000000, "File Closed"},
    };
    ASSERT_EQ(Header.annotations_in_file, 5);
    for (int I = 0; I < 5; I++) {
        edf_annotation_struct Annotation;
        ASSERT_EQ(edf_get_annotation(Handle, I, &Annotation), 0);
        EXPECT_EQ(Annotation.onset, Expected[I].Onset) << I;
        EXPECT_STREQ(Annotation.annotation, Expected[I].Text) << I;
    }
    edfclose_file(Handle);
}

TEST_F(Report_Night, Edf_Needs_A_Recording_And_Does_Without_A_Log_Not_Named)
{
    Command_Result R = Report("--edf night.edf");
    EXPECT_EQ(R.Status, 2);
    EXPECT_NE(R.Err.find("--recording"), std::string::npos) << R.Err;
    Write_Test_Recording("night.rec");
    R = Report("--edf night.edf --recording night.rec");
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_NE(R.Err.find("no log somna.out"), std::string::npos) << R.Err;
    edf_hdr_struct Header;
    int Handle = edfopen_file_readonly("night.edf", &Header, EDFLIB_READ_ALL_ANNOTATIONS);
    ASSERT_GE(Handle, 0);
    EXPECT_EQ(Header.annotations_in_file, 0);
    edfclose_file(Handle);
    ASSERT_EQ(Report("--edf slow.edf --rate 50 --recording night.rec").Status, 0);
    Handle = edfopen_file_readonly("slow.edf", &Header, EDFLIB_READ_ALL_ANNOTATIONS);
    ASSERT_GE(Handle, 0);
    EXPECT_EQ(Header.signalparam[0].smp_in_datarecord, 50);
    EXPECT_EQ(Header.datarecords_in_file, 2300);
    edfclose_file(Handle);
    EXPECT_EQ(Report("--edf night.edf --recording no-such.rec").Status, 2);
    /* A file that cannot be made is named with the system's reason. */
    R = Report("--edf no/such/dir/x.edf --recording night.rec");
    EXPECT_EQ(R.Status, 2);
    EXPECT_EQ(R.Err, "nightbeacon-report: warning: no log somna.out: the EDF+ file gets no annotations\n"
                     "nightbeacon-report: no/such/dir/x.edf: cannot be written (No such file or directory); what "
                     "was there is left as it was\n");
    EXPECT_EQ(Report("--edf night.edf --recording night.rec other.out").Status, 2);
}

/* A recording of another night than the log's run would draw an empty panel or an
   EDF+ file without the run's events: both are refused, naming both sides. */
TEST_F(Report_Night, A_Recording_Of_Another_Night_Is_Refused_Naming_Both)
{
    Write_Test_Recording("night.rec"); /* 23:40:00.50 to 0:18:20.40 */
    Write_Log("# 3  3: 0: 0 Button Pressed\r\n# 0  4: 0: 0 File Closed\r\n");
    const std::string Said = "nightbeacon-report: night.rec (23:40:00 to 0:18:20) and run 1 of somna.out (3:00:00 to "
                             "4:00:00) do not overlap: they are not the same night\n";
    for (const char *Arguments : {"--recording night.rec", "--edf night.edf --recording night.rec somna.out"}) {
        Command_Result R = Report(Arguments);
        EXPECT_EQ(R.Status, 1) << Arguments;
        EXPECT_EQ(R.Err, Said) << Arguments;
    }
    EXPECT_NE(access("night.edf", F_OK), 0) << "no EDF+ file is written";
    EXPECT_NE(access("night.html", F_OK), 0) << "no page is written";
    /* The same night, begun before the recording, is drawn. */
    Write_Log("# 3 23:30: 0 Button Pressed\r\n# 0  0:30: 0 File Closed\r\n");
    EXPECT_EQ(Report("--recording night.rec").Status, 0);
}

/* The subpaths of an SVG path: for each, the x where it starts and the furthest x it
   reaches (its moves, lines and horizontals). */
std::vector<std::pair<double, double>> Subpath_Extents(const std::string &D)
{
    std::vector<std::pair<double, double>> Extents;
    for (size_t I = 0; I < D.size(); I++) {
        char C = D[I];
        if (C != 'M' && C != 'L' && C != 'H')
            continue;
        double X = atof(D.c_str() + I + 1);
        if (C == 'M')
            Extents.push_back({X, X});
        else if (!Extents.empty())
            Extents.back().second = std::max(Extents.back().second, X);
    }
    return Extents;
}

/* Without a recording the level is drawn only where the log shows it: a level record
   holds its column, not the hours until the next one, since a fall to 0 or 1 leaves no
   record. Alarms are wide enough to see, with a mark where they begin, and an alarm
   reset is marked and counted. */
TEST_F(Report_Night, The_Chart_Draws_What_The_Log_Says_And_No_More)
{
    Write_Log("# 3 22: 0: 0 Button Pressed\r\n"
              "110 13    600 22:10: 0\r\n"
              "#   22:20: 0 REM Detected, Event Queued\r\n"
              "#   22:20:30 Queued REM Detection Processed, LEDs ON\r\n"
              "#   22:23:30 Alarm On\r\n"
              "# 4 22:25: 6 Button Pressed\r\n"
              "#   23: 0: 0 Alarm Reset\r\n"
              "100  2   4800 5:30: 0\r\n"
              "# 0  6: 0: 0 File Closed\r\n");
    Command_Result R = Report("");
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_NE(R.Out.find("Alarm resets: 1 (23:00:00)\n"), std::string::npos) << R.Out;
    std::vector<Element> Page = Parse_Page(File_Text("night.html"));
    const Element Chart = With_Class(Page, "chart").at(0);
    double Column = (X_Of(Chart, 6 * 3600 + 86400) - X_Of(Chart, 22 * 3600)) / Report_Columns;
    for (const auto &Extent : Subpath_Extents(With_Class(Page, "level").at(0).Attributes.at("d")))
        EXPECT_LE(Extent.second - Extent.first, 2 * Column + 0.2)
            << "a level held from " << Extent.first << " to " << Extent.second;
    std::vector<Element> Alarms = With_Class(Page, "alarm");
    ASSERT_EQ(Alarms.size(), 1u);
    EXPECT_GE(Alarms[0].Number("width"), 6.0) << "an alarm of 1 min 36 s on an eight-hour axis";
    ASSERT_EQ(With_Class(Page, "alarm-mark").size(), 1u);
    EXPECT_EQ(With_Class(Page, "alarm-mark")[0].Attributes.at("data-t"), std::to_string(22 * 3600 + 23 * 60 + 30));
    ASSERT_EQ(With_Class(Page, "reset").size(), 1u);
    EXPECT_EQ(With_Class(Page, "reset")[0].Attributes.at("data-t"), std::to_string(23 * 3600));
}

/* With the night's recording the level is the one the program computed from every
   read, by its own estimator: 2 while the eyes rest (moves of 1 and 2 counts), 50 in
   the burst of eye movements, and drawn without a break. */
TEST_F(Report_Night, With_A_Recording_The_Level_Is_The_Programs_Own_At_Every_Read)
{
    ASSERT_EQ(Night("midnight").Exit_Code, 0);
    Write_Test_Recording("night.rec");
    ASSERT_EQ(Report("--recording night.rec").Status, 0);
    std::vector<Element> Page = Parse_Page(File_Text("night.html"));
    EXPECT_TRUE(With_Class(Page, "level").empty()) << "the log's level gives way to the computed one";
    std::vector<Element> Level = With_Class(Page, "level computed");
    ASSERT_EQ(Level.size(), 1u);
    const Element Chart = With_Class(Page, "chart").at(0);
    EXPECT_EQ(Chart.Attributes.at("data-top"), "51") << "the highest level computed is 50";
    std::vector<std::pair<double, double>> Extents = Subpath_Extents(Level[0].Attributes.at("d"));
    ASSERT_EQ(Extents.size(), 1u) << "a read in every column";
    EXPECT_NEAR(Extents[0].first, Chart.Number("data-x0"), 2) << "the recording began before the run";
    EXPECT_NEAR(Extents[0].second, Chart.Number("data-x1"), 2);
}

/* A night of a minute: its LEDs flash by steps of 200 ms lit and 200 ms dark, one read
   a step, far longer than a column lasts. The LEDs strip and the sensor trace are still
   one piece each. */
TEST_F(Report_Night, A_Short_Nights_Recording_View_Is_Not_Striped)
{
    Recording_Start Start = {2026, 12, 12, 22, 0, 0, 0, "1.1.0"};
    std::string Error;
    Recording_Writer *Writer = Recording_Create("short.rec", Start, &Error);
    ASSERT_NE(Writer, nullptr) << Error;
    Recording_Wait_For_Disk(Writer, true);
    for (uint64_t At = 0; At < 60000000; At += 400000) {
        Recording_Add(Writer, Recording_Event{At, Recording_Read, 100 + (int32_t)(At / 400000 % 3), 0});
        Recording_Add(Writer, Recording_Event{At + 1, Recording_Led, 1, 0});
        Recording_Add(Writer, Recording_Event{At + 200000, Recording_Led, 0, 0});
    }
    Recording_Finish(Writer);
    Write_Log("# 3 22: 0: 0 Button Pressed\r\n# 0 22: 1: 0 File Closed\r\n");
    Command_Result R = Report("--recording short.rec");
    ASSERT_EQ(R.Status, 0) << R.Err;
    std::vector<Element> Page = Parse_Page(File_Text("night.html"));
    EXPECT_EQ(Subpath_Extents(With_Class(Page, "sensor").at(0).Attributes.at("d")).size(), 1u);
    EXPECT_EQ(Moves(With_Class(Page, "leds").at(0).Attributes.at("d")).size(), 1u);
}

/* ---- a recording and its EDF+ export replayed on the virtual PC ---------------------- */

/* A night begun at 23:59:00.50 whose reads fall every 5 ms, on the instants of the
   EDF+ samples at 200 and 1000 a second: there each sample holds exactly the read the
   recording gives at its instant, so both files must replay to the same night. With
   Late_Us, read I comes up to that much after its instant, as a real night's reads
   wander; the export then moves it to the next sample. The goggles are small eye
   movements from 1 s, larger ones from 30 to 60 s and 90 to 100 s; the button is
   pressed at 2 s to start monitoring. Every read finds the joystick: the export has no
   sample for a read that found none. LEDs and tone are recorded too, to show the
   replay leaves them out. */
void Write_Grid_Recording(const char *Path, uint64_t Late_Us = 0)
{
    Recording_Start Start = {2026, 12, 12, 23, 59, 0, 50, "1.1.0"};
    std::string Error;
    Recording_Writer *Writer = Recording_Create(Path, Start, &Error);
    ASSERT_NE(Writer, nullptr) << Error;
    Recording_Wait_For_Disk(Writer, true);
    for (uint64_t Read = 0; Read < 130 * 200; Read++) {
        uint64_t At = Read * 5000;
        double Second = (double)At / 1000000;
        if (At == 2000000 || At == 2100000)
            Recording_Add(Writer, Recording_Event{At, Recording_Button, At == 2000000, 0});
        if (At == 40000000 || At == 50000000)
            Recording_Add(Writer, Recording_Event{At, Recording_Led, At == 40000000 ? 0xFF : 0, 0});
        if (At == 50000000 || At == 51000000)
            Recording_Add(Writer,
                          Recording_Event{At, At == 50000000 ? Recording_Tone_On : Recording_Tone_Off, 400, 0});
        int32_t Swing = Second < 1 ? 0 : (Second >= 30 && Second < 60) || (Second >= 90 && Second < 100) ? 30 : 1;
        Recording_Add(Writer, Recording_Event{At + Read * 7919 % (Late_Us + 1), Recording_Read,
                                              100 + (int32_t)(Read % 2) * Swing, 0});
    }
    Recording_Finish(Writer);
}

/* Passes as long as the recording's read interval, as a night is replayed to be seen
   as it was; small parameters, entered as an operator would: the larger movements
   bring a detection, its flash period and the alarm, which the virtual sleeper
   answers. */
const char Grid_Night_Keys[] = "cost read 4900\nsleeper answers 20\nlimit 200\n"
                               "at 0 key Enter Enter\nat 0.5 key F3\n"
                               "at 0.5 line 3\nat 0.5 line 10\nat 0.5 line 3\nat 0.5 line 20\nat 0.5 line 1\n"
                               "at 0.5 line 400\nat 0.5 line 200\nat 120 key F1\n";

/* The event and button records of a log: their text and their second of the day. */
std::vector<std::pair<std::string, int>> Event_Records(const std::string &Log)
{
    static const std::regex Record("# [ 0-9] +([0-9]+): *([0-9]+): *([0-9]+) ([^\r]*)\r\n");
    std::vector<std::pair<std::string, int>> Records;
    for (std::sregex_iterator It(Log.begin(), Log.end(), Record), End; It != End; ++It)
        Records.push_back({(*It)[4], (std::stoi((*It)[1]) * 60 + std::stoi((*It)[2])) * 60 + std::stoi((*It)[3])});
    return Records;
}

TEST_F(Report_Night, A_Recording_And_Its_Edf_Export_Replay_To_The_Same_Log_And_Screen)
{
    Write_Grid_Recording("night.rec");
    const std::string Night_Keys = Grid_Night_Keys;
    Sim_Result Recorded = Run("replay night.rec\n" + Night_Keys);
    ASSERT_EQ(Recorded.Exit_Code, 0) << Recorded.Trace;
    ASSERT_EQ(rename("somna.out", "recorded.out"), 0);
    for (int Rate : {200, 1000}) {
        Command_Result R =
            Report("--edf night.edf --rate " + std::to_string(Rate) + " --recording night.rec recorded.out");
        ASSERT_EQ(R.Status, 0) << R.Err;
        Sim_Result Exported = Run("replay night.edf\n" + Night_Keys);
        remove("somna.out");
        EXPECT_EQ(Exported.Exit_Code, 0) << Rate;
        EXPECT_EQ(Exported.Log, Recorded.Log) << Rate;
        /* The screens are long: only where they part is shown. */
        auto Parted = std::mismatch(Exported.Screen.begin(), Exported.Screen.end(), Recorded.Screen.begin(),
                                    Recorded.Screen.end());
        size_t At = (size_t)(Parted.first - Exported.Screen.begin());
        EXPECT_TRUE(Exported.Screen == Recorded.Screen)
            << Rate << ": the screens part at offset " << At << ":\n"
            << Exported.Screen.substr(At < 200 ? 0 : At - 200, 400) << "\n---- recorded:\n"
            << Recorded.Screen.substr(At < 200 ? 0 : At - 200, 400);
    }
    /* The night is not empty: monitoring began at the press, the movements were seen,
       and the alarm came and was answered, after midnight. */
    for (const char *Text : {"# 3 23:59: 2 Button Pressed", " REM Detected, Event Queued",
                             " Queued REM Detection Processed, LEDs ON", " Alarm On", "# 4  0: 0: 4 Button Pressed",
                             " File Closed"})
        EXPECT_NE(Recorded.Log.find(Text), std::string::npos) << Text << "\n" << Recorded.Log;
    EXPECT_NE(Recorded.Log.find("\r\n130 30 "), std::string::npos) << Recorded.Log;
}

/* Reads that come after their sample's instant are moved to the next sample, up to
   5 ms later: where the recording already gives a read, the EDF+ file still gives
   the one before, so the status lines differ, but the same records come within a
   second of the recording's own. */
TEST_F(Report_Night, A_Recording_Whose_Reads_Miss_The_Samples_Replays_From_Edf_To_The_Same_Records)
{
    Write_Grid_Recording("night.rec", 60);
    Sim_Result Recorded = Run(std::string("replay night.rec\n") + Grid_Night_Keys);
    ASSERT_EQ(Recorded.Exit_Code, 0) << Recorded.Trace;
    ASSERT_EQ(rename("somna.out", "recorded.out"), 0);
    ASSERT_EQ(Report("--edf night.edf --recording night.rec recorded.out").Status, 0);
    Sim_Result Exported = Run(std::string("replay night.edf\n") + Grid_Night_Keys);
    EXPECT_EQ(Exported.Exit_Code, 0);
    EXPECT_NE(Exported.Screen, Recorded.Screen) << "the reads that missed the samples came out the same";
    std::vector<std::pair<std::string, int>> Want = Event_Records(Recorded.Log), Got = Event_Records(Exported.Log);
    ASSERT_EQ(Got.size(), Want.size()) << Exported.Log << "\n---- recorded:\n" << Recorded.Log;
    ASSERT_EQ(Want.size(), 10u) << Recorded.Log << "\n---- from EDF+:\n" << Exported.Log;
    for (size_t I = 0; I < Want.size(); I++) {
        EXPECT_EQ(Got[I].first, Want[I].first) << I;
        int Apart = (Got[I].second - Want[I].second + 86400) % 86400;
        EXPECT_TRUE(Apart <= 1 || Apart >= 86399) << Got[I].first << " " << Apart << " s apart";
    }
}

/* ---- the page in a real browser -------------------------------------------------------- */

struct Png {
    uint32_t Width = 0, Height = 0;
    std::vector<uint8_t> Rgba;
};

bool Read_Png(const char *Path, Png *Out)
{
    png_image Image;
    memset(&Image, 0, sizeof Image);
    Image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&Image, Path))
        return false;
    Image.format = PNG_FORMAT_RGBA;
    Out->Width = Image.width;
    Out->Height = Image.height;
    Out->Rgba.resize(PNG_IMAGE_SIZE(Image));
    return png_image_finish_read(&Image, nullptr, Out->Rgba.data(), 0, nullptr) != 0;
}

/* Pixels near a colour of the chart. */
size_t Count_Near(const Png &Image, int R, int G, int B)
{
    size_t Count = 0;
    for (size_t I = 0; I + 3 < Image.Rgba.size(); I += 4)
        if (abs(Image.Rgba[I] - R) < 24 && abs(Image.Rgba[I + 1] - G) < 24 && abs(Image.Rgba[I + 2] - B) < 24)
            Count++;
    return Count;
}

/* The page fits the window, a phone's or a wide screen's: at 400 and at 1400 pixels
   the whole chart is in view, its flash band (two thirds across the night) too. The
   page is shown in a frame of exactly that width, since the headless browser's own
   window is never narrower than 500 pixels. */
TEST_F(Report_Night, Headless_Chromium_Fits_The_Page_To_The_Window)
{
    ASSERT_EQ(Night("midnight").Exit_Code, 0);
    ASSERT_EQ(Report("").Status, 0);
    for (int Width : {400, 1400}) {
        std::string Frame = "frame-" + std::to_string(Width) + ".html";
        std::ofstream(Frame) << "<!DOCTYPE html><html><body style=\"margin:0\"><iframe src=\"night.html\" "
                                "style=\"border:0;width:" << Width << "px;height:880px\"></iframe></body></html>\n";
        std::string Shot = Directory + "/night-" + std::to_string(Width) + ".png";
        std::string Command = "chromium --headless --no-sandbox --disable-gpu --hide-scrollbars "
                              "--run-all-compositor-stages-before-draw --virtual-time-budget=5000 "
                              "--user-data-dir=" + Directory + "/profile --window-size=" +
                              std::to_string(Width + 100) + ",900 --screenshot=" + Shot + " file://" + Directory +
                              "/" + Frame + " >chromium.log 2>&1 </dev/null";
        ASSERT_EQ(system(Command.c_str()), 0) << File_Text("chromium.log");
        Png Image;
        ASSERT_TRUE(Read_Png(Shot.c_str(), &Image)) << File_Text("chromium.log");
        ASSERT_EQ(Image.Width, (unsigned)Width + 100);
        /* The band is the plot's height, however the chart is scaled: columns with
           more yellow than the legend's swatch holds. */
        size_t Left = Image.Width, Right = 0, Mark = 0;
        for (size_t X = 0; X < (size_t)Width; X++) {
            size_t Yellow = 0;
            for (size_t Y = 0; Y < Image.Height; Y++) {
                const uint8_t *P = &Image.Rgba[(Y * Image.Width + X) * 4];
                Yellow += abs(P[0] - 0xf5) < 24 && abs(P[1] - 0xc5) < 24 && abs(P[2] - 0x42) < 24;
                Mark += abs(P[0] - 0x8e) < 24 && abs(P[1] - 0x44) < 24 && abs(P[2] - 0xad) < 24;
            }
            if (Yellow > 30) {
                Left = std::min(Left, X);
                Right = std::max(Right, X);
            }
        }
        ASSERT_LE(Left, Right) << "no flash band in view at " << Width << " pixels";
        /* The band stands at 25 to 28 minutes of 38: past the middle of the plot, and
           the plot ends inside the frame. */
        EXPECT_GT(Left, (size_t)std::min(Width, 1100) / 3) << Width; /* the page is at most 1100 wide */
        EXPECT_LT(Right, (size_t)Width - 8) << Width;
        EXPECT_GT(Mark, 10u) << "no REM mark at " << Width << " pixels";
    }
}

TEST_F(Report_Night, Headless_Chromium_Renders_The_Page_With_Its_Chart)
{
    ASSERT_EQ(Night("midnight").Exit_Code, 0);
    ASSERT_EQ(Report("").Status, 0);
    /* The browser's profile goes into this test's own directory; the sandbox needs
       privileges a CI container does not give. */
    std::string Command = "chromium --headless --no-sandbox --disable-gpu --hide-scrollbars "
                          "--run-all-compositor-stages-before-draw --virtual-time-budget=5000 "
                          "--user-data-dir=" + Directory + "/profile --window-size=1100,800 "
                          "--screenshot=" + Directory + "/night.png file://" + Directory +
                          "/night.html >chromium.log 2>&1 </dev/null";
    ASSERT_EQ(system(Command.c_str()), 0) << File_Text("chromium.log");
    Png Image;
    ASSERT_TRUE(Read_Png("night.png", &Image)) << File_Text("chromium.log");
    EXPECT_EQ(Image.Width, 1100u);
    EXPECT_EQ(Image.Height, 800u);
    size_t White = Count_Near(Image, 255, 255, 255);
    size_t All = (size_t)Image.Width * Image.Height;
    EXPECT_LT(White, All * 95 / 100) << "the page rendered blank";
    EXPECT_GT(Count_Near(Image, 0xf5, 0xc5, 0x42), 500u) << "no flash band";
    EXPECT_GT(Count_Near(Image, 0x1f, 0x5f, 0xa8), 150u) << "no level line";
    EXPECT_GT(Count_Near(Image, 0x8e, 0x44, 0xad), 30u) << "no REM mark";
    /* The table below the chart was painted too: its text and lines in the lowest
       third of the window. */
    size_t Ink = 0;
    for (size_t Y = Image.Height * 2 / 3; Y < Image.Height; Y++)
        for (size_t X = 0; X < Image.Width; X++) {
            const uint8_t *P = &Image.Rgba[(Y * Image.Width + X) * 4];
            Ink += P[0] < 128 && P[1] < 128 && P[2] < 128;
        }
    EXPECT_GT(Ink, 2000u) << "the table was not painted";
}

} // namespace
