/* The level estimator: sequences of movement sizes and the level after each pass,
   from counters at rest, at their ceiling and in between. */
#include "tests/sim_fixture.h"

#include <vector>

#include "app/app.h"
#include "sensor/sensor.h"

namespace {

struct Phase {
    int Passes;
    std::vector<int16_t> Pattern; /* the deltas, repeated for Passes passes */
};

// Each Span expects the same level on every pass from First to Last inclusive. A case's spans are
// written back to back, so together they cover each pass once.
struct Span {
    int First, Last; /* passes, counted from 1 */
    int16_t Level;
};

// Start is written to counters 1..50 before the first pass. The phases then run in order, their
// passes counted on without restarting, and Expect is checked against the level recorded after
// each pass.
struct Estimator_Case {
    const char *Name;
    int16_t Start; /* counters 1..50 before the first pass */
    std::vector<Phase> Phases;
    std::vector<Span> Expect;
};

// Update_Level must leave counters 51..100 alone, and Check_Counters verifies this after every
// pass.
const int16_t Untouched = 1234; /* counters 51..100 belong to nobody here */

// Counter 0 is written by neither loop, so only indexes 1..100 are set.
void Start_Counters(int16_t Value)
{
    for (int I = 1; I <= 50; I++)
        Run_State.Level_Counters[I] = Value;
    for (int I = 51; I <= 100; I++)
        Run_State.Level_Counters[I] = Untouched;
}

/* What must hold after every pass, whatever the deltas were. */
void Check_Counters(const char *Name, int Pass)
{
    const int16_t *C = Run_State.Level_Counters;
    for (int I = 1; I <= 50; I++) {
        ASSERT_GE(C[I], 0) << Name << " pass " << Pass << " counter " << I;
        ASSERT_LE(C[I], 99) << Name << " pass " << Pass << " counter " << I;
        if (I > 1) {
            ASSERT_LE(C[I], C[I - 1]) << Name << " pass " << Pass << " counter " << I;
        }
        // Level must equal the number of leading counters above 50. For Level 10, counters 1..10
        // are above 50 and counters 11..50 are at most 50; with the order checked above, this
        // makes the counters a descending run cut at Level.
        ASSERT_EQ(C[I] > 50, I <= Run_State.Level) << Name << " pass " << Pass << " counter " << I;
    }
    for (int I = 51; I <= 100; I++)
        ASSERT_EQ(C[I], Untouched) << Name << " pass " << Pass << " counter " << I;
}

TEST(Level_Estimator, Delta_Sequences_Give_The_Level_After_Each_Pass)
{
    const Estimator_Case Cases[] = {
        {"steady 1 rises on pass 17", 0, {{20, {1}}}, {{1, 16, 0}, {17, 20, 1}}},
        {"steady 10 rises on pass 17", 0, {{20, {10}}}, {{1, 16, 0}, {17, 20, 10}}},
        {"steady 50 rises on pass 17", 0, {{20, {50}}}, {{1, 16, 0}, {17, 20, 50}}},
        {"steady 60 tops out at 50", 0, {{20, {60}}}, {{1, 16, 0}, {17, 20, 50}}},
        {"largest delta 252", 0, {{20, {252}}}, {{1, 16, 0}, {17, 20, 50}}},
        {"steady 0 never lifts it", 0, {{200, {0}}}, {{1, 200, 0}}},
        {"first reading after start, delta 155", 0, {{1, {155}}}, {{1, 1, 0}}},
        {"steady 0 from the ceiling fades on pass 49", 99, {{60, {0}}}, {{1, 48, 50}, {49, 60, 0}}},
        {"delta 1 from all at 50", 50, {{1, {1}}}, {{1, 1, 1}}},
        {"delta 0 from all at 50", 50, {{1, {0}}}, {{1, 1, 0}}},
        {"alternating 10 and 0", 0, {{200, {10, 0}}}, {{1, 48, 0}, {49, 49, 10}, {50, 50, 0}, {51, 200, 10}}},
        {"8, 0, 0, 0 never rises", 0, {{1000, {8, 0, 0, 0}}}, {{1, 1000, 0}}},
        {"8, 0, 0 reaches 8 on pass 145", 0, {{150, {8, 0, 0}}},
         {{1, 144, 0}, {145, 145, 8}, {146, 147, 0}, {148, 149, 8}, {150, 150, 0}}},
        {"40 passes of 5, then steady 3", 0, {{40, {5}}, {60, {3}}},
         {{1, 16, 0}, {17, 40, 5}, {41, 88, 5}, {89, 100, 3}}},
    };
    for (const Estimator_Case &C : Cases) {
        Start_Counters(C.Start);
        // No span expects -7, so a pass that failed to set the level would fail the comparisons
        // below.
        Run_State.Level = -7; /* every pass sets it anew */
        std::vector<int16_t> Levels;
        for (const Phase &P : C.Phases)
            for (int I = 0; I < P.Passes; I++) {
                Update_Level(P.Pattern[I % P.Pattern.size()]);
                Levels.push_back(Run_State.Level);
                Check_Counters(C.Name, (int)Levels.size());
            }
        // Checked counts every expected pass. If it equals the number of passes run, the spans
        // left no pass out.
        int Checked = 0;
        for (const Span &S : C.Expect)
            for (int Pass = S.First; Pass <= S.Last; Pass++, Checked++)
                ASSERT_EQ(Levels[Pass - 1], S.Level) << C.Name << ", pass " << Pass;
        EXPECT_EQ(Checked, (int)Levels.size()) << C.Name << ": every pass is expected";
    }
}

// From all counters at 50, a single pass of delta 1 raises counter 1 by 3 and lowers counters 2
// and 50 by 1. The steady-delta cases build on this.
TEST(Level_Estimator, One_Pass_Moves_Each_Counter_By_Its_Own_Rule)
{
    Start_Counters(50);
    Update_Level(1);
    EXPECT_EQ(Run_State.Level_Counters[1], 53);
    EXPECT_EQ(Run_State.Level_Counters[2], 49);
    EXPECT_EQ(Run_State.Level_Counters[50], 49);

    /* The floor and the ceiling hold a counter within 0..99. */
    Start_Counters(0);
    // Counter 1 sits one below the ceiling, so it stops at 99 instead of going over. Counters 3
    // and 4, starting at 0, end at 3 and 0 after a delta of 3.
    Run_State.Level_Counters[1] = 98;
    Update_Level(3);
    EXPECT_EQ(Run_State.Level_Counters[1], 99);
    EXPECT_EQ(Run_State.Level_Counters[3], 3);
    EXPECT_EQ(Run_State.Level_Counters[4], 0);
}

class Sampler_Start : public Sim_Test {};

TEST_F(Sampler_Start, The_First_Reading_After_Loop_Entry_Adds_3_To_Every_Counter)
{
    /* At loop entry the previous reading is taken as 255, so the first valid reading
       of 100 is a movement of 155. */
    Power_On("at 0 sensor 100\nlimit 10\n");
    // This sets the state of loop entry. Level 9 is not the expected result, so the 0 checked
    // below proves the pass recomputed it.
    Start_Counters(0);
    Run_State.Last_Reading = 255;
    Run_State.Logged_Level = 0;
    Run_State.Mode = Manual_Flashing;
    Run_State.Level = 9;
    ASSERT_EQ(Call([] { Sample_Sensor(); }), -1);
    EXPECT_EQ(Run_State.Delta, 155);
    EXPECT_EQ(Run_State.Last_Reading, 100);
    EXPECT_EQ(Run_State.Level, 0);
    // A movement of 155 from all counters at 0 lifts each by 3. This matches the estimator case of
    // the same delta, whose level stays 0.
    for (int I = 1; I <= 50; I++)
        EXPECT_EQ(Run_State.Level_Counters[I], 3) << "counter " << I;
}

} // namespace
