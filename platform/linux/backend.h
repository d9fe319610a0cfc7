/* How the files of the Linux terminal backend reach one another: the console with
   its keyboard and signals, the tick source, the game port, the tone and the
   machine's ports. Not an interface for anything outside platform/linux/. */
#ifndef NIGHTBEACON_LINUX_BACKEND_H
#define NIGHTBEACON_LINUX_BACKEND_H

#include "platform/linux/linux_test.h"

#include <signal.h>
#include <string>

/* ---- Program end (start.cpp) ----------------------------------------------------- */

/* Set once the program has begun to end: writes no longer end it again. */
extern volatile sig_atomic_t Program_Ending;
/* Set while the Exit_Chain runs inside a crash signal: exit steps then do only
   what is safe in a signal handler. */
extern volatile sig_atomic_t Ending_In_Signal;
/* Ends the program as a lost console does (input closed, output failing). */
[[noreturn]] void Lose_Console(void);

/* Blocks the signals the program handles itself, so that a thread started by a
   library meanwhile inherits a mask that keeps it out of them. */
void Hold_Signals(sigset_t *Previous);
void Release_Signals(const sigset_t *Previous);

/* ---- Console (console.cpp) ------------------------------------------------------- */

extern volatile sig_atomic_t Break_Pending;
void Start_Console(void);
/* Writes out what is buffered and gives the terminal its own settings back. */
void Stop_Console(void);
/* Terminal settings for the suspend and resume signals (safe in a handler). */
void Leave_Raw_Mode(void);
void Enter_Raw_Mode(void);
/* Any platform operation other than a key check: a key check that follows only
   key checks is a wait for a key, and may sleep until input comes. */
void Note_Activity(void);
/* Writes out what the screen buffer holds. */
void Flush_Screen(void);
/* A string capability of the terminal by its terminfo name ("kf1"), and its
   clear-screen string; 0 when it has none (terminal.cpp). */
const char *Terminal_String(const char *Name);
const char *Terminal_Clear_String(void);
/* Bytes of input the key queue is sure to take (keys.cpp). */
uint16_t Key_Input_Room(void);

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

/* ---- The program's command line (program.cpp) ------------------------------------ */

/* The whole of nightbeacon: reads the machine's options, sets the machine up by
   them and runs the program. Returns only when the program did not start. */
int Nightbeacon_Main(int Argc, const char *const *Argv);

/* ---- Recording (record.cpp) ----------------------------------------------------- */

/* Starts recording into Path, before Start_Screen; false with Error set when the
   file cannot be written. */
uint8_t Start_Recording(const char *Path, const char *Version, std::string *Error);
/* What the program was handed and what it did; nothing while not recording. */
void Record_Position_Read(int64_t At_Ns, uint16_t Count, uint8_t No_Joystick);
void Record_Switch_Read(uint8_t Switches);
void Record_Led_Byte(uint8_t Value);
void Record_Tone_On(uint16_t Hz);
void Record_Tone_Off(void);

#endif
