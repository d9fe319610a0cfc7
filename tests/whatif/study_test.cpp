/* nightbeacon-whatif over many nights: the night list, totals and rows per night,
   a bad night refused before any run, shards merged into the single run's table,
   the search (its method over a known landscape, and over scored nights with a night
   held out), and the progress line only on a terminal. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/host_file.h"
#include "tests/whatif/scored_night.h"
#include "tests/whatif/whatif_command.h"
#include "tools/whatif_nights.h"
#include "tools/whatif_search.h"

namespace {

// Splits a CSV row on every comma, without handling quotes. A row such as "a,,b," gives "a", "",
// "b" from getline, which stops there, and the check below adds the fourth, empty cell; an empty
// line gives no cells at all.
std::vector<std::string> Cells(const std::string &Line)
{
    std::vector<std::string> Out;
    std::stringstream In(Line);
    std::string Cell;
    while (std::getline(In, Cell, ','))
        Out.push_back(Cell);
    // Without this, a row whose last column is blank would have one cell fewer than its header.
    // Rows compared whole, as at the per-night check, would then differ only in length.
    if (!Line.empty() && Line.back() == ',')
        Out.push_back("");
    return Out;
}

// Each test gets its own fresh folder under /tmp. The night files, lists, shards and captured
// error output all live there, and TearDown removes the folder with everything in it.
class Study : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the XXXXXX in place, so the template has to be a writable array rather
        // than a pointer to a string literal.
        char Template[] = "/tmp/nightbeacon-study-test-XXXXXX";
        ASSERT_NE(mkdtemp(Template), nullptr);
        Directory = Template;
    }
    void TearDown() override
    {
        // The single quotes keep the folder path one word for the shell that system starts.
        std::string Command = "rm -rf '" + Directory + "'";
        ASSERT_EQ(system(Command.c_str()), 0);
    }
    void Write(const std::string &Name, const std::string &Text)
    {
        // Binary mode writes the text byte for byte, so the "\r\n" ending in the night list test
        // reaches the file as written.
        std::ofstream(Directory + "/" + Name, std::ios::binary) << Text;
    }
    /* Night N (from 1): two hours at 32 samples a second, with its hypnogram. */
    void Write_Nights(int Count)
    {
        // Night N is written with seed N, so every test that asks for nights 1..Count gets the
        // same bytes. Write_Scored_Night returns "" once both files are written.
        for (int N = 1; N <= Count; N++) {
            std::string Name = Directory + "/n" + std::to_string(N);
            ASSERT_EQ(Write_Scored_Night(Name + ".edf", Name + ".txt", (uint32_t)N, 2, 32), "");
        }
    }
    /* Runs the command in the test's folder; standard error into Err when given. */
    std::string Run(const std::string &Arguments, int *Code, std::string *Err = nullptr)
    {
        // Run_Command puts "2>/dev/null" before these arguments. The shell applies redirections
        // left to right, so this later "2>" is the one that takes effect. Since it truncates the
        // file, Err holds only this run's error output.
        std::string Err_Path = Directory + "/stderr.txt";
        std::string Out = Run_Command("2>'" + Err_Path + "' " + Arguments, Code);
        if (Err)
            *Err = Host_File_Text(Err_Path.c_str());
        return Out;
    }
    std::string Directory;
};

TEST_F(Study, A_Night_List_Reads_Comments_Quotes_Options_And_Paths_From_Its_Folder)
{
    // The list sits in a subfolder so the test can show relative paths resolved against the list's
    // own folder rather than the working directory.
    ASSERT_EQ(mkdir((Directory + "/lab").c_str(), 0777), 0);
    // In one list: a comment line, a blank line, leading spaces and a tab as separators, an
    // absolute hypnogram path, a trailing comment, a quoted name holding a space, "-" for no
    // hypnogram, a CRLF line end, and a number in exponent form.
    Write("lab/nights.txt", "# three nights of one sleeper\n"
                            "\n"
                            "mon.edf mon.txt\n"
                            "  tue.edf\t/abs/tue.csv signal EOG-L scale 0.5 offset -12 # the left eye\n"
                            "\"wed night.edf\" - offset 3e1\r\n");
    std::vector<Whatif_Night_Source> Nights;
    std::string Error;
    ASSERT_TRUE(Whatif_Read_Night_List(Directory + "/lab/nights.txt", &Nights, &Error)) << Error;
    ASSERT_EQ(Nights.size(), 3u);
    EXPECT_EQ(Nights[0].Name, "mon.edf");
    EXPECT_EQ(Nights[0].Path, Directory + "/lab/mon.edf");
    EXPECT_EQ(Nights[0].Hypnogram, Directory + "/lab/mon.txt");
    // The three option strings are concatenated, so a single comparison with "" checks that all of
    // them are empty.
    EXPECT_EQ(Nights[0].Signal + Nights[0].Scale + Nights[0].Offset, "");
    EXPECT_EQ(Nights[1].Hypnogram, "/abs/tue.csv");
    EXPECT_EQ(Nights[1].Signal, "EOG-L");
    EXPECT_EQ(Nights[1].Scale, "0.5");
    EXPECT_EQ(Nights[1].Offset, "-12");
    EXPECT_EQ(Nights[2].Path, Directory + "/lab/wed night.edf");
    EXPECT_EQ(Nights[2].Hypnogram, "") << "- is no hypnogram";
    // The offset keeps its text as written, "3e1", rather than a converted number.
    EXPECT_EQ(Nights[2].Offset, "3e1");

    // Each case pairs a bad list with the message expected after the list's path. Faults on a line
    // carry "file:line:". A list with no night at all carries only "file:".
    struct Case {
        const char *Text, *Error;
    } Cases[] = {
        {"a.edf\n", "nights.txt:1: a night needs its hypnogram (or - for none)"},
        {"# only\n\n", "nights.txt: holds no night"},
        {"a.edf a.txt\nb.edf b.txt colour red\n", "nights.txt:2: 'colour' is not signal, scale or offset"},
        {"a.edf a.txt scale\n", "nights.txt:1: scale needs a value"},
        {"a.edf a.txt scale 2x\n", "nights.txt:1: scale takes a number, not '2x'"},
        {"a.edf a.txt offset 1 offset 2\n", "nights.txt:1: offset is given twice"},
        {"\"a.edf a.txt\n", "nights.txt:1: a quote is not closed"},
        {"\"a\"b.edf a.txt\n", "nights.txt:1: a quoted word runs on after its closing quote"},
    };
    // Nights and Error are reused from case to case. Only the false result and the message are
    // checked, not what Nights holds afterwards.
    for (const Case &C : Cases) {
        Write("nights.txt", C.Text);
        EXPECT_FALSE(Whatif_Read_Night_List(Directory + "/nights.txt", &Nights, &Error)) << C.Text;
        EXPECT_EQ(Error, Directory + "/" + C.Error) << C.Text;
    }
    // A list that cannot be opened reports the system's error text after its path.
    EXPECT_FALSE(Whatif_Read_Night_List(Directory + "/none.txt", &Nights, &Error));
    EXPECT_EQ(Error, Directory + "/none.txt: No such file or directory");
}

// Each case but one starts with a good night, so the refusal has to come from a later entry and
// not from the first one read.
TEST_F(Study, A_Night_That_Cannot_Be_Read_Stops_The_Study_Before_Any_Run)
{
    Write_Nights(1);
    Write("junk.edf", "not a night at all, not even close to one\n");
    Write("bad.txt", "# start 23:00:00\nW\nX\n");
    struct Case {
        const char *List, *Said;
    } Cases[] = {
        {"n1.edf n1.txt\nmissing.edf n1.txt\n", "/missing.edf: No such file or directory"},
        {"n1.edf n1.txt\njunk.edf n1.txt\n", "/junk.edf' is neither a recording nor an EDF or BDF file"},
        {"n1.edf n1.txt\nn1.edf missing.txt\n", "/missing.txt: "},
        {"n1.edf bad.txt\n", "/bad.txt:3: 'X' is not a sleep stage"},
        {"n1.edf n1.txt\nn1.edf -\n", "n1.edf: has no hypnogram, while other nights have"},
    };
    for (const Case &C : Cases) {
        Write("list.txt", C.List);
        int Code;
        std::string Err;
        // The grid holds two values, so the command would run if the nights were accepted. An
        // empty --keep folder after the call therefore shows that checking came before any run.
        std::string Out = Run("--nights " + Directory + "/list.txt --keep " + Directory + "/kept --set rem-threshold=3,4",
                              &Code, &Err);
        EXPECT_EQ(Code, 2) << C.List;
        EXPECT_EQ(Out, "") << C.List;
        EXPECT_NE(Err.find(C.Said), std::string::npos) << C.List << Err;
        // The first newline being the last character means the error fills exactly one line.
        EXPECT_EQ(Err.find('\n'), Err.size() - 1) << "one line: " << Err;
        struct stat Info;
        // A nonzero stat result means the kept folder was never created.
        EXPECT_NE(stat((Directory + "/kept").c_str(), &Info), 0) << "no run began: " << C.List;
    }
}

// The grid is two thresholds by two gaps, four combinations. With --per-night each combination
// gives an "all" row followed by one row per night, so two nights make 1 header plus 4 * 3 rows.
TEST_F(Study, Each_Row_Totals_The_Nights_And_Per_Night_Rows_Are_Each_Nights_Own_Run)
{
    Write_Nights(2);
    Write("both.txt", "n1.edf n1.txt\nn2.edf n2.txt\n");
    Write("one.txt", "n1.edf n1.txt\n");
    Write("two.txt", "n2.edf n2.txt\n");
    const std::string Grid = " --set rem-threshold=4,7 --set min-rem-gap=250,600";
    int Code;
    std::string Err;
    std::vector<std::string> Both = Lines_Of(Run("--csv --per-night --nights " + Directory + "/both.txt" + Grid, &Code, &Err));
    EXPECT_EQ(Code, 0);
    /* Under a CSV, on standard error, how each night's runs were paced; no progress
       when standard error is not a terminal. */
    EXPECT_EQ(Err, "n1.edf: replayed with a monitoring pass every 31250 us (the EDF night's sample interval, 31250 us, "
                   "rounded up), alarms answered after 60.0 s (the night has no answered alarm)\n"
                   "n2.edf: replayed with a monitoring pass every 31250 us (the EDF night's sample interval, 31250 us, "
                   "rounded up), alarms answered after 60.0 s (the night has no answered alarm)\n");
    ASSERT_EQ(Both.size(), 1u + 4 * 3);
    EXPECT_EQ(Both[0], "rem-threshold,min-rem-gap,night,detections,flash periods,alarms,first detection,"
                       "flashing for REM (s),longest stretch without a cue (s),cues,cues in REM,cues in wake,REM periods,"
                       "REM periods cued,"
                       "median time to first cue (s)");
    // A one-night list without --per-night gives a header and one row per combination: 5 lines.
    std::vector<std::string> One = Lines_Of(Run("--csv --nights " + Directory + "/one.txt" + Grid, &Code));
    std::vector<std::string> Two = Lines_Of(Run("--csv --nights " + Directory + "/two.txt" + Grid, &Code));
    ASSERT_EQ(One.size(), 5u);
    ASSERT_EQ(Two.size(), 5u);
    int Cued_Somewhere = 0;
    for (size_t Row = 0; Row < 4; Row++) {
        std::vector<std::string> Total = Cells(Both[1 + Row * 3]), First = Cells(Both[2 + Row * 3]),
                                 Second = Cells(Both[3 + Row * 3]);
        EXPECT_EQ(Total[2], "all");
        EXPECT_EQ(First[2], "n1.edf");
        EXPECT_EQ(Second[2], "n2.edf");
        /* A night's row is the night's own study's row. */
        std::vector<std::string> Alone = Cells(One[1 + Row]);
        // The single-night table has no night column. Inserting the name at index 2, after the two
        // parameter columns, lines it up cell for cell with the per-night row.
        Alone.insert(Alone.begin() + 2, "n1.edf");
        EXPECT_EQ(First, Alone);
        Alone = Cells(Two[1 + Row]);
        Alone.insert(Alone.begin() + 2, "n2.edf");
        EXPECT_EQ(Second, Alone);
        /* Counts add up; a first detection means nothing over two nights; the longest
           quiet is the longer one. */
        for (size_t K : {3, 4, 5, 7, 9, 10, 11, 12, 13})
            EXPECT_EQ(std::stoi(Total[K]), std::stoi(First[K]) + std::stoi(Second[K])) << Both[1 + Row * 3] << " " << K;
        // In the header, index 6 is "first detection" and index 8 is "longest stretch without a
        // cue". The indices summed above are the counts: detections, flash periods, alarms,
        // flashing for REM, cues, cues in REM, cues in wake, REM periods and REM periods cued.
        EXPECT_EQ(Total[6], "");
        EXPECT_EQ(std::stoi(Total[8]), std::max(std::stoi(First[8]), std::stoi(Second[8])));
        // Index 13 is "REM periods cued". This counts the combinations that cued at least one REM
        // period on either night.
        Cued_Somewhere += std::stoi(Total[13]) > 0;
    }
    EXPECT_GT(Cued_Somewhere, 0) << "the nights' REM periods are found";
    /* A night's own scale in the list multiplies the grid's: the same runs as --scale. */
    Write("scaled.txt", "n1.edf n1.txt scale 0.9\n");
    // One varied parameter gives a header and two rows. --scale adds a "scale" column in front, so
    // each grid line should be the own-scale line with "scale," or "0.9," put before it.
    std::vector<std::string> Own_Scale =
        Lines_Of(Run("--csv --nights " + Directory + "/scaled.txt --set rem-threshold=4,7", &Code));
    std::vector<std::string> Grid_Scale =
        Lines_Of(Run("--csv --scale 0.9 --nights " + Directory + "/one.txt --set rem-threshold=4,7", &Code));
    ASSERT_EQ(Own_Scale.size(), 3u);
    ASSERT_EQ(Grid_Scale.size(), 3u);
    EXPECT_EQ("scale," + Own_Scale[0], Grid_Scale[0]);
    for (size_t K : {1, 2})
        EXPECT_EQ("0.9," + Own_Scale[K], Grid_Scale[K]);
    // This shows the 0.9 actually changed the runs. Otherwise the equalities above could hold only
    // because a scale had no effect.
    EXPECT_NE(Own_Scale, Lines_Of(Run("--csv --nights " + Directory + "/one.txt --set rem-threshold=4,7", &Code)))
        << "a scale of 0.9 gives other cues than 1";
    /* The aligned table shows the totals only, and under them each night's pace. */
    std::vector<std::string> Table = Lines_Of(Run("--per-night --nights " + Directory + "/both.txt" + Grid, &Code));
    // The aligned table has 7 lines, with n1.edf's pace line at index 5. Fifty characters end
    // inside "31250", hence the "3125".
    ASSERT_EQ(Table.size(), 7u);
    EXPECT_EQ(Table[5].substr(0, 50), "n1.edf: replayed with a monitoring pass every 3125");
}

TEST_F(Study, Shards_Merge_Into_The_Single_Runs_Table_And_Csv_Byte_For_Byte)
{
    Write_Nights(2);
    Write("both.txt", "n1.edf n1.txt\nn2.edf n2.txt\n");
    // The grid is 2 gaps by 3 thresholds by 2 LED delays by 2 scales, 24 combinations. Split into
    // 5 parts of at most 5 rows, that is 5, 5, 5, 5, 4.
    const std::string Study_Arguments =
        "--nights " + Directory + "/both.txt --set min-rem-gap=150,300 --set rem-threshold=3..5 --set led-delay=30,200 "
        "--scale 0.9,1";
    int Code;
    std::string Table = Run(Study_Arguments, &Code);
    ASSERT_EQ(Code, 0);
    std::string Csv = Run("--csv --per-night " + Study_Arguments, &Code);
    ASSERT_EQ(Code, 0);
    EXPECT_NE(Table.find("refused"), std::string::npos) << "a refused row is a row of the shards too";
    /* 24 rows in 5 parts: 5, 5, 5, 5, 4. */
    std::string Shards;
    for (int Part = 1; Part <= 5; Part++) {
        std::string Path = Directory + "/shard" + std::to_string(Part);
        // The shell sends the shard's standard output to Path, so Run returns nothing here. Only
        // the exit code is checked.
        Run("--jobs 1 --shard " + std::to_string(Part) + "/5 " + Study_Arguments + " >" + Path, &Code);
        EXPECT_EQ(Code, 0);
        // Each path is prepended, so the merge gets parts 5 down to 1. Getting the same table back
        // shows that the order of the files does not matter.
        Shards = " " + Path + Shards; /* in any order */
    }
    // The merged shards must match the unsharded run's output exactly: the aligned table here, and
    // the per-night CSV below.
    EXPECT_EQ(Run("--merge" + Shards, &Code), Table);
    EXPECT_EQ(Code, 0);
    EXPECT_EQ(Run("--csv --per-night --merge" + Shards, &Code), Csv);
    EXPECT_EQ(Code, 0);

    /* Refused: shards of another grid or other nights, a part twice or missing, a file
       that is no shard or breaks off. */
    Run("--shard 2/5 --nights " + Directory + "/both.txt --set min-rem-gap=150,300 --set rem-threshold=3..5 "
        "--set led-delay=30,201 >" + Directory + "/other-grid",
        &Code);
    Write("swapped.txt", "n2.edf n2.txt\nn1.edf n1.txt\n");
    // The same two nights in swapped order count as other nights for the merge.
    Run("--shard 2/5 --nights " + Directory + "/swapped.txt --set min-rem-gap=150,300 --set rem-threshold=3..5 "
        "--set led-delay=30,200 --scale 0.9,1 >" + Directory + "/other-nights",
        &Code);
    std::string Text = Host_File_Text((Directory + "/shard3").c_str());
    // The first half of a valid shard gives a file that breaks off partway.
    Write("torn", Text.substr(0, Text.size() / 2));
    Write("nothing", "hello\n");
    std::string S = Directory + "/shard";
    struct Case {
        std::string Files, Said;
    } Cases[] = {
        {S + "1 " + Directory + "/other-grid " + S + "3 " + S + "4 " + S + "5",
         Directory + "/other-grid: a shard of another grid than " + S + "1"},
        {S + "1 " + Directory + "/other-nights " + S + "3 " + S + "4 " + S + "5",
         Directory + "/other-nights: a shard of other nights than " + S + "1"},
        {S + "1 " + S + "2 " + S + "2 " + S + "4 " + S + "5",
         S + "2: part 2 of 5 is given twice (also " + S + "2)"},
        {S + "1 " + S + "2 " + S + "4 " + S + "5", "part 3 of 5 is missing"},
        {S + "1 " + Directory + "/nothing", Directory + "/nothing: not a shard of nightbeacon-whatif"},
        {S + "1 " + Directory + "/torn", Directory + "/torn:"},
    };
    for (const Case &C : Cases) {
        std::string Err;
        EXPECT_EQ(Run("--merge " + C.Files, &Code, &Err), "") << C.Files;
        EXPECT_EQ(Code, 2) << C.Files;
        // "nightbeacon-whatif: " is 20 characters long. The prefix of that length plus the
        // expected message checks both the program's name and the text that follows it.
        EXPECT_EQ(Err.substr(0, 20 + C.Said.size()), "nightbeacon-whatif: " + C.Said) << C.Files;
    }
    /* The night's bytes make it the same night, not its path. */
    ASSERT_EQ(Write_Scored_Night(Directory + "/n2.edf", Directory + "/n2.txt", 99, 2, 32), "");
    Run("--shard 5/5 " + Study_Arguments + " >" + Directory + "/changed", &Code);
    std::string Err;
    Run("--merge " + S + "1 " + S + "2 " + S + "3 " + S + "4 " + Directory + "/changed", &Code, &Err);
    EXPECT_EQ(Code, 2);
    EXPECT_NE(Err.find("a shard of other nights"), std::string::npos) << Err;
}

/* A landscape with one top: the search climbs to it from the defaults, within the
   bounds and the dialog's rule, never trying a combination twice. */
TEST(Search, The_Compass_Search_Finds_The_Top_Within_Its_Budget_And_The_Dialogs_Rule)
{
    std::vector<Whatif_Values> Tried;
    // Each call records every combination it is given. The balance falls off linearly with
    // distance from one peak and reaches 1.0 only at that peak. Index 0 is the threshold, 1 the
    // flash duration, 2 the LED delay and 3 the gap, matching the dialog's prompt order used
    // further down.
    auto Evaluate = [&](const std::vector<Whatif_Values> &Batch) {
        std::vector<Whatif_Merit> Merits;
        for (const Whatif_Values &V : Batch) {
            Tried.push_back(V);
            Whatif_Merit M;
            M.Ran = true;
            /* Best at threshold 7, gap 480, LED delay 45, flash duration 120. */
            M.Balance = 1.0 - (std::abs(V.Value[0] - 7) * 0.05 + std::abs(V.Value[3] - 480) * 0.001 +
                               std::abs(V.Value[2] - 45) * 0.002 + std::abs(V.Value[1] - 120) * 0.001);
            // Cues in wake rise with the threshold. This matters only when two balances tie.
            M.Cues_In_Wake = (uint64_t)V.Value[0];
            Merits.push_back(M);
        }
        return Merits;
    };
    std::vector<int> Vary;
    std::string Error;
    // An empty --vary is accepted and gives the order threshold, gap, LED delay, flash duration.
    ASSERT_TRUE(Whatif_Parse_Vary("", &Vary, &Error));
    EXPECT_EQ(Vary, (std::vector<int>{0, 3, 2, 1}));
    Whatif_Search_Result Found = Whatif_Search(Vary, 400, Evaluate);
    EXPECT_EQ(Found.Best.Value[0], 7);
    EXPECT_EQ(Found.Best.Value[3], 480);
    EXPECT_EQ(Found.Best.Value[2], 45);
    EXPECT_EQ(Found.Best.Value[1], 120);
    for (int I : {4, 5, 6})
        EXPECT_EQ(Found.Best.Value[I], Whatif_Defaults[I]) << "not varied";
    // The count the search reports must equal the number of combinations the evaluator was
    // actually given.
    EXPECT_EQ(Found.Tried, Tried.size());
    EXPECT_LT(Found.Tried, 400u) << "it stops when the last steps find nothing better";
    std::set<std::vector<int32_t>> Seen;
    for (const Whatif_Values &V : Tried) {
        EXPECT_TRUE(Whatif_Accepted(V));
        for (int I = 0; I < Whatif_Parameter_Count; I++) {
            EXPECT_GE(V.Value[I], Whatif_Search_Ranges[I].Low);
            EXPECT_LE(V.Value[I], Whatif_Search_Ranges[I].High);
        }
        // A false second from insert means the same values were tried twice.
        EXPECT_TRUE(Seen.insert(std::vector<int32_t>(V.Value, V.Value + Whatif_Parameter_Count)).second);
    }
    // A threshold of 3 in the first combination shows the search started from the defaults.
    EXPECT_EQ(Tried[0].Value[0], 3) << "the defaults first";

    /* The budget bounds it; the same landscape gives the same path. */
    std::vector<Whatif_Values> First_Path = Tried;
    Tried.clear();
    // With a budget of 17 the search makes exactly 17 evaluations, and they must be the first 17
    // of the longer search. So the budget only cuts the same path short.
    Found = Whatif_Search(Vary, 17, Evaluate);
    EXPECT_EQ(Found.Tried, 17u);
    ASSERT_EQ(Tried.size(), 17u);
    for (size_t K = 0; K < 17; K++)
        for (int I = 0; I < Whatif_Parameter_Count; I++)
            EXPECT_EQ(Tried[K].Value[I], First_Path[K].Value[I]);

    /* A tie in balance goes to fewer cues in wake; a run that failed loses. */
    Whatif_Merit A, B;
    // With equal balances, fewer cues in wake wins. A higher balance wins regardless of cues. A
    // run that did not complete loses even to a lower balance.
    A.Ran = B.Ran = true;
    A.Balance = B.Balance = 0.5;
    A.Cues_In_Wake = 1;
    B.Cues_In_Wake = 2;
    EXPECT_TRUE(Whatif_Better(A, B));
    EXPECT_FALSE(Whatif_Better(B, A));
    B.Balance = 0.6;
    EXPECT_TRUE(Whatif_Better(B, A));
    B.Ran = false;
    EXPECT_TRUE(Whatif_Better(A, B));

    // The empty string is skipped because it is accepted above as the default order.
    for (const char *Wrong : {"rem-threshold,bogus", "led-delay,led-delay", ""}) {
        if (!*Wrong)
            continue;
        EXPECT_FALSE(Whatif_Parse_Vary(Wrong, &Vary, &Error)) << Wrong;
    }
}

TEST_F(Study, The_Search_Over_Nights_Says_Its_Best_Settings_Their_Score_On_Held_Out_Nights_And_The_Dialogs_Answers)
{
    Write_Nights(3);
    Write("all.txt", "n1.edf n1.txt\nn2.edf n2.txt\nn3.edf n3.txt\n");
    // Three nights with one held out leaves two to search. Only threshold and gap vary, so flash
    // duration and LED delay keep their starting values.
    std::string Arguments = "--search --budget 14 --hold-out 1 --vary rem-threshold,min-rem-gap --nights " +
                            Directory + "/all.txt";
    int Code;
    std::string Err;
    std::string Out = Run(Arguments, &Code, &Err);
    EXPECT_EQ(Code, 0) << Err;
    EXPECT_EQ(Err, "");
    std::vector<std::string> Lines = Lines_Of(Out);
    ASSERT_EQ(Lines.size(), 19u) << Out;
    EXPECT_EQ(Lines[0].substr(0, 62), "Searched rem-threshold and min-rem-gap over 2 nights: 14 combi") << Out;
    EXPECT_EQ(Lines[1], "Held out 1 night, not searched.");
    EXPECT_EQ(Lines[3].substr(0, 34), "                           balance");
    EXPECT_EQ(Lines[4].substr(0, 27), "defaults, nights searched  ");
    EXPECT_EQ(Lines[5].substr(0, 27), "best, nights searched      ");
    EXPECT_EQ(Lines[6].substr(0, 27), "defaults, nights held out  ");
    EXPECT_EQ(Lines[7].substr(0, 27), "best, nights held out      ");
    // The balance begins at column 27, right after the fixed-width row labels.
    double Default_Balance = atof(Lines[4].c_str() + 27), Best_Balance = atof(Lines[5].c_str() + 27);
    // The search begins from the defaults, so its best on the searched nights can be no lower than
    // the defaults' balance there.
    EXPECT_GE(Best_Balance, Default_Balance);
    EXPECT_EQ(Lines[9], "To put the best settings in force, press F3 and answer:");
    const char *Prompts[] = {"REM threshold? ",
                             "Flash Duration? ",
                             "Time between REM detection & LED activations? ",
                             "Minimum time between REM detections? ",
                             "Number of REM detections before turning on alarm? ",
                             "Alarm Frequency? ",
                             "Flash Delay? "};
    int Answers[7];
    for (int I = 0; I < 7; I++) {
        ASSERT_EQ(Lines[10 + (size_t)I].substr(0, strlen(Prompts[I])), Prompts[I]);
        Answers[I] = atoi(Lines[10 + (size_t)I].c_str() + strlen(Prompts[I]));
    }
    char Best[256];
    // The Best line lists the same values in the tool's own parameter order. Mapped from prompt
    // order, that is answers 0, 3, 2, 1, 6, 4 and 5.
    snprintf(Best, sizeof Best,
             "Best: rem-threshold=%d min-rem-gap=%d led-delay=%d flash-duration=%d flash-delay=%d alarm-after=%d "
             "alarm-frequency=%d",
             Answers[0], Answers[3], Answers[2], Answers[1], Answers[6], Answers[4], Answers[5]);
    EXPECT_EQ(Lines[18], Best);
    // These two were not varied, so they must still hold the values the search started from.
    EXPECT_EQ(Answers[1], 180) << "not varied";
    EXPECT_EQ(Answers[2], 30) << "not varied";

    /* The same nights, the same result. */
    EXPECT_EQ(Run(Arguments, &Code), Out);

    /* The held-out rows are the nights' own: the best settings' row is a grid row. */
    Write("three.txt", "n3.edf n3.txt\n");
    // The held-out night is run alone at the best threshold and gap. In a CSV with no night
    // column, "cues" is index 8, which the header check below confirms.
    std::string Row = Run("--csv --nights " + Directory + "/three.txt --set rem-threshold=" +
                              std::to_string(Answers[0]) + " --set min-rem-gap=" + std::to_string(Answers[3]),
                          &Code);
    std::vector<std::string> Grid_Lines = Lines_Of(Row);
    ASSERT_EQ(Grid_Lines.size(), 2u);
    ASSERT_EQ(Cells(Grid_Lines[0])[8], "cues");
    std::string Cues = Cells(Grid_Lines[1])[8];
    // After the label, the held-out row gives the balance and then the cues. The cue count must
    // equal the one-night grid's.
    std::istringstream Held(Lines[7].substr(27));
    std::string Balance, Held_Cues;
    Held >> Balance >> Held_Cues;
    EXPECT_EQ(Held_Cues, Cues) << Lines[7] << "\n" << Row;

    /* Wrong uses. */
    for (const std::string &Wrong :
         {std::string("--search --hold-out 3 --nights ") + Directory + "/all.txt",
          std::string("--search --vary bogus --nights ") + Directory + "/all.txt",
          std::string("--search --budget 0 --nights ") + Directory + "/all.txt",
          std::string("--search --set rem-threshold=3 --nights ") + Directory + "/all.txt",
          std::string("--hold-out 1 --nights ") + Directory + "/all.txt"}) {
        // Each wrong use must be refused with exit code 2: holding out every night, an unknown
        // parameter, a zero budget, --set combined with --search, and --hold-out without --search.
        Run(Wrong, &Code);
        EXPECT_EQ(Code, 2) << Wrong;
    }
    Write("bare.txt", "n1.edf -\n");
    // The search scores against hypnograms, so a night given "-" must stop it.
    Run("--search --nights " + Directory + "/bare.txt", &Code, &Err);
    EXPECT_EQ(Code, 2);
    EXPECT_NE(Err.find("the search needs a hypnogram for every night"), std::string::npos) << Err;
}

TEST_F(Study, Progress_Shows_On_A_Terminal_Only)
{
    Write_Nights(1);
    Write("one.txt", "n1.edf n1.txt\n");
    /* script(1) gives the command a terminal; its standard output still goes to a file. */
    std::string Command = "script -qec \"" + std::string(WHATIF_COMMAND) + " --jobs 1 --nights " + Directory +
                          "/one.txt --set rem-threshold=3..6 >" + Directory + "/out.txt\" " + Directory +
                          "/typescript >/dev/null 2>&1";
    // The command is built first, but the test is skipped if script cannot be found.
    if (system("command -v script >/dev/null") != 0)
        GTEST_SKIP() << "script(1) is not installed";
    ASSERT_EQ(system(Command.c_str()), 0);
    std::string Terminal = Host_File_Text((Directory + "/typescript").c_str());
    // Thresholds 3..6 make 4 runs, so the progress line counts from 1 of 4 up to 4 of 4.
    EXPECT_NE(Terminal.find("1 of 4 runs done, 0:"), std::string::npos) << Terminal;
    EXPECT_NE(Terminal.find("4 of 4 runs done, 0:"), std::string::npos) << Terminal;
    EXPECT_NE(Terminal.find(" elapsed, 0:00 left"), std::string::npos) << Terminal;
    std::string Out = Host_File_Text((Directory + "/out.txt").c_str());
    EXPECT_EQ(Out.find("runs done"), std::string::npos);
    // Standard output holds only the table, with no progress text mixed in.
    EXPECT_EQ(Lines_Of(Out).size(), 6u) << Out;

    /* The search's line gives the best balance so far; its bound is the budget. */
    Command = "script -qec \"" + std::string(WHATIF_COMMAND) + " --jobs 1 --search --budget 3 --nights " +
              Directory + "/one.txt >" + Directory + "/out.txt\" " + Directory + "/typescript >/dev/null 2>&1";
    // With a budget of 3, the search's progress line is bounded by the budget: it ends at 3 of 3.
    ASSERT_EQ(system(Command.c_str()), 0);
    Terminal = Host_File_Text((Directory + "/typescript").c_str());
    EXPECT_NE(Terminal.find("3 of 3 runs done, 0:"), std::string::npos) << Terminal;
    EXPECT_NE(Terminal.find(" left, best balance so far "), std::string::npos) << Terminal;
}

} // namespace
