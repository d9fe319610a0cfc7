/* nightbeacon: the program on a Linux terminal. The command line sets up only the
   PC around the program (options.h). Everything the program takes from the machine
   is taken by Start_Screen, which the run sequence calls first, and given back by
   the exit step registered there. */
#include "app/app.h"
#include "platform/linux/options.h"

int main(int Argc, char **Argv)
{
    Machine_Options Options;
    int Code = Parse_Machine_Options(Argc, Argv, &Options);
    if (Code != Options_Go_On)
        return Code;
    Run_Program();
}
