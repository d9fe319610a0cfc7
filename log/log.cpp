/* Record writers of the log. Every record reads the time (where it carries a read of
   its own) just before the file is opened, then runs open, write, close and the
   pending I/O result in one sequence. The platform writes a record out in one piece
   at the commit or the close, so a power cut finds it whole or not at all. */
#include "log/log.h"

#include "app/app.h"
#include "timer/timer.h"

static const char Log_Name[] = "somna.out";

/* Bound to its name and closed from the start, so no record can ever take handle 0
   for an open log. */
Text_File Out_File = {Log_Name, -1, 0, 0, 0, 0, 0, 0, {0}};
static const char Event_Lead[] = "#   ";

/* Tick-timer channel 1 counts from the oldest level record the disk has not been
   asked to keep. */
enum { Keep_Timer = 1 };
static uint8_t Records_Waiting;

void Show_Append_Failure(void)
{
    Write_Text("Could not append Out_File.");
    Write_Line_End();
}

/* Hour, minute, second of Time_Of_Day, each after its separator. */
static void File_Write_Time(uint8_t Hour_Width)
{
    File_Write_Unsigned(&Out_File, Run_State.Time_Of_Day.Hour, Hour_Width);
    File_Write_Char(&Out_File, ':');
    File_Write_Unsigned(&Out_File, Run_State.Time_Of_Day.Minute, 2);
    File_Write_Char(&Out_File, ':');
    File_Write_Unsigned(&Out_File, Run_State.Time_Of_Day.Second, 2);
}

void Write_Time_Stamp(uint8_t Hour_Width)
{
    Write_Unsigned(Run_State.Time_Of_Day.Hour, Hour_Width);
    Write_Char(':');
    Write_Unsigned(Run_State.Time_Of_Day.Minute, 2);
    Write_Char(':');
    Write_Unsigned(Run_State.Time_Of_Day.Second, 2);
}

/* Opens the log for a record. A last line left unfinished (a cut in the middle of a
   record, zeros from a file system) is ended first, so no record is ever glued
   to it. */
static void Start_Record(void)
{
    Append_File(&Out_File);
    if (Out_File.Handle >= 0 && !Out_File.Line_Ended)
        File_Write_Line_End(&Out_File);
}

/* Closes the record's file and reports; returns non-zero when the record landed.
   A record that matters is kept at once, with every record waiting before it; a
   level record waits until the oldest waiting one is a second old. */
static uint8_t Finish_Record(uint8_t Keep_Now)
{
    if (!Records_Waiting) {
        Reset_Ticks(Keep_Timer);
        Records_Waiting = 1;
    }
    if (Keep_Now || Read_Ticks(Keep_Timer) >= Ticks_Per_Second) {
        Commit_File(&Out_File);
        Records_Waiting = 0;
    }
    Close_File(&Out_File);
    if (Io_Result() != 0) {
        Show_Append_Failure();
        return 0;
    }
    return 1;
}

Open_Outcome Open_Out_File(void)
{
    Records_Waiting = 0;
    Assign_File(&Out_File, Log_Name);
    Append_File(&Out_File);
    Close_File(&Out_File);
    if (Io_Result() == 0) {
        Write_Text("Appending to existing Out_File");
        Write_Line_End();
        return Log_Existing;
    }
    Write_Text("Out_File does not exist, Creating...");
    Write_Line_End();
    Assign_File(&Out_File, Log_Name);
    /* A file that is there but could not be opened (too long, locked, read-only) is
       never emptied: only a missing log is made. */
    Create_New_File(&Out_File);
    Close_File(&Out_File);
    if (Io_Result() == 0)
        return Log_Created;
    Write_Text("Unable to Create Out_File.");
    Write_Line_End();
    return Log_Failed;
}

void Write_Level_Record(void)
{
    Start_Record();
    File_Write_Signed(&Out_File, Run_State.Reading, 3);
    File_Write_Signed(&Out_File, Run_State.Level, 3);
    File_Write_Char(&Out_File, ' ');
    File_Write_Unsigned(&Out_File, Elapsed_Seconds(Event_Timer), 6);
    File_Write_Time(3);
    File_Write_Line_End(&Out_File);
    Finish_Record(0);
}

void Write_Button_Record(void)
{
    Start_Record();
    File_Write_Text(&Out_File, "# ");
    File_Write_Signed(&Out_File, Run_State.Mode, 1);
    File_Write_Char(&Out_File, ' ');
    File_Write_Time(2);
    File_Write_Text(&Out_File, " Button Pressed");
    File_Write_Line_End(&Out_File);
    Finish_Record(1);
}

/* "#   " and the time stamp, the head of an event record. */
static void File_Write_Event_Head(void)
{
    File_Write_Text(&Out_File, Event_Lead);
    File_Write_Time(2);
}

void Write_Event_Record(const char *Text)
{
    Read_Time_Of_Day(&Run_State.Time_Of_Day);
    Start_Record();
    File_Write_Event_Head();
    File_Write_Text(&Out_File, Text);
    File_Write_Line_End(&Out_File);
    Finish_Record(1);
    Write_Text(Event_Lead);
    Write_Time_Stamp(2);
    Write_Text(Text);
    Write_Line_End();
}

void Write_Limits_Block(void)
{
    Read_Time_Of_Day(&Run_State.Time_Of_Day);
    Start_Record();
    File_Write_Event_Head();
    File_Write_Text(&Out_File, " New Limits Are:");
    File_Write_Line_End(&Out_File);
    for (uint8_t I = 0; I < Setting_Count; I++) {
        const Setting_Info *Info = &Setting_Table[I];
        File_Write_Text(&Out_File, Event_Lead);
        File_Write_Text(&Out_File, Info->Label);
        if (Info->Is_Unsigned)
            File_Write_Unsigned(&Out_File, *Info->Value, Info->Width);
        else
            File_Write_Signed(&Out_File, (int16_t)*Info->Value, Info->Width);
        File_Write_Line_End(&Out_File);
    }
    if (Finish_Record(1)) {
        Write_Text("Limits Updated");
        Write_Line_End();
    }
}

void Purge_Out_File(void)
{
    /* When the creation fails its code stays pending, so the header puts nothing
       in the old log and the log keeps its content. */
    Rewrite_File(&Out_File);
    Start_Record();
    File_Write_Text(&Out_File, "# File Purged, Limits Are: ");
    File_Write_Signed(&Out_File, Settings.Rem_Threshold, 0);
    File_Write_Char(&Out_File, ' ');
    File_Write_Signed(&Out_File, Settings.Flash_Duration, 0);
    File_Write_Char(&Out_File, ' ');
    File_Write_Signed(&Out_File, Settings.Led_Delay, 0);
    File_Write_Char(&Out_File, ' ');
    File_Write_Signed(&Out_File, Settings.Min_Rem_Gap, 0);
    File_Write_Char(&Out_File, ' ');
    File_Write_Signed(&Out_File, Settings.Alarm_After, 0);
    File_Write_Line_End(&Out_File);
    if (Finish_Record(1)) {
        Write_Text("Output File Purged");
        Write_Line_End();
    }
}

void Write_Closing_Record(void)
{
    Read_Time_Of_Day(&Run_State.Time_Of_Day);
    Start_Record();
    File_Write_Char(&Out_File, '#');
    File_Write_Signed(&Out_File, Run_State.Level, 2);
    File_Write_Char(&Out_File, ' ');
    File_Write_Time(2);
    File_Write_Text(&Out_File, " File Closed");
    File_Write_Line_End(&Out_File);
    if (Finish_Record(1)) {
        Write_Text("File Closed");
        Write_Line_End();
    }
}

void Keep_Log(uint8_t At_Once)
{
    if (!Records_Waiting || (!At_Once && Read_Ticks(Keep_Timer) < Ticks_Per_Second))
        return;
    Commit_File(&Out_File);
    /* The records were written and shown; a disk that cannot keep them has no
       record left to fail. */
    Io_Result();
    Records_Waiting = 0;
}
