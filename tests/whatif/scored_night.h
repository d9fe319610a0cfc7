/* A made-up night with its hypnogram, as a sleep lab keeps one: an EDF+ file whose
   signal "Sensor" carries the goggles' count at Rate samples a second (and "Button"
   the press that starts monitoring, two seconds in), and a text hypnogram of 30-s
   epochs. Sleep runs in cycles of about 90 minutes (N1, N2, N3, N2, then R, a longer
   R each cycle, a minute or two of wake between cycles); the eyes move in R (bursts
   of saccades) and blink in W, and lie still otherwise. Deterministic for a seed, so
   the what-if's tests, its benchmarks and the cluster test share the same nights. */
#ifndef NIGHTBEACON_TESTS_SCORED_NIGHT_H
#define NIGHTBEACON_TESTS_SCORED_NIGHT_H

#include <edflib.h>
#include <stdio.h>

#include <random>
#include <string>
#include <vector>

/* The stages of each 30-s epoch of a night of Hours hours: 'W', '1', '2', '3', 'R'. */
inline std::string Scored_Night_Stages(uint32_t Seed, double Hours)
{
    std::mt19937 Random(Seed);
    auto Minutes = [&](int Low, int High) { return Low + (int)(Random() % (uint32_t)(High - Low + 1)); };
    size_t Epochs = (size_t)(Hours * 120);
    std::string Stages;
    auto Add = [&](char Stage, int Minutes_Long) { Stages.append((size_t)Minutes_Long * 2, Stage); };
    Add('W', Minutes(8, 15));
    for (int Cycle = 0; Stages.size() < Epochs; Cycle++) {
        Add('1', Minutes(2, 5));
        Add('2', Minutes(15, 25));
        Add('3', Cycle < 2 ? Minutes(15, 25) : Minutes(0, 8));
        Add('2', Minutes(8, 15));
        Add('R', Minutes(8, 12) + 5 * Cycle);
        Add('W', Minutes(1, 3));
    }
    Stages.resize(Epochs);
    return Stages;
}

/* Writes the night to Edf_Path and its hypnogram to Hypnogram_Path, starting at
   Hour:Minute. "" when written, else what failed. */
inline std::string Write_Scored_Night(const std::string &Edf_Path, const std::string &Hypnogram_Path, uint32_t Seed,
                                      double Hours, int Rate = 128, int Hour = 23, int Minute = 0)
{
    std::string Stages = Scored_Night_Stages(Seed, Hours);
    FILE *Text = fopen(Hypnogram_Path.c_str(), "w");
    if (!Text)
        return "cannot write " + Hypnogram_Path;
    fprintf(Text, "# start %02d:%02d:00\n", Hour, Minute);
    for (char Stage : Stages)
        fprintf(Text, "%s\n", Stage == 'W' ? "W" : Stage == 'R' ? "R" : Stage == '1' ? "N1" : Stage == '2' ? "N2" : "N3");
    if (fclose(Text) != 0)
        return "cannot write " + Hypnogram_Path;

    int Handle = edfopen_file_writeonly(Edf_Path.c_str(), EDFLIB_FILETYPE_EDFPLUS, 2);
    if (Handle < 0)
        return "cannot write " + Edf_Path;
    bool Good = true;
    for (int S = 0; S < 2; S++) {
        Good = Good && edf_set_samplefrequency(Handle, S, Rate) == 0 && edf_set_physical_maximum(Handle, S, 4095.875) == 0 &&
               edf_set_physical_minimum(Handle, S, -4096) == 0 && edf_set_digital_maximum(Handle, S, 32767) == 0 &&
               edf_set_digital_minimum(Handle, S, -32768) == 0 &&
               edf_set_label(Handle, S, S == 0 ? "Sensor" : "Button") == 0;
    }
    Good = Good && edf_set_startdatetime(Handle, 2026, 12, 12, Hour, Minute, 0) == 0;
    std::mt19937 Random(Seed * 7919u + 1);
    std::uniform_real_distribution<double> Chance(0, 1);
    std::vector<double> Sensor((size_t)Rate), Button((size_t)Rate);
    double Base = 100;
    int Burst_Left = 0, Amplitude = 0;
    for (size_t Second = 0; Good && Second < Stages.size() * 30; Second++) {
        char Stage = Stages[Second / 30];
        Base += (Chance(Random) - 0.5) * 0.5;
        Base = Base < 80 ? 80 : Base > 120 ? 120 : Base;
        for (int K = 0; K < Rate; K++) {
            /* A burst of eye movement: the count jumps about on every sample. In R
               the bursts come often, last seconds and swing wide; in W they are the
               short, smaller movements of waking eyes and blinks. */
            if (Burst_Left == 0) {
                if (Stage == 'R' && Chance(Random) < 0.12 / Rate) {
                    Burst_Left = Rate * (2 + (int)(Chance(Random) * 7));
                    Amplitude = 5 + (int)(Chance(Random) * 16);
                } else if (Stage == 'W' && Chance(Random) < 0.05 / Rate) {
                    Burst_Left = Rate / 2 + (int)(Chance(Random) * Rate * 1.5);
                    Amplitude = 3 + (int)(Chance(Random) * 6);
                }
            }
            double Offset = 0;
            if (Burst_Left > 0) {
                Burst_Left--;
                Offset = (Chance(Random) * 2 - 1) * Amplitude;
            } else if (Chance(Random) < 0.1) {
                Offset = Chance(Random) < 0.5 ? -1 : 1; /* the sensor's own small noise */
            }
            Sensor[(size_t)K] = (int)(Base + Offset);
            Button[(size_t)K] = Second == 2 && K < Rate / 2 ? 1 : 0;
        }
        Good = edfwrite_physical_samples(Handle, Sensor.data()) == 0 &&
               edfwrite_physical_samples(Handle, Button.data()) == 0;
    }
    if (edfclose_file(Handle) != 0 || !Good)
        return "cannot write " + Edf_Path;
    return "";
}

#endif
