/* What every fuzz target shares: its input as a file that the readers can open by
   path (they take paths, not bytes), held in memory and gone with the target. */
#ifndef NIGHTBEACON_TESTS_FUZZ_INPUT_H
#define NIGHTBEACON_TESTS_FUZZ_INPUT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

class Fuzz_File {
public:
    Fuzz_File(const uint8_t *Data, size_t Size)
    {
        File = memfd_create("fuzz-input", MFD_CLOEXEC);
        if (File < 0)
            abort();
        for (size_t Done = 0; Done < Size;) {
            ssize_t Put = write(File, Data + Done, Size - Done);
            if (Put <= 0)
                abort();
            Done += (size_t)Put;
        }
        Path = "/proc/self/fd/" + std::to_string(File);
    }
    ~Fuzz_File()
    {
        close(File);
    }
    std::string Path;

private:
    int File;
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size);

#endif
