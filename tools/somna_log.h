/* The one reader of somna.out for the tools that work on nights: every line is
   taken as one of the program's record layouts (a limits block as one record of
   eight lines), or kept as an unreadable line with its number. Read line by line,
   so memory stays flat whatever the length of the log. */
#ifndef NIGHTBEACON_SOMNA_LOG_H
#define NIGHTBEACON_SOMNA_LOG_H

#include <stdint.h>

#include <string>

enum Log_Record_Kind {
    Log_Level,    /* Reading, Level, Event_Seconds, time */
    Log_Button,   /* Mode, time */
    Log_Event,    /* Event, time */
    Log_Limits,   /* the eight-line block: Settings (all seven), time */
    Log_Purge,    /* Settings (five: no Alarm_Frequency, no Flash_Delay), no time */
    Log_Closing,  /* Level, time */
    Log_Unreadable /* a line that fits no layout: Text holds it */
};

enum Log_Event_Kind {
    Log_Alarm_Reset,   /* " Alarm Reset" */
    Log_Rem_Detected,  /* " REM Detected, Event Queued" */
    Log_Leds_On,       /* " Queued REM Detection Processed, LEDs ON" */
    Log_Alarm_On,      /* " Alarm On" */
    Log_Leds_Off       /* " LEDs OFF" */
};

struct Log_Settings {
    int32_t Rem_Threshold, Flash_Duration, Led_Delay, Min_Rem_Gap, Alarm_After;
    int32_t Alarm_Frequency, Flash_Delay; /* -1 where the record does not carry them */
};

struct Log_Record {
    Log_Record_Kind Kind;
    uint64_t Line;            /* line number of the record's first line, from 1 */
    bool Has_Time;
    uint8_t Hour, Minute, Second;
    int32_t Reading, Level;   /* level record; Level also in the closing record */
    uint32_t Event_Seconds;   /* level record: seconds of the event timer */
    int32_t Mode;             /* button record */
    Log_Event_Kind Event;     /* event record */
    Log_Settings Settings;    /* limits block, purge header */
    std::string Text;         /* unreadable line, without its line end */
};

/* The records' times of day on one rising scale, in seconds since the midnight
   before the first record placed. A time earlier than the one before by more than
   Log_Clock_Change_S means that midnight has passed; earlier by up to that, the
   clock was set back (a change to winter time, a time sync), which is no new day:
   the record is placed at the time of the one before, and the rest follow on. */
const int64_t Log_Clock_Change_S = 2 * 3600;
struct Log_Clock {
    int64_t Last = -1;   /* the last time placed; -1 before the first */
    int64_t Offset = 0;  /* added to a record's time of day */
};
int64_t Log_Clock_Place(Log_Clock *Clock, const Log_Record &Record);

struct Somna_Log_Reader;

/* Null with Error set when the file cannot be opened or read. */
Somna_Log_Reader *Somna_Log_Open(const char *Path, std::string *Error);
/* The next record in file order; false at the end. */
bool Somna_Log_Next(Somna_Log_Reader *Reader, Log_Record *Record);
void Somna_Log_Close(Somna_Log_Reader *Reader);

#endif
