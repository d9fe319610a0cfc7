/* How the files of the Linux terminal backend reach one another: the console with
   its keyboard and signals, the tick source, the game port, the tone and the
   machine's ports. Not an interface for anything outside platform/linux/. */
#ifndef NIGHTBEACON_LINUX_BACKEND_H
#define NIGHTBEACON_LINUX_BACKEND_H

#include "platform/linux/linux_test.h"

#include <signal.h>
#include <stdio.h>

#include <string>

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
/* Which joystick is A: "" for the first that fits goggles, a device index, or part
   of a name (any case). */
void Choose_Joystick(const char *Text);
/* The device index that is joystick A now, or -1 (the game port must be started). */
int Joystick_A_Index(void);
/* Axes and buttons of the joystick at a device index. */
void Joystick_Shape_Of(int Index, int *Axes, int *Buttons);
/* An axis, a button, and not an accelerometer. */
uint8_t Joystick_Fits_Goggles(int Index);
/* The report interval a position read of joystick A waits by: the one set by hand
   (nanoseconds; 0 to find it again), and the one in use now (0: not known yet). */
void Set_Read_Interval(int64_t Interval_Ns);
int64_t Read_Interval_Ns(void);
/* Joystick A's pace as found: the reports seen since the game port started, the
   interval found from them (0 while not known; never the one set by hand), and
   whether they come too unevenly for the level to mean what it should. */
void Joystick_A_Pace(uint32_t *Reports, int64_t *Interval_Ns, uint8_t *Irregular);
/* Slower than this, eye movements slip between reports. */
enum { Slowest_Report_Rate = 50 };

/* ---- Report pace (pace.cpp, evdev.cpp) ---------------------------------------------- */

/* The spacing of a joystick's reports, from which its report interval is found. */
struct Interval_Finder {
    enum { Kept = 32 };
    int64_t Known_Ns;         /* what the kernel says, 0 when it says nothing */
    int64_t Last_Ns;          /* the newest report noted, -1 before the first */
    int64_t Spacing_Ns[Kept]; /* the latest spacings, a ring */
    uint8_t Spacings, Next;
};
void Start_Interval_Finder(Interval_Finder *Finder, int64_t Known_Ns);
/* Reports reports came, the newest at At_Ns; the watcher had last looked and seen
   none of them at Looked_Before_Ns (At_Ns when every report is seen with its own
   time, as the kernel's event devices give them). */
void Note_Reports(Interval_Finder *Finder, int64_t At_Ns, uint32_t Reports, int64_t Looked_Before_Ns);
/* The report interval in nanoseconds: from the spacings once a few are known, the
   kernel's figure before; 0 when neither is known. */
int64_t Found_Interval(const Interval_Finder *Finder);
uint8_t Reports_Irregular(const Interval_Finder *Finder);

/* The interval at which the kernel polls the USB device behind an event device
   (/dev/input/eventN), read under Class_Root (standing for /sys/class); 0 when it
   cannot be known. */
int64_t Kernel_Report_Interval_Ns(const char *Device_Path, const char *Class_Root);
/* Opens an event device for reading reports stamped by the monotonic clock; -1 when
   it cannot be had. */
int Open_Report_Device(const char *Device_Path);
/* Takes every report waiting on an open event device: how many, and the time of the
   newest in *Newest_Ns. -1 once the device is gone. */
int Take_Reports(int Device, int64_t *Newest_Ns);

/* ---- Listing and checking (devices.cpp, check.cpp) -------------------------------- */

/* Everything --joystick and --leds could use, and the audio output; Dev_Root
   stands for /dev and Class_Root for /sys/class. */
void List_Devices(FILE *Out, const char *Dev_Root, const char *Class_Root);
/* The wiring check's screen, to its end: exit 0 when the sensor gave a valid count
   and the button was pressed and released, 1 otherwise. */
[[noreturn]] void Run_Wiring_Check(void);

/* ---- Tone (tone.cpp) ------------------------------------------------------------- */

/* Silences the tone at once; safe in a signal handler. */
void Silence_Tone(void);
/* Silences the tone and releases the audio device. */
void Stop_Tone(void);
/* Standard error goes nowhere from Mute_Error_Output to Restore_Error_Output (given
   what the first returned): the sound libraries under SDL2 write their complaints
   there (ALSA with no sound card: eight lines), and it is the program's screen. */
int Mute_Error_Output(void);
void Restore_Error_Output(int Saved);

/* ---- Parallel port (machine.cpp) -------------------------------------------------- */

void Claim_Parallel_Port(void);
void Release_Parallel_Port(void);

/* ---- LED outputs (leds.cpp) -------------------------------------------------------- */

/* Opens the output Wanted names (parport[:DEVICE], serial:DEVICE[:dtr|:rts],
   gpio:CHIP:LINE, led:NAME or none), dark. 0 with Error set to a sentence when it
   cannot be had. Any output open before is closed first. */
uint8_t Open_Led_Output(const char *Wanted, std::string *Error);
/* The first parallel port when there is one; nothing (and no message) otherwise. */
void Open_Default_Led_Output(void);
uint8_t Led_Output_Open(void);
/* The output open, named as it was given. */
const char *Led_Output_Name(void);
/* Non-zero once a write was refused, or when the default port was missing. */
uint8_t Led_Output_Failed(void);
void Set_Led_Output(uint8_t On);
/* Makes the output dark and lets it go; inside a crash only what a signal handler
   may do. */
void Close_Led_Output(void);

/* ---- The program's command line (program.cpp) ------------------------------------ */

/* The whole of nightbeacon: reads the machine's options, sets the machine up by
   them and runs the program. Returns only when the program did not start. */
int Nightbeacon_Main(int Argc, const char *const *Argv);

/* ---- Recording (record.cpp) ----------------------------------------------------- */

/* Starts recording into Path, before Start_Screen; false with Error set when the
   file cannot be written, or when it exists and Replace is 0. */
uint8_t Start_Recording(const char *Path, const char *Version, uint8_t Replace, std::string *Error);
/* What the program was handed and what it did; nothing while not recording. */
void Record_Position_Read(int64_t At_Ns, uint16_t Count, uint8_t No_Joystick);
void Record_Switch_Read(uint8_t Switches);
void Record_Led_Byte(uint8_t Value);
void Record_Tone_On(uint16_t Hz);
void Record_Tone_Off(void);

#endif
