/* Text from outside made safe: for a terminal, and well-formed UTF-8 told apart
   from stray bytes. */
#include "files/files.h"

#include <stdio.h>

size_t Files_Utf8_Length(const std::string &Text, size_t At)
{
    unsigned char C = (unsigned char)Text[At];
    if (C < 0x80)
        return 1;
    size_t Length = C >= 0xC2 && C <= 0xDF ? 2 : C >= 0xE0 && C <= 0xEF ? 3 : C >= 0xF0 && C <= 0xF4 ? 4 : 0;
    if (Length == 0 || At + Length > Text.size())
        return 0;
    /* The second byte's range rules out overlong forms, surrogates and what lies past
       U+10FFFF. */
    unsigned char Second = (unsigned char)Text[At + 1];
    unsigned char Low = C == 0xE0 ? 0xA0 : C == 0xF0 ? 0x90 : 0x80;
    unsigned char High = C == 0xED ? 0x9F : C == 0xF4 ? 0x8F : 0xBF;
    if (Second < Low || Second > High)
        return 0;
    for (size_t K = 2; K < Length; K++)
        if (((unsigned char)Text[At + K] & 0xC0) != 0x80)
            return 0;
    return Length;
}

std::string Files_Printable(const std::string &Text)
{
    std::string Out;
    size_t I = 0;
    while (I < Text.size()) {
        unsigned char C = (unsigned char)Text[I];
        size_t Length = Files_Utf8_Length(Text, I);
        /* A C1 control (U+0080 to U+009F) is obeyed as a command by some terminals. */
        bool Control = Length == 1 ? C < 0x20 || C == 0x7F : Length == 2 && C == 0xC2 && (unsigned char)Text[I + 1] < 0xA0;
        if (Length == 0 || Control) {
            char Code[8];
            snprintf(Code, sizeof Code, "\\x%02X", C);
            Out += Code;
            Length = 1;
        } else {
            Out.append(Text, I, Length);
        }
        I += Length;
    }
    return Out;
}
