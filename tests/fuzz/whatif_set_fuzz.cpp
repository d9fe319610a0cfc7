/* Fuzz target: the what-if's --set NAME=VALUES and the grid it makes, which must be
   counted before it is made. */
#include "tests/fuzz/fuzz_input.h"
#include "tools/whatif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    std::string Text((const char *)Data, Size);
    /* Up to three --set options, split at line ends. */
    std::vector<int> Indexes;
    std::vector<std::vector<int32_t>> Values;
    size_t Start = 0;
    for (int K = 0; K < 3 && Start <= Text.size(); K++) {
        size_t End = Text.find('\n', Start);
        std::string Set = Text.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
        int Index;
        std::vector<int32_t> List;
        std::string Error;
        if (Whatif_Parse_Set(Set, &Index, &List, &Error)) {
            if (List.empty() || List.size() > Whatif_Most_Rows)
                abort();
            Indexes.push_back(Index);
            Values.push_back(List);
        }
        if (End == std::string::npos)
            break;
        Start = End + 1;
    }
    uint64_t Rows = Whatif_Grid_Rows(Values);
    if (Rows <= 1000) {
        std::vector<Whatif_Values> Grid = Whatif_Grid(Indexes, Values);
        if (Grid.size() != Rows)
            abort();
        for (const Whatif_Values &V : Grid)
            Whatif_Accepted(V);
    }
    return 0;
}
