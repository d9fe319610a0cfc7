/* Power cuts and the recording: the writer works on a disk of the test's that
   keeps, at every sync, what the file holds, and counts every step (a write, a cut,
   a sync of the file or of its directory). A cut before any step leaves the file as
   the last sync before it kept it: the test reads that back and checks that it is a
   recording of whole blocks holding every event but those of the last second. The
   night has a stretch without events (the operator's dialog), where only the
   writer's own clock can close the block. */
#include "recording/recording.h"
#include "tests/host_file.h"
#include "tests/recording/synthetic_night.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <stdlib.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

enum Step_Kind { Step_Write, Step_Cut, Step_Sync, Step_Keep_Name };

struct Disk_Step {
    Step_Kind Kind;
    uint64_t At_Us;  /* the night's time when the step began */
    size_t Added;    /* events handed to the writer by then */
    std::string Kept; /* a sync: what the file held */
};

/* The test's disk. Its clock is the night's: the time of the last event added, or
   where the test moved it in a stretch without events. */
struct Test_Disk {
    std::mutex Lock;
    std::string Path;
    std::vector<Disk_Step> Steps;
    std::atomic<uint64_t> Now_Us{0};
    std::atomic<size_t> Added{0};
    std::atomic<uint64_t> Writer_Clock_Reads{0};
    std::thread::id Test_Thread;
};

Test_Disk *Disk;

void Note(Step_Kind Kind)
{
    std::lock_guard<std::mutex> Guard(Disk->Lock);
    Disk->Steps.push_back({Kind, Disk->Now_Us.load(), Disk->Added.load(),
                           Kind == Step_Sync ? Host_File_Text(Disk->Path.c_str()) : std::string()});
}

const Recording_Disk Model = {
    [](int File, const uint8_t *Bytes, size_t Count) -> int64_t {
        Note(Step_Write);
        return write(File, Bytes, Count);
    },
    [](int File, uint64_t Length) {
        Note(Step_Cut);
        return ftruncate(File, (off_t)Length);
    },
    [](int) {
        Note(Step_Sync);
        return 0;
    },
    [](const char *) { Note(Step_Keep_Name); },
    []() -> uint64_t {
        if (std::this_thread::get_id() != Disk->Test_Thread)
            Disk->Writer_Clock_Reads++;
        return Disk->Now_Us.load();
    },
};

size_t Syncs(void)
{
    std::lock_guard<std::mutex> Guard(Disk->Lock);
    size_t Count = 0;
    for (const Disk_Step &Step : Disk->Steps)
        Count += Step.Kind == Step_Sync;
    return Count;
}

/* Lets the writer thread look at its clock once more. */
bool Writer_Looks_At_Clock(void)
{
    uint64_t Before = Disk->Writer_Clock_Reads.load();
    for (int I = 0; I < 5000; I++) {
        if (Disk->Writer_Clock_Reads.load() > Before)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

struct Read_Back {
    bool Opened = false;
    bool Torn = false;
    std::vector<Recording_Event> Events;
};

Read_Back Read_Kept(const std::string &Path, const std::string &Bytes)
{
    std::ofstream(Path, std::ios::binary | std::ios::trunc) << Bytes;
    Read_Back Result;
    Recording_Start Start;
    std::string Error;
    Recording_Reader *Reader = Recording_Open(Path.c_str(), &Start, &Error);
    if (Reader == nullptr)
        return Result;
    Result.Opened = true;
    Recording_Event Event;
    while (Recording_Next(Reader, &Event))
        Result.Events.push_back(Event);
    Result.Torn = Recording_Torn(Reader);
    Recording_Close(Reader);
    return Result;
}

} // namespace

TEST(Recording_Power_Cut, A_Cut_At_Any_Step_Keeps_Whole_Blocks_And_Loses_At_Most_A_Second)
{
    char Template[] = "/tmp/nightbeacon-recording-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    const std::string Dir = Template;
    Test_Disk The_Disk;
    Disk = &The_Disk;
    The_Disk.Path = Dir + "/night.rec";
    The_Disk.Test_Thread = std::this_thread::get_id();
    Recording_Use_Disk(&Model);

    /* Four seconds of a night, then seven seconds without an event, then two more. */
    const uint64_t Gap_From = 4000000, Gap_Us = 7000000;
    std::vector<Recording_Event> Events;
    Synthetic_Night Night(11);
    for (Recording_Event Event = Night.Next(); Event.At_Us < 6000000; Event = Night.Next()) {
        if (Event.At_Us > Gap_From)
            Event.At_Us += Gap_Us;
        Events.push_back(Event);
    }

    std::string Error;
    Recording_Writer *Writer = Recording_Create(The_Disk.Path.c_str(), Synthetic_Start("1.0"), &Error);
    ASSERT_NE(Writer, nullptr) << Error;
    Recording_Wait_For_Disk(Writer, true);
    bool Gap_Done = false;
    for (size_t I = 0; I < Events.size(); I++) {
        if (!Gap_Done && Events[I].At_Us > Gap_From) {
            /* The clock runs on in steps shorter than the writer's poll, until the
               writer has closed the block and kept it. */
            Gap_Done = true;
            size_t Syncs_Before = Syncs();
            for (uint64_t At = Events[I - 1].At_Us; At < Events[I].At_Us && Syncs() == Syncs_Before; At += 10000) {
                The_Disk.Now_Us = At;
                ASSERT_TRUE(Writer_Looks_At_Clock());
                Recording_Settle(Writer);
            }
            ASSERT_GT(Syncs(), Syncs_Before) << "the block before the stretch was never kept";
        }
        The_Disk.Now_Us = Events[I].At_Us;
        Recording_Add(Writer, Events[I]);
        The_Disk.Added = I + 1;
        Recording_Settle(Writer);
    }
    Recording_Finish(Writer);
    Recording_Use_Disk(nullptr);
    /* The cut after the last step: the finished recording. */
    The_Disk.Steps.push_back({Step_Write, The_Disk.Now_Us.load(), Events.size(), ""});

    const std::vector<Disk_Step> &Steps = The_Disk.Steps;
    uint64_t Worst_Loss_Us = 0;
    size_t Worst_Records = 0;
    bool Name_Kept = false;
    const Disk_Step *Last_Sync = nullptr;
    for (size_t Cut = 0; Cut < Steps.size(); Cut++) {
        SCOPED_TRACE("power cut before disk step " + std::to_string(Cut + 1));
        const Disk_Step &Step = Steps[Cut];
        size_t Kept = 0;
        if (Name_Kept && Last_Sync != nullptr) {
            Read_Back Got = Read_Kept(Dir + "/kept.rec", Last_Sync->Kept);
            ASSERT_TRUE(Got.Opened) << "a synced recording does not open";
            EXPECT_FALSE(Got.Torn) << "a torn block";
            ASSERT_LE(Got.Events.size(), Step.Added);
            for (size_t I = 0; I < Got.Events.size(); I++)
                ASSERT_EQ(Got.Events[I].At_Us, Events[I].At_Us) << "event " << I;
            Kept = Got.Events.size();
        } else {
            EXPECT_EQ(Step.Added, 0u) << "events were added before the recording was kept at all";
        }
        if (Kept < Step.Added) {
            uint64_t Loss = Step.At_Us - Events[Kept].At_Us;
            EXPECT_LE(Loss, 1000000u) << Step.Added - Kept << " events lost";
            Worst_Loss_Us = std::max(Worst_Loss_Us, Loss);
            Worst_Records = std::max(Worst_Records, Step.Added - Kept);
        }
        if (Step.Kind == Step_Sync)
            Last_Sync = &Step;
        if (Step.Kind == Step_Keep_Name)
            Name_Kept = true;
    }
    EXPECT_TRUE(Read_Kept(Dir + "/kept.rec", Last_Sync->Kept).Events.size() == Events.size())
        << "the finished recording is kept whole";
    printf("recording: %zu power cuts, worst loss %.3f s and %zu events\n", Steps.size(), Worst_Loss_Us / 1e6,
           Worst_Records);
    std::string Command = "rm -rf '" + Dir + "'";
    EXPECT_EQ(system(Command.c_str()), 0);
}
