/* The log "somna.out": every record layout byte for byte, the three outcomes of
   Open_Out_File, the Ctrl-Z cut, a removed or read-only log, logs beyond 4 GiB, and a
   disk that fills up at every byte of every record kind (the log must hold whole
   records only). */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "log/log.h"
#include "platform/sim/sim.h"
#include "tests/sim_fixture.h"
#include "timer/timer.h"

namespace {

// The fixture adds nothing to Sim_Test. The lambdas handed to Sim_Call capture nothing, so each
// test passes its case in through a namespace-scope variable that it sets just before the call.
class Log_File : public Sim_Test {};

// This is the screen line a record leaves when its append fails. The failure tests expect it once
// per failed record, ahead of any text that record still shows.
const char Failure_Line[] = "Could not append Out_File.\n";
// Open_Out_File shows this when it finds a log to append to, so every test that writes a log
// before power-on expects the screen to start with it.
const char Appending_Line[] = "Appending to existing Out_File\n";

/* Everything a record needs: the screen's exit step, the tick timer (so the level
   record's seconds start from 0) and the log bound by Open_Out_File. */
void Start_Log(void)
{
    Start_Screen();
    Install_Tick_Timer();
    // The outcome is dropped here. The open tests call Open_Out_File directly, after Start_Screen
    // alone, so that they can check it.
    Open_Out_File();
}

/* The log as it stands, read from inside a run. */
std::string Log_Now(void)
{
    // Read_Log is only called after Sim_Call has returned, whereas this reads the host file in the
    // middle of a run, for instance between two purges.
    return Host_File_Text("somna.out");
}

void Wait_Seconds(uint32_t Seconds)
{
    // The last wait is cast to uint16_t, which holds at most 65535 ms, so the time goes out in
    // steps of 60 s. 1220 s becomes twenty waits of 60000 ms and a last one of 20000 ms, and
    // exactly 60 s is a single wait of 60000 ms.
    for (; Seconds > 60; Seconds -= 60)
        Wait_Ms(60000);
    Wait_Ms((uint16_t)(Seconds * 1000));
}

Day_Time At(uint16_t Hour, uint16_t Minute, uint16_t Second)
{
    // The fourth field stays 0. The records that carry Time_Of_Day as it stands print only its
    // hours, minutes and seconds.
    return Day_Time{Hour, Minute, Second, 0};
}

/* ---- every record layout ---------------------------------------------------------- */

struct Layout_Case {
    // This is streamed into every failure message, so a failing row of the table can be told apart
    // from the others.
    const char *What;
    const char *Clock;          /* the time a record that reads the time will find */
    void (*Record)(void);       /* sets the state it needs, then writes the record */
    const char *Log;            /* what the record adds to an empty log */
    const char *Screen;         /* what it shows */
};

// Each row starts from an empty log and its own clock. The log side ends lines in CR LF and the
// screen side in LF, and the level and button rows expect nothing on the screen at all.
const Layout_Case Layouts[] = {
    {"level record, the sample", "01:00:00.00",
     [] {
         Wait_Seconds(1220); /* 1234 of the service's seconds, 18 ticks each */
         Wait_Ms(500);
         Run_State.Reading = 57;
         Run_State.Level = 4;
         Run_State.Time_Of_Day = At(23, 5, 7);
         // The columns are reading, level and seconds at minimum widths 3, 3 and 7, then the time
         // right-aligned: " 57", "  4", "   1234", " 23: 5: 7".
         Write_Level_Record();
     },
     " 57  4   1234 23: 5: 7\r\n", ""},
    {"level record at midnight, negative reading", "00:00:00.00",
     [] {
         Run_State.Reading = -5;
         Run_State.Level = 50;
         Run_State.Time_Of_Day = At(0, 0, 0);
         Write_Level_Record();
     },
     " -5 50      0  0: 0: 0\r\n", ""},
    {"level record, wide values", "00:00:00.00",
     [] {
         // The widths are minimums only: -1234 and 1000 overflow their 3-wide columns and run
         // together as "-12341000", with no space between them.
         Run_State.Reading = -1234;
         Run_State.Level = 1000;
         Run_State.Time_Of_Day = At(9, 59, 30);
         Write_Level_Record();
     },
     "-12341000      0  9:59:30\r\n", ""},
    {"button record, the sample (the time as it stands)", "12:00:00.00",
     [] {
         Run_State.Mode = 3;
         Run_State.Time_Of_Day = At(2, 14, 9);
         // The button record reads no clock. It prints Mode and the Time_Of_Day set above, while
         // the powered-on clock stands at 12:00.
         Write_Button_Record();
     },
     "# 3  2:14: 9 Button Pressed\r\n", ""},
    {"button record at midnight", "12:00:00.00",
     [] {
         Run_State.Mode = 0;
         Run_State.Time_Of_Day = At(0, 0, 0);
         Write_Button_Record();
     },
     "# 0  0: 0: 0 Button Pressed\r\n", ""},
    {"event record, the sample", "02:14:09.99", [] { Write_Event_Record(" Alarm On"); },
     "#    2:14: 9 Alarm On\r\n", "#    2:14: 9 Alarm On\n"},
    {"event record at midnight", "00:00:00.00", [] { Write_Event_Record(" LEDs OFF"); },
     "#    0: 0: 0 LEDs OFF\r\n", "#    0: 0: 0 LEDs OFF\n"},
    {"event record, the longest text", "23:59:59.00",
     [] { Write_Event_Record(" Queued REM Detection Processed, LEDs ON"); },
     "#   23:59:59 Queued REM Detection Processed, LEDs ON\r\n",
     "#   23:59:59 Queued REM Detection Processed, LEDs ON\n"},
    {"limits block with the defaults", "23:41:09.00",
     [] {
         Set_Default_Settings();
         // The block opens with the clock it reads, here 23:41:09, and shows only "Limits Updated"
         // on the screen.
         Write_Limits_Block();
     },
     "#   23:41: 9 New Limits Are:\r\n"
     "#   REM threshold =  3\r\n"
     "#   Flash Duration = 180\r\n"
     "#   Time between REM detection & LED activations =  30\r\n"
     "#   Minimum time between REM detections = 300\r\n"
     "#   Number of REM detections before turning on alarm =  3\r\n"
     "#   Alarm Frequency =  400\r\n"
     "#   Flash Delay =  200\r\n",
     "Limits Updated\n"},
    {"limits block with wide, negative and 65535 values", "00:00:00.00",
     [] {
         Settings.Rem_Threshold = -5;
         Settings.Flash_Duration = 1800;
         Settings.Led_Delay = -32768;
         Settings.Min_Rem_Gap = 32767;
         Settings.Alarm_After = 100;
         // The expected text shows 65535 here, not -1. The values -32768 and 1800 simply widen
         // their columns.
         Settings.Alarm_Frequency = 65535;
         // A zero delay still fills its 4-wide column, as "   0".
         Settings.Flash_Delay = 0;
         Write_Limits_Block();
     },
     "#    0: 0: 0 New Limits Are:\r\n"
     "#   REM threshold = -5\r\n"
     "#   Flash Duration = 1800\r\n"
     "#   Time between REM detection & LED activations = -32768\r\n"
     "#   Minimum time between REM detections = 32767\r\n"
     "#   Number of REM detections before turning on alarm = 100\r\n"
     "#   Alarm Frequency = 65535\r\n"
     "#   Flash Delay =    0\r\n",
     "Limits Updated\n"},
    {"purge header with the defaults", "00:00:00.00",
     [] {
         Set_Default_Settings();
         // The purge header carries no time, and the screen shows "Output File Purged".
         Purge_Out_File();
     },
     "# File Purged, Limits Are: 3 180 30 300 3\r\n", "Output File Purged\n"},
    {"purge header with wide and negative values", "00:00:00.00",
     [] {
         Settings.Rem_Threshold = -5;
         Settings.Flash_Duration = 1800;
         Settings.Led_Delay = 0;
         Settings.Min_Rem_Gap = -32768;
         Settings.Alarm_After = 32767;
         Settings.Alarm_Frequency = 65535;
         // Alarm_Frequency and Flash_Delay are set but do not appear in the expected header. The
         // header carries only the first five limits, in the order they are set here.
         Settings.Flash_Delay = 65535;
         Purge_Out_File();
     },
     "# File Purged, Limits Are: -5 1800 0 -32768 32767\r\n", "Output File Purged\n"},
    {"closing record, level 0", "06:30:00.00",
     [] {
         Run_State.Level = 0;
         // The closing record reads the clock and prints Level, not Mode, after the '#'.
         Write_Closing_Record();
     },
     "# 0  6:30: 0 File Closed\r\n", "File Closed\n"},
    {"closing record, level 12", "06:30:00.50",
     [] {
         // The half second on the clock is dropped, not rounded, so 06:30:00.50 shows as 6:30: 0.
         // A level of 12 fills the 2-wide column as "#12".
         Run_State.Level = 12;
         Write_Closing_Record();
     },
     "#12  6:30: 0 File Closed\r\n", "File Closed\n"},
};

// This is set before each Sim_Call so that the captureless lambda can run the current row's
// record.
void (*Probe_Record)(void);

TEST_F(Log_File, Every_Record_Layout_Byte_For_Byte)
{
    for (const Layout_Case &C : Layouts) {
        // Writing an empty string leaves a log that exists but is empty, so Open_Out_File appends
        // to it and shows Appending_Line instead of creating a log.
        Write_Log("");
        Power_On(std::string("limit 90000\nclock ") + C.Clock + "\n");
        Probe_Record = C.Record;
        ASSERT_EQ(Sim_Call([] {
                      Start_Log();
                      Probe_Record();
                  }),
                  -1)
            << C.What;
        EXPECT_EQ(Read_Log(), C.Log) << C.What;
        EXPECT_EQ(Sim_Screen_Text(), std::string(Appending_Line) + C.Screen) << C.What;
    }
}

TEST_F(Log_File, A_Record_That_Reads_The_Time_Leaves_It_For_The_Others)
{
    Write_Log("");
    Power_On("clock 21:09:08.00\n");
    ASSERT_EQ(Sim_Call([] {
                  Start_Log();
                  // The closing record's clock read overwrites this time: the button record below
                  // prints 21: 9: 8, not 1: 2: 3.
                  Run_State.Time_Of_Day = At(1, 2, 3);
                  Run_State.Mode = 4;
                  Run_State.Level = 0;
                  Write_Closing_Record(); /* reads 21:09:08 */
                  // Five seconds pass, yet the button record reads no clock, so it still shows 21:
                  // 9: 8.
                  Wait_Ms(5000);
                  Write_Button_Record(); /* carries it as it stands */
              }),
              -1);
    EXPECT_EQ(Read_Log(), "# 0 21: 9: 8 File Closed\r\n# 4 21: 9: 8 Button Pressed\r\n");
}

TEST_F(Log_File, Records_Follow_The_Last_Line_Of_An_Earlier_Run)
{
    // The old log ends in CR LF, so the new records follow it directly with no extra line break.
    // In the cut tests, by contrast, what is left ends mid-line.
    Write_Log("# 0 22: 0: 0 File Closed\r\n");
    Power_On("clock 23:00:00.00\n");
    ASSERT_EQ(Sim_Call([] {
                  Start_Log();
                  Write_Event_Record(" Alarm Reset");
                  Write_Event_Record(" REM Detected, Event Queued");
              }),
              -1);
    EXPECT_EQ(Read_Log(),
              "# 0 22: 0: 0 File Closed\r\n"
              "#   23: 0: 0 Alarm Reset\r\n"
              "#   23: 0: 0 REM Detected, Event Queued\r\n");
}

/* ---- Open_Out_File -------------------------------------------------------------------- */

struct Open_Case {
    const char *What;
    bool Exists;
    const char *Scenario;
    Open_Outcome Outcome;
    const char *Screen;
    const char *Log; /* nullptr: no file */
};

Open_Outcome Probe_Outcome;

TEST_F(Log_File, Open_Out_File_Finds_Creates_Or_Fails)
{
    // Both read-only rows take the creation path and fail with the same two screen lines. The row
    // that has an old log keeps "old record" untouched.
    const Open_Case Cases[] = {
        {"an existing log", true, "", Log_Existing, "Appending to existing Out_File\n", "old record\r\n"},
        {"no log", false, "", Log_Created, "Out_File does not exist, Creating...\n", ""},
        {"no log, and none can be made", false, "at 0 log readonly\n", Log_Failed,
         "Out_File does not exist, Creating...\nUnable to Create Out_File.\n", nullptr},
        {"a read-only log", true, "at 0 log readonly\n", Log_Failed,
         "Out_File does not exist, Creating...\nUnable to Create Out_File.\n", "old record\r\n"},
    };
    for (const Open_Case &C : Cases) {
        // The return value is not checked. In rows without a log there may be nothing to remove,
        // and a row with a log writes a fresh one next.
        unlink("somna.out");
        if (C.Exists)
            Write_Log("old record\r\n");
        Power_On(C.Scenario);
        ASSERT_EQ(Sim_Call([] {
                      Start_Screen();
                      // The outcome is kept in Probe_Outcome because the lambda passed to Sim_Call
                      // cannot return it to the test.
                      Probe_Outcome = Open_Out_File();
                  }),
                  -1)
            << C.What;
        EXPECT_EQ(Probe_Outcome, C.Outcome) << C.What;
        EXPECT_EQ(Sim_Screen_Text(), C.Screen) << C.What;
        bool Exists;
        // Exists reports whether the file is there at all, so a missing log and an empty one are
        // told apart.
        std::string Log = Read_Log(&Exists);
        EXPECT_EQ(Exists, C.Log != nullptr) << C.What;
        if (C.Log) {
            EXPECT_EQ(Log, C.Log) << C.What;
        }
    }
}

/* A log that is there but cannot be appended to is never emptied by the start-up
   creation: a FIFO opens but cannot be measured, and O_TRUNC would not show on it, so
   the outcome itself tells whether the creation was attempted over it. */
TEST_F(Log_File, An_Existing_Log_That_Cannot_Be_Appended_Is_Never_Created_Over)
{
    ASSERT_EQ(mkfifo("somna.out", 0644), 0);
    Power_On("");
    ASSERT_EQ(Sim_Call([] {
                  Start_Screen();
                  Probe_Outcome = Open_Out_File();
              }),
              -1);
    EXPECT_EQ(Probe_Outcome, Log_Failed);
    EXPECT_EQ(Sim_Screen_Text(), "Out_File does not exist, Creating...\nUnable to Create Out_File.\n");
}

/* ---- logs of 4 GiB and more ----------------------------------------------------------------- */

const off_t Four_Gib = (off_t)1 << 32;

/* A sparse log of 4 GiB of zeros followed by Tail. */
void Write_Huge_Log(const std::string &Tail)
{
    int Fd = open("somna.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A failed ASSERT in this void helper returns only from the helper, and the test goes on.
    ASSERT_GE(Fd, 0);
    // Writing Tail at offset 4294967296 leaves everything before it unwritten, so the file reads
    // as zeros up to that mark.
    ASSERT_EQ(pwrite(Fd, Tail.data(), Tail.size(), Four_Gib), (ssize_t)Tail.size());
    close(Fd);
}

/* What lies beyond the first 4 GiB of the log, and the log's length. */
std::string Huge_Log_Tail(off_t *Length)
{
    std::string Text;
    int Fd = open("somna.out", O_RDONLY);
    // If the log cannot be opened, the text is "<missing>" and Length keeps the caller's 0, so
    // both of the caller's checks fail.
    if (Fd < 0)
        return "<missing>";
    *Length = lseek(Fd, 0, SEEK_END);
    char Buffer[4096];
    ssize_t Got;
    off_t At = Four_Gib;
    // This reads from the 4 GiB mark to the end of the file in 4096-byte steps. pread leaves the
    // file position alone, and a return of 0 at end of file or -1 on error ends the loop.
    while ((Got = pread(Fd, Buffer, sizeof Buffer, At)) > 0) {
        Text.append(Buffer, (size_t)Got);
        At += Got;
    }
    close(Fd);
    return Text;
}

TEST_F(Log_File, A_Log_Of_4_Gib_Or_More_Is_Appended_To_And_Never_Emptied)
{
    struct Huge_Case {
        const char *What;
        std::string Tail;
        std::string Kept;
    };
    // In the second row the Ctrl-Z lies 7 bytes past the 4 GiB mark, well inside the last 128
    // bytes, so the start-up open cuts off the mark and "junk" with it.
    const Huge_Case Cases[] = {
        {"no end mark", "# old\r\n", "# old\r\n"},
        {"an end mark above 4 GiB", "# old\r\n\x1Ajunk", "# old\r\n"},
    };
    for (const Huge_Case &C : Cases) {
        Write_Huge_Log(C.Tail);
        Power_On("clock 23:00:00.00\n");
        ASSERT_EQ(Sim_Call([] {
                      Start_Log();
                      Write_Event_Record(" Alarm Reset");
                  }),
                  -1)
            << C.What;
        EXPECT_EQ(Sim_Screen_Text(), std::string(Appending_Line) + "#   23: 0: 0 Alarm Reset\n") << C.What;
        off_t Length = 0;
        std::string Record = "#   23: 0: 0 Alarm Reset\r\n";
        EXPECT_EQ(Huge_Log_Tail(&Length), C.Kept + Record) << C.What;
        // For both rows the length must be 4294967296 + 7 + 26 = 4294967329. The old tail is 7
        // bytes and the record is 26, so the 5 bytes from the mark on are gone and not merely
        // written over.
        EXPECT_EQ(Length, Four_Gib + (off_t)(C.Kept.size() + Record.size())) << C.What;
        // The huge log is removed at the end of each row.
        unlink("somna.out");
    }
}

/* ---- the Ctrl-Z cut ----------------------------------------------------------------------- */

struct Cut_Case {
    const char *What;
    std::string Before;
    size_t Kept; /* bytes of Before that stay ahead of the new records */
    // This is the number of button records written in the run; only the last row writes more than
    // one.
    int Records = 1;
};

int Probe_Records;

std::string Filler(size_t Length, const std::vector<size_t> &Ctrl_Z_At)
{
    std::string Text;
    for (size_t I = 0; I < Length; I++)
        Text += (char)('a' + I % 26);
    for (size_t At : Ctrl_Z_At)
        Text[At] = 0x1A;
    return Text;
}

TEST_F(Log_File, A_Ctrl_Z_In_The_Last_128_Bytes_Cuts_The_File_There)
{
    // The window is the last 128 bytes. In a 200-byte file it starts at 200 - 128 = 72, so a mark
    // at 72 cuts the file to 72 bytes, while one at 71 leaves all 200.
    const Cut_Case Cases[] = {
        {"no Ctrl-Z", Filler(300, {}), 300},
        {"Ctrl-Z last", Filler(10, {9}), 9},
        {"Ctrl-Z alone", Filler(1, {0}), 0},
        {"Ctrl-Z in the middle of a short file", Filler(20, {5}), 5},
        {"two Ctrl-Z: the first counts", Filler(20, {5, 12}), 5},
        {"a whole file of 128 bytes is searched", Filler(128, {0}), 0},
        {"Ctrl-Z at the first byte of the last 128", Filler(200, {72}), 72},
        {"Ctrl-Z just before the last 128 bytes", Filler(200, {71}), 200},
        /* Every append open cuts: the start-up test cuts at 100, then the record's own
           open finds 71 among the last 128 bytes of what is left. */
        {"a Ctrl-Z before the window, met by the second open", Filler(200, {71, 100, 150}), 71},
        {"the first Ctrl-Z of the window, none before it", Filler(200, {100, 150}), 100},
        /* The start-up open cuts at 200 and the first record's open at 100, as ever;
           the second record's open would then reach the mark at 10 and take the first
           record with it, but a cut never reaches into what this run wrote. */
        {"a cut never takes a record of this run", Filler(300, {10, 100, 200}), 100, 3},
    };
    // In the row with marks at 100 and 150, the start-up open cuts at 100, the first mark in the
    // window. The record's open then searches the 100 bytes left, finds no mark, and keeps them
    // all.
    for (const Cut_Case &C : Cases) {
        Write_Log(C.Before);
        Power_On("");
        Probe_Records = C.Records;
        ASSERT_EQ(Sim_Call([] {
                      Start_Log();
                      Run_State.Mode = 0;
                      Run_State.Time_Of_Day = At(1, 2, 3);
                      for (int I = 0; I < Probe_Records; I++)
                          Write_Button_Record();
                  }),
                  -1)
            << C.What;
        std::string Kept = C.Before.substr(0, C.Kept);
        /* What is left ends in the middle of a line: the first record starts a line
           of its own. */
        std::string Records = Kept.empty() ? "" : "\r\n";
        // Each button record prints "# 0" for Mode 0 and the time 1: 2: 3, the same every time.
        for (int I = 0; I < C.Records; I++)
            Records += "# 0  1: 2: 3 Button Pressed\r\n";
        EXPECT_EQ(Read_Log(), Kept + Records) << C.What;
    }
}

/* After a purge this run's records start from an empty file: a Ctrl-Z that another
   program leaves after them is still cut, but never below the last whole record. */
TEST_F(Log_File, A_Ctrl_Z_Added_After_This_Runs_Records_Is_Cut_There)
{
    Write_Log("old\r\n");
    Power_On("clock 23:00:00.00\n");
    ASSERT_EQ(Sim_Call([] {
                  Start_Log();
                  Set_Default_Settings();
                  Purge_Out_File();
                  // The file is opened straight from the host here, outside the log code, to leave
                  // a Ctrl-Z and seven more bytes after the purge header.
                  FILE *Log = fopen("somna.out", "ab");
                  fputs("\x1A" "foreign", Log);
                  fclose(Log);
                  // This record's open finds the mark among the last 128 bytes and cuts there,
                  // right after the header. The foreign bytes are gone, and the record follows the
                  // header.
                  Write_Event_Record(" Alarm Reset");
              }),
              -1);
    EXPECT_EQ(Read_Log(), "# File Purged, Limits Are: 3 180 30 300 3\r\n"
                          "#   23: 0: 0 Alarm Reset\r\n");
}

/* ---- a removed log and a read-only log ---------------------------------------------------- */

TEST_F(Log_File, A_Removed_Log_Fails_Every_Record_Until_A_Purge_Makes_It_Again)
{
    Write_Log("old\r\n");
    // The scenario removes the log at 10 s, so after the 20 s wait every record finds it gone.
    Power_On("clock 23:00:00.00\nat 10 log remove\n");
    ASSERT_EQ(Sim_Call([] {
                  Start_Log();
                  Set_Default_Settings();
                  Wait_Seconds(20);
                  Run_State.Mode = 3;
                  Run_State.Level = 2;
                  Run_State.Reading = 100;
                  Write_Level_Record();
                  Write_Button_Record();
                  Write_Event_Record(" Alarm On");
                  Write_Limits_Block();
                  Write_Closing_Record();
                  // The purge makes the log again: the expected log holds only the header and the
                  // record written after it.
                  Purge_Out_File();
                  Write_Event_Record(" LEDs OFF");
              }),
              -1);
    // A failed event record still shows its text after the failure line, while the failed limits
    // block and closing record show nothing of their own. The level record, which is silent when
    // it lands, still shows the failure line.
    EXPECT_EQ(Sim_Screen_Text(), std::string(Appending_Line) +
                                     "Could not append Out_File.\n"   /* level */
                                     "Could not append Out_File.\n"   /* button */
                                     "Could not append Out_File.\n"   /* event */
                                     "#   23: 0:20 Alarm On\n"
                                     "Could not append Out_File.\n"   /* limits */
                                     "Could not append Out_File.\n"   /* closing */
                                     "Output File Purged\n"
                                     "#   23: 0:20 LEDs OFF\n");
    EXPECT_EQ(Read_Log(), "# File Purged, Limits Are: 3 180 30 300 3\r\n#   23: 0:20 LEDs OFF\r\n");
}

TEST_F(Log_File, A_Read_Only_Log_Keeps_Its_Content_Through_Failed_Records_And_Purge)
{
    Write_Log("old\r\n");
    // The log turns read-only at 10 s and writable again at 30 s. The second 20 s wait brings the
    // run to 40 s.
    Power_On("clock 23:00:00.00\nat 10 log readonly\nat 30 log writable\n");
    ASSERT_EQ(Sim_Call([] {
                  Start_Log();
                  Set_Default_Settings();
                  Wait_Seconds(20);
                  Write_Event_Record(" Alarm On");
                  // On a read-only log the purge fails too: it shows the failure line instead of
                  // "Output File Purged" and leaves "old\r\n" in place.
                  Purge_Out_File();
                  Write_Closing_Record();
                  Wait_Seconds(20);
                  Write_Event_Record(" Alarm Reset");
              }),
              -1);
    EXPECT_EQ(Sim_Screen_Text(), std::string(Appending_Line) +
                                     "Could not append Out_File.\n"
                                     "#   23: 0:20 Alarm On\n"
                                     "Could not append Out_File.\n"
                                     "Could not append Out_File.\n"
                                     "#   23: 0:40 Alarm Reset\n");
    EXPECT_EQ(Read_Log(), "old\r\n#   23: 0:40 Alarm Reset\r\n");
}

/* ---- a disk that fills up part way through a record ---------------------------------------- */

struct Full_Case {
    const char *What;
    void (*Record)(void);
    std::string Text;          /* the record as it lands */
    std::string Shown_Failed;  /* the screen when it fails */
    std::string Shown_Landed;  /* the screen when it lands */
};

// This fixes every value the level and button records print, so each case's Text is the same for
// every N.
void Fixed_State(void)
{
    Set_Default_Settings();
    Run_State.Reading = 57;
    Run_State.Level = 4;
    Run_State.Mode = 1;
    Run_State.Time_Of_Day = At(23, 5, 7);
}

// The event, limits and closing records read the clock, still 23:00:00 after 150 ms, while the
// level and button records carry the 23: 5: 7 set by Fixed_State. Only the event record shows its
// text even when it fails.
const Full_Case Full_Cases[] = {
    {"level record", Write_Level_Record, " 57  4      0 23: 5: 7\r\n", "", ""},
    {"button record", Write_Button_Record, "# 1 23: 5: 7 Button Pressed\r\n", "", ""},
    {"event record", [] { Write_Event_Record(" Queued REM Detection Processed, LEDs ON"); },
     "#   23: 0: 0 Queued REM Detection Processed, LEDs ON\r\n",
     "#   23: 0: 0 Queued REM Detection Processed, LEDs ON\n",
     "#   23: 0: 0 Queued REM Detection Processed, LEDs ON\n"},
    {"limits block", Write_Limits_Block,
     "#   23: 0: 0 New Limits Are:\r\n"
     "#   REM threshold =  3\r\n"
     "#   Flash Duration = 180\r\n"
     "#   Time between REM detection & LED activations =  30\r\n"
     "#   Minimum time between REM detections = 300\r\n"
     "#   Number of REM detections before turning on alarm =  3\r\n"
     "#   Alarm Frequency =  400\r\n"
     "#   Flash Delay =  200\r\n",
     "", "Limits Updated\n"},
    {"closing record", Write_Closing_Record, "# 4 23: 0: 0 File Closed\r\n", "", "File Closed\n"},
};

// A line from an earlier run sits ahead of each attempt, and it must come through every failure
// whole.
const char Earlier[] = "# 0 22: 0: 0 File Closed\r\n";

void (*Probe_Full_Record)(void);

TEST_F(Log_File, A_Disk_Full_At_Any_Byte_Leaves_Whole_Records_Only)
{
    for (const Full_Case &C : Full_Cases) {
        // N runs from 0 up to the full record length. N equal to the length is the only value at
        // which the first attempt has room.
        for (size_t N = 0; N <= C.Text.size(); N++) {
            Write_Log(Earlier);
            // The disk fills up 0.1 s in and has room again at 0.2 s. The first record, at 0.15 s,
            // meets a full disk; the second, at 0.25 s, does not.
            Power_On("clock 23:00:00.00\nat 0.1 disk full " + std::to_string(N) + "\nat 0.2 disk ok\n");
            Probe_Full_Record = C.Record;
            ASSERT_EQ(Sim_Call([] {
                          Start_Log();
                          Fixed_State();
                          Wait_Ms(150);
                          Probe_Full_Record(); /* the disk fills up N bytes into it */
                          Wait_Ms(100);
                          Probe_Full_Record(); /* and has room again */
                      }),
                      -1)
                << C.What << ", disk full " << N;
            std::string Screen = Sim_Screen_Text();
            if (N < C.Text.size()) {
                // The bytes of the failed attempt are gone: only the second attempt's record
                // follows Earlier.
                EXPECT_EQ(Read_Log(), Earlier + C.Text) << C.What << ", disk full " << N;
                // Failure_Line + C.Shown_Failed is grouped first so that it yields a std::string.
                // Adding the two char arrays directly would not compile as text concatenation.
                EXPECT_EQ(Screen, Appending_Line + (Failure_Line + C.Shown_Failed) + C.Shown_Landed)
                    << C.What << ", disk full " << N;
            } else {
                /* Exactly room enough: the record lands whole. */
                EXPECT_EQ(Read_Log(), Earlier + C.Text + C.Text) << C.What << ", disk full " << N;
                EXPECT_EQ(Screen, Appending_Line + C.Shown_Landed + C.Shown_Landed) << C.What;
            }
        }
    }
}

TEST_F(Log_File, A_Disk_Full_Purge_Leaves_An_Empty_Log_Then_Purges_Again)
{
    const std::string Header = "# File Purged, Limits Are: 3 180 30 300 3\r\n";
    // N stops short of the header's full length, so every N here leaves the first purge without
    // room for its whole header.
    for (size_t N = 0; N < Header.size(); N++) {
        Write_Log(Earlier);
        Power_On("at 0.1 disk full " + std::to_string(N) + "\nat 0.2 disk ok\n");
        // A static local lets the captureless lambda store the log text it reads in the middle of
        // the run.
        static std::string After_Failure;
        ASSERT_EQ(Sim_Call([] {
                      Start_Log();
                      Set_Default_Settings();
                      Wait_Ms(150);
                      Purge_Out_File();
                      After_Failure = Log_Now();
                      Wait_Ms(100);
                      Purge_Out_File();
                  }),
                  -1)
            << "disk full " << N;
        // The failed purge still emptied the log, earlier record included, and left none of its
        // partial header behind.
        EXPECT_EQ(After_Failure, "") << "the log was emptied, and the header cut off again, at " << N;
        EXPECT_EQ(Read_Log(), Header) << "disk full " << N;
        EXPECT_EQ(Sim_Screen_Text(), std::string(Appending_Line) + Failure_Line + "Output File Purged\n")
            << "disk full " << N;
    }
}

TEST_F(Log_File, A_Full_Disk_Fails_Every_Record_Until_It_Has_Room_Again)
{
    Write_Log(Earlier);
    // The disk fills up 1 s in with 5 bytes left and has room again at 5 s. The three records come
    // at 2 s, 2 s and 6 s.
    Power_On("clock 23:00:00.00\nat 1 disk full 5\nat 5 disk ok\n");
    ASSERT_EQ(Sim_Call([] {
                  Start_Log();
                  Fixed_State();
                  Wait_Seconds(2);
                  Write_Button_Record(); /* takes the last 5 bytes, then fails */
                  Write_Button_Record(); /* no room: the cut bytes were not given back */
                  Wait_Seconds(4);
                  // This one lands, because the disk has room again by now.
                  Write_Button_Record();
              }),
              -1);
    EXPECT_EQ(Read_Log(), std::string(Earlier) + "# 1 23: 5: 7 Button Pressed\r\n");
    // Button records show nothing when they land, so only the two failures appear on the screen.
    EXPECT_EQ(Sim_Screen_Text(), std::string(Appending_Line) + Failure_Line + Failure_Line);
}

} // namespace
