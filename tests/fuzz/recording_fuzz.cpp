/* Fuzz target: the recording reader (head, blocks, the block decoder) and the
   report's view of a recording, whose columns come from the events' times. */
#include "recording/recording.h"
#include "tests/fuzz/fuzz_input.h"
#include "tools/report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    Fuzz_File File(Data, Size);
    Recording_Start Start;
    std::string Error;
    Recording_Reader *Reader = Recording_Open(File.Path.c_str(), &Start, &Error);
    if (!Reader)
        return 0;
    Recording_Event Event;
    uint64_t Last_Us = 0;
    while (Recording_Next(Reader, &Event)) {
        /* What the reader hands out comes in time order, within a week. */
        if (Event.At_Us < Last_Us || Event.At_Us > Recording_Longest_Us || Event.Kind < Recording_Read ||
            Event.Kind > Recording_Tone_Off)
            abort();
        Last_Us = Event.At_Us;
    }
    Recording_Damage Damage = Recording_Damage_Of(Reader);
    if (Damage.At_Byte + Damage.Unread_Bytes != Damage.File_Bytes && (Damage.Cut || Damage.Damaged))
        abort();
    Recording_Damage_Text("fuzz.rec", Damage);
    Recording_Close(Reader);
    static Report_Recording View;
    Report_Read_Recording(File.Path.c_str(), 0, 0, &View, &Error);
    Report_Read_Recording(File.Path.c_str(), 79200, 108000, &View, &Error);
    return 0;
}
