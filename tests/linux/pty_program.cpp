/* The pseudo-terminal runner of the Linux terminal tests: a new terminal pair, the
   program started on its far end as the session's controlling terminal, and every
   byte it writes kept for the test to compare. */
#include "pty_program.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utmp.h>

// Monotonic seconds, so the deadlines below are not moved by changes to the wall clock.
static double Now_Seconds()
{
    struct timespec Now;
    clock_gettime(CLOCK_MONOTONIC, &Now);
    return Now.tv_sec + Now.tv_nsec / 1e9;
}

// Under a shell each argument is single-quoted and `echo "exit $?"` follows, so the exit code
// appears on the terminal; otherwise the binary replaces this process directly. _exit(127) is
// reached only when the exec fails.
[[noreturn]] static void Run_Binary(const std::string &Binary, const std::vector<std::string> &Arguments,
                                    bool Under_Shell)
{
    if (Under_Shell) {
        std::string Command = "'" + Binary + "'";
        for (const std::string &Argument : Arguments)
            Command += " '" + Argument + "'";
        Command += "; echo \"exit $?\"";
        execl("/bin/sh", "sh", "-c", Command.c_str(), (char *)0);
    } else {
        std::vector<char *> Argv = {(char *)Binary.c_str()};
        for (const std::string &Argument : Arguments)
            Argv.push_back((char *)Argument.c_str());
        Argv.push_back(nullptr);
        execv(Binary.c_str(), Argv.data());
    }
    _exit(127);
}

static volatile sig_atomic_t Foreground_Asked;

static void On_Foreground_Asked(int)
{
    Foreground_Asked = 1;
}

Pty_Program::Pty_Program(const std::string &Binary, const std::string &Directory, const std::string &Term,
                         bool Job_Control, const std::vector<std::string> &Arguments, bool Under_Shell)
{
    // The terminal opens 24 rows by 80 columns.
    struct winsize Size = {24, 80, 0, 0};
    int Slave = -1;
    if (openpty(&Master, &Slave, 0, 0, &Size) != 0) {
        ADD_FAILURE() << "openpty: " << strerror(errno);
        return;
    }
    // The far end's settings before the program runs, for later comparison with Settings().
    tcgetattr(Slave, &Initial_Settings);
    int Pipe[2] = {-1, -1};
    // The pipe is made only with job control; O_CLOEXEC keeps it out of the program run by exec.
    if (Job_Control && pipe2(Pipe, O_CLOEXEC) != 0)
        ADD_FAILURE() << "pipe: " << strerror(errno);
    Child = fork();
    if (Child == 0) {
        close(Master);
        if (Pipe[0] >= 0)
            close(Pipe[0]);
        // Makes the far end the child's controlling terminal and its stdin, stdout and stderr.
        login_tty(Slave);
        if (chdir(Directory.c_str()) != 0)
            _exit(126);
        if (Term.empty())
            unsetenv("TERM");
        else
            setenv("TERM", Term.c_str(), 1);
        /* No sound from tests, unless a test asks for one driver by NB_TEST_AUDIO. */
        const char *Audio = getenv("NB_TEST_AUDIO");
        // SDL_AUDIODRIVER is "dummy" unless NB_TEST_AUDIO names a driver.
        setenv("SDL_AUDIODRIVER", Audio != nullptr ? Audio : "dummy", 1);
        struct rlimit No_Core = {0, 0};
        // A core limit of 0 so a crashing program leaves no core file in the test directory.
        setrlimit(RLIMIT_CORE, &No_Core);
        if (!Job_Control)
            Run_Binary(Binary, Arguments, Under_Shell);
        /* A stand-in for a shell: the program in a process group of its own in the
           terminal's foreground, so that Ctrl-Z really stops it. Like a shell it
           takes the terminal back when the job stops, and gives it back with a
           resume when the test asks for `fg`. */
        pid_t Job = fork();
        if (Job == 0) {
            setpgid(0, 0);
            // SIGTTOU is ignored while the job makes itself the foreground group, since a
            // background process calling tcsetpgrp would be stopped by it; the default comes back
            // before the exec.
            signal(SIGTTOU, SIG_IGN);
            tcsetpgrp(0, getpid());
            signal(SIGTTOU, SIG_DFL);
            Run_Binary(Binary, Arguments, Under_Shell);
        }
        // Both parent and child call setpgid, so the group exists whichever of them runs first.
        setpgid(Job, Job);
        signal(SIGTTOU, SIG_IGN);
        signal(SIGUSR1, On_Foreground_Asked);
        // Sends the job's pid to the constructor, which waits for it below.
        if (write(Pipe[1], &Job, sizeof Job) != (ssize_t)sizeof Job)
            _exit(125);
        for (;;) {
            int Status;
            // WNOHANG lets the loop also watch Foreground_Asked, and WUNTRACED reports stops as
            // well as exits.
            pid_t Done = waitpid(Job, &Status, WUNTRACED | WNOHANG);
            if (Done == Job && WIFSTOPPED(Status))
                tcsetpgrp(0, getpgrp());
            else if (Done == Job)
                _exit(WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status));
            // Asked by Resume_Job: the job gets the terminal back, is continued, and one byte
            // tells the test it is done.
            if (Foreground_Asked) {
                Foreground_Asked = 0;
                tcsetpgrp(0, Job);
                kill(-Job, SIGCONT);
                char Done_Byte = 1;
                if (write(Pipe[1], &Done_Byte, 1) != 1)
                    _exit(125);
            }
            usleep(100);
        }
    }
    if (Pipe[1] >= 0)
        close(Pipe[1]);
    /* The test keeps the far end open too, so the terminal's settings can still be
       read after the program has ended. */
    Far_End = Slave;
    // Program is the process that signals go to; without job control it is Child itself.
    Program = Child;
    if (Job_Control) {
        pid_t Job = -1;
        if (read(Pipe[0], &Job, sizeof Job) != (ssize_t)sizeof Job)
            ADD_FAILURE() << "the shell stand-in did not start the program";
        Program = Job;
        Resumed_Fd = Pipe[0];
    }
}

Pty_Program::~Pty_Program()
{
    if (Child > 0 && !Ended) {
        if (Program != Child)
            kill(-Program, SIGKILL); /* the job's process group */
        kill(Child, SIGKILL);
        waitpid(Child, 0, 0);
    }
    if (Master >= 0)
        close(Master);
    if (Resumed_Fd >= 0)
        close(Resumed_Fd);
    if (Far_End >= 0)
        close(Far_End);
}

// At most one poll and one read; a timeout, error or empty read leaves Output as it was.
void Pty_Program::Read_Some(int Timeout_Ms)
{
    struct pollfd Poll = {Master, POLLIN, 0};
    if (poll(&Poll, 1, Timeout_Ms) <= 0)
        return;
    char Buffer[65536];
    ssize_t Got = read(Master, Buffer, sizeof Buffer);
    if (Got > 0)
        Output.append(Buffer, (size_t)Got);
}

// Partial writes are resumed from Done; EINTR and EAGAIN are tried again.
void Pty_Program::Send(const std::string &Bytes)
{
    size_t Done = 0;
    while (Done < Bytes.size()) {
        ssize_t Wrote = write(Master, Bytes.data() + Done, Bytes.size() - Done);
        if (Wrote < 0 && errno != EINTR && errno != EAGAIN) {
            ADD_FAILURE() << "write to the terminal: " << strerror(errno);
            return;
        }
        if (Wrote > 0)
            Done += (size_t)Wrote;
        else
            Read_Some(10); /* the program's output may be what holds it up */
    }
}

// The search starts at Position; on a match it returns everything from Position to the end of Text
// and moves Position past it. On a timeout it records a failure, returns "" and leaves Position
// where it was.
std::string Pty_Program::Expect(const std::string &Text, double Seconds)
{
    double Deadline = Now_Seconds() + Seconds;
    for (;;) {
        size_t Found = Output.find(Text, Position);
        if (Found != std::string::npos) {
            std::string Between = Output.substr(Position, Found + Text.size() - Position);
            Position = Found + Text.size();
            return Between;
        }
        if (Now_Seconds() > Deadline) {
            ADD_FAILURE() << "the screen never showed \"" << Text << "\"; after position " << Position
                          << " it holds:\n" << Output.substr(Position, 2000);
            return "";
        }
        Read_Some(50);
    }
}

// Searches from From, without moving Position.
bool Pty_Program::Seen(const std::string &Text, size_t From) const
{
    return Output.find(Text, From) != std::string::npos;
}

void Pty_Program::Collect(double Seconds)
{
    double Deadline = Now_Seconds() + Seconds;
    while (Now_Seconds() < Deadline)
        Read_Some(20);
}

// Counts matches that do not overlap, from Position on; Searched carries over between reads so no
// match is counted twice. Position is not moved, and the wait ends early once the program has
// ended.
bool Pty_Program::Wait_Count(const std::string &Text, size_t Count, double Seconds)
{
    double Deadline = Now_Seconds() + Seconds;
    size_t Searched = Position, Found = 0;
    for (;;) {
        size_t At;
        while ((At = Output.find(Text, Searched)) != std::string::npos) {
            Found++;
            Searched = At + Text.size();
        }
        if (Found >= Count)
            return true;
        if (Now_Seconds() > Deadline || !Running())
            return false;
        Read_Some(50);
    }
}

// Reaps Child at most once and keeps its raw status; after that waitpid is not called again.
bool Pty_Program::Running()
{
    int Status;
    if (!Ended && waitpid(Child, &Status, WNOHANG) == Child) {
        Ended = true;
        End_Status = Status;
    }
    return !Ended;
}

// Returns the raw wait status, or -1 on timeout; a last Read_Some(0) picks up output still waiting
// on the terminal.
int Pty_Program::Wait_End(double Seconds)
{
    double Deadline = Now_Seconds() + Seconds;
    while (Running()) {
        if (Now_Seconds() > Deadline)
            return -1;
        Read_Some(20);
    }
    Read_Some(0);
    return End_Status;
}

bool Pty_Program::Wait_Stopped(double Seconds, pid_t Which)
{
    double Deadline = Now_Seconds() + Seconds;
    char Path[64];
    // Which picks a process; 0 or less means Program.
    snprintf(Path, sizeof Path, "/proc/%d/stat", (int)(Which > 0 ? Which : Program));
    while (Now_Seconds() < Deadline) {
        char Stat[512] = {0};
        FILE *File = fopen(Path, "r");
        if (File != 0) {
            size_t Got = fread(Stat, 1, sizeof Stat - 1, File);
            fclose(File);
            Stat[Got] = 0;
            // The name in /proc/PID/stat sits in parentheses and may hold spaces or ')', so the
            // state letter is found after the last ')'; 'T' means stopped.
            const char *After_Name = strrchr(Stat, ')');
            if (After_Name != 0 && After_Name[1] == ' ' && After_Name[2] == 'T')
                return true;
        }
        Read_Some(1);
    }
    return false;
}

bool Pty_Program::Wait_Terminal_Taken_Back(double Seconds)
{
    double Deadline = Now_Seconds() + Seconds;
    while (Now_Seconds() < Deadline) {
        if (tcgetpgrp(Master) == Child)
            return true;
        Read_Some(1);
    }
    return false;
}

bool Pty_Program::In_Foreground() const
{
    return tcgetpgrp(Master) == Program;
}

void Pty_Program::Resume_Job()
{
    kill(Child, SIGUSR1);
    struct pollfd Poll = {Resumed_Fd, POLLIN, 0};
    char Done_Byte;
    if (poll(&Poll, 1, 20000) != 1 || read(Resumed_Fd, &Done_Byte, 1) != 1)
        ADD_FAILURE() << "the shell stand-in did not resume the job";
}

pid_t Pty_Program::Shell_Child()
{
    char Path[96], Text[64] = {0};
    // The children file lists pids separated by spaces; atoi takes the first.
    snprintf(Path, sizeof Path, "/proc/%d/task/%d/children", (int)Program, (int)Program);
    FILE *File = fopen(Path, "r");
    if (File == 0)
        return -1;
    size_t Got = fread(Text, 1, sizeof Text - 1, File);
    fclose(File);
    Text[Got] = 0;
    return Got > 0 ? (pid_t)atoi(Text) : -1;
}

void Pty_Program::Signal(int Number)
{
    kill(Program, Number);
}

void Pty_Program::Signal_Job(int Number)
{
    // A negative pid sends the signal to the whole process group.
    kill(-Program, Number);
}

struct termios Pty_Program::Settings() const
{
    struct termios Now;
    memset(&Now, 0, sizeof Now);
    // Far_End is kept open, so this still works after the program has ended.
    tcgetattr(Far_End, &Now);
    return Now;
}

// Compares the four flag words, the control characters and both speeds.
bool Same_Settings(const struct termios &A, const struct termios &B)
{
    return A.c_iflag == B.c_iflag && A.c_oflag == B.c_oflag && A.c_cflag == B.c_cflag &&
           A.c_lflag == B.c_lflag && memcmp(A.c_cc, B.c_cc, sizeof A.c_cc) == 0 &&
           cfgetispeed(&A) == cfgetispeed(&B) && cfgetospeed(&A) == cfgetospeed(&B);
}
