/* The log "somna.out": found or created at start, and one operation per record kind.
   The file is never held open: each record opens it for appending, writes, closes
   it and reads the pending I/O result. A failed record is lost with one screen line.
   The disk is asked to keep every record that matters (a response step, a button
   press, new limits, a purge, the closing record) before its file is closed; level
   records are kept at most a second later, so a power cut takes at most the last
   second of the log. */
#ifndef NIGHTBEACON_LOG_H
#define NIGHTBEACON_LOG_H

#include "platform/platform.h"

extern Text_File Out_File;

typedef enum { Log_Existing, Log_Created, Log_Failed } Open_Outcome;

Open_Outcome Open_Out_File(void);
void Write_Level_Record(void);
void Write_Button_Record(void);
/* Text is one of the five event texts, each starting with a space. */
void Write_Event_Record(const char *Text);
void Write_Limits_Block(void);
void Purge_Out_File(void);
void Write_Closing_Record(void);
/* Has the disk keep the level records that wait, when the oldest of them is a
   second old or At_Once is set: at the end of every pass, and before the loop
   waits for a person (the parameter dialog, a held goggle button). */
void Keep_Log(uint8_t At_Once);

/* Hour, ":", minute, ":", second of Time_Of_Day on the screen, the hour in a field
   of Hour_Width and the others in fields of 2, as the records carry them. */
void Write_Time_Stamp(uint8_t Hour_Width);

/* The screen line of every failed record. */
void Show_Append_Failure(void);

#endif
