/* nightbeacon with a virtual joystick in its own process, for the tests that drive
   the real program on a pseudo-terminal: the goggles' X count steps through a fixed
   list, including counts the program rejects; the goggle button is pressed and
   released, and the joystick is pulled out and plugged in again, all on a cycle of
   four seconds that runs until the program ends. The command line is nightbeacon's,
   with --record $NB_TEST_RECORDING added when that is set; $NB_TEST_FILE_LIMIT, when
   set, is the most bytes a file may hold, standing for a disk that fills. With
   $NB_TEST_EYES set the goggles are on a sleeper's eyes instead, and the joystick
   sends $NB_TEST_RATE reports a second (500 when unset) from a thread of its own,
   on a steady schedule, as a USB adapter does: moving eyes swing the count between
   100 and 130 at every report; with $NB_TEST_EYES "resting" the eyes rest (115 and
   116, the sensor's noise) until the file "move" appears in the current directory;
   with "still" the count stays at 115 and the joystick, like the kernel, has nothing
   new to report. With $NB_TEST_UNEVEN set every other report comes half an interval
   late.
   The joystick stays in, and the button is pressed once, for a second (longer than a
   flash step), when the file "press" appears. */
#include "platform/linux/backend.h"
#include "tests/linux/virtual_joystick.h"

#include <SDL.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

/* Counts handed to the program; 3 to 199 are readings, the rest are rejected. */
const uint16_t Counts[] = {100, 103, 97, 130, 60, 2, 200, 255, 0, 150, 101, 99};
const int Step_Ms = 37;
const int Cycle_Ms = 4000;
const int Press_From_Ms = 1000, Press_To_Ms = 1300;
const int Out_From_Ms = 2500, Out_To_Ms = 2800;

void *Drive_Eyes(SDL_Joystick *Stick)
{
    const char *Rate = getenv("NB_TEST_RATE");
    const int64_t Interval_Ns = 1000000000 / (Rate != nullptr ? atoi(Rate) : 500);
    bool Still = strcmp(getenv("NB_TEST_EYES"), "still") == 0;
    bool Moving = !Still && strcmp(getenv("NB_TEST_EYES"), "resting") != 0;
    const bool Uneven = getenv("NB_TEST_UNEVEN") != nullptr;
    int64_t Pressed_At = -1, Next = Monotonic_Ns();
    for (bool High = false;; High = !High) {
        int64_t Now = Monotonic_Ns();
        if (Pressed_At < 0 && access("press", F_OK) == 0)
            Pressed_At = Now;
        if (!Moving && !Still)
            Moving = access("move", F_OK) == 0;
        bool Held = Pressed_At >= 0 && Now - Pressed_At < 1000000000;
        int Count = Moving ? (High ? 130 : 100) : High && !Still ? 116 : 115;
        SDL_JoystickSetVirtualAxis(Stick, 0, (Sint16)(Count * 256 - 32768));
        SDL_JoystickSetVirtualButton(Stick, 0, Held);
        Next += Interval_Ns;
        int64_t At = Next + (Uneven && !High ? Interval_Ns / 2 : 0);
        struct timespec Until = {(time_t)(At / 1000000000), (long)(At % 1000000000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &Until, nullptr);
    }
    return nullptr;
}

void *Drive(void *Attached)
{
    SDL_Joystick *Stick = (SDL_Joystick *)Attached;
    if (getenv("NB_TEST_EYES") && Stick != nullptr)
        return Drive_Eyes(Stick);
    int64_t Start = Monotonic_Ns();
    for (;;) {
        int64_t Ms = (Monotonic_Ns() - Start) / 1000000;
        int In_Cycle = (int)(Ms % Cycle_Ms);
        bool Out = In_Cycle >= Out_From_Ms && In_Cycle < Out_To_Ms;
        if (Out && Stick != nullptr) {
            Detach_Virtual_Joystick(Stick);
            Stick = nullptr;
        } else if (!Out && Stick == nullptr) {
            Stick = Attach_Virtual_Joystick();
        }
        if (Stick != nullptr) {
            uint16_t Count = Counts[(Ms / Step_Ms) % (sizeof Counts / sizeof Counts[0])];
            SDL_JoystickSetVirtualAxis(Stick, 0, (Sint16)(Count * 256 - 32768));
            SDL_JoystickSetVirtualButton(Stick, 0, In_Cycle >= Press_From_Ms && In_Cycle < Press_To_Ms);
        }
        struct timespec Pause = {0, 2000000};
        nanosleep(&Pause, nullptr);
    }
    return nullptr;
}

} // namespace

int main(int Argc, char **Argv)
{
    /* The driver and SDL's own threads take none of the program's signals. */
    sigset_t All, Previous;
    sigfillset(&All);
    pthread_sigmask(SIG_BLOCK, &All, &Previous);
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0)
        return 3;
    /* Plugged in before the program looks, so that it is there from the start. */
    SDL_Joystick *Stick = Attach_Virtual_Joystick();
    pthread_t Driver;
    if (pthread_create(&Driver, nullptr, Drive, Stick) != 0)
        return 3;
    pthread_detach(Driver);
    pthread_sigmask(SIG_SETMASK, &Previous, nullptr);
    if (const char *Limit = getenv("NB_TEST_FILE_LIMIT")) {
        rlim_t Bytes = strtoul(Limit, nullptr, 10);
        struct rlimit File_Limit = {Bytes, Bytes};
        setrlimit(RLIMIT_FSIZE, &File_Limit);
    }
    std::vector<const char *> Arguments(Argv, Argv + Argc);
    const char *Recording = getenv("NB_TEST_RECORDING");
    if (Recording != nullptr) {
        Arguments.push_back("--record");
        Arguments.push_back(Recording);
    }
    return Nightbeacon_Main((int)Arguments.size(), Arguments.data());
}
