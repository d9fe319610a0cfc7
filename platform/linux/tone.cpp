/* The PC speaker on Linux: a square wave through SDL2 audio on the default output
   device, at the frequency the speaker's timer really gives (1193181 div the
   divisor, not the frequency asked for). The device is opened at the first tone
   and kept to the end; between tones it plays silence. With no audio device the
   tone is silent and nothing fails. */
#include "platform/linux/backend.h"

#include <SDL.h>
#include <atomic>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static const uint32_t Speaker_Clock_Hz = 1193181;

/* The speaker timer's divisor while the tone sounds, 0 while it is off. The audio
   thread reads it; a store silences the tone at once, even from a signal handler. */
static std::atomic<uint32_t> Divisor_On(0);
static SDL_AudioDeviceID Device;
static uint8_t Audio_Tried;
static int Device_Rate = Tone_Sample_Rate;
static double Phase; /* audio thread only: place in the current period, 0..1 */

static void Fill_Samples(void *, Uint8 *Stream, int Length)
{
    int16_t *Samples = (int16_t *)Stream;
    int Count = Length / (int)sizeof(int16_t);
    uint32_t Divisor = Divisor_On.load(std::memory_order_relaxed);
    if (Divisor == 0) {
        memset(Stream, 0, (size_t)Length);
        Phase = 0; /* the next tone starts at the beginning of a period */
        return;
    }
    double Step = (double)Speaker_Clock_Hz / Divisor / Device_Rate;
    for (int I = 0; I < Count; I++) {
        Samples[I] = Phase < 0.5 ? Tone_Amplitude : -Tone_Amplitude;
        Phase += Step;
        if (Phase >= 1.0)
            Phase -= 1.0;
    }
}

int Mute_Error_Output(void)
{
    fflush(stderr);
    int Saved = dup(STDERR_FILENO);
    int Nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (Saved >= 0 && Nowhere >= 0)
        dup2(Nowhere, STDERR_FILENO);
    if (Nowhere >= 0)
        close(Nowhere);
    return Saved;
}

void Restore_Error_Output(int Saved)
{
    if (Saved < 0)
        return;
    dup2(Saved, STDERR_FILENO);
    close(Saved);
}

static uint8_t Audio_Open(void)
{
    if (Audio_Tried)
        return Device != 0;
    Audio_Tried = 1;
    sigset_t Previous;
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    Hold_Signals(&Previous); /* the audio thread starts with them blocked */
    int Saved_Error = Mute_Error_Output();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
        SDL_AudioSpec Wanted, Obtained;
        memset(&Wanted, 0, sizeof Wanted);
        Wanted.freq = Tone_Sample_Rate;
        Wanted.format = AUDIO_S16SYS;
        Wanted.channels = 1;
        Wanted.samples = 1024;
        Wanted.callback = Fill_Samples;
        Device = SDL_OpenAudioDevice(0, 0, &Wanted, &Obtained, 0);
        if (Device != 0) {
            Device_Rate = Obtained.freq;
            SDL_PauseAudioDevice(Device, 0);
        } else {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
    }
    Restore_Error_Output(Saved_Error);
    Release_Signals(&Previous);
    return Device != 0;
}

void Speaker_On(uint16_t Hz)
{
    Note_Activity();
    Record_Tone_On(Hz);
    if (Hz <= 18)
        return; /* the divisor would not fit the speaker's 16-bit timer */
    uint32_t Divisor = Speaker_Clock_Hz / Hz;
    Divisor_On.store(Divisor, std::memory_order_relaxed);
    Audio_Open();
}

void Speaker_Off(void)
{
    Note_Activity();
    Record_Tone_Off();
    Divisor_On.store(0, std::memory_order_relaxed);
}

void Silence_Tone(void)
{
    Divisor_On.store(0, std::memory_order_relaxed);
}

void Stop_Tone(void)
{
    Silence_Tone();
    if (Device != 0) {
        SDL_CloseAudioDevice(Device);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        Device = 0;
    }
    Audio_Tried = 0;
}
