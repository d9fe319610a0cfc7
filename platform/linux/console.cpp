/* The console on the terminal the program was started from: raw mode (no echo, no
   line editing, Ctrl-C and Ctrl-Z still signals), screen text gathered and written
   out at each line end and before every wait, and key codes from the key decoder.
   Ctrl-Break is noted by its signal and acted on at the next screen write, key
   check, key read or button read, and at once inside a wait. The line the cursor
   stands on is kept, so that after a suspend it can be shown again as it stands. */
#include "platform/linux/backend.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

enum {
    Input_Fd = 0,
    Output_Fd = 1,
    /* Bytes of one key's sequence arrive together; a pause this long ends one. */
    Sequence_Pause_Ms = 100,
    /* How long a key check that follows only key checks may sleep for input. */
    Idle_Wait_Ms = 20,
    Screen_Buffer_Size = 4096,
    /* The longest line the program writes is a prompt and a 126-character answer. */
    Line_Capacity = 512
};

volatile sig_atomic_t Break_Pending;
volatile sig_atomic_t Resumed;

static uint8_t Input_Is_Terminal, Output_Is_Terminal;
static struct termios Saved_Mode, Raw_Mode;
static volatile sig_atomic_t Have_Saved_Mode, Console_Active;
static const char *Clear_String;
static const char *Line_End;
static char Screen_Buffer[Screen_Buffer_Size];
static size_t Screen_Count;
/* The line the cursor stands on, as the terminal shows it: the characters up to
   the furthest column written, and the cursor's column. */
static char Current_Line[Line_Capacity];
static size_t Line_Length, Line_Column;
static uint8_t Input_Closed;
/* Ends a sleep at its deadline (-1 when the system has no such timer). */
static int Deadline_Timer = -1;
static int64_t Last_Input_Ns;
static uint32_t Activity, Activity_At_Last_Check;

static void Put_Raw(const char *Bytes, size_t Count);

void Note_Activity(void)
{
    Activity++;
}

void Enter_Raw_Mode(void)
{
    if (Have_Saved_Mode && Console_Active)
        tcsetattr(Input_Fd, TCSANOW, &Raw_Mode);
}

void Leave_Raw_Mode(void)
{
    if (Have_Saved_Mode)
        tcsetattr(Input_Fd, TCSANOW, &Saved_Mode);
}

void Start_Console(void)
{
    Break_Pending = 0;
    Resumed = 0;
    Input_Closed = 0;
    Screen_Count = 0;
    Line_Length = Line_Column = 0;
    Reset_Keys();
    Input_Is_Terminal = (uint8_t)isatty(Input_Fd);
    Output_Is_Terminal = (uint8_t)isatty(Output_Fd);
    Load_Key_Sequences();
    /* A form feed clears a printing terminal's page and marks the clear in a
       captured stream; a terminal that cannot clear (dumb) shows it harmlessly. */
    Clear_String = Output_Is_Terminal ? Terminal_Clear_String() : 0;
    if (Clear_String == 0)
        Clear_String = "\f";
    Line_End = Output_Is_Terminal ? "\r\n" : "\n"; /* output processing is off in raw mode */
    Have_Saved_Mode = 0;
    if (Input_Is_Terminal && tcgetattr(Input_Fd, &Saved_Mode) == 0) {
        Raw_Mode = Saved_Mode;
        Raw_Mode.c_iflag &= (tcflag_t) ~(INLCR | IGNCR | ICRNL | IXON | IXOFF | ISTRIP | PARMRK);
        Raw_Mode.c_oflag &= (tcflag_t)~OPOST;
        Raw_Mode.c_lflag &= (tcflag_t) ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | IEXTEN);
        /* Ctrl-C stays Ctrl-Break and Ctrl-Z stays suspend; Ctrl-\ becomes a key. */
        Raw_Mode.c_lflag |= ISIG;
        Raw_Mode.c_cc[VQUIT] = _POSIX_VDISABLE;
        Raw_Mode.c_cc[VMIN] = 1;
        Raw_Mode.c_cc[VTIME] = 0;
        Have_Saved_Mode = 1;
    }
    Deadline_Timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    Console_Active = 1;
    Enter_Raw_Mode();
}

void Stop_Console(void)
{
    /* Ended in the middle of a line (Ctrl-C while an answer is half typed): the
       shell's prompt starts on a line of its own. */
    if (Line_Column > 0)
        Put_Raw(Line_End, strlen(Line_End));
    Flush_Screen();
    Console_Active = 0;
    Leave_Raw_Mode();
    if (Deadline_Timer >= 0)
        close(Deadline_Timer);
    Deadline_Timer = -1;
    Have_Saved_Mode = 0;
    if (!Ending_In_Signal)
        Release_Terminal_Description();
}

/* ---- Screen ------------------------------------------------------------------- */

/* Writes out what the screen buffer holds; a write that fails ends the program. */
static void Write_Out(void)
{
    size_t Done = 0;
    while (Done < Screen_Count) {
        ssize_t Wrote = write(Output_Fd, Screen_Buffer + Done, Screen_Count - Done);
        if (Wrote > 0) {
            Done += (size_t)Wrote;
        } else if (Wrote < 0 && errno == EINTR) {
            continue;
        } else if (Wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd Output = {Output_Fd, POLLOUT, 0};
            poll(&Output, 1, 100);
        } else {
            int Error = Wrote < 0 ? errno : EIO;
            Screen_Count = 0;
            if (!Program_Ending)
                Lose_Console("cannot write to the screen", strerror(Error), 1);
            return;
        }
    }
    Screen_Count = 0;
}

/* Buffers bytes for the screen without taking them into the current line. */
static void Put_Raw(const char *Bytes, size_t Count)
{
    while (Count > 0) {
        if (Screen_Count == Screen_Buffer_Size)
            Write_Out();
        size_t Part = Screen_Buffer_Size - Screen_Count;
        if (Part > Count)
            Part = Count;
        memcpy(Screen_Buffer + Screen_Count, Bytes, Part);
        Screen_Count += Part;
        Bytes += Part;
        Count -= Part;
    }
}

/* Follows the cursor through Bytes as the terminal does: a line end starts a new
   line, a backspace moves back, anything else is shown at the cursor. */
static void Follow_Line(const char *Bytes, size_t Count)
{
    for (size_t I = 0; I < Count; I++) {
        char C = Bytes[I];
        if (C == '\n') {
            Line_Length = Line_Column = 0;
        } else if (C == '\r') {
            Line_Column = 0;
        } else if (C == '\b') {
            if (Line_Column > 0)
                Line_Column--;
        } else if (Line_Column < Line_Capacity) {
            Current_Line[Line_Column++] = C;
            if (Line_Column > Line_Length)
                Line_Length = Line_Column;
        }
    }
}

static void Put(const char *Bytes, size_t Count)
{
    Follow_Line(Bytes, Count);
    Put_Raw(Bytes, Count);
}

void Check_Break(void)
{
    if (Break_Pending && !Program_Ending)
        End_Program(255);
}

static void Redraw_If_Resumed(void)
{
    if (!Resumed || Program_Ending)
        return;
    Resumed = 0;
    /* While the program was stopped the shell wrote its own lines: the line the
       cursor stood on is written again below them, so the operator sees what the
       program holds (a prompt and the half-typed answer). */
    Put_Raw(Line_End, strlen(Line_End));
    Put_Raw(Current_Line, Line_Length);
    for (size_t I = Line_Column; I < Line_Length; I++)
        Put_Raw("\b", 1);
    Write_Out();
}

void Flush_Screen(void)
{
    Redraw_If_Resumed();
    Write_Out();
}

void Write_Text(const char *Text)
{
    Note_Activity();
    Check_Break();
    Put(Text, strlen(Text));
}

void Write_Char(char C)
{
    Note_Activity();
    Check_Break();
    Put(&C, 1);
}

void Write_Line_End(void)
{
    Note_Activity();
    Check_Break();
    Put(Line_End, strlen(Line_End));
    Flush_Screen();
}

void Clear_Screen(void)
{
    Note_Activity();
    Check_Break();
    Put_Raw(Clear_String, strlen(Clear_String));
    Line_Length = Line_Column = 0;
    Flush_Screen();
}

/* ---- Keyboard ----------------------------------------------------------------- */

/* Hands the decoder whatever the terminal has sent, without waiting. */
static void Take_Input(void)
{
    uint8_t Bytes[128];
    while (!Input_Closed) {
        size_t Want = Key_Input_Room();
        if (Want == 0)
            return; /* the rest stays in the terminal's own buffer */
        if (Want > sizeof Bytes)
            Want = sizeof Bytes;
        struct pollfd Input = {Input_Fd, POLLIN, 0};
        if (poll(&Input, 1, 0) <= 0 || (Input.revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            return;
        ssize_t Got = read(Input_Fd, Bytes, Want);
        if (Got > 0) {
            Feed_Key_Bytes(Bytes, (uint32_t)Got);
            Last_Input_Ns = Monotonic_Ns();
            if ((size_t)Got < Want)
                return;
        } else if (Got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        } else {
            Input_Closed = 1;
            Settle_Keys();
        }
    }
}

/* Milliseconds until a sequence held back counts as finished (at least 1). */
static int Sequence_Wait_Ms(void)
{
    int64_t Left = Last_Input_Ns + (int64_t)Sequence_Pause_Ms * 1000000 - Monotonic_Ns();
    return Left <= 0 ? 1 : (int)(Left / 1000000) + 1;
}

static void Settle_If_Paused(void)
{
    if (Keys_Held() && Monotonic_Ns() - Last_Input_Ns >= (int64_t)Sequence_Pause_Ms * 1000000)
        Settle_Keys();
}

void Sleep_Until_Event(uint8_t Watch_Input, int64_t Deadline_Ns)
{
    sigset_t Woken_By, Previous;
    sigemptyset(&Woken_By);
    sigaddset(&Woken_By, SIGINT);
    sigaddset(&Woken_By, SIGTERM);
    sigaddset(&Woken_By, SIGHUP);
    sigaddset(&Woken_By, SIGCONT);
    pthread_sigmask(SIG_BLOCK, &Woken_By, &Previous);
    int64_t Left = Deadline_Ns < 0 ? 0 : Deadline_Ns - Monotonic_Ns();
    if (!Break_Pending && !Resumed && (Deadline_Ns < 0 || Left > 0)) {
        struct pollfd Watched[2];
        nfds_t Count = 0;
        if (Watch_Input)
            Watched[Count++] = {Input_Fd, POLLIN, 0};
        struct timespec Timeout = {(time_t)(Left / 1000000000), (long)(Left % 1000000000)};
        const struct timespec *Limit = Deadline_Ns < 0 ? 0 : &Timeout;
        /* The poll's own timeout is allowed to run late by a thousandth of its
           length (more for a niced process); the timer keeps the end of a wait as
           exact as a plain sleep does. */
        struct itimerspec Expiry;
        memset(&Expiry, 0, sizeof Expiry);
        Expiry.it_value.tv_sec = (time_t)(Deadline_Ns / 1000000000);
        Expiry.it_value.tv_nsec = (long)(Deadline_Ns % 1000000000);
        if (Limit != 0 && Deadline_Timer >= 0 &&
            timerfd_settime(Deadline_Timer, TFD_TIMER_ABSTIME, &Expiry, 0) == 0) {
            Watched[Count++] = {Deadline_Timer, POLLIN, 0};
            Limit = 0;
        }
        ppoll(Watched, Count, Limit, &Previous);
    }
    pthread_sigmask(SIG_SETMASK, &Previous, 0);
}

/* Sleeps until input comes, a signal arrives or Timeout_Ms passes (-1: no limit). */
static void Wait_For_Input(int Timeout_Ms)
{
    Sleep_Until_Event(1, Timeout_Ms < 0 ? -1 : Monotonic_Ns() + (int64_t)Timeout_Ms * 1000000);
}

uint8_t Key_Available(void)
{
    Check_Break();
    Flush_Screen();
    /* Nothing but key checks since the last one: the caller is waiting for a key,
       and a sleep that input ends at once costs it nothing. */
    uint8_t Only_Waiting = Activity == Activity_At_Last_Check;
    Activity_At_Last_Check = Activity;
    Take_Input();
    Settle_If_Paused();
    if (Key_Codes_Waiting() == 0 && !Input_Closed && Only_Waiting) {
        int Timeout = Idle_Wait_Ms;
        if (Keys_Held() && Sequence_Wait_Ms() < Timeout)
            Timeout = Sequence_Wait_Ms();
        Wait_For_Input(Timeout);
        Check_Break();
        Take_Input();
        Settle_If_Paused();
    }
    /* A keyboard that is gone shows as a key, so that the caller's key read ends
       the program instead of waiting for ever. */
    return Key_Codes_Waiting() > 0 || Input_Closed;
}

uint8_t Read_Key(void)
{
    Note_Activity();
    for (;;) {
        Check_Break();
        Flush_Screen(); /* also shows the line again after a resume */
        Take_Input();
        Settle_If_Paused();
        if (Key_Codes_Waiting() > 0)
            return Take_Key_Code();
        if (Input_Closed)
            Lose_Console("the keyboard input has ended", 0, 255);
        Wait_For_Input(Keys_Held() ? Sequence_Wait_Ms() : -1);
    }
}
