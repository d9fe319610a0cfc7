/* The what-if command as its tests run it: its standard output, its exit status, and
   the lines of a text. */
#ifndef NIGHTBEACON_TESTS_WHATIF_COMMAND_H
#define NIGHTBEACON_TESTS_WHATIF_COMMAND_H

#include <stdio.h>
#include <sys/wait.h>

#include <sstream>
#include <string>
#include <vector>

/* Runs nightbeacon-whatif with Arguments (a shell's words; standard error goes to
   /dev/null unless they send it elsewhere). */
inline std::string Run_Command(const std::string &Arguments, int *Code)
{
    std::string Command = std::string(WHATIF_COMMAND) + " 2>/dev/null " + Arguments;
    FILE *Pipe = popen(Command.c_str(), "r");
    std::string Out;
    char Buffer[4096];
    size_t N;
    while ((N = fread(Buffer, 1, sizeof Buffer, Pipe)) > 0)
        Out.append(Buffer, N);
    int Status = pclose(Pipe);
    *Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    return Out;
}

inline std::vector<std::string> Lines_Of(const std::string &Text)
{
    std::vector<std::string> Lines;
    std::istringstream In(Text);
    std::string Line;
    while (std::getline(In, Line))
        Lines.push_back(Line);
    return Lines;
}

#endif
