/* nightbeacon: the program on a Linux terminal. The command line sets up only the
   PC around the program (options.h, program.cpp). Everything the program takes from
   the machine is taken by Start_Screen, which the run sequence calls first, and
   given back by the exit step registered there. */
#include "platform/linux/backend.h"

int main(int Argc, char **Argv)
{
    return Nightbeacon_Main(Argc, Argv);
}
