/* make_staged_night NIGHT.edf HYPNOGRAM.txt HOURS [RATE]: the made-up night with a known
   hypnogram of staged_night.h, for trying the score by hand and for the what-if
   benchmark over an EDF night. */
#include <stdio.h>
#include <stdlib.h>

#include "tests/hypnogram/staged_night.h"

int main(int Argc, char **Argv)
{
    if (Argc != 4 && Argc != 5) {
        fprintf(stderr, "usage: make_staged_night NIGHT.edf HYPNOGRAM.txt HOURS [RATE]\n");
        return 2;
    }
    std::string Error = Write_Staged_Night(Argv[1], Argv[2], atof(Argv[3]), Argc == 5 ? atoi(Argv[4]) : 128);
    if (!Error.empty()) {
        fprintf(stderr, "make_staged_night: %s\n", Error.c_str());
        return 1;
    }
    return 0;
}
