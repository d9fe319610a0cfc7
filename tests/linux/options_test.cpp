/* The Linux PC's command line: what each form of it gives, and that the real
   program ends with the documented codes before it takes the terminal. */
#include "platform/linux/options.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

// One row of the table: the words after the program's name, the code Parse_Machine_Options must
// return, the Record_Path it must leave, and a piece of the message; Read_Interval_Ms and
// Overwrite default to 0 and false so most rows can leave them out.
struct Option_Case {
    std::vector<const char *> Arguments; /* after the program's name */
    int Code;                            /* Options_Go_On, 0 or 2 */
    std::string Record_Path;
    std::string Said;                    /* part of what is written, on stdout for 0, stderr for 2 */
    double Read_Interval_Ms = 0;
    bool Overwrite = false;
};

/* Names each case by its command line, so the listed test names stay the same from run
   to run instead of showing the case's bytes. */
void PrintTo(const Option_Case &Case, std::ostream *Out)
{
    *Out << "nightbeacon";
    // Prints, for example, "nightbeacon --record night.rec" for the second row, so each test's
    // name shows only the command line.
    for (const char *Argument : Case.Arguments)
        *Out << ' ' << Argument;
}

// The fixture adds nothing; each test takes its row from the table given to
// INSTANTIATE_TEST_SUITE_P.
class Machine_Option_Parsing : public ::testing::TestWithParam<Option_Case> {};

TEST_P(Machine_Option_Parsing, GivesCodeAndFields)
{
    const Option_Case &Case = GetParam();
    // The program's name goes first, as main receives it, so {"--record", "x"} becomes three
    // entries with argc 3.
    std::vector<const char *> Argv = {"nightbeacon"};
    Argv.insert(Argv.end(), Case.Arguments.begin(), Case.Arguments.end());
    Machine_Options Options;
    // Both streams are captured before the parse, so the checks below can tell which stream a
    // message went to.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int Code = Parse_Machine_Options((int)Argv.size(), Argv.data(), &Options);
    std::string Out = testing::internal::GetCapturedStdout();
    std::string Err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Code, Case.Code);
    // Record_Path is checked even when the parse fails: the "--check --record x.rec" row expects
    // "x.rec" to be kept with code 2.
    EXPECT_EQ(Options.Record_Path, Case.Record_Path);
    // The interval and the overwrite flag are checked only when the program would go on.
    if (Case.Code == Options_Go_On) {
        EXPECT_EQ(Options.Read_Interval_Ms, Case.Read_Interval_Ms);
        EXPECT_EQ(Options.Overwrite, Case.Overwrite);
    }
    if (Case.Code == Options_Go_On) {
        // A command line that lets the program go on must print nothing at all.
        EXPECT_EQ(Out + Err, "") << "a good command line runs the program quietly";
    } else if (Case.Code == 0) {
        // Code 0 is help: its text is on stdout and stderr stays empty.
        EXPECT_NE(Out.find(Case.Said), std::string::npos) << Out;
        EXPECT_EQ(Err, "");
    } else {
        // Any other code is an error: it names the bad word on stderr, points to "nightbeacon
        // --help" and prints nothing on stdout.
        EXPECT_NE(Err.find(Case.Said), std::string::npos) << Err;
        EXPECT_NE(Err.find("nightbeacon --help"), std::string::npos) << "the error says where help is";
        EXPECT_EQ(Out, "");
    }
}

// The rows mark the interval's bounds: 0.125 and 100 pass, while 0.1, 101, -8, "eight", "nan" and
// a missing value fail. "--overwrite" without "--record" fails, and "--list-devices" cannot be
// joined with "--record" or "--check".
INSTANTIATE_TEST_SUITE_P(
    CommandLines, Machine_Option_Parsing,
    ::testing::Values(Option_Case{{}, Options_Go_On, "", ""},
                      Option_Case{{"--record", "night.rec"}, Options_Go_On, "night.rec", ""},
                      Option_Case{{"--record=a b.rec"}, Options_Go_On, "a b.rec", ""},
                      Option_Case{{"--help"}, 0, "", "--record FILE"},
                      Option_Case{{"-h"}, 0, "", "Usage: nightbeacon"},
                      Option_Case{{"--record"}, 2, "", "--record"},
                      Option_Case{{"--recrod", "x"}, 2, "", "--recrod"},
                      Option_Case{{"night.rec"}, 2, "", "night.rec"},
                      Option_Case{{"/record", "x"}, 2, "", "/record"},
                      Option_Case{{"--check", "--record", "x.rec"}, 2, "x.rec", "--record"},
                      Option_Case{{"--record", "x.rec", "--list-devices"}, 2, "x.rec", "--list-devices"},
                      Option_Case{{"--list-devices", "--check"}, 2, "", "--check"},
                      Option_Case{{"--check", "--leds", "none"}, Options_Go_On, "", ""},
                      Option_Case{{"--record", "x.rec", "--overwrite"}, Options_Go_On, "x.rec", "", 0, true},
                      Option_Case{{"--overwrite"}, 2, "", "--overwrite"},
                      Option_Case{{"--read-interval", "8"}, Options_Go_On, "", "", 8},
                      Option_Case{{"--read-interval=0.125"}, Options_Go_On, "", "", 0.125},
                      Option_Case{{"--read-interval", "100"}, Options_Go_On, "", "", 100},
                      Option_Case{{"--read-interval", "0.1"}, 2, "", "--read-interval"},
                      Option_Case{{"--read-interval", "101"}, 2, "", "--read-interval"},
                      Option_Case{{"--read-interval", "-8"}, 2, "", "--read-interval"},
                      Option_Case{{"--read-interval", "eight"}, 2, "", "--read-interval"},
                      Option_Case{{"--read-interval", "nan"}, 2, "", "--read-interval"},
                      Option_Case{{"--read-interval"}, 2, "", "--read-interval"}));

/* The real program: exit code and standard output of a run with Arguments, stdin
   from /dev/null so that a program that went on would end at once. */
int Run_Program_With(const std::string &Arguments, std::string *Out)
{
    // The program's path is single-quoted so spaces in it survive the shell; stderr is dropped, so
    // Out holds stdout only, and stdin from /dev/null makes a run that goes on end at once.
    std::string Command = std::string("'") + NB_LINUX_PROGRAM + "' " + Arguments + " </dev/null 2>/dev/null";
    FILE *Pipe = popen(Command.c_str(), "r");
    if (Pipe == nullptr)
        return -1;
    char Buffer[4096];
    size_t Got;
    Out->clear();
    // The loop reads until end of file, which comes once the program has closed its output.
    while ((Got = fread(Buffer, 1, sizeof Buffer, Pipe)) > 0)
        Out->append(Buffer, Got);
    int Status = pclose(Pipe);
    // Gives the exit code, or -1 when popen failed or the program was ended by a signal.
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

TEST(Machine_Options_Of_Program, HelpAndUnknownOptionEndBeforeTheScreen)
{
    std::string Out;
    EXPECT_EQ(Run_Program_With("--help", &Out), 0);
    // rfind with position 0 only matches at the start, so this checks that Out begins with
    // "nightbeacon".
    EXPECT_EQ(Out.rfind("nightbeacon", 0), 0u) << Out;
    EXPECT_EQ(Out.find('\x1b'), std::string::npos) << "help is plain text, no screen was drawn";
    // Each bad command line must end with code 2 before any byte reaches stdout.
    for (const char *Wrong : {"--no-such-option", "--read-interval 0", "--read-interval slow", "--overwrite"}) {
        EXPECT_EQ(Run_Program_With(Wrong, &Out), 2) << Wrong;
        EXPECT_EQ(Out, "") << Wrong << ": nothing of the screen before the error";
    }
}

} // namespace
