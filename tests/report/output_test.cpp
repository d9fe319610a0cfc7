/* nightbeacon-report when its output cannot be written (a file-size limit stands in
   for a full disk, and /dev/full is one) and when the night's recording is damaged
   or cut short: what was at the output's path stays, the exit status is 1, and
   damage is said with where it begins and how much of the file is lost. */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "recording/recording.h"
#include "tests/sim_fixture.h"

namespace {

struct Outcome {
    int Status;
    std::string Out, Err;
};

/* Runs nightbeacon-report in the current directory; with Limit_Kib, under a file-size
   limit of that many KiB, past which every write fails as on a full disk. */
Outcome Report(const std::string &Arguments, int Limit_Kib = 0, const std::string &Stdout = "report.out",
               const std::string &Prefix = "")
{
    std::string Command =
        Prefix + std::string(NB_REPORT_PROGRAM) + " " + Arguments + " >" + Stdout + " 2>report.err </dev/null";
    if (Limit_Kib > 0)
        Command = "bash -c \"trap '' XFSZ; ulimit -f " + std::to_string(Limit_Kib) + "; " + Command + "\"";
    int Status = system(Command.c_str());
    return Outcome{WIFEXITED(Status) ? WEXITSTATUS(Status) : -1, Host_File_Text("report.out"),
                   Host_File_Text("report.err")};
}

void Put(const std::string &Path, const std::string &Bytes)
{
    FILE *File = fopen(Path.c_str(), "wb");
    ASSERT_NE(File, nullptr);
    fwrite(Bytes.data(), 1, Bytes.size(), File);
    fclose(File);
}

/* Names in the current directory that a writer left behind (its temporary files). */
std::vector<std::string> Hidden_Files(void)
{
    std::vector<std::string> Names;
    DIR *Here = opendir(".");
    while (dirent *Entry = readdir(Here))
        if (Entry->d_name[0] == '.' && strcmp(Entry->d_name, ".") != 0 && strcmp(Entry->d_name, "..") != 0)
            Names.push_back(Entry->d_name);
    closedir(Here);
    return Names;
}

/* A minute of reads every 10 ms, a button press and a flash: about sixty blocks. */
std::vector<Recording_Event> Minute_Events(void)
{
    std::vector<Recording_Event> Events;
    for (uint64_t At = 10000; At <= 60000000; At += 10000) {
        if (At == 5000000)
            Events.push_back({At, Recording_Button, 1, 0});
        if (At == 30000000)
            Events.push_back({At, Recording_Led, 1, 0});
        Events.push_back({At, Recording_Read, (int32_t)(100 + At / 10000 % 7), 0});
    }
    return Events;
}

void Write_Night(const std::string &Path, const std::vector<Recording_Event> &Events)
{
    Recording_Start Start = {2026, 12, 12, 23, 40, 0, 0, "test"};
    std::string Error;
    Recording_Writer *Writer = Recording_Create(Path.c_str(), Start, &Error);
    ASSERT_NE(Writer, nullptr) << Error;
    Recording_Wait_For_Disk(Writer, true);
    for (const Recording_Event &Event : Events)
        Recording_Add(Writer, Event);
    Recording_Finish(Writer);
}

class Report_Output : public Sim_Test {
protected:
    void SetUp() override
    {
        Sim_Test::SetUp();
        Write_Log("# 3 23:40: 5 Button Pressed\r\n#   23:40:30 Queued REM Detection Processed, LEDs ON\r\n"
                  "# 0 23:41: 0 File Closed\r\n");
        Write_Night("night.rec", Minute_Events());
    }
};

TEST_F(Report_Output, A_Write_That_Fails_Ends_With_1_And_Leaves_What_Was_There)
{
    const struct {
        const char *What, *Arguments, *Path;
    } Cases[] = {
        {"the page over a page", "-o night.html", "night.html"},
        {"an EDF+ file over an EDF+ file", "--edf night.edf --recording night.rec", "night.edf"},
    };
    for (const auto &C : Cases) {
        const std::string Before = "a good file from before\n";
        Put(C.Path, Before);
        Outcome R = Report(C.Arguments, 1);
        EXPECT_EQ(R.Status, 1) << C.What << "\n" << R.Err;
        EXPECT_NE(R.Err.find(std::string(C.Path) + ": could not be written"), std::string::npos) << C.What << R.Err;
        EXPECT_NE(R.Err.find("what was there is left as it was"), std::string::npos) << C.What << R.Err;
        EXPECT_EQ(Host_File_Text(C.Path), Before) << C.What;
        EXPECT_EQ(Hidden_Files(), std::vector<std::string>()) << C.What << ": no temporary file stays";
        /* Without the limit the same command replaces the file whole. */
        R = Report(C.Arguments);
        EXPECT_EQ(R.Status, 0) << C.What << "\n" << R.Err;
        EXPECT_GT(Host_File_Text(C.Path).size(), 1024u) << C.What;
    }
}

TEST_F(Report_Output, A_Device_That_Takes_Nothing_Is_A_Failure_And_Stays_A_Device)
{
    for (const char *Arguments : {"-o /dev/full", "--edf /dev/full --recording night.rec"}) {
        Outcome R = Report(Arguments);
        EXPECT_EQ(R.Status, 1) << Arguments << "\n" << R.Err;
        EXPECT_NE(R.Err.find("/dev/full: could not be written (No space left on device)"), std::string::npos) << R.Err;
        struct stat Status;
        ASSERT_EQ(stat("/dev/full", &Status), 0);
        EXPECT_TRUE(S_ISCHR(Status.st_mode)) << "never replaced by a file";
    }
    Outcome R = Report("-o night.html", 0, "/dev/full");
    EXPECT_EQ(R.Status, 1);
    EXPECT_NE(R.Err.find("standard output could not be written (No space left on device)"), std::string::npos)
        << R.Err;
}

TEST_F(Report_Output, A_Link_Stays_A_Link_And_The_File_It_Names_Is_Replaced)
{
    Put("real.html", "old");
    ASSERT_EQ(symlink("real.html", "link.html"), 0);
    ASSERT_EQ(Report("-o link.html").Status, 0);
    struct stat Status;
    ASSERT_EQ(lstat("link.html", &Status), 0);
    EXPECT_TRUE(S_ISLNK(Status.st_mode));
    EXPECT_EQ(Host_File_Text("real.html").rfind("<!DOCTYPE html>", 0), 0u);
}

/* One byte flipped 2.5% into the recording: every later block is lost, and the
   report says so and refuses, unless told to accept it. */
TEST_F(Report_Output, A_Damaged_Recording_Is_Said_And_Refused_Unless_Accepted)
{
    std::string Good = Host_File_Text("night.rec");
    std::string Bad = Good;
    size_t Flip = Good.size() * 25 / 1000;
    Bad[Flip] = (char)(Bad[Flip] ^ 0x04);
    Put("night.rec", Bad);
    const struct {
        const char *Arguments, *Output;
    } Cases[] = {
        {"--recording night.rec -o night.html", "night.html"},
        {"--edf night.edf --recording night.rec", "night.edf"},
    };
    for (const auto &C : Cases) {
        Outcome R = Report(C.Arguments);
        EXPECT_EQ(R.Status, 1) << C.Arguments << "\n" << R.Err;
        EXPECT_NE(R.Err.find("night.rec: the recording is damaged at byte "), std::string::npos) << R.Err;
        EXPECT_NE(R.Err.find(" bytes of " + std::to_string(Good.size()) + " ("), std::string::npos) << R.Err;
        EXPECT_NE(R.Err.find("--accept-damaged"), std::string::npos) << R.Err;
        struct stat Status;
        EXPECT_NE(stat(C.Output, &Status), 0) << C.Arguments << ": nothing is written";
        R = Report(std::string(C.Arguments) + " --accept-damaged");
        EXPECT_EQ(R.Status, 0) << C.Arguments << "\n" << R.Err;
        EXPECT_NE(R.Err.find("warning: night.rec: the recording is damaged at byte "), std::string::npos) << R.Err;
        EXPECT_EQ(stat(C.Output, &Status), 0) << C.Arguments;
    }
    /* A recording cut short (its last block half written) is said, not refused. */
    Put("night.rec", Good.substr(0, Good.size() - 20));
    Outcome R = Report("--recording night.rec");
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_NE(R.Err.find("warning: night.rec: the recording was cut short at byte "), std::string::npos) << R.Err;
}

/* A tiny recording whose last event lies years after the start would have the EDF+
   export write for ever: it is damage, refused before anything is written. */
TEST_F(Report_Output, An_Event_Years_After_The_Start_Is_Damage_Not_A_Night)
{
    Write_Night("far.rec", {{1000, Recording_Read, 5, 0}, {1ull << 47, Recording_Read, 6, 0}});
    Outcome R = Report("--edf far.edf --rate 1 --recording far.rec");
    EXPECT_EQ(R.Status, 1) << R.Err;
    EXPECT_NE(R.Err.find("within a week"), std::string::npos) << R.Err;
    struct stat Status;
    EXPECT_NE(stat("far.edf", &Status), 0);
    /* The page's panel places the reads it has, as far as the damage. */
    R = Report("--recording far.rec --accept-damaged");
    EXPECT_EQ(R.Status, 0) << R.Err;
}

/* What was typed reaches the terminal escaped: an option holding an escape sequence
   is named with its bytes shown by their value. */
TEST_F(Report_Output, Control_Bytes_Typed_Are_Escaped_On_Stderr)
{
    Outcome R = Report("\"$(printf '%s\\033[31m' --frob)\"");
    EXPECT_EQ(R.Status, 2);
    EXPECT_NE(R.Err.find("--frob\\x1B[31m"), std::string::npos) << R.Err;
    EXPECT_EQ(R.Err.find('\x1b'), std::string::npos) << R.Err;
}

/* What the report keeps grows with runs and marks: past its bounds a log is refused
   at the line that passes them, before the memory or the page does. */
TEST_F(Report_Output, A_Log_Past_The_Bounds_Is_Refused_Where_It_Passes_Them)
{
    const struct {
        const char *What, *Head, *Line;
        int Repeat;
        int Line_Number;
    } Cases[] = {
        {"1001 runs", "", "# 0 22: 0: 0 File Closed\r\n", 1001, 1001},
        {"a press and 200,000 alarm resets", "# 3 22: 0: 0 Button Pressed\r\n", "#   22: 0: 0 Alarm Reset\r\n", 200000,
         200001},
    };
    for (const auto &C : Cases) {
        std::string Log = C.Head;
        for (int I = 0; I < C.Repeat; I++)
            Log += C.Line;
        Write_Log(Log);
        Outcome R = Report("");
        EXPECT_EQ(R.Status, 1) << C.What;
        EXPECT_NE(R.Err.find("somna.out: line " + std::to_string(C.Line_Number) +
                             " passes the most the report reads of a log (1000 runs, 200000 marks"),
                  std::string::npos)
            << C.What << R.Err;
        /* One fewer is reported. */
        Write_Log(Log.substr(0, Log.size() - strlen(C.Line)));
        EXPECT_EQ(Report("").Status, 0) << C.What;
    }
}

/* A log or a recording through a FIFO is read once (the report reads each twice or
   more); a device as the log is refused unread: /dev/zero once ran for ever. */
TEST_F(Report_Output, A_Fifo_Is_Read_In_One_Pass_And_A_Device_Is_No_Log)
{
    ASSERT_EQ(mkfifo("log.fifo", 0600), 0);
    ASSERT_EQ(mkfifo("night.fifo", 0600), 0);
    /* The writers give up with the report, should it never open the FIFOs. */
    ASSERT_EQ(system("timeout 20 sh -c 'cat somna.out >log.fifo; cat night.rec >night.fifo' &"), 0);
    Outcome R = Report("--recording night.fifo log.fifo", 0, "report.out", "timeout 20 ");
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_NE(R.Out.find("Button presses: 1\n"), std::string::npos) << R.Out;
    EXPECT_NE(Host_File_Text("night.html").find("class=\"signal\""), std::string::npos) << "the recording's panel";

    R = Report("/dev/zero", 0, "report.out", "timeout 20 ");
    EXPECT_EQ(R.Status, 2);
    EXPECT_NE(R.Err.find("/dev/zero: a device, not a log"), std::string::npos) << R.Err;
}

} // namespace
