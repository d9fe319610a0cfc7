/* What the Linux PC could use for the goggles, listed for `nightbeacon
   --list-devices`: the joysticks SDL2 finds, the parallel ports, serial ports, GPIO
   chips and kernel LEDs that --leds could drive, and the audio output that sounds
   the alarm. Each section names the option that takes its entries. */
#include "platform/linux/backend.h"

#include <SDL.h>
#include <algorithm>
#include <dirent.h>
#include <gpiod.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

/* Names in Folder that start with Prefix, in the order a person expects
   (ttyS2 before ttyS10). */
static std::vector<std::string> Entries(const std::string &Folder, const char *Prefix)
{
    std::vector<std::string> Found;
    DIR *Listing = opendir(Folder.c_str());
    // A folder that cannot be opened gives an empty list, which the caller reports as "none
    // found".
    if (Listing == 0)
        return Found;
    size_t Length = strlen(Prefix);
    while (struct dirent *Entry = readdir(Listing))
        if (strncmp(Entry->d_name, Prefix, Length) == 0 && Entry->d_name[0] != '.')
            Found.push_back(Entry->d_name);
    closedir(Listing);
    // Sorting by length first, then by text, puts "ttyS2" (5 characters) before "ttyS10" (6),
    // which plain string order would reverse; names of equal length keep plain order.
    std::sort(Found.begin(), Found.end(), [](const std::string &A, const std::string &B) {
        return A.size() != B.size() ? A.size() < B.size() : A < B;
    });
    return Found;
}

static std::string First_Line(const std::string &Path)
{
    FILE *File = fopen(Path.c_str(), "r");
    // An unreadable or empty file gives "", and text past 255 characters is cut off; the newline,
    // if any, is removed.
    char Text[256] = "";
    if (File != 0) {
        if (fgets(Text, sizeof Text, File) == 0)
            Text[0] = 0;
        fclose(File);
    }
    Text[strcspn(Text, "\n")] = 0;
    return Text;
}

static void None_Found(FILE *Out, bool Empty)
{
    if (Empty)
        fputs("  none found\n", Out);
}

static void List_Joysticks(FILE *Out, const char *Class_Root)
{
    fputs("Joysticks (--joystick INDEX or part of the name):\n", Out);
    sigset_t Previous;
    // SDL is told not to install its own signal handlers, and its init runs between Hold_Signals
    // and Release_Signals, which puts back the mask saved in Previous.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    Hold_Signals(&Previous);
    bool Up = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
    Release_Signals(&Previous);
    // If the subsystem failed to start, the count is 0 and the section says "none found".
    int Count = Up ? SDL_NumJoysticks() : 0;
    if (Count > 0)
        fputs("  index  axes  buttons  reports/s  name\n", Out);
    // Chosen stays -1 when SDL is down or no joystick matches the choice, so no row is marked as
    // joystick A.
    int Chosen = Up ? Joystick_A_Index() : -1;
    bool Rate_Unknown = false;
    for (int I = 0; I < Count; I++) {
        int Axes, Buttons;
        Joystick_Shape_Of(I, &Axes, &Buttons);
        const char *Name = SDL_JoystickNameForIndex(I);
        /* The rate at which the kernel polls the device: the most reports a second. */
        int64_t Interval = Kernel_Report_Interval_Ns(SDL_JoystickPathForIndex(I), Class_Root);
        // Adding half the interval rounds to nearest: for 6 ms, (1000000000 + 3000000) / 6000000
        // gives 167, where plain division would give 166.
        std::string Rate = Interval > 0 ? std::to_string((1000000000 + Interval / 2) / Interval) : "?";
        // This collects whether any row printed "?", so the footnote below appears at most once.
        Rate_Unknown |= Interval <= 0;
        fprintf(Out, "  %5d  %4d  %7d  %9s  %s%s\n", I, Axes, Buttons, Rate.c_str(), Name != 0 ? Name : "(no name)",
                I == Chosen                  ? "  <- joystick A"
                : !Joystick_Fits_Goggles(I) ? "  (passed over: not an axis and a button, or an accelerometer)"
                                             : "");
    }
    None_Found(Out, Count <= 0);
    if (Rate_Unknown)
        fputs("  (reports/s ?: the kernel does not say; nightbeacon --check measures it)\n", Out);
    // Quitting only after a successful init keeps SDL's subsystem start and stop paired.
    if (Up)
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

static void List_Ports(FILE *Out, const std::string &Dev_Root, const std::string &Class_Root)
{
    fputs("Parallel ports (--leds parport:DEVICE):\n", Out);
    std::vector<std::string> Parallel = Entries(Dev_Root, "parport");
    for (const std::string &Name : Parallel)
        fprintf(Out, "  %s/%s\n", Dev_Root.c_str(), Name.c_str());
    None_Found(Out, Parallel.empty());

    fputs("Serial ports (--leds serial:DEVICE[:dtr|:rts]):\n", Out);
    bool Any = false;
    // USB and ACM adapters are listed before built-in ttyS ports, each group in Entries' order. A
    // ttyS whose type file is missing also reads as 0 through atoi, so it is skipped too.
    for (const char *Prefix : {"ttyUSB", "ttyACM", "ttyS"})
        for (const std::string &Name : Entries(Dev_Root, Prefix)) {
            /* A ttyS line with UART type 0 has no port behind it. */
            if (strcmp(Prefix, "ttyS") == 0 && atoi(First_Line(Class_Root + "/tty/" + Name + "/type").c_str()) == 0)
                continue;
            fprintf(Out, "  %s/%s\n", Dev_Root.c_str(), Name.c_str());
            Any = true;
        }
    None_Found(Out, !Any);

    fputs("GPIO chips (--leds gpio:CHIP:LINE):\n", Out);
    std::vector<std::string> Chips = Entries(Dev_Root, "gpiochip");
    for (const std::string &Name : Chips) {
        // The chip is opened only to read its line count and label, then closed at once; on
        // failure the errno left by the open is shown.
        struct gpiod_chip *Chip = gpiod_chip_open((Dev_Root + "/" + Name).c_str());
        if (Chip != 0) {
            fprintf(Out, "  %-12s %4u lines  %s\n", Name.c_str(), gpiod_chip_num_lines(Chip), gpiod_chip_label(Chip));
            gpiod_chip_close(Chip);
        } else {
            fprintf(Out, "  %-12s (cannot be opened: %s)\n", Name.c_str(), strerror(errno));
        }
    }
    None_Found(Out, Chips.empty());

    fputs("LEDs (--leds led:NAME):\n", Out);
    std::vector<std::string> Leds = Entries(Class_Root + "/leds", "");
    for (const std::string &Name : Leds)
        fprintf(Out, "  %-24s brightness 0..%s\n", Name.c_str(),
                First_Line(Class_Root + "/leds/" + Name + "/max_brightness").c_str());
    None_Found(Out, Leds.empty());
}

static void List_Audio(FILE *Out)
{
    fputs("Audio output (the alarm tone):\n", Out);
    sigset_t Previous;
    Hold_Signals(&Previous);
    // Error output stays muted through init, open and close, and is restored before anything below
    // prints.
    int Saved_Error = Mute_Error_Output();
    bool Up = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    /* A driver can be up with no device behind it (ALSA with no sound card): only
       opening the default output tells whether the tone will be heard. */
    SDL_AudioSpec Wanted, Obtained;
    memset(&Wanted, 0, sizeof Wanted);
    Wanted.freq = 44100;
    Wanted.format = AUDIO_S16SYS;
    Wanted.channels = 1;
    Wanted.samples = 1024;
    // The device is opened only as a probe with no callback, so nothing plays, and it is closed at
    // once.
    SDL_AudioDeviceID Device = Up ? SDL_OpenAudioDevice(0, 0, &Wanted, &Obtained, 0) : 0;
    // The message is copied now, before later SDL calls can replace it.
    std::string Why = Device == 0 ? SDL_GetError() : "";
    if (Device != 0)
        SDL_CloseAudioDevice(Device);
    Restore_Error_Output(Saved_Error);
    Release_Signals(&Previous);
    if (Device == 0) {
        fprintf(Out, "  none (the alarm tone stays silent): %s\n", Why.c_str());
        // On failure the subsystem is stopped here only if its init succeeded, since the early
        // return skips the quit at the end.
        if (Up)
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return;
    }
    char *Name = 0;
    SDL_AudioSpec Format;
    // SDL allocates Name, so it is freed with SDL_free; without it, only the driver is named.
    if (SDL_GetDefaultAudioInfo(&Name, &Format, 0) == 0 && Name != 0) {
        fprintf(Out, "  %s, default device %s\n", SDL_GetCurrentAudioDriver(), Name);
        SDL_free(Name);
    } else {
        fprintf(Out, "  %s, its default device\n", SDL_GetCurrentAudioDriver());
    }
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// Sections print in a fixed order; the ports and LEDs are found only under Dev_Root and
// Class_Root, and the joysticks' report rates are read under Class_Root as well.
void List_Devices(FILE *Out, const char *Dev_Root, const char *Class_Root)
{
    List_Joysticks(Out, Class_Root);
    List_Ports(Out, Dev_Root, Class_Root);
    List_Audio(Out);
}
