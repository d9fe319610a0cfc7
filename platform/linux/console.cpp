/* The console on the terminal the program was started from: raw mode (no echo, no
   line editing, Ctrl-C and Ctrl-Z still signals), screen text gathered and written
   out at each line end and before every wait for the keyboard, and key codes from
   the key decoder. Ctrl-Break is noted by its signal and acted on at the next
   screen write or key read, which is where a DOS program notices it. */
#include "platform/linux/backend.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

enum {
    Input_Fd = 0,
    Output_Fd = 1,
    /* Bytes of one key's sequence arrive together; a pause this long ends one. */
    Sequence_Pause_Ms = 100,
    /* How long a key check that follows only key checks may sleep for input. */
    Idle_Wait_Ms = 20,
    Screen_Buffer_Size = 4096
};

volatile sig_atomic_t Break_Pending;

static uint8_t Input_Is_Terminal, Output_Is_Terminal;
static struct termios Saved_Mode, Raw_Mode;
static volatile sig_atomic_t Have_Saved_Mode, Console_Active;
static const char *Clear_String;
static const char *Line_End;
static char Screen_Buffer[Screen_Buffer_Size];
static size_t Screen_Count;
static uint8_t Input_Closed;
static int64_t Last_Input_Ns;
static uint32_t Activity, Activity_At_Last_Check;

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
    Input_Closed = 0;
    Screen_Count = 0;
    Reset_Keys();
    Input_Is_Terminal = (uint8_t)isatty(Input_Fd);
    Output_Is_Terminal = (uint8_t)isatty(Output_Fd);
    Load_Key_Sequences();
    if (Output_Is_Terminal) {
        Clear_String = Terminal_Clear_String();
        if (Clear_String == 0)
            Clear_String = "\033[H\033[2J";
        Line_End = "\r\n"; /* output processing is off in raw mode */
    } else {
        Clear_String = "\f"; /* a clear screen in a captured stream */
        Line_End = "\n";
    }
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
    Console_Active = 1;
    Enter_Raw_Mode();
}

void Stop_Console(void)
{
    Flush_Screen();
    Console_Active = 0;
    Leave_Raw_Mode();
    Have_Saved_Mode = 0;
    if (!Ending_In_Signal)
        Release_Terminal_Description();
}

/* ---- Screen ------------------------------------------------------------------- */

void Flush_Screen(void)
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
            Screen_Count = 0;
            if (!Program_Ending)
                Lose_Console();
            return;
        }
    }
    Screen_Count = 0;
}

static void Put(const char *Bytes, size_t Count)
{
    while (Count > 0) {
        if (Screen_Count == Screen_Buffer_Size)
            Flush_Screen();
        size_t Part = Screen_Buffer_Size - Screen_Count;
        if (Part > Count)
            Part = Count;
        memcpy(Screen_Buffer + Screen_Count, Bytes, Part);
        Screen_Count += Part;
        Bytes += Part;
        Count -= Part;
    }
}

static void Check_Break(void)
{
    if (Break_Pending && !Program_Ending)
        End_Program(255);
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
    Put(Clear_String, strlen(Clear_String));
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

/* Sleeps until input comes, a signal arrives or Timeout_Ms passes (-1: no limit).
   The break signals are let in only inside the sleep, so a Ctrl-C that comes just
   before it is never left waiting for the next key. */
static void Wait_For_Input(int Timeout_Ms)
{
    sigset_t Break_Signals, Previous;
    sigemptyset(&Break_Signals);
    sigaddset(&Break_Signals, SIGINT);
    sigaddset(&Break_Signals, SIGTERM);
    sigaddset(&Break_Signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &Break_Signals, &Previous);
    if (!Break_Pending) {
        struct pollfd Input = {Input_Fd, POLLIN, 0};
        struct timespec Timeout = {Timeout_Ms / 1000, (long)(Timeout_Ms % 1000) * 1000000};
        ppoll(&Input, 1, Timeout_Ms < 0 ? 0 : &Timeout, &Previous);
    }
    pthread_sigmask(SIG_SETMASK, &Previous, 0);
}

uint8_t Key_Available(void)
{
    Flush_Screen();
    /* Nothing but key checks since the last one: the caller is waiting for a key,
       and a sleep that input ends at once costs it nothing. */
    uint8_t Only_Waiting = Activity == Activity_At_Last_Check;
    Activity_At_Last_Check = Activity;
    Take_Input();
    Settle_If_Paused();
    if (Key_Codes_Waiting() == 0 && !Break_Pending && !Input_Closed && Only_Waiting) {
        int Timeout = Idle_Wait_Ms;
        if (Keys_Held() && Sequence_Wait_Ms() < Timeout)
            Timeout = Sequence_Wait_Ms();
        Wait_For_Input(Timeout);
        Take_Input();
        Settle_If_Paused();
    }
    /* A pending Ctrl-Break or a keyboard that is gone shows as a key, so that the
       caller's key read ends the program instead of waiting for ever. */
    return Key_Codes_Waiting() > 0 || Break_Pending || Input_Closed;
}

uint8_t Read_Key(void)
{
    Note_Activity();
    Flush_Screen();
    for (;;) {
        Check_Break();
        Take_Input();
        Settle_If_Paused();
        if (Key_Codes_Waiting() > 0)
            return Take_Key_Code();
        if (Input_Closed)
            Lose_Console();
        Wait_For_Input(Keys_Held() ? Sequence_Wait_Ms() : -1);
    }
}
