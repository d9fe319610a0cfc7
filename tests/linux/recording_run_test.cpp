/* nightbeacon --record on a pseudo-terminal, its goggles a virtual joystick: the
   recording holds exactly the counts the status lines show, in their order, and a
   press and a release for each button line; a file that cannot be written ends the
   program before the screen is touched. */
#include "pty_program.h"
#include "recording/recording.h"
#include "tests/host_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <time.h>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Path of the program under test, fixed when the tests are built; every run in this file starts
// it.
const std::string Joystick_Program = NB_JOYSTICK_PROGRAM;
// The key sequences an xterm sends for F1 and F5, matching the "xterm" TERM each run is given: F5
// leaves the second start screen and F1 ends the run.
const std::string F1 = "\x1bOP", F5 = "\x1b[15~";

/* The screen, after the start screens, as the events the recording should hold:
   "R<count>" for each status line and each rejected-reading line, "B" for each
   button line. */
std::vector<std::string> Screen_Events(const std::string &Screen)
{
    std::vector<std::string> Events;
    // std::getline splits only at '\n', so each line still carries the '\r' of the terminal's
    // CRLF, which the next step strips.
    std::istringstream Lines(Screen);
    std::string Line;
    while (std::getline(Lines, Line)) {
        if (!Line.empty() && Line.back() == '\r')
            Line.pop_back();
        // A status line such as "Reading =   0 Goggles not connected..." gives substr(9, 4) == "
        // 0", so the event becomes "R0".
        if (Line.rfind("Reading =", 0) == 0)
            Events.push_back("R" + std::to_string(std::stoi(Line.substr(9, 4))));
        else if ((Line.rfind("  ", 0) == 0 || Line.rfind("R ", 0) == 0) && Line.size() > 20)
            Events.push_back("R" + std::to_string(std::stoi(Line.substr(2, 3))));
        else if (Line.rfind("# ", 0) == 0 && Line.find(" Button Pressed") != std::string::npos)
            Events.push_back("B");
    }
    return Events;
}

// One recording as the tests compare it: Events lines up with Screen_Events, while All keeps every
// event in file order, LED and tone events included.
struct Recorded {
    std::vector<std::string> Events; /* as Screen_Events, a "B" at each release */
    std::vector<Recording_Event> All;
    Recording_Start Start = {};
    // What Recording_Torn reported after the last event was read.
    bool Torn = false;
};

Recorded Read_Recording(const std::string &Path)
{
    Recorded Result;
    std::string Error;
    Recording_Reader *Reader = Recording_Open(Path.c_str(), &Result.Start, &Error);
    // EXPECT rather than ASSERT: the failure is recorded and an empty Result comes back, so the
    // caller's size checks fail instead of the test reading from a null reader.
    EXPECT_NE(Reader, nullptr) << Error;
    if (Reader == nullptr)
        return Result;
    Recording_Event Event;
    while (Recording_Next(Reader, &Event)) {
        Result.All.push_back(Event);
        // Only releases (Value 0) become "B", so a press and its release together count once, like
        // the single button line on the screen.
        if (Event.Kind == Recording_Read)
            Result.Events.push_back("R" + std::to_string(Event.Value));
        else if (Event.Kind == Recording_Button && Event.Value == 0)
            Result.Events.push_back("B");
    }
    // Asked only after Recording_Next has returned false, once the whole file has been read.
    Result.Torn = Recording_Torn(Reader);
    Recording_Close(Reader);
    return Result;
}

class Recording_Run : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X's in place, giving each test a directory of its own; a failed
        // ASSERT in SetUp stops the test before its body runs.
        char Template[] = "/tmp/nightbeacon-record-XXXXXX";
        ASSERT_NE(mkdtemp(Template), nullptr);
        Directory = Template;
    }
    void TearDown() override
    {
        // rm -rf because a run can leave a recording, a log or nested files behind.
        std::string Command = "rm -rf '" + Directory + "'";
        if (system(Command.c_str()) != 0)
            ADD_FAILURE() << "could not remove " << Directory;
        // Cleared so a recording path set by one test is not inherited by the next program started
        // in this process.
        unsetenv("NB_TEST_RECORDING");
    }
    std::string Directory;
};

TEST_F(Recording_Run, RecordingHoldsWhatTheScreenShows)
{
    std::string Path = Directory + "/night.rec";
    setenv("NB_TEST_RECORDING", Path.c_str(), 1);
    // Taken before the start, so the recording head's minute can be compared with it below.
    time_t Started = time(nullptr);
    Pty_Program Run(Joystick_Program, Directory, "xterm");
    Run.Expect("<Press Any Key to Continue>\r\n");
    Run.Send("\r");
    Run.Expect("<Press Any Key to Start NightBeacon>\r\n");
    Run.Send(F5);
    // Position after the second start screen, so only the main loop's lines are turned into
    // events.
    size_t Loop_Start = Run.Position;
    /* Two cycles of the virtual joystick: presses, rejected counts, a pulled plug. */
    ASSERT_TRUE(Run.Wait_Count(" Button Pressed\r\n", 2, 60)) << Run.Output.substr(Loop_Start);
    // Lets further passes reach the screen, so the recording goes on past the second button line
    // before F1 stops it.
    Run.Collect(2);
    Run.Send(F1);
    Run.Expect("File Closed\r\n", 60);
    int Status = Run.Wait_End(60);
    ASSERT_TRUE(WIFEXITED(Status)) << "status " << Status;
    EXPECT_EQ(WEXITSTATUS(Status), 0);

    std::vector<std::string> Shown = Screen_Events(Run.Output.substr(Loop_Start));
    Recorded Got = Read_Recording(Path);
    EXPECT_FALSE(Got.Torn);
    EXPECT_STREQ(Got.Start.Version, NB_VERSION);
    struct tm Local;
    localtime_r(&Started, &Local);
    char Expected_Start[32], Recorded_Start[32];
    strftime(Expected_Start, sizeof Expected_Start, "%Y-%m-%d %H:%M", &Local);
    snprintf(Recorded_Start, sizeof Recorded_Start, "%04d-%02d-%02d %02d:%02d", Got.Start.Year, Got.Start.Month,
             Got.Start.Day, Got.Start.Hour, Got.Start.Minute);
    // Within the last five seconds of a minute the program may stamp the next one, e.g. started at
    // 21:59:57, head 22:00, so the comparison is skipped then.
    if (Local.tm_sec < 55) { /* not at the turn of a minute */
        EXPECT_STREQ(Recorded_Start, Expected_Start) << "the head holds the local date and time of the start";
    }
    // Over 100 events makes sure the one-to-one comparison covers much more than the two button
    // presses.
    ASSERT_GT(Shown.size(), 100u);
    ASSERT_EQ(Got.Events.size(), Shown.size());
    for (size_t I = 0; I < Shown.size(); I++)
        ASSERT_EQ(Got.Events[I], Shown[I]) << "event " << I;

    /* Every count of the list reached the program, the pulled plug shows as reads
       without a joystick, each press is followed by its release, and time runs on. */
    int No_Joystick = 0, Presses = 0, Releases = 0, Tones_Off = 0, Leds = 0;
    bool Rejected_Seen = false;
    for (size_t I = 0; I < Got.All.size(); I++) {
        const Recording_Event &Event = Got.All[I];
        if (I > 0) {
            // Time stamps may repeat but never go back.
            ASSERT_GE(Event.At_Us, Got.All[I - 1].At_Us);
        }
        if (Event.Kind == Recording_Read && Event.No_Joystick) {
            No_Joystick++;
            EXPECT_EQ(Event.Value, 0);
        }
        if (Event.Kind == Recording_Read && (Event.Value == 255 || Event.Value == 2))
            Rejected_Seen = true;
        if (Event.Kind == Recording_Button)
            (Event.Value ? Presses : Releases)++;
        if (Event.Kind == Recording_Tone_Off)
            Tones_Off++;
        if (Event.Kind == Recording_Led) {
            /* The flashing: 1 and then 0 in each pass. */
            EXPECT_EQ(Event.Value, Leds % 2 == 0 ? 1 : 0) << "LED byte " << Leds;
            Leds++;
        }
        EXPECT_NE(Event.Kind, Recording_Tone_On) << "no tone sounds in this run";
    }
    EXPECT_GT(Leds, 2);
    EXPECT_EQ(Tones_Off, std::count(Shown.begin(), Shown.end(), "B")) << "each press handled turns the tone off";
    EXPECT_GT(No_Joystick, 0);
    EXPECT_TRUE(Rejected_Seen);
    EXPECT_EQ(Presses, Releases);
    EXPECT_GE(Presses, 2);
}

TEST_F(Recording_Run, FullDiskStopsTheRecordingAndTheNightGoesOn)
{
    std::string Path = Directory + "/night.rec";
    // Bytes the recording file may grow to in this run, passed to the program as
    // NB_TEST_FILE_LIMIT.
    const size_t Room = 2500;
    setenv("NB_TEST_RECORDING", Path.c_str(), 1);
    setenv("NB_TEST_FILE_LIMIT", std::to_string(Room).c_str(), 1);
    Pty_Program Run(Joystick_Program, Directory, "xterm");
    // Only the program started on the line above needs the limit.
    unsetenv("NB_TEST_FILE_LIMIT");
    Run.Expect("<Press Any Key to Continue>\r\n");
    Run.Send("\r");
    Run.Expect("<Press Any Key to Start NightBeacon>\r\n");
    Run.Send(F5);
    size_t Loop_Start = Run.Position;
    // Expect returns "" only when its 120 seconds pass, which the next line turns into a failure.
    std::string Before = Run.Expect("\r\nRecording stopped: File too large\r\n", 120);
    ASSERT_NE(Before, "");
    // Three more warnings after the message show the loop kept running without the recording.
    EXPECT_TRUE(Run.Wait_Count(" Goggles not connected", 3, 60)) << "the night goes on";
    Run.Send(F1);
    Run.Expect("File Closed\r\n", 60);
    int Status = Run.Wait_End(60);
    ASSERT_TRUE(WIFEXITED(Status)) << "status " << Status;
    EXPECT_EQ(WEXITSTATUS(Status), 0);
    std::string Screen = Run.Output.substr(Loop_Start);
    // find equals rfind only when the text occurs at most once; Expect already saw it once.
    EXPECT_EQ(Screen.find("Recording stopped"), Screen.rfind("Recording stopped")) << "said once";

    std::vector<std::string> Shown = Screen_Events(Screen);
    Recorded Got = Read_Recording(Path);
    // A recording cut at the limit must still read to its end without Recording_Torn reporting a
    // tear.
    EXPECT_FALSE(Got.Torn) << "the block the disk did not take is cut off";
    ASSERT_GT(Got.Events.size(), 0u);
    // Strictly fewer events than the screen showed, and each one equal to the screen event at its
    // index: the recording is a prefix.
    ASSERT_LT(Got.Events.size(), Shown.size());
    for (size_t I = 0; I < Got.Events.size(); I++)
        ASSERT_EQ(Got.Events[I], Shown[I]) << "event " << I;
}

TEST_F(Recording_Run, UnwritableFileEndsBeforeTheScreen)
{
    std::string Path = Directory + "/no/such/folder/night.rec";
    setenv("NB_TEST_RECORDING", Path.c_str(), 1);
    Pty_Program Run(Joystick_Program, Directory, "xterm");
    int Status = Run.Wait_End(60);
    ASSERT_TRUE(WIFEXITED(Status)) << "status " << Status;
    EXPECT_EQ(WEXITSTATUS(Status), 2);
    EXPECT_EQ(Run.Output, "nightbeacon: cannot record: " + Path + ": No such file or directory\r\n")
        << "only the message: the screen was never taken";
    // Unchanged settings show the terminal was never switched out of its starting mode.
    EXPECT_TRUE(Same_Settings(Run.Settings(), Run.Initial_Settings));
}

TEST_F(Recording_Run, RecordingOverTheLogIsRefusedAndTheLogKept)
{
    const struct {
        const char *Path; /* relative to Directory, or absolute when it starts with a slash */
        bool Log_There;
    } Cases[] = {{"somna.out", true}, {"./somna.out", true}, {"somna.out", false}, {"/", true}};
    const std::string Log = "# 3 22: 0: 0 Button Pressed\r\n# 0  6: 0: 0 File Closed\r\n";
    for (const auto &C : Cases) {
        std::string Log_Path = Directory + "/somna.out";
        // Each case starts from no log, so one case's file cannot leak into the next.
        unlink(Log_Path.c_str());
        if (C.Log_There) {
            FILE *File = fopen(Log_Path.c_str(), "wb");
            ASSERT_NE(File, nullptr);
            fputs(Log.c_str(), File);
            fclose(File);
        }
        /* "/" stands for the log named by its full path */
        std::string Path = std::string(C.Path) == "/" ? Log_Path : C.Path;
        setenv("NB_TEST_RECORDING", Path.c_str(), 1);
        Pty_Program Run(Joystick_Program, Directory, "xterm");
        int Status = Run.Wait_End(60);
        ASSERT_TRUE(WIFEXITED(Status)) << Path << ": status " << Status;
        EXPECT_EQ(WEXITSTATUS(Status), 2) << Path;
        // The same refusal whether or not the log already exists.
        EXPECT_EQ(Run.Output, "nightbeacon: cannot record: " + Path + " is the log somna.out; name another file\r\n");
        if (C.Log_There)
            EXPECT_EQ(Host_File_Text(Log_Path.c_str()), Log) << Path << ": the log keeps every night";
        else
            EXPECT_NE(access(Log_Path.c_str(), F_OK), 0) << Path << ": nothing was made under the log's name";
    }
}

} // namespace

namespace {

// Adds nothing to Recording_Run: the same directory setup and cleanup under a suite name of its
// own.
class Existing_Recording : public Recording_Run {};

/* Last night's recording stays as it is unless --overwrite asks for it to be
   replaced; the refusal comes before the screen is touched. */
TEST_F(Existing_Recording, IsKeptUnlessOverwriteIsGiven)
{
    const std::string Kept = "last night's recording, not to be lost\n";
    std::string Path = Directory + "/keep.rec";
    FILE *File = fopen(Path.c_str(), "wb");
    ASSERT_NE(File, nullptr);
    fputs(Kept.c_str(), File);
    fclose(File);
    setenv("NB_TEST_RECORDING", Path.c_str(), 1);
    {
        // Inside its own block, so this run is destroyed before the second program starts.
        Pty_Program Run(Joystick_Program, Directory, "xterm");
        int Status = Run.Wait_End(60);
        ASSERT_TRUE(WIFEXITED(Status)) << "status " << Status;
        EXPECT_EQ(WEXITSTATUS(Status), 2);
        EXPECT_EQ(Run.Output, "nightbeacon: cannot record: " + Path +
                                  " exists; give --overwrite to replace it\r\n");
        EXPECT_TRUE(Same_Settings(Run.Settings(), Run.Initial_Settings));
    }
    // The refused run left the old file byte for byte.
    EXPECT_EQ(Host_File_Text(Path.c_str()), Kept);

    // Job control stays off; the only argument is --overwrite.
    Pty_Program Run(Joystick_Program, Directory, "xterm", false, {"--overwrite"});
    Run.Expect("<Press Any Key to Continue>\r\n");
    Run.Send("\r");
    Run.Expect("<Press Any Key to Start NightBeacon>\r\n");
    Run.Send(F5);
    // One pass of the main loop, so the replaced file holds at least one read before F1.
    Run.Expect(" Goggles not connected", 30);
    Run.Send(F1);
    Run.Expect("File Closed\r\n", 60);
    int Status = Run.Wait_End(60);
    ASSERT_TRUE(WIFEXITED(Status)) << "status " << Status;
    EXPECT_EQ(WEXITSTATUS(Status), 0);
    Recorded Got = Read_Recording(Path);
    EXPECT_GT(Got.Events.size(), 0u) << "replaced by tonight's recording";
}

/* The first joystick SDL finds has instance id 0: the listing, the wiring check and
   the program all take it as joystick A. */
TEST_F(Recording_Run, OnlyJoystickIsJoystickAEverywhere)
{
    // Without a recording path no recording check can refuse the start.
    unsetenv("NB_TEST_RECORDING");
    {
        Pty_Program List(Joystick_Program, Directory, "xterm", false, {"--list-devices"});
        int Status = List.Wait_End(60);
        ASSERT_TRUE(WIFEXITED(Status)) << "status " << Status;
        EXPECT_EQ(WEXITSTATUS(Status), 0);
        // The listing row expected for the one virtual joystick.
        EXPECT_NE(List.Output.find("      0     2        2          ?  "), std::string::npos) << List.Output;
        EXPECT_NE(List.Output.find("  <- joystick A\r\n"), std::string::npos) << List.Output;
        EXPECT_EQ(List.Output.find("passed over"), std::string::npos) << List.Output;
    }
    Pty_Program Check(Joystick_Program, Directory, "xterm", false, {"--check"});
    Check.Expect("(index 0)");
    // "q" is the key sent to end the check; Wait_End returns -1 only when its 60 seconds pass.
    Check.Send("q");
    EXPECT_NE(Check.Wait_End(60), -1);
}

} // namespace
