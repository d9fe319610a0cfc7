/* Writes a made-up night with its hypnogram (tests/whatif/scored_night.h), for the
   what-if's search and grid benchmarks and its cluster test. */
#include <stdio.h>
#include <stdlib.h>

#include "tests/whatif/scored_night.h"

int main(int Argc, char **Argv)
{
    if (Argc != 5 && Argc != 6) {
        fprintf(stderr, "usage: scored_night NIGHT.edf HYPNOGRAM.txt SEED HOURS [RATE]\n");
        return 2;
    }
    std::string Error = Write_Scored_Night(Argv[1], Argv[2], (uint32_t)atoi(Argv[3]), atof(Argv[4]),
                                           Argc == 6 ? atoi(Argv[5]) : 128);
    if (!Error.empty()) {
        fprintf(stderr, "scored_night: %s\n", Error.c_str());
        return 1;
    }
    return 0;
}
