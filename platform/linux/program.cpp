/* nightbeacon from its command line to its end: the machine's options are read
   and acted on before the program starts, and before it takes the terminal, so
   that an option that cannot be carried out ends with a message and code 2 on a
   terminal left as it was. */
#include "app/app.h"
#include "platform/linux/backend.h"
#include "platform/linux/options.h"

#include <stdio.h>
#include <string>
#include <sys/stat.h>

namespace {

bool Same_File(const char *A, const char *B)
{
    struct stat First, Second;
    return stat(A, &First) == 0 && stat(B, &Second) == 0 && First.st_dev == Second.st_dev &&
           First.st_ino == Second.st_ino;
}

/* Whether Path is the log the program keeps in the current directory. A recording
   there would first empty the log of every night before, then be appended to by the
   program itself. */
bool Names_The_Log(const std::string &Path)
{
    static const char Log_Name[] = "somna.out";
    if (Same_File(Path.c_str(), Log_Name))
        return true;
    size_t Slash = Path.find_last_of('/');
    std::string Name = Slash == std::string::npos ? Path : Path.substr(Slash + 1);
    std::string Folder = Slash == std::string::npos ? "." : Slash == 0 ? "/" : Path.substr(0, Slash);
    return Name == Log_Name && Same_File(Folder.c_str(), ".");
}

} // namespace

int Nightbeacon_Main(int Argc, const char *const *Argv)
{
    Machine_Options Options;
    int Code = Parse_Machine_Options(Argc, Argv, &Options);
    if (Code == Options_Go_On)
        Code = Apply_Machine_Options(Options);
    if (Code != Options_Go_On)
        return Code;
    if (!Options.Record_Path.empty()) {
        std::string Error;
        if (Names_The_Log(Options.Record_Path)) {
            fprintf(stderr, "nightbeacon: cannot record: %s is the log somna.out; name another file\n",
                    Options.Record_Path.c_str());
            return 2;
        }
        if (!Start_Recording(Options.Record_Path.c_str(), NB_VERSION, Options.Overwrite, &Error)) {
            fprintf(stderr, "nightbeacon: cannot record: %s\n", Error.c_str());
            return 2;
        }
    }
    Run_Program();
    return 0;
}
