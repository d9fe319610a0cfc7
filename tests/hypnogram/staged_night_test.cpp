/* The score of a made-up night whose hypnogram is known, worked out by hand: the night
   replayed on the virtual PC, its log reported against the night's own EDF+
   annotations and against the same hypnogram as text, the hypnogram strip checked in
   the parsed page and in Chromium's rendering, and the what-if's columns and ranking
   over the same night, which has no button press of its own. */
#include <stdio.h>

#include <string>
#include <vector>

#include "tests/hypnogram/staged_night.h"
#include "tests/report/page_reader.h"
#include "tests/sim_fixture.h"
#include "tools/night_score.h"
#include "tools/whatif.h"

namespace {

/* How the program answers the night under the defaults (threshold 3, LEDs 30 s after a
   detection, 300 s between detections), from its start at 23:00:00:
   - eye movements lift the level above 3 within 20 samples (0.16 s) and 31 passes
     later (0.24 s) the detection is queued; the LEDs come on at the first pass with
     31 whole seconds on the event timer (558 ticks of 54.9 ms: 30.65 s), so a cue
     falls in the 31st second after the start of the eye movements, at R + 31 s;
   - period A, 60-68 min: cues at 0:00:31 and, 300 timer seconds (297.6 s) after the
     first detection, once more at 0:05:28, both in R;
   - the lone R epoch at 90 min: its cue at 0:30:31 falls in the W epoch after it;
   - period B, 125-137 min: cues at 1:05:31 (first, 31 s in) and 1:14:31 (the second
     run of R, 9 minutes after the first detection), both in R;
   - period D, 152-157 min, R without eye movements: no cue;
   - the two minutes of R at 175 min, no period: a cue at 1:55:31, in R;
   - blinks in W never lift the level: no other cue.
   So: 6 cues, all with a stage; 5 in REM (83%), 1 in wake; periods A, B and D (the
   lone epoch and the last 2 minutes are too short), A and B cued (67%); first cues
   31 s and 31 s into their periods: median 0 min 31 s. */
const char Hand_Score[] = "Cues: 6\n"
                          "Cues in REM: 5 of 6 (83%)\n"
                          "Cues in wake: 1\n"
                          "REM periods cued: 2 of 3 (67%)\n"
                          "Median time to first cue: 0 min 31 s\n";
const char *const Hand_Cues[] = {"0: 0:31", "0: 5:28", "0:30:31", "1: 5:31", "1:14:31", "1:55:31"};

const double Night_Start = 23 * 3600; /* on the run's clock */

class Staged_Night : public Sim_Test {
protected:
    /* The three-hour night, its hypnogram as text, and its log: the button pressed at
       the first second, F1 at the end. */
    void Make_Night()
    {
        ASSERT_EQ(Write_Staged_Night("night.edf", "night.txt", 3), "");
        Sim_Result R = Run("replay night.edf\nat 0 key Enter Enter\nat 1 button press\nat 10800 key F1\n");
        ASSERT_EQ(R.Exit_Code, 0);
    }
};

std::string Lines_From(const std::string &Text, const std::string &First, int Count)
{
    size_t At = Text.find(First);
    if (At == std::string::npos)
        return "<no line " + First + ">";
    size_t End = At;
    for (int I = 0; I < Count && End != std::string::npos; I++)
        End = Text.find('\n', End) + 1;
    return Text.substr(At, End - At);
}

TEST_F(Staged_Night, The_Report_Gives_The_Score_Worked_Out_By_Hand_From_Either_Hypnogram)
{
    Make_Night();
    std::string Log = Read_Log();
    size_t At = 0;
    for (const char *Cue : Hand_Cues) {
        At = Log.find(std::string("#    ") + Cue + " Queued REM Detection Processed, LEDs ON", At);
        EXPECT_NE(At, std::string::npos) << Cue << "\n" << Log;
    }
    size_t Cues = 0;
    for (size_t P = Log.find("LEDs ON"); P != std::string::npos; P = Log.find("LEDs ON", P + 1))
        Cues++;
    EXPECT_EQ(Cues, 6u);

    for (const char *Hypnogram_File : {"night.edf", "night.txt"}) {
        Command_Result R = Report(std::string("somna.out --hypnogram ") + Hypnogram_File);
        ASSERT_EQ(R.Status, 0) << R.Err;
        EXPECT_EQ(Lines_From(R.Out, "Hypnogram:", 1),
                  std::string("Hypnogram: ") + Hypnogram_File + ", 23:00:00 to 2:00:00\n");
        EXPECT_EQ(Lines_From(R.Out, "Cues:", 5), Hand_Score) << Hypnogram_File;
    }
    /* The same stages in CSV, placed by --hypnogram-start, give the same score. */
    std::string Csv = "onset,duration,stage\n";
    double Onset = 0;
    for (const Staged_Piece &Piece : Staged_Night_Pieces()) {
        Csv += std::to_string((int)Onset) + "," + std::to_string((int)(Piece.Minutes * 60)) + "," + Piece.Stage + "\n";
        Onset += Piece.Minutes * 60;
    }
    FILE *Out = fopen("night.csv", "w");
    ASSERT_NE(Out, nullptr);
    fputs(Csv.c_str(), Out);
    fclose(Out);
    Command_Result R = Report("somna.out --hypnogram night.csv --hypnogram-start 23:00:00");
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(Lines_From(R.Out, "Cues:", 5), Hand_Score);
    /* Without the start a CSV hypnogram cannot be placed: refused, with the place. */
    R = Report("somna.out --hypnogram night.csv -o other.html");
    EXPECT_EQ(R.Status, 2);
    EXPECT_EQ(R.Err, "nightbeacon-report: night.csv:1: the clock time of the first epoch is not given: add a line "
                     "# start HH:MM:SS or give --hypnogram-start\n");
    EXPECT_EQ(File_Text("other.html"), "<missing>");
    R = Report("somna.out --hypnogram night.txt --hypnogram-start 25:00");
    EXPECT_EQ(R.Status, 2);
    EXPECT_EQ(R.Err, "nightbeacon-report: --hypnogram-start takes HH:MM:SS, not '25:00'\n");
    R = Report("somna.out --stage-codes 5=R");
    EXPECT_EQ(R.Status, 2);
    EXPECT_NE(R.Err.find("--stage-codes requires --hypnogram"), std::string::npos) << R.Err;
}

TEST_F(Staged_Night, The_Page_Draws_The_Hypnogram_Under_The_Chart_On_Its_Time_Axis)
{
    Make_Night();
    ASSERT_EQ(Report("somna.out --hypnogram night.edf").Status, 0);
    std::string Html = File_Text("night.html");
    std::vector<Element> Page = Parse_Page(Html);
    std::vector<Element> Charts = With_Class(Page, "chart"), Strips = With_Class(Page, "hypnogram");
    ASSERT_EQ(Charts.size(), 1u);
    ASSERT_EQ(Strips.size(), 1u);
    const Element &Strip = Strips[0];
    for (const char *Axis : {"data-t0", "data-t1", "data-x0", "data-x1"})
        EXPECT_EQ(Strip.Number(Axis), Charts[0].Number(Axis)) << Axis;
    /* Under the chart: the strip comes after it in the page. */
    EXPECT_LT(Html.find("class=\"chart\""), Html.find("class=\"hypnogram\""));

    /* A span for each run of one stage but the unscored one, each where the night has
       it, W on top and N3 at the bottom, R as the thick bar. */
    std::vector<Element> Stages = With_Class(Page, "stage");
    ASSERT_EQ(Stages.size(), Staged_Night_Pieces().size() - 1);
    double From = Night_Start;
    size_t K = 0;
    std::map<std::string, double> Row_Y;
    for (const Staged_Piece &Piece : Staged_Night_Pieces()) {
        double To = From + Piece.Minutes * 60;
        if (std::string(Piece.Stage) != "?") {
            const Element &S = Stages[K++];
            EXPECT_EQ(S.Attributes.at("data-stage"), Piece.Stage);
            EXPECT_EQ(S.Number("data-from"), From * 1000);
            EXPECT_EQ(S.Number("data-to"), To * 1000);
            EXPECT_NEAR(S.Number("x"), X_Of(Strip, From), 0.1);
            EXPECT_NEAR(S.Number("x") + S.Number("width"), X_Of(Strip, To), 0.1);
            Row_Y[Piece.Stage] = S.Number("y") + S.Number("height") / 2;
            EXPECT_EQ(S.Number("height"), std::string(Piece.Stage) == "R" ? 6 : 2);
        }
        From = To;
    }
    EXPECT_LT(Row_Y["W"], Row_Y["R"]);
    EXPECT_LT(Row_Y["R"], Row_Y["N1"]);
    EXPECT_LT(Row_Y["N1"], Row_Y["N2"]);
    EXPECT_LT(Row_Y["N2"], Row_Y["N3"]);

    std::vector<Element> Periods = With_Class(Page, "rem-period");
    ASSERT_EQ(Periods.size(), 3u);
    const double Period_Minutes[3][2] = {{60, 68}, {125, 137}, {152, 157}};
    for (size_t I = 0; I < 3; I++) {
        EXPECT_EQ(Periods[I].Number("data-from"), (Night_Start + Period_Minutes[I][0] * 60) * 1000) << I;
        EXPECT_EQ(Periods[I].Number("data-to"), (Night_Start + Period_Minutes[I][1] * 60) * 1000) << I;
    }
    /* The cues on it, each at its time and its stage's row. */
    std::vector<Element> Cues = With_Class(Page, "cue");
    ASSERT_EQ(Cues.size(), 6u);
    const char *Cue_Stages[] = {"R", "R", "W", "R", "R", "R"};
    for (size_t I = 0; I < 6; I++) {
        EXPECT_EQ(Cues[I].Attributes.at("data-stage"), Cue_Stages[I]) << I;
        EXPECT_NEAR(Cues[I].Number("x1"), X_Of(Strip, Cues[I].Number("data-t")), 0.1);
        EXPECT_NEAR(Cues[I].Number("y2"), Row_Y[Cue_Stages[I]], 0.1);
    }
    EXPECT_NE(Cues[2].Title.find("Cue 0:30:31, stage W"), std::string::npos) << Cues[2].Title;
    /* The legend gives the score's definitions, word for word, and the table the score. */
    for (const std::string &Sentence : Night_Score_Legend()) {
        std::string Escaped = std::regex_replace(std::regex_replace(Sentence, std::regex("\""), "&quot;"),
                                                 std::regex("'"), "&#39;");
        EXPECT_NE(Html.find("<li>" + Escaped + "</li>"), std::string::npos) << Sentence;
    }
    EXPECT_NE(Html.find("<tr><th>Cues in REM</th><td>5 of 6 (83%)</td></tr>"), std::string::npos);
    EXPECT_NE(Html.find("<tr><th>Median time to first cue</th><td>0 min 31 s</td></tr>"), std::string::npos);

    Png Image;
    ASSERT_TRUE(Chromium_Screenshot(Directory, "night.html", 1100, 1100, &Image));
    EXPECT_GT(Count_Near(Image, 0xf6, 0xd5, 0xd1), 1500u) << "no REM period shaded";
    EXPECT_GT(Count_Near(Image, 0x34, 0x49, 0x5e), 600u) << "no hypnogram line";
    /* The cue marks within the strip: the rows the REM periods are shaded in. */
    auto Near = [&](size_t I, int R, int G, int B) {
        return abs(Image.Rgba[I] - R) < 24 && abs(Image.Rgba[I + 1] - G) < 24 && abs(Image.Rgba[I + 2] - B) < 24;
    };
    size_t Top = SIZE_MAX, Bottom = 0, Cue_Pixels = 0;
    for (size_t I = 0; I + 3 < Image.Rgba.size(); I += 4)
        if (Near(I, 0xf6, 0xd5, 0xd1)) {
            Top = std::min(Top, I / 4 / Image.Width);
            Bottom = std::max(Bottom, I / 4 / Image.Width);
        }
    for (size_t Y = Top; Y <= Bottom && Top != SIZE_MAX; Y++)
        for (size_t X = 0; X < Image.Width; X++)
            Cue_Pixels += Near((Y * Image.Width + X) * 4, 0x8e, 0x44, 0xad);
    EXPECT_GT(Cue_Pixels, 6u * 16) << "no cue marks on the strip";
}

/* Compared logs each get the hypnogram under their chart, on the one shared axis. */
TEST_F(Staged_Night, Compared_Logs_Each_Show_The_Hypnogram_On_The_Shared_Axis)
{
    Make_Night();
    ASSERT_EQ(rename("somna.out", "a.out"), 0);
    Sim_Result R = Run("replay night.edf\nat 0 key Enter Enter\nat 0 key F3\nat 0 line 3\nat 0 line 180\n"
                       "at 0 line 10\nat 0 line 300\nat 0 line 3\nat 0 line 400\nat 0 line 200\n"
                       "at 1 button press\nat 10800 key F1\n");
    ASSERT_EQ(R.Exit_Code, 0);
    ASSERT_EQ(rename("somna.out", "b.out"), 0);
    Command_Result C = Report("--compare a.out b.out --hypnogram night.txt -o compare.html");
    ASSERT_EQ(C.Status, 0) << C.Err;
    std::vector<Element> Page = Parse_Page(File_Text("compare.html"));
    std::vector<Element> Charts = With_Class(Page, "chart"), Strips = With_Class(Page, "hypnogram");
    ASSERT_EQ(Charts.size(), 2u);
    ASSERT_EQ(Strips.size(), 2u);
    for (size_t I = 0; I < 2; I++)
        for (const char *Axis : {"data-t0", "data-t1", "data-x0", "data-x1"})
            EXPECT_EQ(Strips[I].Number(Axis), Charts[I].Number(Axis)) << Axis;
    /* LEDs 10 s after a detection: the lone R epoch's cue falls inside it. */
    EXPECT_NE(C.Out.find("Cues in REM: 5 of 6 (83%)\nCues in wake: 1\n"), std::string::npos) << C.Out;
    EXPECT_NE(C.Out.find("Cues in REM: 6 of 6 (100%)\nCues in wake: 0\n"), std::string::npos) << C.Out;
}

/* The what-if over the same night: the night has no press, so every run presses at its
   first second and says so; the score's columns agree with the hand; ranked by recall
   the tie goes to the row with fewer cues in wake (LEDs 10 s after a detection cue the
   lone R epoch inside it), and the longest stretch without a cue runs from the press
   (stamped 23:00:00) to the first cue, 3600 s + 11 or 31 s; a gain of 0.1 shrinks the eye movements below the threshold:
   no cue, and the whole night, from the press, is the longest stretch without one. */
TEST_F(Staged_Night, The_Whatif_Scores_Ranks_And_Scales_A_Night_Without_A_Press)
{
    ASSERT_EQ(Write_Staged_Night("night.edf", "night.txt", 3), "");
    Command_Result R = Run_Tool(WHATIF_COMMAND, "night.edf --hypnogram night.txt --set led-delay=30,10 --scale 1,0.1 "
                                                "--rank recall --csv --jobs 2");
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Err, "nightbeacon-whatif: the night has no button press: each run presses the button at its first "
                     "second (23:00:01), so that the program monitors the whole night\n"
                     "replayed with a monitoring pass every 7813 us (the EDF night's sample interval, 7812.5 us, "
                     "rounded up), alarms answered after 60.0 s (the night has no answered alarm)\n");
    EXPECT_EQ(R.Out,
              "scale,led-delay,detections,flash periods,alarms,first detection,flashing for REM (s),"
              "longest stretch without a cue (s),cues,cues in REM,cues in wake,REM periods,REM periods cued,"
              "median time to first cue (s),recall\n"
              "1,10,6,6,0,0:00:00,1092,3611,6,6,0,3,2,11,0.667\n"
              "1,30,6,6,0,0:00:00,1093,3631,6,5,1,3,2,31,0.667\n"
              "0.1,30,0,0,0,-,0,10800,0,0,0,3,0,-,0.000\n"
              "0.1,10,0,0,0,-,0,10800,0,0,0,3,0,-,0.000\n");
}

/* Any night a lab has: the same night kept as an EOG channel in microvolts, 2 uV a
   count around 0, drives the program through "signal ... scale 0.5 offset 100" to the
   same log as the count itself, and the what-if's --signal, --scale and --offset give
   the same row. */
TEST_F(Staged_Night, A_Labs_Eog_Channel_Scaled_To_Counts_Gives_The_Same_Night)
{
    Staged_Channel Eog;
    Eog.Label = "EOG horizontal";
    Eog.Microvolts_Per_Count = 2;
    ASSERT_EQ(Write_Staged_Night("eog night.edf", "", 3, 128, 17, Staged_Night_Pieces(), Eog), "");
    Make_Night();
    std::string Counts_Log = Read_Log();
    remove("somna.out");
    Sim_Result R = Run("replay eog night.edf signal \"EOG horizontal\" scale 0.5 offset 100\n"
                       "at 0 key Enter Enter\nat 1 button press\nat 10800 key F1\n");
    ASSERT_EQ(R.Exit_Code, 0);
    EXPECT_EQ(R.Log, Counts_Log);

    Command_Result Counts = Run_Tool(WHATIF_COMMAND, "night.edf --hypnogram night.txt --csv");
    Command_Result Lab = Run_Tool(WHATIF_COMMAND, "'eog night.edf' --hypnogram night.txt --csv "
                                                  "--signal 'EOG horizontal' --offset 100 --scale 0.5");
    ASSERT_EQ(Counts.Status, 0) << Counts.Err;
    ASSERT_EQ(Lab.Status, 0) << Lab.Err;
    EXPECT_NE(Counts.Out.find("\ndefaults,6,6,0,0:00:00,1093,3631,6,5,1,3,2,31\n"), std::string::npos) << Counts.Out;
    EXPECT_NE(Lab.Out.find("\n0.5,6,6,0,0:00:00,1093,3631,6,5,1,3,2,31\n"), std::string::npos) << Lab.Out;
}

/* The night's own row is scored as well: the example recording (the LEDs its program
   switched on) against a hypnogram of REM only. */
TEST_F(Staged_Night, The_Nights_Own_Row_Is_Scored)
{
    std::string Rem = "# start 23:00:00\n";
    for (int I = 0; I < 200; I++)
        Rem += "R\n";
    FILE *Out = fopen("rem.txt", "w");
    ASSERT_NE(Out, nullptr);
    fputs(Rem.c_str(), Out);
    fclose(Out);
    Command_Result R = Run_Tool(WHATIF_COMMAND, std::string(NB_EXAMPLE_NIGHT) + " --hypnogram rem.txt --csv");
    ASSERT_EQ(R.Status, 0) << R.Err;
    /* Six cues, all in the one period of 100 minutes, the first at 23:27:05. */
    EXPECT_NE(R.Out.find("\nas recorded,6,6,1,23:26:34,1134,1622,6,6,0,1,1,1625\n"), std::string::npos) << R.Out;
}

TEST_F(Staged_Night, The_Whatif_Refuses_What_It_Cannot_Use)
{
    ASSERT_EQ(Write_Staged_Night("night.edf", "night.txt", 0.1), "");
    FILE *Out = fopen("bad.txt", "w");
    ASSERT_NE(Out, nullptr);
    fputs("# start 23:00:00\nW\nX\n", Out);
    fclose(Out);
    struct Case {
        std::string Arguments, Error;
    } Cases[] = {
        {"night.edf --rank balance", "--rank requires --hypnogram"},
        {"night.edf --hypnogram night.txt --rank best", "nightbeacon-whatif: --rank takes precision, recall or balance\n"},
        {"night.edf --scale 1,x", "nightbeacon-whatif: 'x' in --scale is not a number or FROM..TO/STEP\n"},
        {"night.edf --scale 2..1/0.5", "nightbeacon-whatif: '2..1/0.5' in --scale is not a number or FROM..TO/STEP\n"},
        {"night.edf --signal EOG", "nightbeacon-whatif: '" + Directory + "/night.edf' has no signal labelled EOG (its "
                                   "signals: Sensor)\n"},
        {"night.edf --signal 'a\"b'",
         "nightbeacon-whatif: a signal's label may not hold a double quote, a line break or '#'\n"},
        {"night.edf --hypnogram bad.txt",
         "nightbeacon-whatif: bad.txt:3: 'X' is not a sleep stage (W, N1, N2, N3, N4, R, REM, S1..S4, MT or ?)\n"},
        {"night.edf --hypnogram night.txt --stage-codes 4", "nightbeacon-whatif: '4' in --stage-codes is not CODE=STAGE "
                                                            "(e.g. 5=R; stages W, N1, N2, N3, N4, R, MT, ?)\n"},
        {std::string(NB_EXAMPLE_NIGHT) + " --offset 3", "nightbeacon-whatif: '" + std::string(NB_EXAMPLE_NIGHT) +
                                                            "' is a recording: --signal, --scale and --offset pick and "
                                                            "scale a signal of an EDF, EDF+ or BDF night\n"},
    };
    for (const Case &C : Cases) {
        Command_Result R = Run_Tool(WHATIF_COMMAND, C.Arguments);
        EXPECT_EQ(R.Status, 2) << C.Arguments;
        EXPECT_EQ(R.Out, "") << C.Arguments;
        EXPECT_NE(R.Err.find(C.Error), std::string::npos) << C.Arguments << ": " << R.Err;
    }
}

/* The order --rank gives: best share first, ties to fewer cues in wake, then the
   grid's order; a row with nothing to share after those with one, a row that did not
   run last. */
TEST(Whatif_Rank, Best_First_Ties_By_Fewer_Cues_In_Wake)
{
    auto Score = [](uint32_t Staged, uint32_t Rem, uint32_t Wake, uint32_t Periods, uint32_t Cued) {
        Night_Score S;
        S.Cues = S.Cues_Staged = Staged;
        S.Cues_In_Rem = Rem;
        S.Cues_In_Wake = Wake;
        S.Rem_Periods = Periods;
        S.Rem_Periods_Cued = Cued;
        return S;
    };
    std::vector<Night_Score> Scores = {
        Score(2, 1, 1, 4, 1), /* 0: precision 0.5, recall 0.25, balance 0.333 */
        Score(0, 0, 0, 4, 0), /* 1: no cue: no precision, recall 0 */
        Score(2, 2, 0, 4, 1), /* 2: precision 1, recall 0.25, balance 0.4 */
        Score(2, 1, 0, 4, 2), /* 3: precision 0.5, recall 0.5, balance 0.5 */
        Score(9, 9, 0, 4, 4), /* 4: did not run */
    };
    std::vector<bool> Ran = {true, true, true, true, false};
    struct Case {
        Whatif_Rank Rank;
        std::vector<size_t> Order;
    } Cases[] = {
        {Rank_Precision, {2, 3, 0, 1, 4}},
        {Rank_Recall, {3, 2, 0, 1, 4}},
        {Rank_Balance, {3, 2, 0, 1, 4}},
        {Rank_None, {0, 1, 2, 3, 4}},
    };
    for (const Case &C : Cases)
        EXPECT_EQ(Whatif_Rank_Order(C.Rank, Scores, Ran), C.Order) << Whatif_Rank_Name(C.Rank);
    Whatif_Rank Rank;
    EXPECT_TRUE(Whatif_Parse_Rank("balance", &Rank));
    EXPECT_EQ(Rank, Rank_Balance);
    EXPECT_FALSE(Whatif_Parse_Rank("Balance", &Rank));

    std::vector<double> Scales;
    std::string Error;
    ASSERT_TRUE(Whatif_Parse_Scales("0.1..0.3/0.1,2", &Scales, &Error)) << Error;
    ASSERT_EQ(Scales.size(), 4u);
    EXPECT_NEAR(Scales[2], 0.3, 1e-12);
    EXPECT_EQ(Scales[3], 2);
    EXPECT_EQ(Whatif_Scale_Text(0.1 + 0.2), "0.3");
}

} // namespace
