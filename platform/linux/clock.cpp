/* Time on Linux: the timer tick, the interrupt vectors it is dispatched through,
   millisecond waits and the time of day. The tick is a real-time signal sent to
   the program's main thread by a one-shot POSIX timer that is armed again on each
   tick for the next absolute deadline of the monotonic clock, so the ticks never
   drift. Like a hardware interrupt it runs on the interrupted flow itself, and
   "interrupts off" blocks its signal: a tick that comes meanwhile waits and is
   delivered when the signal is let in again. A wait ends at once for Ctrl-Break. */
#include "platform/linux/backend.h"

#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

enum {
    Timer_Tick_Vector = 0x1C,
    /* Segment of the program's interrupt entries; entry I lies at offset 16 x I. */
    Entry_Segment = 0x0070,
    Most_Entries = 8,
    /* How deep one tick may be handed on through entries: a chain that loops back
       on itself stops here instead of recursing without end. */
    Deepest_Chain = 16
};

/* Where vector 1Ch points at power-on: the BIOS's own consumer of the tick. */
static const Far_Address Bios_Tick_Consumer = 0xF000FF53u;

/* The timer's input clock and the divisor of the BIOS tick. */
static const uint64_t Timer_Hz = 1193182, Tick_Divisor = 65536;

static volatile Far_Address Vectors[256];
static struct {
    void (*Step)(void);
    const Far_Address *Chain_To;
} Entries[Most_Entries];
static volatile uint8_t Entry_Count;

static volatile uint32_t Bios_Ticks, Dispatched_Ticks;
static timer_t Tick_Timer;
static volatile sig_atomic_t Ticks_Running;
static int64_t Start_Ns;
static uint64_t Next_Tick;
static struct sigaction Previous_Tick_Action;

int64_t Monotonic_Ns(void)
{
    struct timespec Now;
    clock_gettime(CLOCK_MONOTONIC, &Now);
    return (int64_t)Now.tv_sec * 1000000000 + Now.tv_nsec;
}

static struct timespec To_Timespec(int64_t Ns)
{
    struct timespec Time = {(time_t)(Ns / 1000000000), (long)(Ns % 1000000000)};
    return Time;
}

int Tick_Signal(void)
{
    return SIGRTMIN + 4;
}

uint32_t Bios_Tick_Count(void)
{
    return Bios_Ticks;
}

uint32_t Ticks_Dispatched(void)
{
    return Dispatched_Ticks;
}

int64_t Tick_Source_Start_Ns(void)
{
    return Start_Ns;
}

/* ---- Vectors and entries ---------------------------------------------------------- */

Far_Address Get_Vector(uint8_t Number)
{
    return Vectors[Number];
}

void Set_Vector(uint8_t Number, Far_Address Handler)
{
    /* One aligned 32-bit store: a tick sees the old or the new address, never half. */
    Vectors[Number] = Handler;
}

Far_Address Interrupt_Entry(void (*Step)(void), const Far_Address *Chain_To)
{
    uint8_t I;
    for (I = 0; I < Entry_Count; I++)
        if (Entries[I].Step == Step && Entries[I].Chain_To == Chain_To)
            break;
    if (I == Entry_Count) {
        if (Entry_Count == Most_Entries)
            return 0; /* no room: an address that hands the tick to nobody */
        Entries[I].Step = Step;
        Entries[I].Chain_To = Chain_To;
        Entry_Count = (uint8_t)(I + 1); /* published after the entry is whole */
    }
    return ((Far_Address)Entry_Segment << 16) | (Far_Address)(16 * I);
}

static void Tick_Mask(int How, sigset_t *Previous)
{
    sigset_t Tick;
    sigemptyset(&Tick);
    sigaddset(&Tick, Tick_Signal());
    pthread_sigmask(How, &Tick, Previous);
}

void Interrupts_Off(void)
{
    Tick_Mask(SIG_BLOCK, 0);
}

void Interrupts_On(void)
{
    Tick_Mask(SIG_UNBLOCK, 0);
}

/* Hands one tick to the handler at Address, as the interrupt would reach it. */
static void Dispatch(Far_Address Address, uint8_t Depth)
{
    if (Address == Bios_Tick_Consumer) {
        Bios_Ticks = Bios_Ticks + 1;
        return;
    }
    uint16_t Offset = (uint16_t)Address;
    uint8_t Index = (uint8_t)(Offset / 16);
    if ((Address >> 16) != Entry_Segment || Offset % 16 != 0 || Offset / 16 >= Entry_Count)
        return; /* nothing there answers: the tick ends as at an IRET */
    Entries[Index].Step();
    if (Depth < Deepest_Chain)
        Dispatch(*Entries[Index].Chain_To, (uint8_t)(Depth + 1));
}

/* ---- Tick source --------------------------------------------------------------- */

/* Tick K falls K x 65536 / 1193182 s after the start, rounded down to the
   nanosecond; 128 bits hold the product for any length of night. */
static int64_t Tick_Deadline_Ns(uint64_t K)
{
    unsigned __int128 Ns = (unsigned __int128)K * Tick_Divisor * 1000000000u / Timer_Hz;
    return Start_Ns + (int64_t)Ns;
}

static void Arm_Next_Tick(void)
{
    struct itimerspec When;
    memset(&When, 0, sizeof When);
    When.it_value = To_Timespec(Tick_Deadline_Ns(Next_Tick));
    /* A deadline already passed fires at once, so late ticks are caught up one by
       one and every consumer still sees every tick. */
    timer_settime(Tick_Timer, TIMER_ABSTIME, &When, 0);
}

static void On_Tick(int)
{
    if (!Ticks_Running)
        return;
    int Saved_Errno = errno;
    /* The signal is blocked while this runs: the step runs with interrupts off. */
    Dispatch(Vectors[Timer_Tick_Vector], 0);
    Dispatched_Ticks = Dispatched_Ticks + 1;
    Next_Tick++;
    Arm_Next_Tick();
    errno = Saved_Errno;
}

void Start_Ticks(void)
{
    for (unsigned I = 0; I < 256; I++)
        Vectors[I] = 0;
    Vectors[Timer_Tick_Vector] = Bios_Tick_Consumer;
    Entry_Count = 0;
    Bios_Ticks = 0;
    Dispatched_Ticks = 0;

    struct sigaction Action;
    memset(&Action, 0, sizeof Action);
    Action.sa_handler = On_Tick;
    Action.sa_flags = SA_RESTART;
    sigemptyset(&Action.sa_mask);
    sigaction(Tick_Signal(), &Action, &Previous_Tick_Action);

    struct sigevent Event;
    memset(&Event, 0, sizeof Event);
    Event.sigev_notify = SIGEV_THREAD_ID; /* the main thread, as an interrupt would */
    Event.sigev_signo = Tick_Signal();
    Event.sigev_notify_thread_id = gettid();
    if (timer_create(CLOCK_MONOTONIC, &Event, &Tick_Timer) != 0)
        return;
    Start_Ns = Monotonic_Ns();
    Next_Tick = 1;
    Ticks_Running = 1;
    Arm_Next_Tick();
}

void Stop_Ticks(void)
{
    sigset_t Previous;
    Tick_Mask(SIG_BLOCK, &Previous);
    if (Ticks_Running) {
        Ticks_Running = 0;
        timer_delete(Tick_Timer);
    }
    /* Ignoring the signal discards a tick still pending, which the previous
       action (for a real-time signal, ending the process) must never receive. */
    struct sigaction Ignore;
    memset(&Ignore, 0, sizeof Ignore);
    Ignore.sa_handler = SIG_IGN;
    sigaction(Tick_Signal(), &Ignore, 0);
    sigaction(Tick_Signal(), &Previous_Tick_Action, 0);
    pthread_sigmask(SIG_SETMASK, &Previous, 0);
}

/* ---- Waits and time of day -------------------------------------------------------- */

void Sleep_Until_Ns(int64_t Deadline_Ns)
{
    struct timespec Deadline = To_Timespec(Deadline_Ns);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &Deadline, 0) == EINTR)
        ;
}

void Wait_Ms(uint16_t Milliseconds)
{
    Note_Activity();
    Check_Break();
    if (Milliseconds == 0)
        return;
    int64_t Deadline = Monotonic_Ns() + (int64_t)Milliseconds * 1000000;
    Flush_Screen();
    while (Monotonic_Ns() < Deadline) {
        Sleep_Until_Event(0, Deadline);
        Check_Break();
        Flush_Screen(); /* shows the current line again after a resume */
    }
}

void Read_Time_Of_Day(Day_Time *Time)
{
    Note_Activity();
    struct timespec Now;
    struct tm Local;
    clock_gettime(CLOCK_REALTIME, &Now);
    localtime_r(&Now.tv_sec, &Local);
    Time->Hour = (uint16_t)Local.tm_hour;
    Time->Minute = (uint16_t)Local.tm_min;
    Time->Second = (uint16_t)(Local.tm_sec > 59 ? 59 : Local.tm_sec); /* a leap second */
    Time->Hundredths = (uint16_t)(Now.tv_nsec / 10000000);
}
