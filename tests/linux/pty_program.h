/* Runs the real nightbeacon program on a pseudo-terminal of its own, as a person
   would at a terminal: what the test types goes to the program's keyboard, what the
   program writes is collected, and the terminal's settings can be read at any time.
   With job control the program runs under a small stand-in for a shell, in a
   process group of its own that Ctrl-Z can stop and a test can resume. */
#ifndef NIGHTBEACON_PTY_PROGRAM_H
#define NIGHTBEACON_PTY_PROGRAM_H

#include <string>
#include <vector>
#include <sys/types.h>
#include <termios.h>

class Pty_Program {
public:
    /* Starts Binary with Arguments in Directory with TERM set to Term (unset when Term
       is empty). Under_Shell runs it as `sh -c 'Binary ARGS; echo "exit $?"'` does, the
       way a wrapper script or `make run` starts it; the shell is then the job. */
    Pty_Program(const std::string &Binary, const std::string &Directory, const std::string &Term,
                bool Job_Control = false, const std::vector<std::string> &Arguments = {},
                bool Under_Shell = false);
    ~Pty_Program();

    void Send(const std::string &Bytes);
    /* Waits until Text appears after the read position, then moves the position
       past it. Returns what lay between the old position and the end of Text, or
       fails the test (and returns "") when Seconds pass first. */
    std::string Expect(const std::string &Text, double Seconds = 20);
    /* True if Text appears in the output at or after Position. */
    bool Seen(const std::string &Text, size_t Position = 0) const;
    /* Collects output for Seconds. */
    void Collect(double Seconds);
    /* Waits until Text has appeared Count times after the read position; false
       when Seconds pass first. */
    bool Wait_Count(const std::string &Text, size_t Count, double Seconds = 60);
    /* Waits for the program's end; returns its wait status, or -1 when Seconds pass. */
    int Wait_End(double Seconds = 20);
    /* Polls until the program (or the process Which) stops (job control only);
       false after Seconds. */
    bool Wait_Stopped(double Seconds = 20, pid_t Which = 0);
    /* Polls until the shell stand-in holds the terminal again, as a shell takes it
       when its job stops (job control only); false after Seconds. */
    bool Wait_Terminal_Taken_Back(double Seconds = 20);
    /* Whether the job holds the terminal (job control only). */
    bool In_Foreground() const;
    /* `fg`: the stand-in gives the terminal to the job and resumes it; returns
       when it has. */
    void Resume_Job();
    /* Under_Shell: the program the job's shell started, or -1 while there is none. */
    pid_t Shell_Child();
    void Signal(int Number);
    /* Sends a signal to the whole job, as the terminal and the shell do (job
       control only). */
    void Signal_Job(int Number);
    /* False once the program (or its shell stand-in) has ended. */
    bool Running();

    /* The terminal's settings now, and as they were before the program started. */
    struct termios Settings() const;
    struct termios Initial_Settings;

    std::string Output;
    size_t Position = 0;
    pid_t Program = -1; /* the program itself (under job control, the shell's child); the
                           job's shell under Under_Shell */

private:
    void Read_Some(int Timeout_Ms);
    pid_t Child = -1;
    int Master = -1;
    int Far_End = -1;
    int Resumed_Fd = -1; /* a byte from the shell stand-in after each resume */
    bool Ended = false;
    int End_Status = 0;
};

/* Whether two terminal settings agree in every field `stty -g` shows. */
bool Same_Settings(const struct termios &A, const struct termios &B);

#endif
