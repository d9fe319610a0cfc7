/* Power cuts and the log: the virtual PC's disk keeps only what was synced, and a
   sweep cuts the power before every file step of a night with a dialog, a REM
   response and a purge. Whatever instant the power goes, the log holds whole records
   only and loses at most the last second. Also: each record goes out in one write,
   a new log survives a cut before its first record, and a log left with an
   unfinished line gets a line end before the next record. */
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "log/log.h"
#include "platform/sim/sim.h"
#include "tests/sim_fixture.h"
#include "timer/timer.h"

namespace {

class Power_Cut : public Sim_Test {};

/* A night of a minute: the dialog shortens the response, level records come in
   bursts as the size of the eye movements changes, the response runs (its flash
   period ends during the purge's stretch), F4 purges, and F1 ends the night. */
std::string Night_Text(void)
{
    std::string Text = "clock 23:00:00.00\n"
                       "at 0 key Enter Enter\n"
                       "at 0.5 key F3\n"
                       "at 1 line 3\nat 1 line 5\nat 1 line 2\nat 1 line 10\n"
                       "at 1 line 3\nat 1 line 400\nat 1 line 20\n"
                       "at 2 button press\n";
    const int Sizes[] = {4, 10, 3, 20, 6, 30, 5, 12, 2, 25, 8};
    int I = 0;
    for (int Tenths = 25; Tenths < 120; Tenths += 3 + I % 4)
        Text += "at " + std::to_string(Tenths / 10) + "." + std::to_string(Tenths % 10) + " sensor 100 " +
                std::to_string(100 + Sizes[I++ % 11]) + "\n";
    Text += "at 30 key F4\n";
    for (int Tenths = 305; Tenths < 340; Tenths += 4)
        Text += "at " + std::to_string(Tenths / 10) + "." + std::to_string(Tenths % 10) + " sensor 100 " +
                std::to_string(100 + Sizes[I++ % 11]) + "\n";
    return Text + "at 34 key F1\nlimit 60\n";
}

const std::string Night = Night_Text();

/* The file's content after each step of a captured run, rebuilt from the steps:
   States[I] is the content once I steps were made. */
std::vector<std::string> States_Of(const std::vector<Sim_File_Step> &Steps, const std::string &Before)
{
    std::vector<std::string> States{Before};
    std::string Content = Before;
    for (const Sim_File_Step &S : Steps) {
        if (S.Kind == Sim_Step_Write) {
            if (Content.size() < S.From + S.Bytes.size())
                Content.resize(S.From + S.Bytes.size(), '\0');
            Content.replace(S.From, S.Bytes.size(), S.Bytes);
        } else if (S.Kind == Sim_Step_Cut) {
            Content.resize(S.From);
        }
        States.push_back(Content);
    }
    return States;
}

bool Whole_Lines(const std::string &Text)
{
    return Text.empty() || (Text.size() >= 2 && Text.compare(Text.size() - 2, 2, "\r\n") == 0);
}

struct Sweep_Result {
    uint64_t Worst_Loss_Us = 0;
    size_t Worst_Records = 0;
    size_t Cuts = 0;
};

} // namespace

TEST_F(Power_Cut, The_Scenario_Event_Ends_The_Run_And_Leaves_Only_Synced_Bytes)
{
    /* The level records after the last sync are lost; the button record, synced at
       once, stays. */
    Sim_Result Full = Run("at 0 key Enter Enter\nat 1 button press\nat 2 sensor 100 110\nat 2.5 power cut\n");
    EXPECT_EQ(Full.Exit_Code, Sim_Power_Cut_Code);
    std::vector<Trace_Entry> T = Trace_Entries(Full.Trace);
    ASSERT_FALSE(T.empty());
    EXPECT_EQ(T.back().Text, "power cut");
    EXPECT_EQ(T.back().At_Us, 2500000u);
    EXPECT_TRUE(Full.Log_Exists);
    EXPECT_EQ(Full.Log, "# 3  0: 0: 0 Button Pressed\r\n");
}

TEST_F(Power_Cut, A_Log_Made_At_Start_Survives_A_Cut_Before_Its_First_Record)
{
    Sim_Result R = Run("at 0 key Enter Enter\nat 1 power cut\n");
    EXPECT_EQ(R.Exit_Code, Sim_Power_Cut_Code);
    EXPECT_TRUE(R.Log_Exists) << "the new log's name was never synced into its directory";
    EXPECT_EQ(R.Log, "");
}

TEST_F(Power_Cut, Every_Record_Goes_Out_In_One_Write)
{
    /* Every record kind of a night: level, button, events, limits, purge, closing. */
    Power_On(Night);
    ASSERT_EQ(Call([] { Run_Program(); }), 0);
    std::vector<Sim_File_Step> Steps = Sim_File_Steps();
    std::string Kinds;
    size_t Writes = 0;
    for (const Sim_File_Step &S : Steps) {
        if (S.Kind != Sim_Step_Write)
            continue;
        Writes++;
        EXPECT_TRUE(Whole_Lines(S.Bytes)) << "a write that is not whole records: " << S.Bytes;
        /* One record a write: a second record would start after a line end. */
        size_t End = S.Bytes.find("\r\n");
        bool Limits = S.Bytes.find("New Limits Are:") != std::string::npos;
        if (!Limits) {
            EXPECT_EQ(End + 2, S.Bytes.size()) << "two records in one write: " << S.Bytes;
        }
        Kinds += S.Bytes[0] == '#' ? (Limits ? 'L' : S.Bytes.find("Purged") != std::string::npos ? 'P' : '#') : 'l';
    }
    EXPECT_NE(Kinds.find('L'), std::string::npos);
    EXPECT_NE(Kinds.find('P'), std::string::npos);
    EXPECT_NE(Kinds.find('l'), std::string::npos);
    EXPECT_GT(Writes, 20u);
}

TEST_F(Power_Cut, Level_Records_Are_Synced_At_Most_Once_A_Second_The_Rest_At_Once)
{
    Power_On(Night);
    ASSERT_EQ(Call([] { Run_Program(); }), 0);
    std::vector<Sim_File_Step> Steps = Sim_File_Steps();
    uint64_t Last_Sync_Us = 0;
    bool Synced_Before = false;
    const Sim_File_Step *Last_Write = nullptr;
    size_t Syncs = 0, Unsynced_Important = 0;
    for (size_t I = 0; I < Steps.size(); I++) {
        const Sim_File_Step &S = Steps[I];
        if (S.Kind == Sim_Step_Write) {
            /* A record that matters is followed by its sync before anything else. */
            if (S.Bytes[0] == '#' && (I + 1 == Steps.size() || Steps[I + 1].Kind != Sim_Step_Keep_File))
                Unsynced_Important++;
            Last_Write = &S;
        } else if (S.Kind == Sim_Step_Keep_File) {
            Syncs++;
            ASSERT_NE(Last_Write, nullptr);
            if (Last_Write->Bytes[0] != '#' && Synced_Before) {
                EXPECT_GE(S.At_Us - Last_Sync_Us, 900000u) << "a level record's sync at " << S.At_Us;
            }
            Last_Sync_Us = S.At_Us;
            Synced_Before = true;
        }
    }
    EXPECT_EQ(Unsynced_Important, 0u);
    /* Every record written is synced by the end of the night. */
    ASSERT_FALSE(Steps.empty());
    EXPECT_EQ(Steps.back().Kind, Sim_Step_Keep_File);
    EXPECT_GT(Syncs, 5u);
}

TEST_F(Power_Cut, A_Cut_At_Any_Instant_Leaves_Whole_Records_And_Loses_At_Most_A_Second)
{
    Power_On(Night);
    ASSERT_EQ(Call([] { Run_Program(); }), 0);
    std::vector<Sim_File_Step> Steps = Sim_File_Steps();
    std::vector<std::string> States = States_Of(Steps, "");
    ASSERT_GT(Steps.size(), 40u);
    Sweep_Result Worst;
    for (size_t Cut = 1; Cut <= Steps.size(); Cut++) {
        SCOPED_TRACE("power cut before file step " + std::to_string(Cut));
        unlink("somna.out"); /* every night starts without a log */
        Power_On(Night);
        Sim_Cut_Power_At_File_Step(Cut);
        ASSERT_EQ(Call([] { Run_Program(); }), Sim_Power_Cut_Code);
        bool Exists;
        std::string Left = Read_Log(&Exists);
        EXPECT_TRUE(Whole_Lines(Left)) << "a torn record: " << Left.substr(Left.size() > 80 ? Left.size() - 80 : 0);
        /* The newest state of the file the cut can have left. */
        size_t Found = States.size();
        for (size_t I = Cut; I-- > 0;)
            if (States[I] == Left) {
                Found = I;
                break;
            }
        ASSERT_LT(Found, States.size()) << "the log holds what it never held: " << Left;
        const uint64_t Cut_At = Steps[Cut - 1].At_Us;
        uint64_t Loss = Found + 1 == Cut ? 0 : Cut_At - Steps[Found].At_Us;
        size_t Records = 0;
        for (size_t I = Found; I + 1 < Cut; I++)
            Records += Steps[I].Kind == Sim_Step_Write;
        EXPECT_LE(Loss, 1000000u) << Records << " records lost";
        if (Loss > Worst.Worst_Loss_Us)
            Worst.Worst_Loss_Us = Loss;
        if (Records > Worst.Worst_Records)
            Worst.Worst_Records = Records;
        Worst.Cuts++;
    }
    printf("log: %zu power cuts, worst loss %.3f s and %zu records\n", Worst.Cuts, Worst.Worst_Loss_Us / 1e6,
           Worst.Worst_Records);
    RecordProperty("worst_loss_us", std::to_string(Worst.Worst_Loss_Us));
    RecordProperty("worst_records", std::to_string(Worst.Worst_Records));
}

/* A log that a cut left with an unfinished last line: the next run's first record
   starts a line of its own, and the fragment stays as it was. */
TEST_F(Power_Cut, The_Next_Night_Starts_On_A_Line_Of_Its_Own)
{
    struct Torn_Case {
        const char *What;
        std::string Before;
    } Cases[] = {
        {"a record cut short", "# 3 23:00:01 Button Pressed\r\n  57  4     12 23: 5"},
        {"zeros from the file system", std::string("# 3 23:00:01 Button Pressed\r\n") + std::string(40, '\0')},
        {"a fragment and zeros", std::string("  57  4     12 23") + std::string(7, '\0')},
        {"a line end without its return", "# 3 23:00:01 Button Pressed\n"},
        {"a whole log", "# 3 23:00:01 Button Pressed\r\n"},
        {"an empty log", ""},
    };
    for (const Torn_Case &C : Cases) {
        Write_Log(C.Before);
        Sim_Result R = Run("clock 06:00:00.00\nat 0 key Enter Enter\nat 1 key F1\n");
        EXPECT_EQ(R.Exit_Code, 0) << C.What;
        bool Ended = C.Before.empty() || C.Before.back() == '\n';
        EXPECT_EQ(R.Log, C.Before + (Ended ? "" : "\r\n") + "# 0  6: 0: 1 File Closed\r\n") << C.What;
    }
}

/* Where the loop waits for a person (the dialog, a held goggle button), the level
   records before it are kept first: a cut during the wait takes none of them. */
TEST_F(Power_Cut, Level_Records_Are_Kept_Before_The_Loop_Waits_For_A_Person)
{
    const struct {
        const char *What;
        const char *Wait;
    } Cases[] = {
        {"the parameter dialog", "at 2.3 key F3\n"},
        {"a held goggle button", "at 2.3 button down\n"},
    };
    for (const auto &C : Cases) {
        unlink("somna.out");
        Sim_Result R = Run(std::string("at 0 key Enter Enter\nat 1 button press\nat 2 sensor 100 110\n") + C.Wait +
                           "at 20 power cut\n");
        EXPECT_EQ(R.Exit_Code, Sim_Power_Cut_Code) << C.What;
        /* The button record, then the level record of the rise to 10 at 2 s. */
        EXPECT_EQ(R.Log, "# 3  0: 0: 0 Button Pressed\r\n100 10      0  0: 0: 2\r\n") << C.What;
    }
}

/* A disk that fills in the middle of a record: the part that found room is cut off
   again before the disk is asked to keep the file, so a cut right after finds no
   torn record. */
TEST_F(Power_Cut, A_Record_The_Full_Disk_Cut_Short_Is_Never_Kept)
{
    for (int Room = 0; Room < 29; Room++) {
        unlink("somna.out");
        Sim_Result R = Run("at 0 key Enter Enter\nat 0.5 disk full " + std::to_string(Room) +
                           "\nat 1 button press\nat 1.5 power cut\n");
        EXPECT_EQ(R.Exit_Code, Sim_Power_Cut_Code) << Room;
        EXPECT_EQ(R.Log, "") << Room << " bytes of room";
    }
}
