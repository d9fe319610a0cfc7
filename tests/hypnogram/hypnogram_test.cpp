/* The hypnogram reader and the score: every form read to the same stages, the refused
   inputs with their messages, the placing on a log's clock across midnight, the score
   of a hypnogram worked out by hand, and the definitions the same in docs/ as in the
   report's legend. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <edflib.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/hypnogram/edf_hypnogram.h"
#include "tests/host_file.h"
#include "tools/hypnogram.h"
#include "tools/night_score.h"

namespace {

struct Temp_Dir {
    std::string Path;
    Temp_Dir()
    {
        char Template[] = "/tmp/nb-hypnogram-XXXXXX";
        Path = mkdtemp(Template);
    }
    ~Temp_Dir() { (void)system(("rm -rf '" + Path + "'").c_str()); }
    std::string Write(const std::string &Name, const std::string &Text) const
    {
        std::string File = Path + "/" + Name;
        std::ofstream(File, std::ios::binary) << Text;
        return File;
    }
};

Hypnogram Read_Ok(const std::string &Path, const Hypnogram_Options &Options = Hypnogram_Options())
{
    Hypnogram H;
    std::string Error;
    EXPECT_TRUE(Hypnogram_Read(Path, Options, &H, &Error)) << Error;
    return H;
}

std::string Refusal(const std::string &Path, const Hypnogram_Options &Options = Hypnogram_Options())
{
    Hypnogram H;
    std::string Error;
    EXPECT_FALSE(Hypnogram_Read(Path, Options, &H, &Error)) << Path;
    return Error;
}

/* Stage per 30-s epoch, as letters, for comparing forms. */
std::string Epochs_Of(const Hypnogram &H, int Count)
{
    std::string Text;
    for (int I = 0; I < Count; I++)
        Text += Hypnogram_Stage_Name(Hypnogram_Stage_At(H, I * 30000LL + 15000)) + std::string(" ");
    return Text;
}

const char Expected_Epochs[] = "W W N1 N2 N2 N3 N3 R R MT ? W ";

TEST(Hypnogram_Read, Every_Form_Gives_The_Same_Stages)
{
    Temp_Dir Dir;
    std::string Text = Dir.Write("night.txt", "# made by hand\n# start 23:10:00\nW\nwake\nN1  # first sleep\nS2\n"
                                              "Sleep stage 2\nN3\nn4\nREM\nSleep stage R\nMovement time\n?\nW\n\n\n");
    std::string Csv = Dir.Write("night.csv", "\xEF\xBB\xBF# start 23:10:00\nonset, duration, stage\r\n0,60,Sleep stage W\r\n"
                                             "60,30,N1\r\n90,60,N2\r\n150,30,Sleep stage 3\r\n180,30,Sleep stage 4\r\n"
                                             "210,60,\"R\"\r\n270,30,MT\r\n300,30,Sleep stage ?\r\n330,30,W\r\n");
    std::string Coded = Dir.Write("coded.txt", "0\n0\n1\n2\n2\n3\n4\n5\n5\n6\n9\n0\n");
    std::string Edf = Dir.Path + "/night.edf";
    ASSERT_EQ(Write_Edf_Hypnogram(Edf, 23, 10, 0,
                                  {{0, 60, "Sleep stage W"},
                                   {60, 30, "Sleep stage 1"},
                                   {90, 60, "Sleep stage 2"},
                                   {100, -1, "Lights off"},
                                   {150, 60, "Sleep stage 3"},
                                   {210, -1, "Sleep stage R"}, /* lasts to the next stage */
                                   {270, 30, "Movement time"},
                                   {300, 30, "Sleep stage ?"},
                                   {330, -1, "Sleep stage W"}}), /* the last: one epoch */
              "");
    Hypnogram_Options Codes;
    std::string Error;
    ASSERT_TRUE(Hypnogram_Parse_Codes("0=W,1=N1,2=N2,3=N3,4=N3,5=R,6=MT,9=?", &Codes, &Error)) << Error;
    Codes.Start_Ms = (23 * 3600 + 10 * 60) * 1000LL;
    Hypnogram Forms[] = {Read_Ok(Text), Read_Ok(Csv), Read_Ok(Edf), Read_Ok(Coded, Codes)};
    for (const Hypnogram &H : Forms) {
        EXPECT_EQ(Epochs_Of(H, 12), Expected_Epochs) << H.Path;
        EXPECT_EQ(H.Clock_Ms, (23 * 3600 + 10 * 60) * 1000LL) << H.Path;
        EXPECT_EQ(Hypnogram_Length_Ms(H), 360000) << H.Path;
        EXPECT_EQ(Hypnogram_Stage_At(H, 360000), Stage_Unknown) << H.Path;
        EXPECT_EQ(Hypnogram_Stage_At(H, -1), Stage_Unknown) << H.Path;
    }
    /* Merged alike, so the forms agree span for span. */
    for (const Hypnogram &H : Forms) {
        ASSERT_EQ(H.Spans.size(), Forms[0].Spans.size()) << H.Path;
        for (size_t I = 0; I < H.Spans.size(); I++) {
            EXPECT_EQ(H.Spans[I].From_Ms, Forms[0].Spans[I].From_Ms) << H.Path;
            EXPECT_EQ(H.Spans[I].To_Ms, Forms[0].Spans[I].To_Ms) << H.Path;
            EXPECT_EQ(H.Spans[I].Stage, Forms[0].Spans[I].Stage) << H.Path;
        }
    }
    /* The option's start wins over the file's own. */
    Hypnogram_Options Later;
    Later.Start_Ms = 3600000;
    EXPECT_EQ(Read_Ok(Text, Later).Clock_Ms, 3600000);
    EXPECT_EQ(Read_Ok(Edf, Later).Clock_Ms, 3600000);
}

TEST(Hypnogram_Read, Refused_Inputs_Name_The_Place_And_What_Is_Wrong)
{
    Temp_Dir Dir;
    const std::string D = Dir.Path + "/";
    struct Case {
        const char *Name, *Text, *Message;
    } Cases[] = {
        {"label.txt", "# start 1:00:00\nW\nN2\nX\n", "label.txt:4: 'X' is not a sleep stage (W, N1, N2, N3, N4, R, REM, S1..S4, MT or ?)"},
        {"digit.txt", "# start 1:00:00\nW\n5\n",
         "digit.txt:3: '5' is a numeric stage code, which scoring programs number differently: say what the codes "
         "mean with --stage-codes (e.g. 0=W,1=N1,2=N2,3=N3,4=N3,5=R)"},
        {"clock.txt", "W\nN1\n",
         "clock.txt:1: the clock time of the first epoch is not given: add a line # start HH:MM:SS or give "
         "--hypnogram-start"},
        {"badclock.txt", "# start 25:00:00\nW\n", "badclock.txt:1: '25:00:00' is not a time of day: the start is given as # start HH:MM:SS"},
        {"lateclock.txt", "W\n# start 01:00:00\nW\n", "lateclock.txt:2: the start must be given before the first stage"},
        {"gap.txt", "# start 1:00:00\nW\n\nN1\n", "gap.txt:3: an empty line: each line is one 30-s epoch (? for one not scored)"},
        {"empty.txt", "# start 1:00:00\n# nothing\n", "empty.txt:2: no stage in the file"},
        {"head.csv", "# start 1:00:00\nonset,length,stage\n0,30,W\n", "head.csv:2: a CSV hypnogram's header is onset,duration,stage"},
        {"fields.csv", "# start 1:00:00\nonset,duration,stage\n0,30\n", "fields.csv:3: expected onset,duration,stage, found 2 fields"},
        {"onset.csv", "# start 1:00:00\nonset,duration,stage\n-5,30,W\n", "onset.csv:3: onset '-5' is not a number of seconds"},
        {"duration.csv", "# start 1:00:00\nonset,duration,stage\n0,0,W\n",
         "duration.csv:3: duration '0' is not a number of seconds above 0"},
        {"overlap.csv", "# start 1:00:00\nonset,duration,stage\n0,60,W\n30,30,N1\n",
         "overlap.csv:4: onset 30 s lies before the end of the line before"},
        {"code.csv", "# start 1:00:00\nonset,duration,stage\n0,30,W\n30,30,4\n",
         "code.csv:4: '4' is a numeric stage code, which scoring programs number differently: say what the codes "
         "mean with --stage-codes (e.g. 0=W,1=N1,2=N2,3=N3,4=N3,5=R)"},
        {"nohead.csv", "# start 1:00:00\nonset,duration,stage\n", "nohead.csv:2: no stage under the header"},
    };
    for (const Case &C : Cases)
        EXPECT_EQ(Refusal(Dir.Write(C.Name, C.Text)), D + C.Message) << C.Name;
    EXPECT_EQ(Refusal(D + "absent.txt"), D + "absent.txt: cannot be read: No such file or directory");

    std::string Edf = D + "overlap.edf";
    ASSERT_EQ(Write_Edf_Hypnogram(Edf, 22, 0, 0, {{0, 600, "Sleep stage W"}, {300, 30, "Sleep stage 2"}}), "");
    EXPECT_EQ(Refusal(Edf), Edf + ": annotation 2: 'Sleep stage 2' at 300 s begins before 'Sleep stage W' "
                                  "(annotation 1) ends");
    std::string None = D + "none.edf";
    ASSERT_EQ(Write_Edf_Hypnogram(None, 22, 0, 0, {{0, -1, "Lights off"}, {30, -1, "Arousal"}}), "");
    EXPECT_EQ(Refusal(None), None + ": no sleep stage among its 2 annotations");
    std::string Coded = D + "coded.edf";
    ASSERT_EQ(Write_Edf_Hypnogram(Coded, 22, 0, 0, {{0, 30, "Sleep stage W"}, {30, 30, "5"}}), "");
    EXPECT_EQ(Refusal(Coded).substr(0, Coded.size() + 32), Coded + ": annotation 2: '5' is a numeric");

    Hypnogram_Options Options;
    std::string Error;
    for (const char *Wrong : {"5", "5=", "=R", "R=5", "5=X", "5=R,,"}) {
        EXPECT_FALSE(Hypnogram_Parse_Codes(Wrong, &Options, &Error)) << Wrong;
        EXPECT_NE(Error.find("in --stage-codes is not CODE=STAGE"), std::string::npos) << Error;
    }
    int64_t Ms;
    for (const char *Wrong : {"24:00:00", "1:60:00", "12:00", "12:00:00x", "a:00:00", ""})
        EXPECT_FALSE(Hypnogram_Parse_Clock(Wrong, &Ms)) << Wrong;
    ASSERT_TRUE(Hypnogram_Parse_Clock("7:05:09", &Ms));
    EXPECT_EQ(Ms, (7 * 3600 + 5 * 60 + 9) * 1000);
}

TEST(Hypnogram_Place, By_Time_Of_Day_Across_Midnight)
{
    Hypnogram H;
    struct Case {
        int64_t Clock_S, Run_Start_S, Placed_S;
    } Cases[] = {
        {23 * 3600 + 10 * 60, 22 * 3600 + 55 * 60, 23 * 3600 + 10 * 60}, /* after the run began */
        {22 * 3600, 23 * 3600, 22 * 3600},                                /* before it */
        {10 * 60, 23 * 3600 + 50 * 60, 86400 + 10 * 60},                  /* past midnight */
        {23 * 3600 + 50 * 60, 5 * 60, 23 * 3600 + 50 * 60 - 86400},       /* the evening before */
        {0, 86400 + 3600, 86400},                                         /* a run past midnight */
    };
    for (const Case &C : Cases) {
        H.Clock_Ms = C.Clock_S * 1000;
        EXPECT_EQ(Hypnogram_Place(H, C.Run_Start_S), C.Placed_S * 1000) << C.Clock_S << " beside " << C.Run_Start_S;
    }
}

/* A night of 8 hours begun at 23:00:00, as epochs of 30 s (m: minutes from its start):
     0-20 W, 20-60 N2, 60-80 R (period 1), 80-90 N2, 90-92 R (2 min; 10 min after
     period 1 ends, so joined to it: period 1 runs 60-92), 92-150 N3/N2,
     150-152 R (2 min alone: not counted), 152-200 N2, 200-230 R (period 2),
     230-300 N2, 300-325 R (period 3), 325-330 W, 330-420 N2, 420-445 R (period 4),
     445-470 ?, 470-480 W.
   Cues (seconds from its start):
     600 W; 3900 R (period 1, 5 min in); 5100 N2 (inside period 1 between its runs:
     cues the period, not in REM); 9030 R (the short run); 12300 R (period 2, 5 min in);
     12600 R; 18240 R (period 3, 4 min in); 19560 W; 27000 ? (no stage);
     29000 outside the hypnogram.
   By hand: 10 cues; 8 with a stage (not 27000, 29000); in REM 3900, 9030, 12300,
   12600, 18240 = 5 of 8 (63%); in wake 600, 19560 = 2; periods 4, cued 3 (1, 2, 3:
   75%); first cues 300, 300, 240 s after their starts: median 300 s = 5 min 00 s. */
std::string Hand_Night()
{
    struct Piece {
        int Minutes;
        const char *Stage;
    } Pieces[] = {{20, "W"}, {40, "N2"}, {20, "R"}, {10, "N2"}, {2, "R"}, {30, "N3"}, {28, "N2"},
                  {2, "R"},  {48, "N2"}, {30, "R"}, {70, "N2"}, {25, "R"}, {5, "W"},   {90, "N2"},
                  {25, "R"}, {25, "?"},  {10, "W"}};
    std::string Text = "# start 23:00:00\n";
    for (const Piece &P : Pieces)
        for (int I = 0; I < P.Minutes * 2; I++)
            Text += std::string(P.Stage) + "\n";
    return Text;
}

TEST(Night_Score, A_Night_Worked_Out_By_Hand)
{
    Temp_Dir Dir;
    Hypnogram H = Read_Ok(Dir.Write("hand.txt", Hand_Night()));
    std::vector<Rem_Period> Periods = Night_Rem_Periods(H);
    ASSERT_EQ(Periods.size(), 4u);
    const int64_t Minutes[4][2] = {{60, 92}, {200, 230}, {300, 325}, {420, 445}};
    for (size_t I = 0; I < 4; I++) {
        EXPECT_EQ(Periods[I].From_Ms, Minutes[I][0] * 60000) << I;
        EXPECT_EQ(Periods[I].To_Ms, Minutes[I][1] * 60000) << I;
    }
    /* The log's clock: a run begun at 22:58:00, so the hypnogram starts 120 s in. */
    int64_t Placed = Hypnogram_Place(H, 22 * 3600 + 58 * 60);
    ASSERT_EQ(Placed, 23 * 3600 * 1000LL);
    Night_Scorer Scorer;
    Night_Score_Begin(&Scorer, H, Placed);
    /* Out of order on purpose: the scorer does not rely on it. */
    for (int64_t Cue : {12600, 600, 3900, 5100, 9030, 12300, 18240, 19560, 27000, 29000})
        Night_Score_Cue(&Scorer, Placed + Cue * 1000);
    Night_Score S = Night_Score_End(Scorer);
    EXPECT_EQ(S.Cues, 10u);
    EXPECT_EQ(S.Cues_Staged, 8u);
    EXPECT_EQ(S.Cues_In_Rem, 5u);
    EXPECT_EQ(S.Cues_In_Wake, 2u);
    EXPECT_EQ(S.Rem_Periods, 4u);
    EXPECT_EQ(S.Rem_Periods_Cued, 3u);
    EXPECT_EQ(S.Median_First_Cue_S, 300);
    EXPECT_DOUBLE_EQ(Night_Precision(S), 5.0 / 8);
    EXPECT_DOUBLE_EQ(Night_Recall(S), 0.75);
    EXPECT_DOUBLE_EQ(Night_Balance(S), 2 * (5.0 / 8) * 0.75 / (5.0 / 8 + 0.75));
    std::string Lines;
    for (const auto &Row : Night_Score_Rows(S))
        Lines += Row.first + ": " + Row.second + "\n";
    EXPECT_EQ(Lines, "Cues: 10\nCues in REM: 5 of 8 (63%)\nCues in wake: 2\nREM periods cued: 3 of 4 (75%)\n"
                     "Median time to first cue: 5 min 00 s\n");

    /* Two cued periods: the mean of the middle two; none: a dash. */
    Night_Score_Begin(&Scorer, H, Placed);
    Night_Score_Cue(&Scorer, Placed + 3900 * 1000);  /* 300 s in */
    Night_Score_Cue(&Scorer, Placed + 12065 * 1000); /* 65 s in */
    S = Night_Score_End(Scorer);
    EXPECT_EQ(S.Median_First_Cue_S, 183); /* 182.5 s, rounded */
    EXPECT_EQ(Night_Score_Minutes(S.Median_First_Cue_S), "3 min 03 s");
    Night_Score_Begin(&Scorer, H, Placed);
    S = Night_Score_End(Scorer);
    Lines.clear();
    for (const auto &Row : Night_Score_Rows(S))
        Lines += Row.first + ": " + Row.second + "\n";
    EXPECT_EQ(Lines, "Cues: 0\nCues in REM: 0 of 0 (-)\nCues in wake: 0\nREM periods cued: 0 of 4 (0%)\n"
                     "Median time to first cue: -\n");
    EXPECT_EQ(Night_Balance(S), 0);
}

TEST(Night_Score, The_Docs_Define_It_In_The_Legends_Words)
{
    std::string Page = Host_File_Text(NB_SOURCE_DIR "/docs/score.md");
    ASSERT_NE(Page, "<missing>");
    for (const std::string &Sentence : Night_Score_Legend())
        EXPECT_NE(Page.find("- " + Sentence + "\n"), std::string::npos) << Sentence;
}

} // namespace
