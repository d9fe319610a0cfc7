/* Numbers typed by the operator: the accepted forms of one word, and the typed-line
   input around them (echo, Backspace, the 126-character line, ignored function and
   cursor keys, skipped spaces and empty lines, the rest of the line dropped). */
#include <string.h>

#include <string>
#include <vector>

#include "platform/common.h"
#include "platform/sim/sim.h"
#include "tests/sim_fixture.h"

namespace {

// One word for Parse_Number, whether it must be accepted, and the value it must give; Value is not
// checked for rejected words.
struct Word_Case {
    const char *Word;
    bool Accepted;
    int32_t Value;
};

TEST(Number_Forms, Sign_Decimal_And_Hexadecimal_Words)
{
    // The table fixes the accepted forms: decimal words up to 2147483647 either side of zero, so
    // -2147483648 is rejected; and after "$", up to 32 bits taken as a bit pattern, so $FFFFFFFF
    // gives -1 and $80000000 gives INT32_MIN. Leading zeros never count against the limit, as
    // $00000000FFFF shows. A sign may come before "$" but not after it.
    const Word_Case Cases[] = {
        {"0", true, 0},
        {"42", true, 42},
        {"+42", true, 42},
        {"-1", true, -1},
        {"00042", true, 42},
        {"70000", true, 70000},
        {"40000", true, 40000},
        {"2147483647", true, 2147483647},
        {"-2147483647", true, -2147483647},
        {"2147483648", false, 0},
        {"-2147483648", false, 0},
        {"4294967296", false, 0},
        {"99999999999999999999", false, 0},
        {"$1F", true, 31},
        {"$1f", true, 31},
        {"$aBcDeF", true, 0xABCDEF},
        {"$7FFFFFFF", true, 2147483647},
        {"$FFFFFFFF", true, -1},
        {"$80000000", true, INT32_MIN},
        {"$00000000FFFF", true, 65535},
        {"$100000000", false, 0},
        {"-$10", true, -16},
        {"+$10", true, 16},
        {"$", false, 0},
        {"+", false, 0},
        {"-", false, 0},
        {"-$", false, 0},
        {"+-1", false, 0},
        {"$-1", false, 0},
        {"$$1", false, 0},
        {"1a", false, 0},
        {"12.5", false, 0},
        {"$G", false, 0},
        {"0x10", false, 0},
        {"abc", false, 0},
    };
    for (const Word_Case &C : Cases) {
        // 12345 is not the expected value of any row, so a rejected word that still wrote to
        // Number, even a 0, fails the check below.
        int32_t Number = 12345;
        // The length goes in as a uint8_t, which limits a word to 255 characters; the longest here
        // is 20.
        uint8_t Accepted = Parse_Number(C.Word, (uint8_t)strlen(C.Word), &Number);
        EXPECT_EQ(Accepted != 0, C.Accepted) << C.Word;
        if (C.Accepted) {
            EXPECT_EQ(Number, C.Value) << C.Word;
        } else {
            EXPECT_EQ(Number, 12345) << C.Word << ": nothing stored";
        }
    }
}

TEST(Number_Forms, Only_The_Given_Length_Is_Read)
{
    int32_t Number = 0;
    // With a length of 3, "123456" must give 123, so the parser reads only the given length and
    // cannot depend on the terminating NUL.
    EXPECT_TRUE(Parse_Number("123456", 3, &Number));
    EXPECT_EQ(Number, 123);
    // A zero length is rejected even though the text behind it holds digits.
    EXPECT_FALSE(Parse_Number("123", 0, &Number)) << "an empty word";
}

class Typed_Line : public Sim_Test {};

// One typed-line case: the keys the scenario sends, the result of Read_Number, the echo, and the
// keys still waiting afterwards.
struct Line_Case {
    const char *What;
    std::string Scenario;
    bool Accepted;
    int32_t Value;
    std::string Echo;            /* the screen after the prompt "? " */
    std::vector<uint8_t> Left;   /* keys still waiting afterwards */
};

// 124 spaces plus "12345" run past the 126-character line, so only "12" fits. With Backspace, the
// 2 is erased and a 9 fits, which gives 19.
const std::string Spaces_124(124, ' ');

const Line_Case Line_Cases[] = {
    {"a plain number", "at 1 line 42\n", true, 42, "42\n", {}},
    {"a leading space and a sign", "at 1 line  +42\n", true, 42, " +42\n", {}},
    {"hexadecimal", "at 1 line $1F\n", true, 31, "$1F\n", {}},
    {"the rest of the line is dropped", "at 1 line 12 34\n", true, 12, "12 34\n", {}},
    {"a negative number", "at 1 line -1\n", true, -1, "-1\n", {}},
    {"Enter alone: the number comes on the next line", "at 1 key Enter\nat 2 line 7\n", true, 7, "\n7\n", {}},
    {"a line of spaces is skipped too", "at 1 line    \nat 2 line 8\n", true, 8, "   \n8\n", {}},
    {"function and cursor keys are ignored", "at 1 type 1\nat 1 key F1 F2 F3 F4 Up Del F12\nat 1 line 2\n",
     true, 12, "12\n", {}},
    {"Backspace takes the last character back", "at 1 type 19\nat 1 key Backspace\nat 1 line 2\n", true, 12,
     "19\b \b2\n", {}},
    {"Backspace on an empty line does nothing", "at 1 key Backspace Backspace\nat 1 line 3\n", true, 3, "3\n",
     {}},
    {"at most 126 characters are taken", "at 1 line " + Spaces_124 + "12345\n", true, 12,
     Spaces_124 + "12\n", {}},
    {"Backspace makes room again", "at 1 type " + Spaces_124 + "12345\nat 1 key Backspace\nat 1 line 9\n",
     true, 19, Spaces_124 + "12\b \b9\n", {}},
    {"keys after Enter wait for the next reader", "at 1 line 5\nat 1 type 6\n", true, 5, "5\n", {'6'}},
    {"a word that is not a number", "at 1 line 4x\n", false, 0, "4x\n", {}},
};

// The lambdas given to Sim_Call capture nothing, so their results come back through these
// file-scope variables.
bool Probe_Accepted;
int32_t Probe_Value;
std::vector<uint8_t> Probe_Left;

TEST_F(Typed_Line, Echo_Edits_And_The_Number_Taken)
{
    for (const Line_Case &C : Line_Cases) {
        Power_On(C.Scenario);
        // Reset for every case, so that a result left over from the previous case cannot make this
        // one pass.
        Probe_Left.clear();
        Probe_Value = 12345;
        ASSERT_EQ(Sim_Call([] {
                      Start_Screen();
                      Write_Text("? ");
                      Probe_Accepted = Read_Number(&Probe_Value) != 0;
                      // Drains the keys left after Enter; in the "keys after Enter" case this
                      // collects the '6'.
                      while (Key_Available())
                          Probe_Left.push_back(Read_Key());
                  }),
                  -1)
            << C.What;
        EXPECT_EQ(Probe_Accepted, C.Accepted) << C.What;
        // Only accepted lines have a value to check; a rejected line's value is left unchecked.
        if (C.Accepted) {
            EXPECT_EQ(Probe_Value, C.Value) << C.What;
        }
        // The whole screen is compared, prompt included, so each Backspace must show as "\b \b"
        // and each skipped line's echo must appear.
        EXPECT_EQ(Sim_Screen_Text(), "? " + C.Echo) << C.What;
        EXPECT_EQ(Probe_Left, C.Left) << C.What;
    }
}

TEST_F(Typed_Line, Waiting_For_The_Answer_Lets_The_Clock_Run_To_It)
{
    // The 4 typed at 30 s and the 2 followed by Enter at 95.5 s make 42.
    Power_On("at 30 type 4\nat 95.5 line 2\n");
    ASSERT_EQ(Sim_Call([] {
                  Start_Screen();
                  Write_Text("Flash Delay? ");
                  Read_Number(&Probe_Value);
              }),
              -1);
    EXPECT_EQ(Probe_Value, 42);
    // The clock stops at the instant Enter arrives: 95.5 s is 95500000 µs.
    EXPECT_EQ(Sim_Now_Us(), 95500000u);
    EXPECT_EQ(Sim_Trace_Text(), "95.500000 line Flash Delay? 42\n");
    // The BIOS tick count must equal the ticks that elapsed, so the wait for keys does not lose
    // any ticks.
    EXPECT_EQ(Sim_Bios_Ticks(), Sim_Ticks_So_Far());
    EXPECT_EQ(Sim_Ticks_So_Far(), 1738u) << "tick instants in 95.5 s";
}

} // namespace
