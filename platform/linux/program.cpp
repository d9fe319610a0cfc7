/* nightbeacon from its command line to its end: the machine's options are read
   and acted on before the program starts, and before it takes the terminal, so
   that an option that cannot be carried out ends with a message and code 2 on a
   terminal left as it was. */
#include "app/app.h"
#include "platform/linux/backend.h"
#include "platform/linux/options.h"

#include <stdio.h>
#include <string>

int Nightbeacon_Main(int Argc, const char *const *Argv)
{
    Machine_Options Options;
    int Code = Parse_Machine_Options(Argc, Argv, &Options);
    if (Code != Options_Go_On)
        return Code;
    if (!Options.Record_Path.empty()) {
        std::string Error;
        if (!Start_Recording(Options.Record_Path.c_str(), NB_VERSION, &Error)) {
            fprintf(stderr, "nightbeacon: cannot record: %s\n", Error.c_str());
            return 2;
        }
    }
    Run_Program();
    return 0;
}
