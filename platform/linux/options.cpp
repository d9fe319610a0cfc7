/* The command line of nightbeacon, read with CLI11. Every option is one line in
   Add_Machine_Options; the help text is made from those lines. */
#include "platform/linux/options.h"

#include <CLI/CLI.hpp>
#include <stdio.h>

void Add_Machine_Options(CLI::App &Parser, Machine_Options &Options)
{
    Parser.add_option("--record", Options.Record_Path,
                      "Record what the game port gave and what went to the LEDs and the speaker "
                      "into FILE (emptied first)")
        ->type_name("FILE");
}

int Parse_Machine_Options(int Argc, const char *const *Argv, Machine_Options *Options)
{
    CLI::App Parser("nightbeacon: the REM sleep cue program on a Linux terminal. The options set "
                    "up the PC it runs on; the program itself is used through its screens.",
                    "nightbeacon");
    Parser.allow_windows_style_options(false);
    Add_Machine_Options(Parser, *Options);
    try {
        Parser.parse(Argc, Argv);
    } catch (const CLI::CallForHelp &) {
        fputs(Parser.help().c_str(), stdout);
        return 0;
    } catch (const CLI::ParseError &Error) {
        fprintf(stderr, "nightbeacon: %s\nRun 'nightbeacon --help' for the options.\n", Error.what());
        return 2;
    }
    return Options_Go_On;
}
