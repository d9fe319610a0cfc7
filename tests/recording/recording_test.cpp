/* The recording format: what is written reads back the same, a file cut anywhere
   in its last block reads back up to the block before, a damaged block ends the
   recording there, a full disk leaves a file of whole blocks, and files that are
   not recordings are told apart from recordings of another version. */
#include "recording/recording.h"
#include "tests/host_file.h"
#include "tests/recording/synthetic_night.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fstream>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

class Scratch_Dir {
public:
    Scratch_Dir()
    {
        char Template[] = "/tmp/nightbeacon-recording-XXXXXX";
        Path = mkdtemp(Template) != nullptr ? Template : "";
    }
    ~Scratch_Dir()
    {
        std::string Command = "rm -rf '" + Path + "'";
        if (system(Command.c_str()) != 0)
            ADD_FAILURE() << "could not remove " << Path;
    }
    std::string File(const std::string &Name) const { return Path + "/" + Name; }
    std::string Path;
};

Recording_Start Test_Start()
{
    Recording_Start Start = {};
    Start.Year = 2026;
    Start.Month = 12;
    Start.Day = 31;
    Start.Hour = 23;
    Start.Minute = 59;
    Start.Second = 58;
    Start.Hundredths = 99;
    strcpy(Start.Version, "1.1.0");
    return Start;
}

bool Same(const Recording_Event &A, const Recording_Event &B)
{
    return A.At_Us == B.At_Us && A.Kind == B.Kind && A.Value == B.Value &&
           (A.Kind != Recording_Read || A.No_Joystick == B.No_Joystick);
}

void Write_Recording(const std::string &Path, const std::vector<Recording_Event> &Events)
{
    std::string Error;
    Recording_Writer *Writer = Recording_Create(Path.c_str(), Test_Start(), &Error);
    ASSERT_NE(Writer, nullptr) << Error;
    Recording_Wait_For_Disk(Writer, true);
    for (const Recording_Event &Event : Events)
        Recording_Add(Writer, Event);
    EXPECT_EQ(Recording_Failed(Writer, &Error), 0) << Error;
    Recording_Finish(Writer);
}

struct Read_Back {
    bool Opened = false;
    std::string Error;
    Recording_Start Start = {};
    std::vector<Recording_Event> Events;
    bool Torn = false;
    Recording_Damage Damage = {};
};

Read_Back Read_All(const std::string &Path)
{
    Read_Back Result;
    Recording_Reader *Reader = Recording_Open(Path.c_str(), &Result.Start, &Result.Error);
    if (Reader == nullptr)
        return Result;
    Result.Opened = true;
    Recording_Event Event;
    while (Recording_Next(Reader, &Event))
        Result.Events.push_back(Event);
    EXPECT_FALSE(Recording_Next(Reader, &Event)) << "the end stays the end";
    Result.Torn = Recording_Torn(Reader);
    Result.Damage = Recording_Damage_Of(Reader);
    Recording_Close(Reader);
    return Result;
}

void Expect_Prefix(const std::vector<Recording_Event> &Got, const std::vector<Recording_Event> &Written, size_t Count)
{
    ASSERT_EQ(Got.size(), Count);
    for (size_t I = 0; I < Count; I++)
        ASSERT_TRUE(Same(Got[I], Written[I])) << "event " << I;
}

std::vector<Recording_Event> Night_Events(uint64_t Until_Us, uint32_t Seed = 7)
{
    Synthetic_Night Night(Seed);
    std::vector<Recording_Event> Events;
    for (;;) {
        Recording_Event Event = Night.Next();
        if (Event.At_Us > Until_Us)
            return Events;
        Events.push_back(Event);
    }
}

uint64_t File_Size(const std::string &Path)
{
    std::ifstream File(Path, std::ios::binary | std::ios::ate);
    return (uint64_t)File.tellg();
}

void Put_File(const std::string &Path, const std::string &Bytes)
{
    std::ofstream(Path, std::ios::binary | std::ios::trunc) << Bytes;
}

/* ---- Round trip ------------------------------------------------------------------------ */

TEST(Recording, EveryKindAndExtremeReadsBackTheSame)
{
    Scratch_Dir Dir;
    std::vector<Recording_Event> Events = {
        {0, Recording_Read, 0, 1},          /* no joystick: count 0, carry set */
        {0, Recording_Read, 0, 0},          /* same instant, a joystick at count 0 */
        {1100, Recording_Read, 255, 0},
        {2200, Recording_Read, -1, 0},      /* counts are signed as the program takes AX */
        {2200, Recording_Button, 1, 0},
        {3300, Recording_Read, 65535, 0},
        {3300, Recording_Read, INT32_MIN, 0},
        {3301, Recording_Read, INT32_MAX, 0},
        {3302, Recording_Led, 0xFF, 0},
        {3303, Recording_Tone_On, 2000, 0},
        {999999, Recording_Tone_Off, 0, 0},
        {1000000, Recording_Led, 0, 0},     /* a second after the block began: a new block */
        {1000001, Recording_Button, 0, 0},
        {3600000000ull * 9, Recording_Read, 120, 0}, /* hours without an event */
        {3600000000ull * 9 + 1, Recording_Tone_On, 19, 0}};
    /* More events in one second than a block holds. */
    for (uint32_t I = 0; I < 20000; I++)
        Events.push_back({3600000000ull * 9 + 2 + I, Recording_Read, (int32_t)(I % 300) - 50, (uint8_t)(I % 7 == 0)});
    Write_Recording(Dir.File("a.rec"), Events);
    Read_Back Got = Read_All(Dir.File("a.rec"));
    ASSERT_TRUE(Got.Opened) << Got.Error;
    EXPECT_FALSE(Got.Torn);
    Expect_Prefix(Got.Events, Events, Events.size());
    Recording_Start Start = Test_Start();
    EXPECT_EQ(Got.Start.Year, Start.Year);
    EXPECT_EQ(Got.Start.Month, Start.Month);
    EXPECT_EQ(Got.Start.Day, Start.Day);
    EXPECT_EQ(Got.Start.Hour, Start.Hour);
    EXPECT_EQ(Got.Start.Minute, Start.Minute);
    EXPECT_EQ(Got.Start.Second, Start.Second);
    EXPECT_EQ(Got.Start.Hundredths, Start.Hundredths);
    EXPECT_STREQ(Got.Start.Version, "1.1.0");
}

TEST(Recording, EmptyRecordingHasHeadOnly)
{
    Scratch_Dir Dir;
    Write_Recording(Dir.File("empty.rec"), {});
    Read_Back Got = Read_All(Dir.File("empty.rec"));
    ASSERT_TRUE(Got.Opened) << Got.Error;
    EXPECT_TRUE(Got.Events.empty());
    EXPECT_FALSE(Got.Torn);
    Recording_Summary Summary;
    std::string Error;
    ASSERT_TRUE(Recording_Summarize(Dir.File("empty.rec").c_str(), &Summary, &Error)) << Error;
    EXPECT_EQ(Summary.Reads, 0u);
    EXPECT_EQ(Summary.Mean_Read_Us, 0u);
    EXPECT_EQ(Summary.First_Press_Us, UINT64_MAX);
}

TEST(Recording, SummaryOfAMinute)
{
    Scratch_Dir Dir;
    std::vector<Recording_Event> Events;
    /* A read every 1000 us from 500 us, one press at 20 s (held to 21 s), a second
       press at 40 s; the last event a tone off after the last read. */
    for (uint64_t T = 500; T < 60000000; T += 1000) {
        Events.push_back({T, Recording_Read, 100, 0});
        if (T == 20000500 || T == 40000500)
            Events.push_back({T, Recording_Button, 1, 0});
        if (T == 21000500 || T == 41000500)
            Events.push_back({T, Recording_Button, 0, 0});
    }
    Events.push_back({60000100, Recording_Tone_Off, 0, 0});
    Write_Recording(Dir.File("m.rec"), Events);
    Recording_Summary Summary;
    std::string Error;
    ASSERT_TRUE(Recording_Summarize(Dir.File("m.rec").c_str(), &Summary, &Error)) << Error;
    EXPECT_EQ(Summary.Length_Us, 60000100u);
    EXPECT_EQ(Summary.Reads, 60000u);
    EXPECT_EQ(Summary.Mean_Read_Us, 1000u);
    EXPECT_EQ(Summary.First_Press_Us, 20000500u);
}

/* ---- Torn and damaged files ---------------------------------------------------------- */

TEST(Recording, CutAnywhereInTheLastBlockKeepsEveryBlockBefore)
{
    Scratch_Dir Dir;
    std::vector<Recording_Event> All = Night_Events(5000000);
    /* The events of the whole blocks before the last: the last block starts at the
       first event 0.9 s or more after the block before it began. */
    size_t Whole = 0;
    {
        uint64_t Block_Start = All[0].At_Us;
        for (size_t I = 0; I < All.size(); I++)
            if (All[I].At_Us - Block_Start >= 900000) {
                Whole = I;
                Block_Start = All[I].At_Us;
            }
    }
    ASSERT_GT(Whole, 0u);
    std::vector<Recording_Event> Before(All.begin(), All.begin() + (long)Whole);
    Write_Recording(Dir.File("before.rec"), Before);
    Write_Recording(Dir.File("all.rec"), All);
    std::string Full = Host_File_Text(Dir.File("all.rec").c_str());
    std::string Shorter = Host_File_Text(Dir.File("before.rec").c_str());
    ASSERT_LT(Shorter.size(), Full.size());
    ASSERT_EQ(Full.compare(0, Shorter.size(), Shorter), 0) << "blocks are written the same whatever follows";

    for (size_t Cut = Shorter.size(); Cut <= Full.size(); Cut++) {
        Put_File(Dir.File("cut.rec"), Full.substr(0, Cut));
        Read_Back Got = Read_All(Dir.File("cut.rec"));
        ASSERT_TRUE(Got.Opened) << Got.Error;
        bool Whole_File = Cut == Full.size();
        Expect_Prefix(Got.Events, All, Whole_File ? All.size() : Whole);
        ASSERT_EQ(Got.Torn, Cut != Shorter.size() && !Whole_File) << "cut at " << Cut;
        /* A file that ends inside its last block was cut, not damaged, and says where. */
        ASSERT_EQ(Got.Damage.Cut, Got.Torn) << "cut at " << Cut;
        ASSERT_FALSE(Got.Damage.Damaged) << "cut at " << Cut;
        if (Got.Torn) {
            ASSERT_EQ(Got.Damage.At_Byte, Shorter.size());
            ASSERT_EQ(Got.Damage.Unread_Bytes, Cut - Shorter.size());
            ASSERT_EQ(Got.Damage.Last_Us, Before.back().At_Us);
        }
    }
    /* Zeros where the file system extended the file but the block never came. */
    Put_File(Dir.File("zeros.rec"), Shorter + std::string(5000, '\0'));
    Read_Back Got = Read_All(Dir.File("zeros.rec"));
    EXPECT_TRUE(Got.Damage.Cut);
    EXPECT_FALSE(Got.Damage.Damaged);
    EXPECT_EQ(Got.Damage.Unread_Bytes, 5000u);
    Expect_Prefix(Got.Events, All, Whole);
}

TEST(Recording, CutInTheHeadIsNoRecording)
{
    Scratch_Dir Dir;
    Write_Recording(Dir.File("a.rec"), Night_Events(100000));
    std::string Full = Host_File_Text(Dir.File("a.rec").c_str());
    for (size_t Cut = 0; Cut < 52; Cut++) {
        Put_File(Dir.File("cut.rec"), Full.substr(0, Cut));
        Read_Back Got = Read_All(Dir.File("cut.rec"));
        EXPECT_FALSE(Got.Opened) << "cut at " << Cut;
        EXPECT_FALSE(Got.Error.empty());
    }
}

TEST(Recording, DamagedBlockEndsTheRecordingBeforeIt)
{
    Scratch_Dir Dir;
    std::vector<Recording_Event> All = Night_Events(3500000);
    std::vector<Recording_Event> One;
    for (const Recording_Event &Event : All)
        if (Event.At_Us - All[0].At_Us < 900000)
            One.push_back(Event);
    Write_Recording(Dir.File("one.rec"), One);
    Write_Recording(Dir.File("all.rec"), All);
    size_t Second_Block = File_Size(Dir.File("one.rec"));
    std::string Full = Host_File_Text(Dir.File("all.rec").c_str());
    /* A byte changed in the second block's head, then one in its compressed body. */
    for (size_t Offset : {Second_Block + 5, Second_Block + 40}) {
        std::string Damaged = Full;
        Damaged[Offset] = (char)(Damaged[Offset] ^ 0x10);
        Put_File(Dir.File("bad.rec"), Damaged);
        Read_Back Got = Read_All(Dir.File("bad.rec"));
        ASSERT_TRUE(Got.Opened);
        EXPECT_TRUE(Got.Torn) << "damage at " << Offset;
        Expect_Prefix(Got.Events, All, One.size());
        /* Damage is no cut: it is told with where it begins and how much is lost. */
        EXPECT_TRUE(Got.Damage.Damaged) << "damage at " << Offset;
        EXPECT_FALSE(Got.Damage.Cut) << "damage at " << Offset;
        EXPECT_EQ(Got.Damage.At_Byte, Second_Block);
        EXPECT_EQ(Got.Damage.Unread_Bytes, Full.size() - Second_Block);
        EXPECT_EQ(Got.Damage.File_Bytes, Full.size());
        char Expected[200];
        snprintf(Expected, sizeof Expected, "bad.rec: the recording is damaged at byte %zu: the last %zu bytes of %zu",
                 Second_Block, Full.size() - Second_Block, Full.size());
        EXPECT_EQ(Recording_Damage_Text("bad.rec", Got.Damage).rfind(Expected, 0), 0u)
            << Recording_Damage_Text("bad.rec", Got.Damage);
    }
}

/* Times come in order and within a week of the start: a block whose events go back,
   or reach past a week, is damage, and the reader stops before it. */
TEST(Recording, TimesThatGoBackOrPassAWeekAreDamage)
{
    Scratch_Dir Dir;
    const uint64_t Week = Recording_Longest_Us;
    struct Case {
        const char *What;
        std::vector<Recording_Event> Events;
        size_t Good; /* events read before the damage */
        const char *Why;
    } Cases[] = {
        {"back inside a block", {{1000, Recording_Read, 1, 0}, {2000, Recording_Read, 2, 0}, {1500, Recording_Read, 3, 0}},
         0, "time order"},
        {"back at the first event of a block",
         {{1000, Recording_Read, 1, 0}, {3000000, Recording_Read, 2, 0}, {2000, Recording_Read, 3, 0}}, 2,
         "time order"},
        {"a week and a microsecond", {{1000, Recording_Read, 1, 0}, {Week + 1, Recording_Led, 1, 0}}, 1, "week"},
        {"2^47 us", {{1000, Recording_Read, 1, 0}, {1ull << 47, Recording_Led, 1, 0}}, 1, "week"},
        {"a week exactly is still a night", {{1000, Recording_Read, 1, 0}, {Week, Recording_Led, 1, 0}}, 2, ""},
    };
    for (const Case &C : Cases) {
        Write_Recording(Dir.File("t.rec"), C.Events);
        Read_Back Got = Read_All(Dir.File("t.rec"));
        ASSERT_TRUE(Got.Opened) << C.What;
        Expect_Prefix(Got.Events, C.Events, C.Good);
        EXPECT_EQ(Got.Damage.Damaged, C.Good < C.Events.size()) << C.What;
        EXPECT_NE(Got.Damage.Why.find(C.Why), std::string::npos) << C.What << ": " << Got.Damage.Why;
    }
}

/* ---- Files that are not recordings ---------------------------------------------------------- */

TEST(Recording, OtherFilesAreToldApart)
{
    Scratch_Dir Dir;
    Write_Recording(Dir.File("good.rec"), Night_Events(10000));
    std::string Good = Host_File_Text(Dir.File("good.rec").c_str());
    std::string Newer = Good;
    Newer[8] = 2; /* version 2 */
    Put_File(Dir.File("text.txt"), "0 Start 12/13/26 22:00:01\r\n");
    Put_File(Dir.File("empty"), "");
    Put_File(Dir.File("newer.rec"), Newer);
    Put_File(Dir.File("magic-only"), Good.substr(0, 8));
    struct Case {
        std::string Path;
        bool Not_Recording;
        std::string Said;
    } Cases[] = {{Dir.File("text.txt"), true, "not a recording"},
                 {Dir.File("empty"), true, "not a recording"},
                 {Dir.File("newer.rec"), false, "version 2"},
                 {Dir.File("magic-only"), false, "version"},
                 {Dir.File("missing.rec"), false, "No such file"},
                 {Dir.Path, false, "directory"}};
    for (const Case &C : Cases) {
        Recording_Start Start;
        std::string Error;
        bool Not_Recording = !C.Not_Recording;
        Recording_Reader *Reader = Recording_Open(C.Path.c_str(), &Start, &Error, &Not_Recording);
        EXPECT_EQ(Reader, nullptr) << C.Path;
        Recording_Close(Reader);
        EXPECT_EQ(Not_Recording, C.Not_Recording) << C.Path;
        EXPECT_NE(Error.find(C.Said), std::string::npos) << Error;
        EXPECT_NE(Error.find(C.Path), std::string::npos) << "the error names the file: " << Error;
    }
}

TEST(Recording, FileThatCannotBeWrittenIsRefusedAtOnce)
{
    Scratch_Dir Dir;
    std::string Error;
    for (std::string Path : {Dir.File("no/such/folder.rec"), std::string("/dev/full"), Dir.Path}) {
        Error.clear();
        EXPECT_EQ(Recording_Create(Path.c_str(), Test_Start(), &Error), nullptr) << Path;
        EXPECT_NE(Error.find(Path), std::string::npos) << Error;
    }
}

/* ---- A disk that fills ------------------------------------------------------------------- */

/* In a child process, whose file size limit stands for a full disk: records a night
   until the writer fails. Exit 0 when the failure was reported. */
int Record_Into_Full_Disk(const std::string &Path, rlim_t Room)
{
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit Limit = {Room, Room};
    if (setrlimit(RLIMIT_FSIZE, &Limit) != 0)
        return 3;
    std::string Error;
    Recording_Writer *Writer = Recording_Create(Path.c_str(), Test_Start(), &Error);
    if (Writer == nullptr)
        return 4;
    Recording_Wait_For_Disk(Writer, true); /* so that only the disk can end it */
    Synthetic_Night Night(3);
    bool Failed = false;
    /* Time enough for the writer thread to meet the limit, however slow the machine. */
    for (int Second = 0; Second < 600 && !Failed; Second++) {
        while (Night.Now_Us < (uint64_t)(Second + 1) * 1000000)
            Recording_Add(Writer, Night.Next());
        usleep(20000);
        Failed = Recording_Failed(Writer, &Error) != 0;
    }
    for (int I = 0; I < 5000; I++) /* adds after the failure are taken and dropped */
        Recording_Add(Writer, Night.Next());
    Recording_Finish(Writer);
    return Failed && Error == strerror(EFBIG) ? 0 : 5;
}

TEST(Recording, FullDiskStopsTheRecordingAtItsLastWholeBlock)
{
    Scratch_Dir Dir;
    std::string Path = Dir.File("full.rec");
    const rlim_t Room = 12000;
    pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0)
        _exit(Record_Into_Full_Disk(Path, Room));
    int Status = 0;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    ASSERT_TRUE(WIFEXITED(Status));
    ASSERT_EQ(WEXITSTATUS(Status), 0) << "the failure was reported";
    EXPECT_LE(File_Size(Path), Room);
    Read_Back Got = Read_All(Path);
    ASSERT_TRUE(Got.Opened) << Got.Error;
    EXPECT_FALSE(Got.Torn) << "the block the disk would not take is cut off again";
    ASSERT_GT(Got.Events.size(), 0u);
    std::vector<Recording_Event> Written;
    Synthetic_Night Night(3);
    for (size_t I = 0; I < Got.Events.size() + 1; I++)
        Written.push_back(Night.Next());
    Expect_Prefix(Got.Events, Written, Got.Events.size());
    /* Whole blocks only: the next event began a block. */
    EXPECT_NE(Got.Events.back().At_Us / 1000000, 0u);
}

} // namespace
