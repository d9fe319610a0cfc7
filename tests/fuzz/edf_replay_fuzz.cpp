/* Fuzz target: the virtual PC's replay of an EDF, EDF+ or BDF night (and of a
   recording, which it tells apart by the first bytes). */
#include "platform/sim/sim.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    Fuzz_File File(Data, Size);
    Sim_Replay_Facts Facts;
    std::string Error;
    Sim_Replay *Replay = Sim_Replay_Open(File.Path, true, &Facts, &Error);
    if (!Replay)
        return 0;
    Sim_Replay_Event Event;
    uint64_t Last_Us = 0;
    /* A night of a week holds many samples: a few hundred thousand show the way. */
    for (int I = 0; I < 300000 && Sim_Replay_Next(Replay, &Event); I++) {
        if (Event.At_Us < Last_Us)
            abort();
        Last_Us = Event.At_Us;
    }
    bool Damaged;
    Sim_Replay_Damage(Replay, &Damaged);
    Sim_Replay_Close(Replay);
    return 0;
}
