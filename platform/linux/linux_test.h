/* What the tests and the benchmark of the Linux terminal backend may reach beyond
   platform.h: the BIOS's own tick consumer, the key decoder fed by hand, the machine
   data read from a tree of files other than the live system's, and the tone's
   sample format. The program itself uses none of this. */
#ifndef NIGHTBEACON_LINUX_TEST_H
#define NIGHTBEACON_LINUX_TEST_H

#include "platform/platform.h"

#include <string>

/* ---- Timer tick ----------------------------------------------------------------- */

/* Ticks that reached the BIOS's own consumer of vector 1Ch, the address that
   Get_Vector(0x1C) gives before the program hooks the vector. */
uint32_t Bios_Tick_Count(void);
/* Ticks the tick source has dispatched since Start_Screen. */
uint32_t Ticks_Dispatched(void);
/* The monotonic time (nanoseconds) at which the tick source started: tick k falls
   at this time plus k x 65536 / 1193182 seconds. */
int64_t Tick_Source_Start_Ns(void);
/* Nanoseconds of the monotonic clock. */
int64_t Monotonic_Ns(void);

/* ---- Keyboard decoding ---------------------------------------------------------- */

/* Builds the table of key sequences from the terminfo entry of TERM (when one is
   found) and the built-in xterm, VT220 and Linux console forms. */
void Load_Key_Sequences(void);
/* Hands bytes from the terminal to the decoder; complete keys join the queue. */
void Feed_Key_Bytes(const uint8_t *Bytes, uint32_t Count);
/* The input has paused: a lone Esc held back becomes the Esc key, any other
   unfinished sequence is dropped. */
void Settle_Keys(void);
/* Non-zero while the decoder holds back the start of a sequence. */
uint8_t Keys_Held(void);
uint16_t Key_Codes_Waiting(void);
/* The next key code, in BIOS order; only when Key_Codes_Waiting is non-zero. */
uint8_t Take_Key_Code(void);
/* Bytes of input the key queue is sure to take whole, whatever they are. */
uint16_t Key_Input_Room(void);
/* Empties the queue and the decoder. */
void Reset_Keys(void);
/* Forgets the terminfo entry looked up, so that the next lookup reads TERM anew. */
void Release_Terminal_Description(void);

/* ---- BIOS data area and ROM ------------------------------------------------------ */

/* Fills the BIOS data area (0040:0000 to 0040:0011) and the ROM window (segment
   F000) that Peek_Byte and Peek_Word answer from. Tty_Root stands for
   /sys/class/tty, Parport_Root for /proc/sys/dev/parport and Memory_Path for
   /dev/mem. */
void Load_Machine_Data(const char *Tty_Root, const char *Parport_Root, const char *Memory_Path);

/* ---- LED outputs ------------------------------------------------------------------- */

/* Every ioctl the parallel and serial outputs make goes through this; a test may
   put a recorder in its place. */
extern int (*Led_Device_Ioctl)(int Fd, unsigned long Request, void *Argument);
/* The folder that led:NAME looks in, /sys/class/leds unless a test says otherwise. */
void Set_Led_Class_Root(const char *Root);
/* The GPIO line of gpio:CHIP:LINE, libgpiod unless a test puts a fake chip here. */
struct Gpio_Operations {
    int (*Open)(const char *Chip, unsigned Line, std::string *Error); /* 0 when had as an output, low */
    int (*Set)(int Value);                                            /* safe in a signal handler */
    void (*Close)(void);
};
extern Gpio_Operations Gpio;

/* ---- Tone ------------------------------------------------------------------------ */

/* The audio device is asked for signed 16-bit mono samples at this rate. */
enum { Tone_Sample_Rate = 48000, Tone_Amplitude = 8000 };

#endif
