/* Runs a fuzz target once over every file named, or every file in a folder named:
   its seeds, where no fuzzing engine is at hand (a GCC build). */
#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/fuzz/fuzz_input.h"

namespace {

int Run_File(const std::string &Path)
{
    FILE *In = fopen(Path.c_str(), "rb");
    if (!In) {
        fprintf(stderr, "%s: cannot be read\n", Path.c_str());
        return 1;
    }
    std::vector<uint8_t> Bytes;
    uint8_t Buffer[1 << 16];
    size_t Got;
    while ((Got = fread(Buffer, 1, sizeof Buffer, In)) > 0)
        Bytes.insert(Bytes.end(), Buffer, Buffer + Got);
    fclose(In);
    LLVMFuzzerTestOneInput(Bytes.data(), Bytes.size());
    return 0;
}

} // namespace

int main(int Argc, char **Argv)
{
    int Failed = 0, Run = 0;
    for (int I = 1; I < Argc; I++) {
        struct stat Status;
        if (stat(Argv[I], &Status) == 0 && S_ISDIR(Status.st_mode)) {
            DIR *Folder = opendir(Argv[I]);
            while (dirent *Entry = readdir(Folder))
                if (Entry->d_name[0] != '.') {
                    Failed += Run_File(std::string(Argv[I]) + "/" + Entry->d_name);
                    Run++;
                }
            closedir(Folder);
        } else {
            Failed += Run_File(Argv[I]);
            Run++;
        }
    }
    printf("%d inputs run\n", Run);
    return Failed != 0 || Run == 0;
}
