/* The somna.out reader: every record layout as the program writes it, records the
   program itself wrote on the virtual PC read back field by field, and damaged lines
   kept with their line numbers while the lines around them still read. */
#include <stdio.h>

#include <errno.h>
#include <string.h>
#include <string>
#include <vector>

#include "app/app.h"
#include "log/log.h"
#include "tests/sim_fixture.h"
#include "timer/timer.h"
#include "tools/somna_log.h"

namespace {

// Fixture for the reader tests: Read_All turns a log text into records through the file somna.out,
// and Read_File reads any path with the reader's open, next and close calls.
class Somna_Log : public Sim_Test {
protected:
    /* Every record of Content, read from a file. */
    std::vector<Log_Record> Read_All(const std::string &Content)
    {
        // Read_All writes Content and then reads somna.out back, so each call starts from exactly
        // Content and nothing from an earlier case.
        Write_Log(Content);
        return Read_File("somna.out");
    }
    static std::vector<Log_Record> Read_File(const char *Path)
    {
        std::vector<Log_Record> Records;
        std::string Error;
        // On failure Open returns null and fills Error; the EXPECT prints that text, and the empty
        // vector returned then fails the callers' size checks instead of crashing.
        Somna_Log_Reader *Reader = Somna_Log_Open(Path, &Error);
        EXPECT_NE(Reader, nullptr) << Error;
        if (!Reader)
            return Records;
        Log_Record Record;
        // Next returns false once no record is left; every record before that is copied into the
        // vector, and the reader is closed only after the loop.
        while (Somna_Log_Next(Reader, &Record))
            Records.push_back(Record);
        Somna_Log_Close(Reader);
        return Records;
    }
};

/* A record as one compact line, so a table can state what it expects in one string. */
std::string Describe(const Log_Record &R)
{
    // Time stays empty for records without a time, such as purge. When present, %02u zero-pads
    // each part, so " 2:14: 9" in the file shows as " 02:14:09".
    char Time[16] = "";
    if (R.Has_Time)
        snprintf(Time, sizeof Time, " %02u:%02u:%02u", R.Hour, R.Minute, R.Second);
    char Text[160];
    const Log_Settings &S = R.Settings;
    switch (R.Kind) {
    case Log_Level:
        snprintf(Text, sizeof Text, "level %d %d %u", R.Reading, R.Level, R.Event_Seconds);
        break;
    case Log_Button:
        snprintf(Text, sizeof Text, "button %d", R.Mode);
        break;
    case Log_Event:
        snprintf(Text, sizeof Text, "event %d", (int)R.Event);
        break;
    case Log_Limits:
    case Log_Purge:
        // Limits and purge share one format. A purge line carries only five values, and the
        // expected strings show the last two fields as -1, e.g. "purge 3 180 30 300 3 -1 -1 @1".
        snprintf(Text, sizeof Text, "%s %d %d %d %d %d %d %d", R.Kind == Log_Limits ? "limits" : "purge",
                 S.Rem_Threshold, S.Flash_Duration, S.Led_Delay, S.Min_Rem_Gap, S.Alarm_After,
                 S.Alarm_Frequency, S.Flash_Delay);
        break;
    case Log_Closing:
        snprintf(Text, sizeof Text, "closing %d", R.Level);
        break;
    case Log_Unreadable:
        // Unreadable records put the line number before the raw bracketed text, and the time, if
        // any, after it, so the text reads exactly as it stood in the file.
        return "unreadable @" + std::to_string(R.Line) + " [" + R.Text + "]" + Time;
    }
    return Text + std::string(Time) + " @" + std::to_string(R.Line);
}

std::vector<std::string> Describe_All(const std::vector<Log_Record> &Records)
{
    std::vector<std::string> Lines;
    for (const Log_Record &R : Records)
        Lines.push_back(Describe(R));
    return Lines;
}

// A whole limits block: a head with its time, then seven "name = value" lines in the order of the
// Log_Settings fields. The values are space-padded the way the program writes them. It is reused
// by the layout table and the block test.
const char Default_Limits[] =
    "#   23:41: 9 New Limits Are:\r\n"
    "#   REM threshold =  3\r\n"
    "#   Flash Duration = 180\r\n"
    "#   Time between REM detection & LED activations =  30\r\n"
    "#   Minimum time between REM detections = 300\r\n"
    "#   Number of REM detections before turning on alarm =  3\r\n"
    "#   Alarm Frequency =  400\r\n"
    "#   Flash Delay =  200\r\n";

/* ---- every layout, one record per case -------------------------------------------- */

struct Layout_Case {
    const char *Line; /* the whole record with its line ends */
    const char *Expected;
};

// Level lines are fixed-width columns. A value too wide for its column runs into the next one: in
// "-12341000" the reading -1234 and the level 1000 touch with no space, and they are still
// expected to read as two fields.
const Layout_Case Layouts[] = {
    {" 57  4   1234 23: 5: 7\r\n", "level 57 4 1234 23:05:07 @1"},
    {" -5 50      0  0: 0: 0\r\n", "level -5 50 0 00:00:00 @1"},
    {"-12341000      0  9:59:30\r\n", "level -1234 1000 0 09:59:30 @1"},
    {"199  2  65535 12:34:56\r\n", "level 199 2 65535 12:34:56 @1"},
    {"# 3  2:14: 9 Button Pressed\r\n", "button 3 02:14:09 @1"},
    {"# 0  0: 0: 0 Button Pressed\r\n", "button 0 00:00:00 @1"},
    {"# -1 23:59:59 Button Pressed\r\n", "button -1 23:59:59 @1"},
    {"#    0: 0: 0 Alarm Reset\r\n", "event 0 00:00:00 @1"},
    {"#   23:59:59 REM Detected, Event Queued\r\n", "event 1 23:59:59 @1"},
    {"#   23:59:59 Queued REM Detection Processed, LEDs ON\r\n", "event 2 23:59:59 @1"},
    {"#    2:14: 9 Alarm On\r\n", "event 3 02:14:09 @1"},
    {"#    0: 0: 0 LEDs OFF\r\n", "event 4 00:00:00 @1"},
    {Default_Limits, "limits 3 180 30 300 3 400 200 23:41:09 @1"},
    {"#    0: 0: 0 New Limits Are:\r\n"
     "#   REM threshold = -5\r\n"
     "#   Flash Duration = 1800\r\n"
     "#   Time between REM detection & LED activations = -32768\r\n"
     "#   Minimum time between REM detections = 32767\r\n"
     "#   Number of REM detections before turning on alarm = 100\r\n"
     "#   Alarm Frequency = 65535\r\n"
     "#   Flash Delay =    0\r\n",
     "limits -5 1800 -32768 32767 100 65535 0 00:00:00 @1"},
    {"# File Purged, Limits Are: 3 180 30 300 3\r\n", "purge 3 180 30 300 3 -1 -1 @1"},
    {"# File Purged, Limits Are: -5 1800 0 -32768 32767\r\n", "purge -5 1800 0 -32768 32767 -1 -1 @1"},
    {"# 0  6:30: 0 File Closed\r\n", "closing 0 06:30:00 @1"},
    {"#12  6:30: 0 File Closed\r\n", "closing 12 06:30:00 @1"},
    {"#-5  6:30: 0 File Closed\r\n", "closing -5 06:30:00 @1"},
    /* A log copied to a machine with bare line ends, and a last line without one. */
    {" 57  4   1234 23: 5: 7\n", "level 57 4 1234 23:05:07 @1"},
    {"# 3  2:14: 9 Button Pressed", "button 3 02:14:09 @1"},
};

// Each case goes through Read_All on its own, so line numbers restart at 1 for each one.
TEST_F(Somna_Log, Every_Record_Layout)
{
    for (const Layout_Case &C : Layouts) {
        std::vector<Log_Record> Records = Read_All(C.Line);
        // ASSERT stops at the first case that gives anything but one record; streaming C.Line
        // names that case.
        ASSERT_EQ(Records.size(), 1u) << C.Line;
        EXPECT_EQ(Describe(Records[0]), C.Expected) << C.Line;
    }
}

/* ---- damaged lines ------------------------------------------------------------------- */

const char *const Damaged[] = {
    "",                                          /* an empty line */
    "\x1a",                                      /* an end-of-file mark */
    "57  4   1234 23: 5: 7",                     /* level record short of its first space */
    " 57  4   1234 23: 5: 7 ",                   /* a trailing space */
    " 57  4   1234 24: 5: 7",                    /* no such hour */
    " 57  4   1234 23:60: 7",                    /* no such minute */
    " 57  4   1234 23: 5:60",                    /* no such second */
    " 57 04   1234 23: 5: 7",                    /* a leading zero */
    " 57  4  65536 23: 5: 7",                    /* seconds past 16 bits */
    " 57  4   1234 23:05:07",                    /* zero-filled time */
    " 57  4  1234 23: 5: 7",                     /* a field one short */
    " 57  4 x 1234 23: 5: 7",
    "# 3  2:14: 9 Button Presed",
    "# 3 2:14: 9 Button Pressed",
    "#  3  2:14: 9 Button Pressed",
    "# 3  2:14: 9 Button Pressed and held",
    "#    2:14: 9 Alarm Off",
    "#   2:14: 9 Alarm On",
    "#    2:14: 9 Alarm On ",
    "#   12:00:00",
    "# File Purged, Limits Are: 3 180 30 300",   /* four values */
    "# File Purged, Limits Are:  3 180 30 300 3", /* a double space */
    "# File Purged, Limits Are: 3 180 30 300 3 ", /* a trailing space */
    "# File Purged, Limits Are: 3 180 30 300 3 400",
    "# File Purged, Limits Are: 3 180 30 300 99999",
    "# 0  6:30: 0 File closed",
    "#0  6:30: 0 File Closed",
    "#   REM threshold =  3",                     /* a limits line alone */
    "#   Alarm Frequency = -1",
    "garbage",
};

TEST_F(Somna_Log, A_Damaged_Line_Is_Kept_With_Its_Number_Between_Good_Ones)
{
    for (const char *Line : Damaged) {
        std::vector<Log_Record> Records =
            Read_All(std::string("# 0 22: 0: 0 Button Pressed\r\n") + Line + "\r\n#    1: 0: 0 LEDs OFF\r\n");
        ASSERT_EQ(Records.size(), 3u) << Line;
        EXPECT_EQ(Describe(Records[0]), "button 0 22:00:00 @1") << Line;
        EXPECT_EQ(Describe(Records[1]), "unreadable @2 [" + std::string(Line) + "]") << Line;
        EXPECT_EQ(Describe(Records[2]), "event 4 01:00:00 @3") << Line;
    }
}

TEST_F(Somna_Log, A_Ctrl_Z_End_Mark_After_The_Last_Line_Is_No_Line)
{
    const std::string Log = "# 0 22: 0: 0 Button Pressed\r\n#    1: 0: 0 LEDs OFF\r\n";
    const struct {
        std::string Tail;
        std::vector<std::string> Expected;
    } Cases[] = {
        {"\x1a", {}},
        {"\x1a\x1a\x1a", {}},
        {"\x1a\r\n", {"unreadable @3 [\x1a]"}},
        {"\x1aX", {"unreadable @3 [\x1aX]"}},
        {"# 0  2: 0: 0 File Closed\x1a", {"unreadable @3 [# 0  2: 0: 0 File Closed\x1a]"}},
    };
    for (const auto &C : Cases) {
        std::vector<std::string> Got;
        for (const Log_Record &Record : Read_All(Log + C.Tail))
            Got.push_back(Describe(Record));
        // The two good lines are expected in every case; each case's extra records are appended
        // after them.
        std::vector<std::string> Expected = {"button 0 22:00:00 @1", "event 4 01:00:00 @2"};
        Expected.insert(Expected.end(), C.Expected.begin(), C.Expected.end());
        // The tail's size identifies the case, because its bytes are mostly unprintable.
        EXPECT_EQ(Got, Expected) << "tail of " << C.Tail.size() << " bytes";
    }
}

/* A limits block is one record only when all eight lines are there and right; else its
   head is unreadable and each line after it is taken on its own. */
struct Block_Case {
    const char *What;
    std::string Log;
    std::vector<std::string> Expected;
};

TEST_F(Somna_Log, A_Broken_Limits_Block_Leaves_The_Lines_After_It_Readable)
{
    std::string Block = Default_Limits;
    std::string Without_Sixth = Block;
    Without_Sixth.erase(Without_Sixth.find("#   Alarm Frequency"), strlen("#   Alarm Frequency =  400\r\n"));
    const Block_Case Cases[] = {
        {"whole, between records", "# 0 22: 0: 0 Button Pressed\r\n" + Block + "#    1: 0: 0 LEDs OFF\r\n",
         {"button 0 22:00:00 @1", "limits 3 180 30 300 3 400 200 23:41:09 @2", "event 4 01:00:00 @10"}},
        {"a line missing, then a record", Without_Sixth + "#    1: 0: 0 LEDs OFF\r\n",
         {"unreadable @1 [#   23:41: 9 New Limits Are:]", "unreadable @2 [#   REM threshold =  3]",
          "unreadable @3 [#   Flash Duration = 180]",
          "unreadable @4 [#   Time between REM detection & LED activations =  30]",
          "unreadable @5 [#   Minimum time between REM detections = 300]",
          "unreadable @6 [#   Number of REM detections before turning on alarm =  3]",
          "unreadable @7 [#   Flash Delay =  200]", "event 4 01:00:00 @8"}},
        {"cut off by the end of the file", "#   23:41: 9 New Limits Are:\r\n#   REM threshold =  3\r\n",
         {"unreadable @1 [#   23:41: 9 New Limits Are:]", "unreadable @2 [#   REM threshold =  3]"}},
        {"a second head inside the first block", "#   23:40: 0 New Limits Are:\r\n" + Block,
         {"unreadable @1 [#   23:40: 0 New Limits Are:]", "limits 3 180 30 300 3 400 200 23:41:09 @2"}},
        {"a record where a value line should be",
         "#   23:41: 9 New Limits Are:\r\n# 0  6:30: 0 File Closed\r\n",
         {"unreadable @1 [#   23:41: 9 New Limits Are:]", "closing 0 06:30:00 @2"}},
    };
    for (const Block_Case &C : Cases)
        EXPECT_EQ(Describe_All(Read_All(C.Log)), C.Expected) << C.What;
}

// A 300000-byte line becomes one unreadable record whose text is cut to 4096 bytes. The rest of
// that line yields no further records, so the next line is still numbered 2.
TEST_F(Somna_Log, An_Endless_Line_Is_Kept_Short_And_The_Next_Line_Reads)
{
    std::string Long(300000, 'x');
    std::vector<Log_Record> Records = Read_All(Long + "\r\n# 0  6:30: 0 File Closed\r\n");
    ASSERT_EQ(Records.size(), 2u);
    EXPECT_EQ(Records[0].Kind, Log_Unreadable);
    EXPECT_EQ(Records[0].Text, std::string(4096, 'x'));
    EXPECT_EQ(Describe(Records[1]), "closing 0 06:30:00 @2");
}

/* Many records, so lines fall across every boundary of the reader's buffer. */
TEST_F(Somna_Log, Lines_Across_Buffer_Boundaries_Keep_Their_Numbers)
{
    std::string Log;
    std::vector<std::string> Expected;
    for (int I = 0; I < 20000; I++) {
        // The moduli keep every value inside its column: Reading runs over 3..199, Level over
        // 2..50 and Seconds over 0..3640, which fits in six digits.
        int Reading = 3 + I % 197, Level = 2 + I % 49, Seconds = I % 3641;
        int Hour = I % 24, Minute = I % 60, Second = (I / 7) % 60;
        char Line[64];
        // Every fifth line (I % 5 == 4) is an LEDs OFF event; all the others are level records.
        if (I % 5 == 4) {
            snprintf(Line, sizeof Line, "#   %2d:%2d:%2d LEDs OFF\r\n", Hour, Minute, Second);
            char Want[64];
            snprintf(Want, sizeof Want, "event 4 %02d:%02d:%02d @%d", Hour, Minute, Second, I + 1);
            Expected.push_back(Want);
        } else {
            // Same widths as the program's level line. For I = 0 this gives "  3  2      0  0: 0:
            // 0", which is expected back as "level 3 2 0 00:00:00 @1".
            snprintf(Line, sizeof Line, "%3d%3d %6d%3d:%2d:%2d\r\n", Reading, Level, Seconds, Hour, Minute,
                     Second);
            char Want[64];
            snprintf(Want, sizeof Want, "level %d %d %d %02d:%02d:%02d @%d", Reading, Level, Seconds, Hour,
                     Minute, Second, I + 1);
            Expected.push_back(Want);
        }
        Log += Line;
    }
    EXPECT_EQ(Describe_All(Read_All(Log)), Expected);
}

// A missing path and a folder both make Open return null. The folder's message must be exactly the
// path, ": " and the text for EISDIR. An empty file opens fine and yields no records.
TEST_F(Somna_Log, A_Missing_File_Is_An_Error_And_An_Empty_One_Has_No_Records)
{
    std::string Error;
    EXPECT_EQ(Somna_Log_Open("no-such-log.out", &Error), nullptr);
    EXPECT_NE(Error.find("no-such-log.out"), std::string::npos) << Error;
    EXPECT_EQ(Somna_Log_Open(".", &Error), nullptr) << "a folder is no empty log";
    EXPECT_EQ(Error, std::string(".: ") + strerror(EISDIR));
    EXPECT_TRUE(Read_All("").empty());
}

/* ---- what the program itself writes reads back ---------------------------------------- */

void Set_Time(uint16_t Hour, uint16_t Minute, uint16_t Second)
{
    // Hundredths are set to 0; only the hour, minute and second appear in records.
    Run_State.Time_Of_Day = Day_Time{Hour, Minute, Second, 0};
}

TEST_F(Somna_Log, The_Purge_Header_The_Program_Writes_Reads_Back)
{
    Write_Log("# 0 22: 0: 0 File Closed\r\n");
    Power_On("clock 23:59:58.00\n");
    ASSERT_EQ(Sim_Call([] {
                  Start_Screen();
                  Install_Tick_Timer();
                  Open_Out_File();
                  // The last two values, 65535, are not in the purge line, which holds five
                  // values; they read back as -1.
                  Settings = Settings_Record{-5, 1800, 0, -32768, 32767, 65535, 65535};
                  Purge_Out_File();
                  Wait_Ms(3000); /* midnight passes */
                  Run_State.Level = 0;
                  Write_Closing_Record();
              }),
              -1);
    EXPECT_EQ(Describe_All(Read_File("somna.out")),
              (std::vector<std::string>{"purge -5 1800 0 -32768 32767 -1 -1 @1", "closing 0 00:00:01 @2"}));
}

// After Wait_Ms(3500) from 23:59:58, the clock-stamped records carry 00:00:01. Level and button
// records instead take the time set through Set_Time. The expected lines show 3 as the seconds
// field of every level record.
TEST_F(Somna_Log, Every_Record_The_Program_Writes_Reads_Back_Field_By_Field)
{
    Write_Log("");
    Power_On("clock 23:59:58.00\nlimit 90000\n");
    ASSERT_EQ(Sim_Call([] {
                  Start_Screen();
                  Install_Tick_Timer();
                  Open_Out_File();
                  Wait_Ms(3500);
                  const int16_t Readings[] = {3, 57, 199, -5, -1234};
                  const int16_t Levels[] = {2, 4, 50, 0, 1000};
                  for (int I = 0; I < 5; I++) {
                      Run_State.Reading = Readings[I];
                      Run_State.Level = Levels[I];
                      Set_Time((uint16_t)(I * 5), (uint16_t)(I * 11), (uint16_t)(I * 13));
                      Write_Level_Record();
                  }
                  const int16_t Modes[] = {0, 1, 3, 4};
                  for (int16_t Mode : Modes) {
                      Run_State.Mode = Mode;
                      Set_Time(23, 59, 59);
                      // The button records are stamped 23:59:59 from the stored time of day, not
                      // from the clock, which is already past midnight.
                      Write_Button_Record();
                  }
                  // The five texts, each with its leading space, are expected back as events 0 to
                  // 4 in this order.
                  Write_Event_Record(" Alarm Reset");
                  Write_Event_Record(" REM Detected, Event Queued");
                  Write_Event_Record(" Queued REM Detection Processed, LEDs ON");
                  Write_Event_Record(" Alarm On");
                  Write_Event_Record(" LEDs OFF");
                  Set_Default_Settings();
                  Write_Limits_Block();
                  Settings = Settings_Record{-5, 1800, -32768, 32767, 100, 65535, 0};
                  Write_Limits_Block();
                  Run_State.Level = 12;
                  Write_Closing_Record();
              }),
              -1);
    EXPECT_EQ(Describe_All(Read_File("somna.out")),
              (std::vector<std::string>{
                  "level 3 2 3 00:00:00 @1",
                  "level 57 4 3 05:11:13 @2",
                  "level 199 50 3 10:22:26 @3",
                  "level -5 0 3 15:33:39 @4",
                  "level -1234 1000 3 20:44:52 @5",
                  "button 0 23:59:59 @6",
                  "button 1 23:59:59 @7",
                  "button 3 23:59:59 @8",
                  "button 4 23:59:59 @9",
                  "event 0 00:00:01 @10",
                  "event 1 00:00:01 @11",
                  "event 2 00:00:01 @12",
                  "event 3 00:00:01 @13",
                  "event 4 00:00:01 @14",
                  "limits 3 180 30 300 3 400 200 00:00:01 @15",
                  "limits -5 1800 -32768 32767 100 65535 0 00:00:01 @23",
                  "closing 12 00:00:01 @31",
              }));
}

} // namespace

/* A power cut left the last line of a night unfinished (cut short, or zeros where the
   file system had no data): the next night's first record starts a line of its own,
   so the fragment is one unreadable line and the new night reads whole. */
TEST_F(Somna_Log, A_Torn_Last_Line_Is_One_Unreadable_Line_Before_The_Next_Night)
{
    const std::string Night = "# 3 22: 0: 0 Button Pressed\r\n";
    const struct {
        std::string Tail;
        std::string Fragment;
    } Cases[] = {
        {"  57  4     12 22: 5", "  57  4     12 22: 5"},
        {std::string(12, '\0'), std::string(12, '\0')},
        {"#    2: 0" + std::string(5, '\0'), "#    2: 0" + std::string(5, '\0')},
    };
    for (const auto &C : Cases) {
        Write_Log(Night + C.Tail);
        Power_On("clock 06:00:00.00\n");
        ASSERT_EQ(Sim_Call([] {
                      Start_Screen();
                      Install_Tick_Timer();
                      Open_Out_File();
                      Run_State.Mode = 3;
                      // The time is set directly so the new record's stamp is exactly 06:00:01.
                      Run_State.Time_Of_Day = Day_Time{6, 0, 1, 0};
                      Write_Button_Record();
                  }),
                  -1);
        // The message gives the tail's size because zero bytes cannot be printed.
        EXPECT_EQ(Describe_All(Read_File("somna.out")),
                  (std::vector<std::string>{"button 3 22:00:00 @1", "unreadable @2 [" + C.Fragment + "]",
                                            "button 3 06:00:01 @3"}))
            << C.Tail.size() << " bytes of tail";
    }
}
