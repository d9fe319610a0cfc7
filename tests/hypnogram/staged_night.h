/* A made-up night with a known hypnogram, as a sleep lab would keep it: an EDF+ file
   with the goggles' count as the signal "Sensor" (128 samples a second unless asked
   otherwise) and the stages as EDF+ annotations, and the same hypnogram as a text file
   of 30-s epochs. Eye movements only in R (a new gaze every sample, up to 20 counts
   away), blinks only in W (60 counts for 0.3 s every 4 s), and otherwise the sensor's
   noise of a count around a level of 100. Deterministic for a seed. Used by the tests
   of the score and by the what-if benchmark over an EDF night. */
#ifndef NIGHTBEACON_TESTS_STAGED_NIGHT_H
#define NIGHTBEACON_TESTS_STAGED_NIGHT_H

#include <edflib.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

struct Staged_Piece {
    double Minutes;
    const char *Stage;   /* W, N1, N2, N3, R or ? */
    bool Eye_Movements;  /* R only; R without them is tonic REM */
};

/* Three hours from 23:00:00 (minutes from the start):
     0-10 W; 10-60 N1, N2, N3, N2; 60-68 R (period A); 68-90 N2, N3;
     90:00-90:30 R (one epoch: too short for a period); 90:30-92 W; 92-125 N2, N3, N2;
     125-129 R, 129-134 N2, 134-137 R (period B: two runs 5 min apart); 137-152 N2;
     152-157 R without eye movements (period D); 157-160 ?; 160-175 N2;
     175-177 R (too short for a period, and 38 min from D); 177-180 W. */
inline const std::vector<Staged_Piece> &Staged_Night_Pieces()
{
    static const std::vector<Staged_Piece> Pieces = {
        {10, "W", false},  {5, "N1", false},  {20, "N2", false}, {15, "N3", false}, {10, "N2", false},
        {8, "R", true},    {17, "N2", false}, {5, "N3", false},  {0.5, "R", true},  {1.5, "W", false},
        {18, "N2", false}, {10, "N3", false}, {5, "N2", false},  {4, "R", true},    {5, "N2", false},
        {3, "R", true},    {15, "N2", false}, {5, "R", false},   {3, "?", false},   {15, "N2", false},
        {2, "R", true},    {3, "W", false},
    };
    return Pieces;
}

class Staged_Signal {
public:
    explicit Staged_Signal(uint32_t Seed) : State(Seed ? Seed : 1) {}

    /* The count at sample Index (Rate a second) of a piece. */
    int Count(const Staged_Piece &Piece, long Index, int Rate)
    {
        int Noise = (int)(Next() % 4);
        int Value = 100 + (Noise == 0 ? -1 : Noise == 3 ? 1 : 0);
        std::string Stage = Piece.Stage;
        if (Stage == "R" && Piece.Eye_Movements)
            return 100 + (int)(Next() % 41) - 20;
        if (Stage == "W" && Index % (4L * Rate) < (long)(0.3 * Rate))
            return Value + 60;
        return Value;
    }

private:
    uint32_t Next()
    {
        State ^= State << 13;
        State ^= State >> 17;
        State ^= State << 5;
        return State;
    }
    uint32_t State;
};

/* How the signal is kept: by default the count itself as "Sensor"; as a lab would, an
   EOG channel in microvolts, (count - 100) x Microvolts_Per_Count. */
struct Staged_Channel {
    const char *Label = "Sensor";
    double Microvolts_Per_Count = 0; /* 0: the count itself */
};

/* Writes the pieces over and over until Hours have passed, as EDF+ at Edf_Path (with
   the stages as annotations, one for each run of a stage) and as text epochs at
   Text_Path (when not empty). "" when written, else what failed. */
inline std::string Write_Staged_Night(const std::string &Edf_Path, const std::string &Text_Path, double Hours,
                                      int Rate = 128, uint32_t Seed = 17,
                                      const std::vector<Staged_Piece> &Pieces = Staged_Night_Pieces(),
                                      const Staged_Channel &Channel = Staged_Channel())
{
    int Handle = edfopen_file_writeonly(Edf_Path.c_str(), EDFLIB_FILETYPE_EDFPLUS, 1);
    if (Handle < 0)
        return "cannot open " + Edf_Path;
    double Gain = Channel.Microvolts_Per_Count;
    bool Counts = Gain == 0;
    bool Good = edf_set_samplefrequency(Handle, 0, Rate) == 0 &&
                edf_set_physical_maximum(Handle, 0, Counts ? 255 : 255 * Gain) == 0 &&
                edf_set_physical_minimum(Handle, 0, Counts ? 0 : -255 * Gain) == 0 &&
                edf_set_digital_maximum(Handle, 0, Counts ? 255 : 32767) == 0 &&
                edf_set_digital_minimum(Handle, 0, Counts ? 0 : -32768) == 0 &&
                edf_set_label(Handle, 0, Channel.Label) == 0 &&
                edf_set_physical_dimension(Handle, 0, Counts ? "count" : "uV") == 0 &&
                edf_set_startdatetime(Handle, 2026, 12, 12, 23, 0, 0) == 0;
    std::string Text = "# start 23:00:00\n";
    Staged_Signal Signal(Seed);
    long Total = (long)(Hours * 3600 * Rate), Sample = 0;
    std::vector<double> Record;
    std::string Open_Stage;
    double Open_From = 0;
    auto Close_Annotation = [&](double To_S) {
        if (Open_Stage.empty())
            return;
        std::string Label = "Sleep stage " + Open_Stage;
        Good = Good && edfwrite_annotation_utf8(Handle, (long long)(Open_From * 10000 + 0.5),
                                                (long long)((To_S - Open_From) * 10000 + 0.5), Label.c_str()) == 0;
        Open_Stage.clear();
    };
    while (Good && Sample < Total) {
        for (const Staged_Piece &Piece : Pieces) {
            long Length = (long)(Piece.Minutes * 60 * Rate);
            double From_S = (double)Sample / Rate;
            if (Open_Stage != Piece.Stage) {
                Close_Annotation(From_S);
                Open_Stage = Piece.Stage;
                Open_From = From_S;
            }
            for (long I = 0; I < Length && Sample < Total; I++, Sample++) {
                if (Sample % (30L * Rate) == 0)
                    Text += std::string(Piece.Stage) + "\n";
                int Count = Signal.Count(Piece, I, Rate);
                Record.push_back(Counts ? Count : (Count - 100) * Gain);
                if ((long)Record.size() == Rate) {
                    Good = Good && edfwrite_physical_samples(Handle, Record.data()) == 0;
                    Record.clear();
                }
            }
            if (Sample >= Total)
                break;
        }
    }
    Close_Annotation((double)Sample / Rate);
    if (edfclose_file(Handle) != 0 || !Good)
        return "cannot write " + Edf_Path;
    if (!Text_Path.empty()) {
        FILE *Out = fopen(Text_Path.c_str(), "w");
        if (!Out || fputs(Text.c_str(), Out) < 0 || fclose(Out) != 0)
            return "cannot write " + Text_Path;
    }
    return "";
}

#endif
