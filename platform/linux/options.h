/* The Linux PC's own settings, given on the command line of nightbeacon: what the
   machine around the program does (record the night, ...), never what the program
   does. Without options the PC is as it always was. To add an option: a field in
   Machine_Options and one line in Add_Machine_Options (options.cpp). */
#ifndef NIGHTBEACON_LINUX_OPTIONS_H
#define NIGHTBEACON_LINUX_OPTIONS_H

#include <string>

namespace CLI {
class App;
}

struct Machine_Options {
    std::string Record_Path; /* empty: nothing is recorded */
    bool Overwrite = false;  /* an existing recording file may be replaced */
    double Read_Interval_Ms = 0; /* 0: joystick A's report interval is found */
    std::string Leds;        /* empty: the first parallel port, if there is one */
    std::string Joystick;    /* empty: the first that fits goggles */
    bool List_Devices = false;
    bool Check = false;
};

/* Declares every option on Parser, each bound to its field of Options. */
void Add_Machine_Options(CLI::App &Parser, Machine_Options &Options);

enum { Options_Go_On = -1 };

/* Reads the command line into Options. Returns Options_Go_On to run the program,
   or the exit code to end with once the help (0) or an error message (2) has been
   written. */
int Parse_Machine_Options(int Argc, const char *const *Argv, Machine_Options *Options);

/* Sets the PC up as Options say, before anything of the program runs: chooses the
   joystick and opens the LED output. Returns Options_Go_On to run the program, or
   the exit code to end with: 0 after --list-devices, 2 (with a message on stderr)
   when the LED output cannot be had. --check does not return. */
int Apply_Machine_Options(const Machine_Options &Options);

#endif
