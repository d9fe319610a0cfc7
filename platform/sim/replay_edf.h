/* The EDF, EDF+ and BDF(+) reader of the replay: the header checked against the
   standard's rules, the signals found by label, and their samples read forward one
   data record at a time. It reads every file the standard allows, also an EDF+D file
   whose records follow one another without a gap and a file whose number of data
   records is still -1 (a recording being written: its whole records count). Private
   to platform/sim/replay.cpp. */
#ifndef NIGHTBEACON_SIM_REPLAY_EDF_H
#define NIGHTBEACON_SIM_REPLAY_EDF_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

struct Edf_Signal_Head {
    std::string Label;      /* without its trailing spaces */
    long long Per_Record;   /* samples in a data record */
    double Scale, Offset;   /* physical = Scale * (digital + Offset) */
    long long Byte_Offset;  /* of its samples inside a data record */
};

struct Edf_File {
    FILE *File = nullptr;
    bool Bdf = false;             /* 3 bytes a sample, not 2 */
    long long Header_Bytes = 0;
    long long Record_Bytes = 0;
    long long Records = 0;        /* whole data records in the file */
    long long Record_Duration = 0; /* 100 ns units */
    uint64_t Clock_Us = 0;        /* time of day of the start, with the EDF+ subsecond */
    std::vector<Edf_Signal_Head> Signals;
    /* The data record read last, whole: the sensor and the button take their slices of
       one record from one read, and the next record follows without a seek. */
    std::vector<unsigned char> Record_Bytes_Read;
    long long Record_Read = -1;
};

/* Opens and checks PATH. False with Error set, naming the file and what is wrong. */
bool Edf_Open(const std::string &Path, Edf_File *File, std::string *Error);
/* The index of the one signal labelled Label; -1 when none. False with Error set when
   two or more carry it. */
bool Edf_Find(const Edf_File &File, const std::string &Path, const char *Label, int *Index, std::string *Error);
/* The physical values of signal Index in data record Record; false when the file breaks
   off before it. */
bool Edf_Read_Record(Edf_File &File, int Index, long long Record, std::vector<double> *Values);
void Edf_Close(Edf_File *File);

#endif
