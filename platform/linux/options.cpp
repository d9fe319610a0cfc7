/* The command line of nightbeacon, read with CLI11. Every option is one line in
   Add_Machine_Options; the help text is made from those lines. */
#include "platform/linux/options.h"
#include "platform/linux/backend.h"

#include <CLI/CLI.hpp>
#include <stdio.h>
#include <stdlib.h>

// Each option writes straight into its field of Options while Parser.parse runs, so fields not
// named on the command line keep their defaults.
void Add_Machine_Options(CLI::App &Parser, Machine_Options &Options)
{
    // Kept as a pointer so that --overwrite can depend on it and the exclusions below can name it.
    CLI::Option *Record = Parser.add_option("--record", Options.Record_Path,
                      "Record what the game port gave and what went to the LEDs and the speaker "
                      "into FILE; a FILE that exists is refused unless --overwrite is given")
        ->type_name("FILE");
    // needs(Record) makes --overwrite without --record a parse error, which ends with code 2.
    Parser.add_flag("--overwrite", Options.Overwrite, "Let --record replace a FILE that exists")
        ->needs(Record);
    Parser.add_option("--read-interval", Options.Read_Interval_Ms,
                      "Take joystick A's report interval to be MS milliseconds (0.125 to 100) "
                      "instead of finding it: a position read waits for the joystick's next "
                      "report, and no longer than one and a half intervals")
        ->type_name("MS")
        ->check(CLI::Validator(
            [](std::string &Text) {
                /* Range alone would let "nan" through: it compares false both ways. */
                double Ms = strtod(Text.c_str(), 0);
                // An empty string passes the check and a message fails it; strtod gives 0 for text
                // that is no number, so "abc" fails, as does "0.1" (below 0.125).
                return Ms >= 0.125 && Ms <= 100 ? std::string() : "MS must be from 0.125 to 100, not " + Text;
            },
            "0.125..100", "Read_Interval_Range"));
    Parser.add_option("--leds", Options.Leds,
                      "Drive the goggles' LEDs through OUTPUT: parport[:/dev/parportN] (the default), "
                      "serial:DEVICE[:dtr|:rts], gpio:CHIP:LINE, led:NAME or none")
        ->type_name("OUTPUT");
    Parser.add_option("--joystick", Options.Joystick,
                      "Read the goggles from this joystick: its index or a part of its name (default: "
                      "the first with an axis and a button that is not an accelerometer)")
        ->type_name("INDEX|NAME");
    CLI::Option *List = Parser.add_flag("--list-devices", Options.List_Devices,
                    "List the joysticks, LED outputs and audio output this PC offers, and end");
    CLI::Option *Check = Parser.add_flag("--check", Options.Check,
                    "Check the wiring before a night instead of running the program: exit 0 when "
                    "the sensor gave valid counts and the button was pressed and released");
    /* Both take the place of the program: a recording asked for beside them would
       silently never be made, and only one of the two can run. */
    Record->excludes(List)->excludes(Check);
    // With the line above, any two of --record, --list-devices and --check together are refused.
    Check->excludes(List);
}

int Parse_Machine_Options(int Argc, const char *const *Argv, Machine_Options *Options)
{
    CLI::App Parser("nightbeacon: the REM sleep cue program on a Linux terminal. The options set "
                    "up the PC it runs on; the program itself is used through its screens.",
                    "nightbeacon");
    // Keeps an argument such as "/x" from being taken as an option.
    Parser.allow_windows_style_options(false);
    Add_Machine_Options(Parser, *Options);
    try {
        Parser.parse(Argc, Argv);
    } catch (const CLI::CallForHelp &) {
        // CLI11 throws CallForHelp for --help; the help goes to stdout and the program ends with
        // 0.
        fputs(Parser.help().c_str(), stdout);
        return 0;
    } catch (const CLI::ParseError &Error) {
        // Any other parse error, including a failed range check or an exclusion, ends with code 2.
        fprintf(stderr, "nightbeacon: %s\nRun 'nightbeacon --help' for the options.\n", Error.what());
        return 2;
    }
    return Options_Go_On;
}

int Apply_Machine_Options(const Machine_Options &Options)
{
    Choose_Joystick(Options.Joystick.c_str());
    // Milliseconds become rounded nanoseconds: 0.125 gives 125000 and 1.5 gives 1500000, while the
    // default 0 stays 0.
    Set_Read_Interval((int64_t)(Options.Read_Interval_Ms * 1e6 + 0.5));
    // Listing comes before the LED output is opened, so it works even where that output cannot be
    // opened.
    if (Options.List_Devices) {
        List_Devices(stdout, "/dev", "/sys/class");
        return 0;
    }
    std::string Error;
    // An empty Leds opens nothing here; a failed open ends with 2 before the program runs.
    if (!Options.Leds.empty() && !Open_Led_Output(Options.Leds.c_str(), &Error)) {
        fprintf(stderr, "nightbeacon: --leds %s: %s\n", Options.Leds.c_str(), Error.c_str());
        return 2;
    }
    // Runs only after the joystick, the read interval and the LED output are set, so the check
    // uses the ones chosen.
    if (Options.Check)
        Run_Wiring_Check();
    return Options_Go_On;
}
