/* Writes a made-up night of the given length as a recording, for the what-if
   benchmark: the reads, the press and the cues of the synthetic night the recording
   tests use, at the Linux PC's read rate. */
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "recording/recording.h"
#include "tests/recording/synthetic_night.h"

int main(int Argc, char **Argv)
{
    if (Argc != 3) {
        fprintf(stderr, "usage: whatif_night FILE HOURS\n");
        return 2;
    }
    Recording_Start Start = {2026, 12, 12, 23, 0, 0, 0, "bench"};
    std::string Error;
    Recording_Writer *Writer = Recording_Create(Argv[1], Start, &Error);
    if (!Writer) {
        fprintf(stderr, "whatif_night: %s\n", Error.c_str());
        return 2;
    }
    /* Faster than any night: the writer waits for the disk rather than drop blocks. */
    Recording_Wait_For_Disk(Writer, true);
    uint64_t End = (uint64_t)(atof(Argv[2]) * 3600e6);
    Synthetic_Night Night(9);
    for (;;) {
        Recording_Event Event = Night.Next();
        if (Event.At_Us > End)
            break;
        Recording_Add(Writer, Event);
    }
    Recording_Finish(Writer);
    return 0;
}
