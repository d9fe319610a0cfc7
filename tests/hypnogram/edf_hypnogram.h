/* Writes a hypnogram as an EDF+ file of annotations, as a sleep lab's scoring program
   exports one: one signal of no interest, records of a second, and the stages as
   annotations with or without a duration. For the tests of the hypnogram reader. */
#ifndef NIGHTBEACON_TESTS_EDF_HYPNOGRAM_H
#define NIGHTBEACON_TESTS_EDF_HYPNOGRAM_H

#include <edflib.h>

#include <string>
#include <vector>

struct Edf_Annotation {
    double Onset_S, Duration_S; /* Duration_S below 0: none */
    std::string Text;
};

/* "" when written, else what failed. */
inline std::string Write_Edf_Hypnogram(const std::string &Path, int Hour, int Minute, int Second,
                                       const std::vector<Edf_Annotation> &Annotations)
{
    int Handle = edfopen_file_writeonly_with_params(Path.c_str(), EDFLIB_FILETYPE_EDFPLUS, 1, 1, 100, "uV");
    if (Handle < 0)
        return "cannot open " + Path;
    bool Good = edf_set_label(Handle, 0, "Dummy") == 0 &&
                edf_set_startdatetime(Handle, 2026, 12, 12, Hour, Minute, Second) == 0;
    double End = 1;
    for (const Edf_Annotation &A : Annotations)
        End = std::max(End, A.Onset_S + (A.Duration_S > 0 ? A.Duration_S : 30));
    /* A record for each second, enough to carry an annotation each. */
    int Zero = 0;
    for (int S = 0; Good && S < (int)End + (int)Annotations.size(); S++)
        Good = edfwrite_digital_samples(Handle, &Zero) == 0;
    for (const Edf_Annotation &A : Annotations)
        Good = Good && edfwrite_annotation_utf8(Handle, (long long)(A.Onset_S * 10000 + 0.5),
                                                A.Duration_S < 0 ? -1 : (long long)(A.Duration_S * 10000 + 0.5),
                                                A.Text.c_str()) == 0;
    if (edfclose_file(Handle) != 0 || !Good)
        return "cannot write " + Path;
    return "";
}

#endif
