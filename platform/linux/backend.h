/* How the files of the Linux terminal backend reach one another: the console with
   its keyboard and signals, the tick source, the game port, the tone and the
   machine's ports. Not an interface for anything outside platform/linux/. */
#ifndef NIGHTBEACON_LINUX_BACKEND_H
#define NIGHTBEACON_LINUX_BACKEND_H

#include "platform/linux/linux_test.h"

#include <signal.h>

/* ---- Program end (start.cpp) ----------------------------------------------------- */

/* Set once the program has begun to end: writes no longer end it again. */
extern volatile sig_atomic_t Program_Ending;
/* Set while the Exit_Chain runs inside a crash signal: exit steps then do only
   what is safe in a signal handler. */
extern volatile sig_atomic_t Ending_In_Signal;
/* Ends the program as a lost console does (input closed, output failing): after
   the exit step, one line on stderr says What (and Why, when not 0). */
[[noreturn]] void Lose_Console(const char *What, const char *Why, uint8_t Code);

/* Blocks the signals the program handles itself, so that a thread started by a
   library meanwhile inherits a mask that keeps it out of them. */
void Hold_Signals(sigset_t *Previous);
void Release_Signals(const sigset_t *Previous);

/* ---- Console (console.cpp) ------------------------------------------------------- */

extern volatile sig_atomic_t Break_Pending;
/* Set by the resume signal: the current line is shown again at the next chance. */
extern volatile sig_atomic_t Resumed;
void Start_Console(void);
/* Writes out what is buffered and gives the terminal its own settings back. */
void Stop_Console(void);
/* Terminal settings for the suspend and resume signals (safe in a handler). */
void Leave_Raw_Mode(void);
void Enter_Raw_Mode(void);
/* Any platform operation other than a key check: a key check that follows only
   key checks is a wait for a key, and may sleep until input comes. */
void Note_Activity(void);
/* Writes out what the screen buffer holds, after the current line again when
   the program has been resumed since. */
void Flush_Screen(void);
/* Ends the program when a Ctrl-Break is pending. */
void Check_Break(void);
/* Sleeps until input comes (when Watch_Input), a signal arrives or the monotonic
   clock reaches Deadline_Ns (negative: no limit). The break and resume signals are
   let in only inside the sleep, so one that comes just before it never waits for
   the sleep's end; the caller acts on it after. */
void Sleep_Until_Event(uint8_t Watch_Input, int64_t Deadline_Ns);
/* A string capability of the terminal by its terminfo name ("kf1"), and its
   clear-screen string; 0 when it has none (terminal.cpp). */
const char *Terminal_String(const char *Name);
const char *Terminal_Clear_String(void);

/* ---- Tick source (clock.cpp) ------------------------------------------------------ */

int Tick_Signal(void);
void Start_Ticks(void);
void Stop_Ticks(void);
/* Sleeps until the monotonic clock reaches Deadline_Ns; signals do not cut it short. */
void Sleep_Until_Ns(int64_t Deadline_Ns);

/* ---- Game port (joystick.cpp) ------------------------------------------------------ */

void Start_Game_Port(void);
void Stop_Game_Port(void);
void Game_Port_Interrupt(Registers *Regs);

/* ---- Tone (tone.cpp) ------------------------------------------------------------- */

/* Silences the tone at once; safe in a signal handler. */
void Silence_Tone(void);
/* Silences the tone and releases the audio device. */
void Stop_Tone(void);

/* ---- Parallel port (machine.cpp) -------------------------------------------------- */

void Claim_Parallel_Port(void);
void Release_Parallel_Port(void);

#endif
