/* The Linux PC's recorder (nightbeacon --record FILE): what the program saw of the
   game port and what it did with the LED port and the speaker, each at the moment
   of the monotonic clock it happened, written by the recording library. The calls
   below are made where the backend hands a reading to the program or takes an
   output from it; without a recording they return at once. */
#include "platform/linux/backend.h"
#include "recording/recording.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <time.h>

static Recording_Writer *Writer;
static int64_t Origin_Ns;
static uint8_t Button_Held;
static uint8_t Stopped;      /* the disk took no more: nothing more is added */
static std::string Stop_Reason; /* the recording stopped; the screen has not said so yet */
static Exit_Step Saved_Exit_Step;

static void Add_Event(Recording_Kind Kind, int32_t Value, uint8_t No_Joystick, int64_t At_Ns)
{
    Recording_Event Event;
    Event.At_Us = At_Ns > Origin_Ns ? (uint64_t)(At_Ns - Origin_Ns) / 1000 : 0;
    Event.Kind = Kind;
    Event.Value = Value;
    Event.No_Joystick = No_Joystick;
    Recording_Add(Writer, Event);
    if (Recording_Failed(Writer, &Stop_Reason))
        Stopped = 1;
}

/* Runs last of all, after the platform has given the machine back, so that every
   output of the program is in; in a crash the blocks already written stay. */
static void Finish_Recording(void)
{
    if (Writer != 0 && !Ending_In_Signal)
        Recording_Finish(Writer);
    Writer = 0;
    Exit_Chain = Saved_Exit_Step;
}

uint8_t Start_Recording(const char *Path, const char *Version, uint8_t Replace, std::string *Error)
{
    Recording_Start Start;
    memset(&Start, 0, sizeof Start);
    struct timespec Now;
    clock_gettime(CLOCK_REALTIME, &Now);
    struct tm Local;
    localtime_r(&Now.tv_sec, &Local);
    Start.Year = (uint16_t)(Local.tm_year + 1900);
    Start.Month = (uint8_t)(Local.tm_mon + 1);
    Start.Day = (uint8_t)Local.tm_mday;
    Start.Hour = (uint8_t)Local.tm_hour;
    Start.Minute = (uint8_t)Local.tm_min;
    Start.Second = (uint8_t)Local.tm_sec;
    Start.Hundredths = (uint8_t)(Now.tv_nsec / 10000000);
    snprintf(Start.Version, sizeof Start.Version, "%s", Version);
    Origin_Ns = Monotonic_Ns();
    Writer = Recording_Create(Path, Start, Error, Replace != 0);
    if (Writer == 0) {
        if (errno == EEXIST && !Replace)
            *Error = std::string(Path) + " exists; give --overwrite to replace it";
        return 0;
    }
    Button_Held = 0;
    Stopped = 0;
    Stop_Reason.clear();
    Saved_Exit_Step = Exit_Chain;
    Exit_Chain = Finish_Recording;
    return 1;
}

void Record_Position_Read(int64_t At_Ns, uint16_t Count, uint8_t No_Joystick)
{
    if (Writer != 0 && !Stopped)
        Add_Event(Recording_Read, (int16_t)Count, No_Joystick, At_Ns);
}

void Record_Switch_Read(uint8_t Switches)
{
    if (!Stop_Reason.empty()) {
        /* A switch read opens each pass, before its line is written: the screen is
           at the start of a line. */
        Write_Text(("Recording stopped: " + Stop_Reason).c_str());
        Write_Line_End();
        Stop_Reason.clear();
    }
    uint8_t Held = (Switches & 0x10) == 0; /* button 1 of joystick A, 0 while pressed */
    if (Writer == 0 || Stopped || Held == Button_Held)
        return;
    Button_Held = Held;
    Add_Event(Recording_Button, Held, 0, Monotonic_Ns());
}

void Record_Led_Byte(uint8_t Value)
{
    if (Writer != 0 && !Stopped)
        Add_Event(Recording_Led, Value, 0, Monotonic_Ns());
}

void Record_Tone_On(uint16_t Hz)
{
    if (Writer != 0 && !Stopped)
        Add_Event(Recording_Tone_On, Hz, 0, Monotonic_Ns());
}

void Record_Tone_Off(void)
{
    if (Writer != 0 && !Stopped)
        Add_Event(Recording_Tone_Off, 0, 0, Monotonic_Ns());
}
