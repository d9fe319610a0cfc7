/* The Linux terminal backend below the screen: the key decoder for several
   terminals, the game port through an SDL2 virtual joystick, the tone through SDL2's
   disk audio driver, the tick source with the real tick timer service hooked into
   it, and the BIOS data area and ROM made up from a tree of files. */
#include "platform/common.h"
#include "platform/linux/backend.h"
#include "platform/linux/linux_test.h"
#include "sensor/sensor.h"
#include "tests/linux/virtual_joystick.h"
#include "serial/serial.h"
#include "timer/timer.h"

#include <gtest/gtest.h>

#include <SDL.h>
#include <cmath>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::string_literals;

namespace {

/* A scratch directory that is removed with everything in it. */
class Scratch {
public:
    Scratch()
    {
        char Template[] = "/tmp/nightbeacon-backend-XXXXXX";
        Path = mkdtemp(Template) != nullptr ? Template : "";
    }
    ~Scratch()
    {
        std::string Command = "rm -rf '" + Path + "'";
        if (system(Command.c_str()) != 0)
            ADD_FAILURE() << "could not remove " << Path;
    }
    void Write(const std::string &Name, const std::string &Content) const
    {
        std::string Full = Path + "/" + Name;
        std::string Folder = Full.substr(0, Full.rfind('/'));
        std::string Command = "mkdir -p '" + Folder + "'";
        ASSERT_EQ(system(Command.c_str()), 0);
        std::ofstream(Full, std::ios::binary) << Content;
    }
    std::string Path;
};

/* ---- Keys ---------------------------------------------------------------------------- */

std::vector<int> Decode(const std::string &Bytes, bool Pause_After)
{
    Feed_Key_Bytes((const uint8_t *)Bytes.data(), (uint32_t)Bytes.size());
    if (Pause_After)
        Settle_Keys();
    std::vector<int> Codes;
    while (Key_Codes_Waiting() > 0)
        Codes.push_back(Take_Key_Code());
    return Codes;
}

struct Key_Case {
    std::string Sent;
    std::vector<int> Codes;
};

/* The same keys decode alike whichever of these terminals is named in TERM; the
   last one has no terminfo entry at all. */
class Key_Decoding : public ::testing::TestWithParam<const char *> {};

TEST_P(Key_Decoding, TerminalSequencesGiveBiosCodes)
{
    setenv("TERM", GetParam(), 1);
    Release_Terminal_Description();
    Load_Key_Sequences();
    const Key_Case Cases[] = {
        {"a", {'a'}},
        {"\r", {13}},
        {"\n", {13}},
        {"\x7f", {8}},
        {"\b", {8}},
        {"\x1c", {0x1c}},
        {"\0;"s, {0, 3, ';'}}, /* Ctrl-@ never passes as a bare 0 */
        /* xterm */
        {"\x1bOP", {0, 59}}, {"\x1bOQ", {0, 60}}, {"\x1bOR", {0, 61}}, {"\x1bOS", {0, 62}},
        {"\x1b[15~", {0, 63}}, {"\x1b[17~", {0, 64}}, {"\x1b[18~", {0, 65}}, {"\x1b[19~", {0, 66}},
        {"\x1b[20~", {0, 67}}, {"\x1b[21~", {0, 68}}, {"\x1b[23~", {0, 133}}, {"\x1b[24~", {0, 134}},
        /* VT220 and rxvt */
        {"\x1b[11~", {0, 59}}, {"\x1b[12~", {0, 60}}, {"\x1b[13~", {0, 61}}, {"\x1b[14~", {0, 62}},
        /* Linux console */
        {"\x1b[[A", {0, 59}}, {"\x1b[[B", {0, 60}}, {"\x1b[[C", {0, 61}}, {"\x1b[[D", {0, 62}},
        {"\x1b[[E", {0, 63}},
        /* cursor and editing keys, both keypad modes */
        {"\x1b[A", {0, 72}}, {"\x1b[B", {0, 80}}, {"\x1b[D", {0, 75}}, {"\x1b[C", {0, 77}},
        {"\x1bOA", {0, 72}}, {"\x1bOB", {0, 80}}, {"\x1bOD", {0, 75}}, {"\x1bOC", {0, 77}},
        {"\x1b[H", {0, 71}}, {"\x1b[F", {0, 79}}, {"\x1bOH", {0, 71}}, {"\x1bOF", {0, 79}},
        {"\x1b[1~", {0, 71}}, {"\x1b[4~", {0, 79}}, {"\x1b[5~", {0, 73}}, {"\x1b[6~", {0, 81}},
        {"\x1b[2~", {0, 82}}, {"\x1b[3~", {0, 83}},
        /* Esc alone, and Esc before another key */
        {"\x1b", {27}},
        {"\x1b\x1b", {27, 27}},
        {"\x1b\r", {27, 13}},
        /* unknown or broken sequences vanish whole */
        {"\x1b[1;5Px", {'x'}},
        {"\x1b[99~y", {'y'}},
        {"\x1b[[Zz", {'z'}},
        {"\x1bOz1", {'1'}},
        {"\x1bx2", {'2'}},
        {"\x1b[", {}},
        {"\x1b[12", {}},
        {"\x1b[1\x1bOQ", {0, 60}},
        {"\x1b[123456789012345678901234567890~3", {'3'}},
    };
    for (const Key_Case &Case : Cases) {
        Reset_Keys();
        EXPECT_EQ(Decode(Case.Sent, true), Case.Codes) << "sent \"" << Case.Sent.substr(1) << "\"";
    }
    Release_Terminal_Description();
}

INSTANTIATE_TEST_SUITE_P(Terminals, Key_Decoding,
                         ::testing::Values("xterm", "xterm-256color", "linux", "vt220", "screen", "tmux",
                                           "no-such-terminal"));

TEST(Key_Decoding_Pause, SequenceSplitAcrossReadsIsOneKey)
{
    setenv("TERM", "xterm", 1);
    Release_Terminal_Description();
    Load_Key_Sequences();
    Reset_Keys();
    EXPECT_EQ(Decode("\x1bO", false), std::vector<int>{});
    EXPECT_TRUE(Keys_Held());
    EXPECT_EQ(Decode("P", false), (std::vector<int>{0, 59}));
    EXPECT_EQ(Decode("\x1b", false), std::vector<int>{}) << "an Esc waits for the pause that ends it";
    EXPECT_EQ(Decode("", true), std::vector<int>{27});
    Release_Terminal_Description();
}

/* The input taken at once is limited by the room the decoder promises: whatever
   those bytes are, none of their codes may be lost. The worst byte is a NUL, which
   gives two codes, three after a lone Esc held back (27, then 0 and 3). */
TEST(Key_Decoding_Room, PromisedRoomHoldsTheWorstInput)
{
    setenv("TERM", "xterm", 1);
    Release_Terminal_Description();
    Load_Key_Sequences();
    Reset_Keys();
    Feed_Key_Bytes((const uint8_t *)std::string(1000, 'a').data(), 1000);
    const int Capacity = Key_Codes_Waiting();
    ASSERT_GT(Capacity, 16);
    struct Held_Case {
        std::string Before;
        std::vector<int> First_Codes; /* what the first NUL gives after it */
    };
    const Held_Case Cases[] = {{"", {0, 3}}, {"\x1b", {27, 0, 3}}, {"\x1b[1", {0, 3}}};
    for (const Held_Case &Case : Cases)
        for (int Free = 0; Free <= 9; Free++) {
            Reset_Keys();
            Feed_Key_Bytes((const uint8_t *)std::string(Capacity - Free, 'a').data(), Capacity - Free);
            Feed_Key_Bytes((const uint8_t *)Case.Before.data(), (uint32_t)Case.Before.size());
            int Room = Key_Input_Room();
            EXPECT_GE(Room, (Free - 1) / 2) << "no room held back needlessly";
            Feed_Key_Bytes((const uint8_t *)std::string(Room, '\0').data(), Room);
            std::vector<int> Expected(Capacity - Free, 'a');
            for (int I = 0; I < Room; I++)
                Expected.insert(Expected.end(), I == 0 ? Case.First_Codes.begin() : Case.First_Codes.end() - 2,
                                Case.First_Codes.end());
            EXPECT_EQ(Decode("", false), Expected) << "free " << Free << " after " << Case.Before.size()
                                                   << " held bytes";
        }
    Release_Terminal_Description();
}

/* ---- Game port ---------------------------------------------------------------------- */

Registers Game_Port(uint16_t Dx)
{
    Registers Regs = {0x8400, 0x1111, 0x2222, Dx, 0};
    Bios_Interrupt(0x15, &Regs);
    return Regs;
}

SDL_Joystick *Attach_Joystick()
{
    SDL_Joystick *Stick = Attach_Virtual_Joystick();
    EXPECT_NE(Stick, nullptr) << SDL_GetError();
    return Stick;
}

void Detach_Joystick(SDL_Joystick *Stick)
{
    Detach_Virtual_Joystick(Stick);
}

class Game_Port_Test : public ::testing::Test {
protected:
    void SetUp() override { Start_Screen(); }
    void TearDown() override { Run_Exit_Chain(); }
};

TEST_F(Game_Port_Test, NoJoystickReadsReleasedAndZeroWithCarry)
{
    Registers Switches = Game_Port(0);
    EXPECT_EQ(Switches.Ax, 0x84F0);
    EXPECT_EQ(Switches.Carry, 1);
    Registers Positions = Game_Port(1);
    EXPECT_EQ(Positions.Ax, 0);
    EXPECT_EQ(Positions.Bx, 0);
    EXPECT_EQ(Positions.Cx, 0);
    EXPECT_EQ(Positions.Dx, 0);
    EXPECT_EQ(Positions.Carry, 1);

    Registers Other = {0x8800, 1, 2, 3, 0};
    Bios_Interrupt(0x15, &Other);
    EXPECT_EQ(Other.Carry, 1) << "another function of interrupt 15h is not offered";
    EXPECT_EQ(Other.Ax, 0x8800);
    Registers Other_Interrupt = {0x8400, 1, 2, 3, 0};
    Bios_Interrupt(0x16, &Other_Interrupt);
    EXPECT_EQ(Other_Interrupt.Carry, 1);
    EXPECT_EQ(Other_Interrupt.Ax, 0x8400);
    EXPECT_EQ(Other_Interrupt.Dx, 3);
}

/* Without a joystick a position read lasts about a millisecond, as a game port's
   measurement does. */
TEST_F(Game_Port_Test, NoJoystickPositionReadLastsAMillisecond)
{
    int64_t Started = Monotonic_Ns();
    Game_Port(1);
    EXPECT_GE(Monotonic_Ns() - Started, 1000000);
}

/* A position read gives a report no read gave before: it waits for the joystick's
   next one, and when none comes within an interval and a half it measures the count
   again, unchanged. */
TEST_F(Game_Port_Test, APositionReadWaitsForTheNextReport)
{
    const int64_t Interval_Ns = 100000000;
    Set_Read_Interval(Interval_Ns);
    SDL_Joystick *A = Attach_Virtual_Joystick();
    ASSERT_NE(A, nullptr);
    SDL_JoystickSetVirtualAxis(A, 0, (Sint16)(100 * 256 - 32768));
    EXPECT_EQ(Game_Port(1).Ax, 100);

    int64_t Started = Monotonic_Ns();
    EXPECT_EQ(Game_Port(1).Ax, 100) << "nothing new: the count stands";
    EXPECT_GE(Monotonic_Ns() - Started, Interval_Ns) << "after waiting for a report";

    std::thread Device([A] {
        struct timespec Pause = {0, 10000000};
        nanosleep(&Pause, nullptr);
        SDL_JoystickSetVirtualAxis(A, 0, (Sint16)(130 * 256 - 32768));
    });
    EXPECT_EQ(Game_Port(1).Ax, 130) << "the report that came while the read waited";
    Device.join();
    SDL_JoystickSetVirtualAxis(A, 0, (Sint16)(120 * 256 - 32768));
    Started = Monotonic_Ns();
    EXPECT_EQ(Game_Port(0).Carry, 0);
    EXPECT_EQ(Game_Port(1).Ax, 120) << "a report seen by a button read is still fresh";
    EXPECT_LT(Monotonic_Ns() - Started, Interval_Ns) << "and is given at once";
    Detach_Joystick(A);
    Set_Read_Interval(0);
}

struct Stick_State {
    int16_t X, Y;
    bool Button_1, Button_2;
    uint16_t Count_X, Count_Y;
    uint8_t Switches;
};

TEST_F(Game_Port_Test, JoystickAxesAndButtonsReachTheRegisters)
{
    SDL_Joystick *A = Attach_Joystick();
    ASSERT_NE(A, nullptr);
    const Stick_State States[] = {
        {-32768, 32767, false, false, 0, 255, 0xF0},
        {0, -1, true, false, 128, 127, 0xE0},
        {32767, 256, false, true, 255, 129, 0xD0},
        {-32513, -32512, true, true, 0, 1, 0xC0},
        {-32000, 18943, false, false, 3, 201, 0xF0},
    };
    for (const Stick_State &State : States) {
        SDL_JoystickSetVirtualAxis(A, 0, State.X);
        SDL_JoystickSetVirtualAxis(A, 1, State.Y);
        SDL_JoystickSetVirtualButton(A, 0, State.Button_1);
        SDL_JoystickSetVirtualButton(A, 1, State.Button_2);
        Registers Switches = Game_Port(0);
        EXPECT_EQ(Switches.Ax, 0x8400 | State.Switches) << "X " << State.X;
        EXPECT_EQ(Switches.Carry, 0);
        Registers Positions = Game_Port(1);
        EXPECT_EQ(Positions.Ax, State.Count_X) << "X " << State.X;
        EXPECT_EQ(Positions.Bx, State.Count_Y) << "Y " << State.Y;
        EXPECT_EQ(Positions.Cx, 0) << "no joystick B";
        EXPECT_EQ(Positions.Dx, 0);
        EXPECT_EQ(Positions.Carry, 0);
    }

    /* A second joystick is joystick B. */
    SDL_Joystick *B = Attach_Joystick();
    ASSERT_NE(B, nullptr);
    SDL_JoystickSetVirtualAxis(A, 0, 0);
    SDL_JoystickSetVirtualButton(A, 0, 0);
    SDL_JoystickSetVirtualButton(A, 1, 0);
    SDL_JoystickSetVirtualAxis(B, 0, 32767);
    SDL_JoystickSetVirtualAxis(B, 1, -32768);
    SDL_JoystickSetVirtualButton(B, 0, 1);
    SDL_JoystickSetVirtualButton(B, 1, 0);
    EXPECT_EQ(Game_Port(0).Ax, 0x84B0);
    Registers Both = Game_Port(1);
    EXPECT_EQ(Both.Ax, 128);
    EXPECT_EQ(Both.Cx, 255);
    EXPECT_EQ(Both.Dx, 0);

    /* Pulled out while the program runs: the other becomes joystick A, then none. */
    Detach_Joystick(A);
    SDL_JoystickSetVirtualButton(B, 1, 1);
    EXPECT_EQ(Game_Port(0).Ax, 0x84C0) << "B's buttons are now A's";
    EXPECT_EQ(Game_Port(1).Ax, 255);
    Detach_Joystick(B);
    Registers None = Game_Port(0);
    EXPECT_EQ(None.Ax, 0x84F0);
    EXPECT_EQ(None.Carry, 1);

    /* Plugged in again: picked up without a restart. */
    SDL_Joystick *Again = Attach_Joystick();
    SDL_JoystickSetVirtualAxis(Again, 0, 12800);
    Registers Back = Game_Port(1);
    EXPECT_EQ(Back.Ax, 178);
    EXPECT_EQ(Back.Carry, 0);
    Detach_Joystick(Again);
}

/* A goggle button held for ever (a shorted cable, a pillow on it): the sampler
   reads it again and again until it is let go, and Ctrl-C must still end the
   program there, through the exit step with 255. The break comes while the wait
   runs; a program that missed it would be ended by the alarm instead. */
TEST(Game_Port_DeathTest, CtrlCEndsTheWaitForAHeldButtonsRelease)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(30);
            Start_Screen();
            SDL_Joystick *A = Attach_Joystick();
            SDL_JoystickSetVirtualButton(A, 0, 1);
            pthread_t Main = pthread_self();
            std::thread([Main] {
                usleep(300000);
                pthread_kill(Main, SIGINT);
            }).detach();
            Sample_Sensor();
            _exit(1); /* the button is never let go */
        },
        ::testing::ExitedWithCode(255), "");
}

/* ---- Tone --------------------------------------------------------------------------- */

struct Recording {
    std::vector<int16_t> Samples;
    size_t First_Sound = 0, Last_Sound = 0; /* indices of the first and last non-zero sample */
};

/* Plays Play (which switches the tone on and off) into the disk audio driver and
   reads back what reached the file. */
Recording Record(const std::function<void()> &Play)
{
    Scratch Folder;
    std::string File = Folder.Path + "/tone.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", File.c_str(), 1);
    Start_Screen();
    Play();
    Run_Exit_Chain();
    Recording Result;
    std::ifstream Raw(File, std::ios::binary);
    int16_t Sample;
    while (Raw.read((char *)&Sample, sizeof Sample))
        Result.Samples.push_back(Sample);
    bool Any = false;
    for (size_t I = 0; I < Result.Samples.size(); I++)
        if (Result.Samples[I] != 0) {
            if (!Any)
                Result.First_Sound = I;
            Result.Last_Sound = I;
            Any = true;
        }
    return Result;
}

/* The fundamental of the square wave between First and Last, from the spacing of
   its rising edges. */
double Fundamental_Hz(const Recording &Sound)
{
    std::vector<size_t> Rising;
    for (size_t I = Sound.First_Sound + 1; I <= Sound.Last_Sound; I++)
        if (Sound.Samples[I - 1] < 0 && Sound.Samples[I] > 0)
            Rising.push_back(I);
    if (Rising.size() < 2)
        return 0;
    return (double)(Rising.size() - 1) * Tone_Sample_Rate / (double)(Rising.back() - Rising.front());
}

/* A square wave never passes through 0: the tone is one unbroken run of full-scale
   samples, and everything after it is silence. */
void Expect_One_Tone_Then_Silence(const Recording &Sound)
{
    ASSERT_GT(Sound.Samples.size(), 0u) << "nothing reached the audio device";
    for (size_t I = Sound.First_Sound; I <= Sound.Last_Sound; I++)
        ASSERT_TRUE(Sound.Samples[I] == Tone_Amplitude || Sound.Samples[I] == -Tone_Amplitude) << "sample " << I;
    EXPECT_GT(Sound.Samples.size() - Sound.Last_Sound, 1024u) << "at least one whole buffer of silence after";
}

TEST(Tone, SpeakerFrequencyThenSilence)
{
    Recording Sound = Record([] {
        Speaker_On(400);
        Wait_Ms(500);
        Speaker_On(18); /* 18 Hz or less leaves the tone as it was */
        Wait_Ms(500);
        Speaker_Off();
        Wait_Ms(500);
    });
    Expect_One_Tone_Then_Silence(Sound);
    /* A third of a second of tone measures the period to better than 0.03 Hz. */
    ASSERT_GT((Sound.Last_Sound - Sound.First_Sound) / (double)Tone_Sample_Rate, 0.33) << "the tone sounded on";
    EXPECT_NEAR(Fundamental_Hz(Sound), 1193181.0 / 2982, 0.05) << "1193181 div (1193181 div 400) Hz, not 400";
}

TEST(Tone, HighToneUsesTheSpeakerDivisor)
{
    Recording Sound = Record([] {
        Speaker_On(3000);
        Wait_Ms(400);
        Speaker_Off();
        Wait_Ms(300);
    });
    Expect_One_Tone_Then_Silence(Sound);
    EXPECT_NEAR(Fundamental_Hz(Sound), 1193181.0 / 397, 0.5) << "3005.49 Hz, not 3000";
}

TEST(Tone, LowFrequencyLeavesTheSpeakerSilent)
{
    Recording Sound = Record([] {
        Speaker_On(1000);
        Wait_Ms(200);
        Speaker_Off();
        Speaker_On(18);
        Wait_Ms(300);
        Speaker_On(1);
        Wait_Ms(300);
    });
    Expect_One_Tone_Then_Silence(Sound);
    EXPECT_NEAR(Fundamental_Hz(Sound), 1193181.0 / 1193, 1.0);
}

TEST(Tone, NoAudioDeviceIsSilentAndReleasesAudio)
{
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    Start_Screen();
    Speaker_On(400);
    Speaker_Off();
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u) << "a failed audio start leaves nothing behind";
    Run_Exit_Chain();
    EXPECT_EQ(Exit_Chain, nullptr);
}

/* ---- Tick source ---------------------------------------------------------------------- */

/* How many tick instants the source has passed by the monotonic time Ns. */
uint32_t Ticks_Due(int64_t Ns)
{
    return (uint32_t)((unsigned __int128)(Ns - Tick_Source_Start_Ns()) * 1193182 / (65536ull * 1000000000ull));
}

TEST(Tick_Source, EveryTickStillReachesTheBiosConsumer)
{
    Start_Screen();
    Far_Address Bios = Get_Vector(0x1C);
    Install_Tick_Timer();
    EXPECT_NE(Get_Vector(0x1C), Bios) << "the tick timer hooked the vector";

    Interrupts_Off();
    uint32_t Bios_Before = Bios_Tick_Count();
    uint16_t Counted_Before = Read_Ticks(0); /* turns interrupts on after its read */
    Wait_Ms(1000);
    Interrupts_Off();
    uint32_t Bios_After = Bios_Tick_Count();
    uint32_t Dispatched = Ticks_Dispatched();
    uint16_t Counted_After = Read_Ticks(0);

    EXPECT_EQ(Bios_After, Dispatched) << "the BIOS consumer received every tick";
    EXPECT_EQ((uint16_t)(Counted_After - Counted_Before), Bios_After - Bios_Before)
        << "the tick timer counted exactly the ticks it handed on";
    uint32_t Due_Now = Ticks_Due(Monotonic_Ns());
    EXPECT_GE(Bios_After - Bios_Before, 1u);
    EXPECT_LE(Bios_After, Due_Now) << "no tick comes before its instant";
    Interrupts_On();
    for (int Tries = 0; Tries < 2000 && Bios_Tick_Count() < Due_Now; Tries++)
        Wait_Ms(1);
    EXPECT_GE(Bios_Tick_Count(), Due_Now) << "every instant passed gives its tick";

    /* With interrupts off no tick runs; the ones that fell due are all delivered
       as soon as they are on again. */
    Interrupts_Off();
    uint32_t Held = Bios_Tick_Count();
    Wait_Ms(300);
    EXPECT_EQ(Bios_Tick_Count(), Held);
    uint32_t Due = Ticks_Due(Monotonic_Ns());
    EXPECT_GE(Due - Held, 4u) << "ticks fell due meanwhile";
    Interrupts_On();
    for (int Tries = 0; Tries < 2000 && Bios_Tick_Count() < Due; Tries++)
        Wait_Ms(1);
    EXPECT_GE(Bios_Tick_Count(), Due) << "not one of them was lost";

    Run_Exit_Chain();
    EXPECT_EQ(Get_Vector(0x1C), Bios) << "the vector is given back";
    uint32_t Stopped = Ticks_Dispatched();
    Wait_Ms(200);
    EXPECT_EQ(Ticks_Dispatched(), Stopped) << "the tick source stops at the end";
}

/* ---- BIOS data area and ROM ------------------------------------------------------------ */

TEST(Machine_Data, SerialAndParallelPortsFromTheKernelsLists)
{
    Scratch Tree;
    Tree.Write("tty/ttyS0/type", "4\n");
    Tree.Write("tty/ttyS0/port", "0x3F8\n");
    Tree.Write("tty/ttyS1/type", "0\n"); /* a line with no UART behind it */
    Tree.Write("tty/ttyS1/port", "0x2F8\n");
    Tree.Write("tty/ttyS10/type", "4\n");
    Tree.Write("tty/ttyS10/port", "0x2E8\n");
    Tree.Write("tty/ttyS2/type", "4\n");
    Tree.Write("tty/ttyS2/port", "0x3E8\n");
    Tree.Write("tty/ttyS3/type", "4\n"); /* memory-mapped */
    Tree.Write("tty/ttyS3/port", "0x0\n");
    Tree.Write("tty/tty0/dev", "4:0\n");
    Tree.Write("parport/parport0/base-addr", "888\t1912\n");
    /* The ROM at physical F0000h, with the other controller's signature inside the
       window the serial service scans. */
    std::string Memory(0xF2800, '\0');
    Memory[0xF0000] = 0x5A;
    Memory.replace(0xF2100, 11, "GENERAL/One");
    Tree.Write("mem", Memory);

    Load_Machine_Data((Tree.Path + "/tty").c_str(), (Tree.Path + "/parport").c_str(), (Tree.Path + "/mem").c_str());
    EXPECT_EQ(Peek_Word(0x40, 0), 0x3F8);
    EXPECT_EQ(Peek_Word(0x40, 2), 0x3E8) << "ttyS2 comes before ttyS10";
    EXPECT_EQ(Peek_Word(0x40, 4), 0x2E8);
    EXPECT_EQ(Peek_Word(0x40, 6), 0);
    EXPECT_EQ(Peek_Word(0x40, 8), 0x378);
    EXPECT_EQ(Peek_Word(0x40, 0x10), (3 << 9) | (1 << 14));
    EXPECT_EQ(Peek_Byte(0x40, 0x12), 0);
    EXPECT_EQ(Peek_Byte(0xF000, 0), 0x5A);
    EXPECT_EQ(Peek_Byte(0xF000, 0x2100), 'G');
    EXPECT_EQ(Peek_Word(0xF000, 0x2101), 'E' | ('N' << 8));

    Init_Serial_Service();
    EXPECT_EQ(Port_Table[1].Base, 0x3F8);
    EXPECT_EQ(Port_Table[1].Irq, 4);
    EXPECT_EQ(Port_Table[2].Base, 0x3E8);
    EXPECT_EQ(Port_Table[3].Base, 0x2E8);
    EXPECT_EQ(Port_Table[3].Irq, 3);
    EXPECT_EQ(Port_Kind, Signature_Controller);
    Run_Exit_Chain();
}

TEST(Machine_Data, NothingReadableGivesZeros)
{
    Load_Machine_Data("/nonexistent/tty", "/nonexistent/parport", "/nonexistent/mem");
    for (uint16_t Offset = 0; Offset < 0x12; Offset++)
        EXPECT_EQ(Peek_Byte(0x40, Offset), 0) << Offset;
    for (uint32_t Offset = 0; Offset < 0x10000; Offset++)
        ASSERT_EQ(Peek_Byte(0xF000, (uint16_t)Offset), 0) << Offset;
}

} // namespace
