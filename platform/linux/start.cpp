/* Start and end of the program on Linux. Start_Screen takes the terminal, the
   signals, the parallel port, the joysticks and the tick, and registers the one
   exit step that gives all of them back; every end passes through that step:
   the normal end, Ctrl-C (Ctrl-Break), SIGTERM and SIGHUP, a lost console, and a
   crash, after which the program still dies of its signal. Ctrl-Z suspends with the
   terminal restored; on resume raw mode comes back and the current line is shown
   again. */
#include "platform/linux/backend.h"
#include "platform/common.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

volatile sig_atomic_t Program_Ending;
volatile sig_atomic_t Ending_In_Signal;

static Exit_Step Saved_Exit_Step;

static const int Break_Signals[] = {SIGINT, SIGTERM, SIGHUP};
static const int Crash_Signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGILL, SIGQUIT};
/* Ignored so that the failing write reports it instead: a closed screen pipe ends
   the program through the exit step, and an over-long log fails one record. */
static const int Ignored_Signals[] = {SIGPIPE, SIGXFSZ};

static struct sigaction Saved_Break[3], Saved_Crash[6], Saved_Ignored[2], Saved_Suspend, Saved_Resume;
static stack_t Saved_Alternate_Stack;
/* Room to run the exit step on when the crash is a stack overflow. */
static char Alternate_Stack[64 * 1024];

[[noreturn]] void End_Program(uint8_t Code)
{
    Program_Ending = 1;
    Run_Exit_Chain();
    exit(Code);
}

[[noreturn]] void Lose_Console(const char *What, const char *Why, uint8_t Code)
{
    char Line[256];
    if (Why != 0)
        snprintf(Line, sizeof Line, "nightbeacon: %s: %s\n", What, Why);
    else
        snprintf(Line, sizeof Line, "nightbeacon: %s\n", What);
    Program_Ending = 1;
    Run_Exit_Chain();
    /* After the exit step, so the line stands on a terminal given back. */
    if (write(2, Line, strlen(Line)) < 0) {
        /* nowhere left to say it */
    }
    exit(Code);
}

void Hold_Signals(sigset_t *Previous)
{
    sigset_t Held;
    sigemptyset(&Held);
    for (int Signal : Break_Signals)
        sigaddset(&Held, Signal);
    sigaddset(&Held, SIGTSTP);
    sigaddset(&Held, SIGCONT);
    sigaddset(&Held, Tick_Signal());
    pthread_sigmask(SIG_BLOCK, &Held, Previous);
}

void Release_Signals(const sigset_t *Previous)
{
    pthread_sigmask(SIG_SETMASK, Previous, 0);
}

/* ---- Handlers ----------------------------------------------------------------------- */

static void On_Break(int)
{
    Break_Pending = 1;
}

static void On_Suspend(int);

static void Set_Action(int Signal, void (*Handler)(int), int Flags, struct sigaction *Saved)
{
    struct sigaction Action;
    memset(&Action, 0, sizeof Action);
    Action.sa_handler = Handler;
    Action.sa_flags = Flags;
    sigemptyset(&Action.sa_mask);
    /* No tick and no second end while a handler of ours runs. */
    sigaddset(&Action.sa_mask, Tick_Signal());
    for (int Break : Break_Signals)
        sigaddset(&Action.sa_mask, Break);
    if (Signal == SIGTSTP)
        sigaddset(&Action.sa_mask, SIGCONT); /* see On_Suspend */
    sigaction(Signal, &Action, Saved);
}

/* Raises Signal again under its default action and lets it in; returns the signal,
   still blocked, as a set of one for the caller. */
static void Set_Default_Action(int Signal)
{
    struct sigaction Default;
    memset(&Default, 0, sizeof Default);
    Default.sa_handler = SIG_DFL;
    sigaction(Signal, &Default, 0);
}

static sigset_t Raise_With_Default_Action(int Signal)
{
    Set_Default_Action(Signal);
    sigset_t Only;
    sigemptyset(&Only);
    sigaddset(&Only, Signal);
    raise(Signal);
    pthread_sigmask(SIG_UNBLOCK, &Only, 0);
    return Only;
}

/* Runs with the resume signal blocked, so that a resume that comes before the
   program has stopped stays pending instead of being lost. That happens when the
   job's shell stopped first and the shell above it took the terminal back: giving
   back the terminal mode then stops the program (SIGTTOU) until `fg`, and the
   stop requested must not follow that resume, or nobody would resume the program
   again. A resume after the stop is raised discards the raised stop itself. */
static void On_Suspend(int)
{
    int Saved_Errno = errno;
    Leave_Raw_Mode();
    sigset_t Pending;
    sigpending(&Pending);
    if (!sigismember(&Pending, SIGCONT)) {
        sigset_t Suspend;
        sigemptyset(&Suspend);
        sigaddset(&Suspend, SIGTSTP);
        /* Stopped by the default action, so that a process group nobody could
           resume is not stopped at all. Sent straight to this thread: a stop
           raised takes any pending resume away, and glibc's raise would widen the
           moment between the look at the pending resume and the raise. */
        Set_Default_Action(SIGTSTP);
        syscall(SYS_tgkill, getpid(), gettid(), SIGTSTP); /* blocked in here: pending */
        pthread_sigmask(SIG_UNBLOCK, &Suspend, 0);
        pthread_sigmask(SIG_BLOCK, &Suspend, 0);
        Set_Action(SIGTSTP, On_Suspend, SA_RESTART, 0);
    }
    /* Raw mode and the current line come back in the resume handler, which runs
       when this one returns. */
    errno = Saved_Errno;
}

static void On_Resume(int)
{
    int Saved_Errno = errno;
    Enter_Raw_Mode(); /* also after a stop that did not pass through Ctrl-Z */
    Resumed = 1;
    errno = Saved_Errno;
}

static void On_Crash(int Signal)
{
    if (!Ending_In_Signal) {
        Ending_In_Signal = 1;
        Program_Ending = 1;
        Run_Exit_Chain();
    }
    Raise_With_Default_Action(Signal);
    /* A fault raised by the hardware comes again when the instruction is retried,
       now with the default action. */
}

static void Install_Signals(void)
{
    stack_t Stack;
    Stack.ss_sp = Alternate_Stack;
    Stack.ss_size = sizeof Alternate_Stack;
    Stack.ss_flags = 0;
    sigaltstack(&Stack, &Saved_Alternate_Stack);
    for (int I = 0; I < 3; I++)
        Set_Action(Break_Signals[I], On_Break, 0, &Saved_Break[I]);
    for (int I = 0; I < 6; I++)
        Set_Action(Crash_Signals[I], On_Crash, SA_ONSTACK, &Saved_Crash[I]);
    for (int I = 0; I < 2; I++)
        Set_Action(Ignored_Signals[I], SIG_IGN, 0, &Saved_Ignored[I]);
    Set_Action(SIGTSTP, On_Suspend, SA_RESTART, &Saved_Suspend);
    Set_Action(SIGCONT, On_Resume, SA_RESTART, &Saved_Resume);
}

static void Restore_Signals(void)
{
    for (int I = 0; I < 3; I++)
        sigaction(Break_Signals[I], &Saved_Break[I], 0);
    for (int I = 0; I < 6; I++)
        sigaction(Crash_Signals[I], &Saved_Crash[I], 0);
    for (int I = 0; I < 2; I++)
        sigaction(Ignored_Signals[I], &Saved_Ignored[I], 0);
    sigaction(SIGTSTP, &Saved_Suspend, 0);
    sigaction(SIGCONT, &Saved_Resume, 0);
    if (!Ending_In_Signal)
        sigaltstack(&Saved_Alternate_Stack, 0);
}

/* ---- Start and the platform's exit step ------------------------------------------ */

/* Gives back everything Start_Screen took, the tick source first: the tick timer's
   own exit step has already given vector 1Ch back. */
static void Platform_Exit(void)
{
    Stop_Ticks();
    Release_Parallel_Port(); /* the LEDs go dark before the tone stops */
    if (Ending_In_Signal) {
        Silence_Tone(); /* the audio library is not safe to call in a signal handler */
    } else {
        Stop_Tone();
        Stop_Game_Port();
    }
    Stop_Console();
    Restore_Signals();
    Exit_Chain = Saved_Exit_Step;
}

void Start_Screen(void)
{
    Program_Ending = 0;
    Ending_In_Signal = 0;
    Saved_Exit_Step = Exit_Chain;
    Exit_Chain = Platform_Exit;
    Install_Signals();
    Start_Console();
    Load_Machine_Data("/sys/class/tty", "/proc/sys/dev/parport", "/dev/mem");
    Claim_Parallel_Port();
    Start_Game_Port();
    Start_Ticks();
}
