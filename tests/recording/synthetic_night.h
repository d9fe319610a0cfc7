/* A made-up night as the Linux PC would record it: reads about every 1.1 ms, each
   interval off by up to 50 us at random (the kernel's default timer slack, by
   which a sleeping read wakes late), a goggle signal that drifts slowly and
   carries the sensor's small noise, bursts of eye movement in REM periods about
   every 90 minutes, the button press that starts monitoring, and the flashes and
   alarm tones that answer the REM periods. Deterministic for a seed. Used by the
   tests, the size benchmark and the example recording. */
#ifndef NIGHTBEACON_SYNTHETIC_NIGHT_H
#define NIGHTBEACON_SYNTHETIC_NIGHT_H

#include "recording/recording.h"

#include <random>
#include <string.h>

/* The head of a made-up recording: a night that began at 23:00 on 12 December 2026. */
inline Recording_Start Synthetic_Start(const char *Version)
{
    Recording_Start Start = {};
    Start.Year = 2026;
    Start.Month = 12;
    Start.Day = 12;
    Start.Hour = 23;
    strncpy(Start.Version, Version, sizeof Start.Version - 1);
    return Start;
}

class Synthetic_Night {
public:
    /* Read_Us: the mean interval between reads. */
    explicit Synthetic_Night(uint32_t Seed, uint32_t Read_Us = 1100) : Random(Seed), Read_Us(Read_Us) {}

    /* The next event; times only grow. */
    Recording_Event Next()
    {
        Recording_Event Event = {};
        if (Pending_Count > 0) {
            Pending_Count = 0;
            Event = Pending;
            return Event;
        }
        Now_Us += Read_Us - 25 + Jitter(Random);
        Event.At_Us = Now_Us;
        Event.Kind = Recording_Read;
        Event.Value = Read_Count();
        Schedule_Cues(Event.At_Us);
        return Event;
    }

    uint64_t Now_Us = 0;

private:
    /* Counts 3..199 are valid; the base wanders between 60 and 140. */
    int32_t Read_Count()
    {
        Reads++;
        if (Reads % 1000 == 0) {
            Base += Drift(Random);
            Base = Base < 60 ? 60 : Base > 140 ? 140 : Base;
        }
        uint64_t Minute_Of_Cycle = Now_Us / 60000000 % 90;
        bool Rem = Minute_Of_Cycle >= 70 && Now_Us > 80ull * 60000000;
        if (Rem && Saccade_Left == 0 && Chance(Random) < 0.002) {
            Saccade_Left = 40 + (int)(Chance(Random) * 200);
            Saccade_Size = (int)(Chance(Random) * 60) - 30;
        }
        int32_t Offset = 0;
        if (Saccade_Left > 0) {
            Saccade_Left--;
            Offset = Saccade_Size;
        }
        return Base + Offset + Noise();
    }

    /* The button press at the start; in each REM period after the first, half a
       minute of flashing (the LED port's byte changes every second) and then an
       alarm tone of a second. At most one cue a second, at a read's time. */
    void Schedule_Cues(uint64_t At_Us)
    {
        uint64_t Second = At_Us / 1000000;
        if (Second == Last_Cue_Second)
            return;
        Last_Cue_Second = Second;
        uint64_t In_Cycle = Second % 5400;
        Recording_Event Cue = {At_Us, Recording_Read, 0, 0};
        if (Second == 20 || Second == 21) {
            Cue.Kind = Recording_Button;
            Cue.Value = Second == 20;
        } else if (Second > 4800 && In_Cycle >= 4500 && In_Cycle <= 4530) {
            Cue.Kind = Recording_Led;
            Cue.Value = In_Cycle % 2 == 0 && In_Cycle < 4530 ? 0xFF : 0;
        } else if (Second > 4800 && (In_Cycle == 4540 || In_Cycle == 4541)) {
            Cue.Kind = In_Cycle == 4540 ? Recording_Tone_On : Recording_Tone_Off;
            Cue.Value = In_Cycle == 4540 ? 1000 : 0;
        } else {
            return;
        }
        Pending = Cue;
        Pending_Count = 1;
    }

    /* The sensor's noise: -2..2, mostly 0. */
    int32_t Noise()
    {
        return Noise_Steps(Random) - 2;
    }

    std::mt19937 Random;
    uint32_t Read_Us;
    std::uniform_int_distribution<int> Jitter{0, 50};
    std::uniform_int_distribution<int> Drift{-1, 1};
    std::binomial_distribution<int> Noise_Steps{4, 0.5};
    std::uniform_real_distribution<double> Chance{0, 1};
    int32_t Base = 100;
    uint64_t Reads = 0;
    int Saccade_Left = 0, Saccade_Size = 0;
    uint64_t Last_Cue_Second = UINT64_MAX;
    Recording_Event Pending = {};
    int Pending_Count = 0;
};

#endif
