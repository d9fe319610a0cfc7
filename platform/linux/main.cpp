/* nightbeacon: the program on a Linux terminal. Everything it takes from the
   machine is taken by Start_Screen, which the run sequence calls first, and given
   back by the exit step registered there. */
#include "app/app.h"

int main(void)
{
    Run_Program();
}
