/* The nightbeacon program on a pseudo-terminal, end to end: the screens byte for
   byte, the function keys as xterm and the Linux console send them, the dialog with
   its echo, the log, every way the program can end, and the terminal's settings
   given back exactly. No joystick, sound card or parallel port is needed. */
#include "pty_program.h"
#include "tests/expected_screens.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <poll.h>
#include <random>
#include <signal.h>
#include <sstream>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

using namespace std::string_literals;

namespace {

const std::string Program = NB_LINUX_PROGRAM;

/* How a terminal clears its screen and sends the function keys. */
struct Terminal_Kind {
    const char *Term;
    std::string Clear, F1, F2, F3, F4, F5;
};

const Terminal_Kind Xterm = {"xterm", "\x1b[H\x1b[2J", "\x1bOP", "\x1bOQ", "\x1bOR", "\x1bOS", "\x1b[15~"};
const Terminal_Kind Linux_Console = {"linux", "\x1b[H\x1b[J", "\x1b[[A", "\x1b[[B", "\x1b[[C", "\x1b[[D", "\x1b[[E"};
/* A terminal that cannot clear (dumb, or TERM unset) gets a form feed; the keys then
   come in the xterm forms the decoder always knows. */
const Terminal_Kind Dumb = {"dumb", "\f", "\x1bOP", "\x1bOQ", "\x1bOR", "\x1bOS", "\x1b[15~"};
const Terminal_Kind Unset = {"", "\f", "\x1bOP", "\x1bOQ", "\x1bOR", "\x1bOS", "\x1b[15~"};

void PrintTo(const Terminal_Kind &Kind, std::ostream *Out)
{
    *Out << (Kind.Term[0] != 0 ? Kind.Term : "TERM unset");
}

const std::string Start_Screen = Joined_Lines(Expected_Start_Screen, "\r\n");
const std::string Help_Screen = Joined_Lines(Expected_Help_Screen, "\r\n");
const std::string Current_Values = Joined_Lines(Expected_Default_Values, "\r\n");

/* What every pass shows while no joystick is connected. */
const std::string Warning = "Reading =   0 Goggles not connected or to far from your eye?\r\n";

/* Text without the warning lines that open it; how many there were goes to Count. */
std::string Without_Leading_Warnings(std::string Text, int *Count = nullptr)
{
    int Removed = 0;
    while (Text.compare(0, Warning.size(), Warning) == 0) {
        Text.erase(0, Warning.size());
        Removed++;
    }
    if (Count != nullptr)
        *Count = Removed;
    return Text;
}

std::string Read_File(const std::string &Path)
{
    std::ifstream File(Path, std::ios::binary);
    std::stringstream Content;
    Content << File.rdbuf();
    return Content.str();
}

bool File_Exists(const std::string &Path)
{
    struct stat Info;
    return stat(Path.c_str(), &Info) == 0;
}

/* The log's time stamp of a moment: each field in width 2, no leading zeros. */
std::string Stamp(time_t Moment)
{
    struct tm Local;
    localtime_r(&Moment, &Local);
    char Text[16];
    snprintf(Text, sizeof Text, "%2d:%2d:%2d", Local.tm_hour, Local.tm_min, Local.tm_sec);
    return Text;
}

/* Whether Actual is what Expected gives for one of the seconds From..To. */
/* The wall clock's second now, read exactly: time() follows a clock that is only
   brought forward at each kernel tick, so just after a second begins it can still
   give the second before, while the program's own time of day already shows the new
   one. */
time_t Now_Exact()
{
    struct timespec Now;
    clock_gettime(CLOCK_REALTIME, &Now);
    return Now.tv_sec;
}

::testing::AssertionResult Written_Between(const std::string &Actual, time_t From, time_t To,
                                           const std::function<std::string(const std::string &)> &Expected)
{
    for (time_t Moment = From; Moment <= To; Moment++)
        if (Actual == Expected(Stamp(Moment)))
            return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the log holds:\n" << Actual << "\nexpected, at " << Stamp(From)
                                         << ":\n" << Expected(Stamp(From));
}

/* Whether a wait status is an exit with Code. */
::testing::AssertionResult Exited_With(int Status, int Code)
{
    if (Status != -1 && WIFEXITED(Status) && WEXITSTATUS(Status) == Code)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "wait status " << Status << " (-1: still running), not exit " << Code;
}

class Terminal_Run : public ::testing::Test {
protected:
    void SetUp() override
    {
        char Template[] = "/tmp/nightbeacon-pty-XXXXXX";
        ASSERT_NE(mkdtemp(Template), nullptr);
        Directory = Template;
        Log = Directory + "/somna.out";
    }
    void TearDown() override
    {
        unlink(Log.c_str());
        rmdir(Directory.c_str());
    }

    /* Starts the program and leaves both start screens, checking them exactly. */
    void Start(Pty_Program &Run, const Terminal_Kind &Kind)
    {
        EXPECT_EQ(Run.Expect("<Press Any Key to Continue>\r\n"), Kind.Clear + Start_Screen);
        Run.Send("\r");
        EXPECT_EQ(Run.Expect("<Press Any Key to Start NightBeacon>\r\n"), Kind.Clear + Help_Screen);
        Run.Send(Kind.F5);
        EXPECT_EQ(Run.Expect("Out_File does not exist, Creating...\r\n"),
                  Kind.Clear + "Out_File does not exist, Creating...\r\n");
        EXPECT_EQ(Run.Expect(Warning), Warning);
    }

    /* Starts the program and opens the parameter dialog at its first question. */
    void Start_Dialog(Pty_Program &Run)
    {
        Start(Run, Xterm);
        Run.Send(Xterm.F3);
        Run.Expect("REM threshold? ");
    }

    std::string Directory, Log;
};

class Whole_Session : public Terminal_Run, public ::testing::WithParamInterface<Terminal_Kind> {};

TEST_P(Whole_Session, ScreensKeysDialogPurgeAndEnd)
{
    const Terminal_Kind &Kind = GetParam();
    Pty_Program Run(Program, Directory, Kind.Term);
    Start(Run, Kind);

    struct termios Raw = Run.Settings();
    EXPECT_EQ(Raw.c_lflag & (ECHO | ICANON), 0u) << "no echo and no line editing while it runs";
    EXPECT_NE(Raw.c_lflag & ISIG, 0u) << "Ctrl-C and Ctrl-Z still reach it as signals";
    EXPECT_EQ(Raw.c_oflag & OPOST, 0u);
    EXPECT_EQ(Read_File(Log), "");

    Run.Send(Kind.F3);
    EXPECT_EQ(Without_Leading_Warnings(Run.Expect("REM threshold? ")), Current_Values + "REM threshold? ");
    time_t Before = time(nullptr);
    Run.Send("5\r" "18\x7f" "80\r" "30\r" "300\r" "3\r" "400\r" "200\r");
    EXPECT_EQ(Run.Expect("Limits Updated\r\n"),
              "5\r\n"
              "Flash Duration? 18\b \b80\r\n"
              "Time between REM detection & LED activations? 30\r\n"
              "Minimum time between REM detections? 300\r\n"
              "Number of REM detections before turning on alarm? 3\r\n"
              "Alarm Frequency? 400\r\n"
              "Flash Delay? 200\r\n"
              "Limits Updated\r\n");
    EXPECT_TRUE(Written_Between(Read_File(Log), Before, Now_Exact(), [](const std::string &At) {
        return "#   " + At + " New Limits Are:\r\n"
               "#   REM threshold =  5\r\n"
               "#   Flash Duration = 180\r\n"
               "#   Time between REM detection & LED activations =  30\r\n"
               "#   Minimum time between REM detections = 300\r\n"
               "#   Number of REM detections before turning on alarm =  3\r\n"
               "#   Alarm Frequency =  400\r\n"
               "#   Flash Delay =  200\r\n";
    }));

    Run.Send(Kind.F4);
    EXPECT_EQ(Without_Leading_Warnings(Run.Expect("Output File Purged\r\n")), "Output File Purged\r\n");
    EXPECT_EQ(Read_File(Log), "# File Purged, Limits Are: 5 180 30 300 3\r\n");

    Run.Send(Kind.F2);
    EXPECT_EQ(Without_Leading_Warnings(Run.Expect(Kind.Clear)), Kind.Clear);
    EXPECT_EQ(Run.Expect(Warning), Warning) << "the loop goes on after the clear";

    Before = time(nullptr);
    Run.Send(Kind.F1);
    EXPECT_EQ(Without_Leading_Warnings(Run.Expect("File Closed\r\n")), "File Closed\r\n");
    int Status = Run.Wait_End();
    ASSERT_TRUE(WIFEXITED(Status)) << "status " << Status;
    EXPECT_EQ(WEXITSTATUS(Status), 0);
    EXPECT_EQ(Run.Output.substr(Run.Position), "") << "nothing after the last line";
    EXPECT_TRUE(Written_Between(Read_File(Log), Before, Now_Exact(), [](const std::string &At) {
        return "# File Purged, Limits Are: 5 180 30 300 3\r\n# 0 " + At + " File Closed\r\n";
    }));
    EXPECT_TRUE(Same_Settings(Run.Settings(), Run.Initial_Settings)) << "the terminal is left as it was found";
}

INSTANTIATE_TEST_SUITE_P(Terminals, Whole_Session, ::testing::Values(Xterm, Linux_Console, Dumb, Unset),
                         [](const ::testing::TestParamInfo<Terminal_Kind> &Info) {
                             return std::string(Info.param.Term[0] != 0 ? Info.param.Term : "unset");
                         });

/* ---- Every other end -------------------------------------------------------------- */

struct Forced_End {
    const char *Name;
    bool At_Start_Screen; /* else in the main loop, with the log created */
    const char *Typed;    /* sent to the terminal, or */
    int Signal;           /* sent to the program */
    int Dies_Of;          /* 0: exits with 255 */
};

void PrintTo(const Forced_End &End, std::ostream *Out)
{
    *Out << End.Name;
}

class Forced_Ends : public Terminal_Run, public ::testing::WithParamInterface<Forced_End> {};

TEST_P(Forced_Ends, RunTheExitChainAndRestoreTheTerminal)
{
    const Forced_End &End = GetParam();
    Pty_Program Run(Program, Directory, "xterm");
    if (End.At_Start_Screen)
        Run.Expect("<Press Any Key to Continue>\r\n");
    else
        Start(Run, Xterm);
    EXPECT_FALSE(Same_Settings(Run.Settings(), Run.Initial_Settings)) << "raw mode while it runs";

    if (End.Typed != nullptr)
        Run.Send(End.Typed);
    else
        Run.Signal(End.Signal);
    int Status = Run.Wait_End();
    ASSERT_NE(Status, -1) << "the program did not end";
    if (End.Dies_Of == 0) {
        ASSERT_TRUE(WIFEXITED(Status)) << "status " << Status;
        EXPECT_EQ(WEXITSTATUS(Status), 255);
    } else {
        ASSERT_TRUE(WIFSIGNALED(Status)) << "status " << Status;
        EXPECT_EQ(WTERMSIG(Status), End.Dies_Of);
    }
    EXPECT_TRUE(Same_Settings(Run.Settings(), Run.Initial_Settings)) << "the terminal is left as it was found";
    EXPECT_FALSE(Run.Seen("File Closed"));
    if (End.At_Start_Screen)
        EXPECT_FALSE(File_Exists(Log)) << "no log before the start screens are left";
    else
        EXPECT_EQ(Read_File(Log), "") << "no closing record";
}

INSTANTIATE_TEST_SUITE_P(
    Ends, Forced_Ends,
    ::testing::Values(Forced_End{"CtrlCAtStartScreen", true, "\x03", 0, 0},
                      Forced_End{"CtrlCInMainLoop", false, "\x03", 0, 0},
                      Forced_End{"TermInMainLoop", false, nullptr, SIGTERM, 0},
                      Forced_End{"HangupInMainLoop", false, nullptr, SIGHUP, 0},
                      Forced_End{"SegvInMainLoop", false, nullptr, SIGSEGV, SIGSEGV},
                      Forced_End{"AbortAtStartScreen", true, nullptr, SIGABRT, SIGABRT}),
    [](const ::testing::TestParamInfo<Forced_End> &Info) { return std::string(Info.param.Name); });

/* Ctrl-C acts at once even inside a long wait: here the first wait of a flash
   with a flash delay of a minute, which used to end only at the next screen line,
   two minutes later. */
TEST_F(Terminal_Run, CtrlCEndsALongFlashWaitAtOnce)
{
    Pty_Program Run(Program, Directory, "xterm");
    Start_Dialog(Run);
    Run.Send("3\r180\r30\r300\r3\r400\r60000\r");
    Run.Expect("Flash Delay? 60000\r\nLimits Updated\r\n");
    std::string Limits = Read_File(Log);
    EXPECT_NE(Limits.find("#   Flash Delay = 60000\r\n"), std::string::npos) << Limits;
    Run.Collect(0.5); /* the pass goes on into its flash and the minute's wait */
    size_t Before_Break = Run.Output.size();

    Run.Send("\x03");
    /* Far below the two minutes the waits still had. */
    ASSERT_TRUE(Exited_With(Run.Wait_End(10), 255)) << "Ctrl-C waited for the end of the flash delay";
    EXPECT_EQ(Run.Output.substr(Before_Break), "") << "nothing more on the screen";
    EXPECT_EQ(Read_File(Log), Limits) << "no closing record";
    EXPECT_TRUE(Same_Settings(Run.Settings(), Run.Initial_Settings));
}

/* Ctrl-C while an answer is half typed: the line is ended first, so the shell's
   prompt does not follow on the program's line. */
TEST_F(Terminal_Run, CtrlCWithAHalfTypedAnswerEndsTheLineFirst)
{
    Pty_Program Run(Program, Directory, "xterm");
    Start_Dialog(Run);
    Run.Send("12");
    Run.Expect("12");
    Run.Send("\x03");
    ASSERT_TRUE(Exited_With(Run.Wait_End(), 255));
    EXPECT_EQ(Run.Output.substr(Run.Position), "\r\n");
    EXPECT_EQ(Read_File(Log), "");
    EXPECT_TRUE(Same_Settings(Run.Settings(), Run.Initial_Settings));
}

/* A somna.out without write permission is not the program's to write, even for
   root: the append test fails, and so does the creation, which leaves it as it
   was. */
TEST_F(Terminal_Run, ReadOnlyLogIsNeitherAppendedToNorCreated)
{
    const std::string Old = "# 0  1: 2: 3 File Closed\r\n";
    std::ofstream(Log, std::ios::binary) << Old;
    ASSERT_EQ(chmod(Log.c_str(), 0444), 0);
    Pty_Program Run(Program, Directory, "xterm");
    Run.Expect("<Press Any Key to Continue>\r\n");
    Run.Send("\r");
    Run.Expect("<Press Any Key to Start NightBeacon>\r\n");
    Run.Send("\r");
    EXPECT_EQ(Run.Expect("Unable to Create Out_File.\r\n"),
              Xterm.Clear + "Out_File does not exist, Creating...\r\nUnable to Create Out_File.\r\n");
    ASSERT_TRUE(Exited_With(Run.Wait_End(), 0));
    EXPECT_EQ(Read_File(Log), Old);
    struct stat Info;
    ASSERT_EQ(stat(Log.c_str(), &Info), 0);
    EXPECT_EQ(Info.st_mode & 07777, 0444u);
}

/* ---- A lost console ------------------------------------------------------------------- */

struct Redirected_Run {
    int Status = -1;
    std::string Screen, Errors;
};

/* Runs the program in Directory with stdin from Input_Path (or, when null, a pipe
   that stays open and silent) and stdout to Output_Path (or, when null, a pipe
   whose bytes come back as Screen); what it writes on stderr comes back too. */
Redirected_Run Run_Redirected(const std::string &Directory, const char *Input_Path, const char *Output_Path)
{
    Redirected_Run Result;
    int Input[2], Screen[2], Errors[2];
    if (pipe2(Input, O_CLOEXEC) != 0 || pipe2(Screen, O_CLOEXEC) != 0 || pipe2(Errors, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return Result;
    }
    pid_t Child = fork();
    if (Child == 0) {
        int In = Input_Path != nullptr ? open(Input_Path, O_RDONLY) : Input[0];
        int Out = Output_Path != nullptr ? open(Output_Path, O_WRONLY) : Screen[1];
        if (In < 0 || Out < 0 || dup2(In, 0) < 0 || dup2(Out, 1) < 0 || dup2(Errors[1], 2) < 0 ||
            chdir(Directory.c_str()) != 0)
            _exit(126);
        setsid(); /* no controlling terminal */
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        execl(Program.c_str(), Program.c_str(), (char *)0);
        _exit(127);
    }
    close(Input[0]);
    close(Screen[1]);
    close(Errors[1]);
    struct pollfd Polls[2] = {{Screen[0], POLLIN, 0}, {Errors[0], POLLIN, 0}};
    std::string *Into[2] = {&Result.Screen, &Result.Errors};
    time_t Deadline = time(nullptr) + 20;
    int Open = 2;
    while (Open > 0 && time(nullptr) < Deadline) {
        if (poll(Polls, 2, 100) <= 0)
            continue;
        for (int I = 0; I < 2; I++) {
            if (Polls[I].fd < 0 || Polls[I].revents == 0)
                continue;
            char Buffer[4096];
            ssize_t Got = read(Polls[I].fd, Buffer, sizeof Buffer);
            if (Got > 0) {
                Into[I]->append(Buffer, (size_t)Got);
            } else {
                close(Polls[I].fd);
                Polls[I].fd = -1;
                Open--;
            }
        }
    }
    if (Open > 0) {
        ADD_FAILURE() << "the program did not end";
        kill(Child, SIGKILL);
    }
    for (const struct pollfd &Poll : Polls)
        if (Poll.fd >= 0)
            close(Poll.fd);
    waitpid(Child, &Result.Status, 0);
    close(Input[1]);
    return Result;
}

TEST_F(Terminal_Run, FailedScreenWriteSaysWhyAndEndsWithOne)
{
    Redirected_Run Run = Run_Redirected(Directory, nullptr, "/dev/full");
    ASSERT_TRUE(Exited_With(Run.Status, 1));
    EXPECT_EQ(Run.Errors, "nightbeacon: cannot write to the screen: "s + strerror(ENOSPC) + "\n");
    EXPECT_FALSE(File_Exists(Log));
}

TEST_F(Terminal_Run, InputAtItsEndSaysWhyAndEndsLikeCtrlBreak)
{
    Redirected_Run Run = Run_Redirected(Directory, "/dev/null", nullptr);
    ASSERT_TRUE(Exited_With(Run.Status, 255));
    EXPECT_EQ(Run.Screen, "\f" + Joined_Lines(Expected_Start_Screen, "\n")) << "a captured screen: form feed, LF";
    EXPECT_EQ(Run.Errors, "nightbeacon: the keyboard input has ended\n");
    EXPECT_FALSE(File_Exists(Log));
}

/* ---- Noise on the keyboard ------------------------------------------------------------ */

TEST_F(Terminal_Run, GarbageInputIsSwallowedAndF1StillEnds)
{
    Pty_Program Run(Program, Directory, "xterm");
    Start(Run, Xterm);

    /* Unknown sequences typed into an answer vanish whole: only 4 and 2 remain. A
       flash delay of 0 lets the loop take the noise below at one key per pass. */
    Run.Send(Xterm.F3);
    Run.Expect("REM threshold? ");
    Run.Send("\x1b[1;5P" "4" "\x1b[99~" "\x1b[[Z" "\x1bOz" "2" "\x1b[15~" "\x1bx" "\r"
             "180\r30\r300\r3\r400\r0\r");
    EXPECT_EQ(Run.Expect("Limits Updated\r\n"),
              "42\r\n"
              "Flash Duration? 180\r\n"
              "Time between REM detection & LED activations? 30\r\n"
              "Minimum time between REM detections? 300\r\n"
              "Number of REM detections before turning on alarm? 3\r\n"
              "Alarm Frequency? 400\r\n"
              "Flash Delay? 0\r\n"
              "Limits Updated\r\n");
    size_t After_Dialog = Run.Position;

    /* Broken sequences, and NUL bytes before the scan codes of F1 to F4: a NUL
       passed on as a bare 0 would make the next byte a function key. */
    std::string Noise = "\x1b[" "\x1b[1;" "\x1bO" "\x1b[[" "\x1b[99999999999999999999~" "\x1b\x1b\x1b"
                        "\x1b[\x1b[" "\x00;\x00<\x00=\x00>"s "\x1b[M" "\x1b]0;title\x07";
    std::mt19937 Random(20240613);
    for (int I = 0; I < 1500; I++) {
        char Byte = (char)(Random() & 0xFF);
        if (Byte != '\x03' && Byte != '\x1a') /* Ctrl-C and Ctrl-Z have tests of their own */
            Noise += Byte;
    }
    Run.Send(Noise);
    /* Each pass takes one key and shows one warning: once there have been more
       passes than noise bytes, every key of the noise has been taken. */
    Run.Position = Run.Output.size();
    EXPECT_TRUE(Run.Wait_Count(Warning, Noise.size() + 20)) << "the program ended or stalled on the noise";
    EXPECT_FALSE(Run.Seen("File Closed")) << "nothing in the noise ended the run";
    Run.Send(Xterm.F1);
    Run.Expect("File Closed\r\n", 60);
    int Status = Run.Wait_End();
    ASSERT_TRUE(WIFEXITED(Status)) << "status " << Status;
    EXPECT_EQ(WEXITSTATUS(Status), 0);
    EXPECT_FALSE(Run.Seen("REM threshold = ", After_Dialog)) << "the noise never opened the dialog";
    EXPECT_FALSE(Run.Seen("Output File Purged", After_Dialog)) << "nor purged the log";
    EXPECT_EQ(Run.Output.find("File Closed"), Run.Output.size() - 13) << "F1 alone ended the run";
    EXPECT_TRUE(Same_Settings(Run.Settings(), Run.Initial_Settings));
}

/* ---- Ctrl-Z ------------------------------------------------------------------------ */

TEST_F(Terminal_Run, CtrlZSuspendsWithTheTerminalRestoredAndResumesRaw)
{
    Pty_Program Run(Program, Directory, "xterm", true);
    Start(Run, Xterm);
    Run.Send("\x1a");
    ASSERT_TRUE(Run.Wait_Stopped()) << "Ctrl-Z stops the program";
    ASSERT_TRUE(Run.Wait_Terminal_Taken_Back());
    EXPECT_TRUE(Same_Settings(Run.Settings(), Run.Initial_Settings)) << "the shell gets its terminal back";

    Run.Resume_Job();
    Run.Position = Run.Output.size();
    Run.Expect(Warning);
    Run.Expect(Warning); /* a whole pass after the resume */
    struct termios Raw = Run.Settings();
    EXPECT_EQ(Raw.c_lflag & (ECHO | ICANON), 0u) << "raw mode is back";

    Run.Send(Xterm.F1);
    Run.Expect("File Closed\r\n");
    int Status = Run.Wait_End();
    ASSERT_TRUE(WIFEXITED(Status)) << "status " << Status;
    EXPECT_EQ(WEXITSTATUS(Status), 0);
    EXPECT_TRUE(Same_Settings(Run.Settings(), Run.Initial_Settings));
}

/* Started through a shell (a wrapper script, `make run`), the program shares its
   job with the shell. The shell stops at once, and the shell above it takes the
   terminal back, maybe before the program has given back its terminal mode; that
   stops the program there, and the `fg` that follows must resume it for good. The
   program is stopped and resumed at random moments of the start screen, the main
   loop and the dialog: by a typed Ctrl-Z, by a Ctrl-Z that reaches it only after
   the terminal was taken back, and by a storm of stops and resumes 50 microseconds
   apart. Each time it runs on in raw mode and writes the line it stood on again;
   at the end F1 still ends it. */
TEST_F(Terminal_Run, SuspendAndResumeUnderAShellNeverLeaveItStopped)
{
    Pty_Program Run(Program, Directory, "xterm", true, {}, true);
    std::mt19937 Random(20261212);
    auto Microseconds = [&](int Most) { return (useconds_t)(Random() % (unsigned)(Most + 1)); };
    pid_t Nightbeacon = -1;
    int Cycle = 0;
    /* Stops and resumes the program once; returns where the output stood just
       before the resume. */
    auto Stop_And_Resume = [&]() {
        switch (Cycle++ % 3) {
        case 0:
            Run.Send("\x1a");
            EXPECT_TRUE(Run.Wait_Terminal_Taken_Back()) << "Ctrl-Z stops the job";
            usleep(Microseconds(2000));
            break;
        case 1:
            Run.Signal(SIGTSTP); /* the shell alone, first */
            EXPECT_TRUE(Run.Wait_Terminal_Taken_Back());
            kill(Nightbeacon, SIGTSTP);
            EXPECT_TRUE(Run.Wait_Stopped(20, Nightbeacon)) << "giving back raw mode stops it";
            break;
        default:
            /* The program alone, so the shell keeps the terminal for the job. */
            for (int I = 0; I < 40; I++) {
                kill(Nightbeacon, SIGTSTP);
                usleep(50);
                kill(Nightbeacon, SIGCONT);
                usleep(50);
            }
            break;
        }
        size_t Before = Run.Output.size();
        Run.Resume_Job();
        return Before;
    };
    /* Waits until the job has the terminal again and the program its raw mode. */
    auto Running_Raw_Again = [&]() {
        for (int Tries = 0; Tries < 2000; Tries++) {
            if ((Run.Settings().c_lflag & (ECHO | ICANON)) == 0 && Run.In_Foreground())
                return true;
            Run.Collect(0.01);
        }
        return false;
    };
    const int Cycles = 12;

    Run.Expect("<Press Any Key to Continue>\r\n");
    Nightbeacon = Run.Shell_Child();
    ASSERT_GT(Nightbeacon, 0);
    for (int I = 0; I < Cycles; I++) {
        Run.Position = Stop_And_Resume();
        ASSERT_FALSE(Run.Expect("\r\n").empty()) << "cycle " << I << " at the start screen";
        ASSERT_TRUE(Running_Raw_Again()) << "cycle " << I << " at the start screen";
    }
    Run.Collect(0.2);
    EXPECT_EQ(Run.Output.substr(Run.Position).find_first_not_of("\r\n"), std::string::npos)
        << "only the empty line below the prompt comes again";

    Run.Send("\r");
    Run.Expect("<Press Any Key to Start NightBeacon>\r\n");
    Run.Send("\r");
    Run.Expect(Warning);
    for (int I = 0; I < Cycles; I++) {
        usleep(Microseconds(400000)); /* anywhere in the pass: a flash wait, a line */
        Run.Position = Stop_And_Resume();
        ASSERT_TRUE(Running_Raw_Again()) << "cycle " << I << " in the main loop";
        Run.Position = Run.Output.size();
        ASSERT_FALSE(Run.Expect(Warning).empty()) << "cycle " << I << " in the main loop";
        ASSERT_FALSE(Run.Expect(Warning).empty());
    }

    Run.Send(Xterm.F3);
    Run.Expect("REM threshold? ");
    Run.Send("5");
    Run.Expect("5");
    for (int I = 0; I < Cycles; I++) {
        usleep(Microseconds(20000));
        Run.Position = Stop_And_Resume();
        ASSERT_FALSE(Run.Expect("\r\nREM threshold? 5").empty()) << "cycle " << I << " in the dialog";
        ASSERT_TRUE(Running_Raw_Again()) << "cycle " << I << " in the dialog";
    }
    Run.Send("0\r180\r30\r300\r3\r400\r200\r");
    Run.Expect("Limits Updated\r\n");
    EXPECT_NE(Read_File(Log).find("#   REM threshold = 50\r\n"), std::string::npos)
        << "what was typed before the stops counts";

    Run.Send(Xterm.F1);
    Run.Expect("File Closed\r\n");
    Run.Expect("exit 0\r\n");
    ASSERT_TRUE(Exited_With(Run.Wait_End(), 0));
    EXPECT_TRUE(Same_Settings(Run.Settings(), Run.Initial_Settings));
}

} // namespace
