/* Field writing: the one rule every number on the screen and in the log follows. */
#include <gtest/gtest.h>

#include <string>

#include "platform/common.h"

namespace {

// Put_Field hands its text to this callback piece by piece. Each piece is appended to the
// std::string that Target points at.
void Append(void *Target, const char *Text)
{
    *(std::string *)Target += Text;
}

std::string Field(int32_t Value, uint8_t Width)
{
    std::string Text;
    Put_Field(Append, &Text, Value, Width);
    return Text;
}

// Is_Unsigned picks the 16-bit cast applied before the value is widened, so Value 65535 writes as
// 65535 when unsigned and as -1 when signed.
struct Field_Case {
    int32_t Value;
    uint8_t Width;
    bool Is_Unsigned;
    const char *Text;
};

TEST(Field_Writing, Right_Aligned_Whole_And_Signed)
{
    // A width narrower than the number never cuts it. 1800 in width 3 stays "1800", and -32768 in
    // width 3 stays "-32768".
    const Field_Case Cases[] = {
        {3, 2, false, " 3"},          {400, 4, true, " 400"},     {0, 0, false, "0"},
        {300, 0, false, "300"},       {1800, 3, false, "1800"},   {-5, 2, false, "-5"},
        {-5, 4, false, "  -5"},       {-1, 1, false, "-1"},       {-32768, 3, false, "-32768"},
        {-32768, 8, false, "  -32768"}, {65535, 4, true, "65535"}, {65535, 12, true, "       65535"},
        {0, 6, true, "     0"},       {32767, 0, false, "32767"},
    };
    for (const Field_Case &C : Cases) {
        std::string Text = C.Is_Unsigned ? Field((uint16_t)C.Value, C.Width) : Field((int16_t)C.Value, C.Width);
        EXPECT_EQ(Text, C.Text) << "value " << C.Value << " width " << (int)C.Width;
    }
}

TEST(Field_Writing, Wide_Fields_Are_Filled_To_The_Last_Space)
{
    /* Widths around the point where the fill no longer fits beside the number. */
    const int32_t Values[] = {0, 7, -5, 12345, -32768, 2147483647, -2147483647 - 1};
    for (int32_t Value : Values) {
        std::string Digits = std::to_string(Value);
        // Width runs over the whole uint8_t range 0..255.
        for (int Width = 0; Width <= 255; Width++) {
            // Fill is the width left over after the digits and sign, or 0. For -5 in width 4,
            // Digits "-5" leaves 2, giving "  -5".
            size_t Fill = (size_t)Width > Digits.size() ? (size_t)Width - Digits.size() : 0;
            EXPECT_EQ(Field(Value, (uint8_t)Width), std::string(Fill, ' ') + Digits)
                << "value " << Value << " width " << Width;
        }
    }
}

TEST(Field_Writing, Unsigned_Settings_Never_Show_A_Sign)
{
    /* Through the screen operation: 65535 stays 65535 in an unsigned field. */
    uint16_t All_Ones = 0xFFFF;
    EXPECT_EQ(Field(All_Ones, 4), "65535");
    // The same bits cast to int16_t read as -1, padded to width 4.
    EXPECT_EQ(Field((int16_t)All_Ones, 4), "  -1");
}

} // namespace
