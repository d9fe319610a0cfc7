/* The screens every backend must show, line by line without line ends: the start
   screen, the help screen and the dialog's list of values, all with the defaults. */
#ifndef NIGHTBEACON_TESTS_EXPECTED_SCREENS_H
#define NIGHTBEACON_TESTS_EXPECTED_SCREENS_H

#include <string>
#include <vector>

/* Compared line by line, trailing spaces included, so a line's padding, such as the 65 characters
   of the caution lines, is part of what a backend must show. */
inline const std::vector<std::string> Expected_Start_Screen = {
    "                        NightBeacon",
    "                            V1.0",
    "                          10/01/95",
    "",
    "NightBeacon watches a sleeper's eye movements through goggles and",
    "answers the REM sleep it finds with flashing lights and a tone so",
    "that a dreamer may learn to notice, in a dream, that it's a dream",
    "-----------------------------------------------------------------",
    "Caution: this program is an experiment, not a medical device. Do ",
    "not use it to find or to treat any disorder of sleep, and stop if",
    "the lights or the tone upset your sleep or your health. Keep the ",
    "tone soft, the goggles loose and the cable well clear of the neck",
    "You use it at your own risk, as it comes with no warranty at all.",
    "",
    "A log file will be created in whatever sub-directory that you",
    "launched this program from. (I suggest you change to a ram drive",
    "so that your hard drive isnt being written to all night long)",
    "",
    "The display will show the current reading from the sensor, a",
    "calculated \"level\", and the current time. The log file will show",
    "entries only when the value of \"level\" changes (to save on file",
    "size)",
    "",
    "<Press Any Key to Continue>",
};

/* The parameter lines show the defaults as right-aligned fields: threshold 3 in width 2 gives "
   3", and alarm frequency 400 in width 4 gives " 400", exactly as in the field-writing cases. */
inline const std::vector<std::string> Expected_Help_Screen = {
    "Function Keys:",
    "F1 = Exit",
    "F2 = Clear Screen",
    "F3 = Change Parameters",
    "F4 = Purge Output File",
    "",
    "Goggle Button will turn on LEDs when they're off  ",
    "and turn the LEDs & the alarm off when they're on.",
    "",
    "",
    "The current parameter settings are:",
    "",
    "REM threshold (level to indicate REM detection) =  3",
    "Time between REM detection & LED activations =  30",
    "Flash Duration = 180",
    "Minimum time between REM detections = 300",
    "Number of REM detections before turning on alarm =  3",
    "Alarm Frequency =  400",
    "Flash Delay =  200",
    "",
    "<Press Any Key to Start NightBeacon>",
};

/* The dialog lists the same seven values as the help screen in a different order, with Flash
   Duration second. Its threshold line is shorter than the help screen's. */
inline const std::vector<std::string> Expected_Default_Values = {
    "REM threshold =  3",
    "Flash Duration = 180",
    "Time between REM detection & LED activations =  30",
    "Minimum time between REM detections = 300",
    "Number of REM detections before turning on alarm =  3",
    "Alarm Frequency =  400",
    "Flash Delay =  200",
};

/* The lines joined, each followed by End. */
inline std::string Joined_Lines(const std::vector<std::string> &Lines, const std::string &End)
{
    /* End follows every line, the last included. {"a", "b"} with "\n" gives "a\nb\n", and an empty
       list gives "". */
    std::string Text;
    for (const std::string &Line : Lines)
        Text += Line + End;
    return Text;
}

#endif
