/* Platform code written once for every backend: the Exit_Chain, field writing for
   the screen and for text files, and the typed-line number input of the dialog,
   which all backends build from their own key reads and screen writes. */
#include "platform/common.h"

Exit_Step Exit_Chain = 0;

void Run_Exit_Chain(void)
{
    Exit_Step Step;
    while ((Step = Exit_Chain) != 0) {
        Step();
        /* A step that failed to hand over would otherwise run for ever. */
        if (Exit_Chain == Step)
            Exit_Chain = 0;
    }
}

void Put_Field(Text_Sink Sink, void *Target, int32_t Value, uint8_t Width)
{
    /* The fill and the number go out as one text where they fit: a status line is
       written hundreds of times a second, and every write is a platform call. */
    static const char Spaces[] = "        ";
    char Field[32];
    char *P = Field + sizeof Field - 1;
    uint32_t Magnitude = Value < 0 ? 0u - (uint32_t)Value : (uint32_t)Value;
    *P = 0;
    do {
        *--P = (char)('0' + Magnitude % 10);
        Magnitude /= 10;
    } while (Magnitude != 0);
    if (Value < 0)
        *--P = '-';
    uint8_t Length = (uint8_t)(Field + sizeof Field - 1 - P);
    uint8_t Fill = Width > Length ? (uint8_t)(Width - Length) : 0;
    uint8_t Room = (uint8_t)(P - Field);
    while (Fill > Room) {
        uint8_t Part = (uint8_t)(Fill - Room);
        if (Part > 8)
            Part = 8;
        Sink(Target, Spaces + 8 - Part);
        Fill = (uint8_t)(Fill - Part);
    }
    while (Fill-- > 0)
        *--P = ' ';
    Sink(Target, P);
}

static void Screen_Sink(void *, const char *Text)
{
    Write_Text(Text);
}

uint8_t Screen_Discarded = 0;

void Write_Signed(int16_t Value, uint8_t Width)
{
    if (Screen_Discarded)
        Write_Text(""); /* still a screen write, with all that a write does */
    else
        Put_Field(Screen_Sink, 0, Value, Width);
}

void Write_Unsigned(uint16_t Value, uint8_t Width)
{
    if (Screen_Discarded)
        Write_Text("");
    else
        Put_Field(Screen_Sink, 0, Value, Width);
}

static void File_Sink(void *Target, const char *Text)
{
    File_Write_Text((Text_File *)Target, Text);
}

void File_Write_Signed(Text_File *File, int16_t Value, uint8_t Width)
{
    Put_Field(File_Sink, File, Value, Width);
}

void File_Write_Unsigned(Text_File *File, uint16_t Value, uint8_t Width)
{
    Put_Field(File_Sink, File, Value, Width);
}

static uint8_t Digit_Value(char C)
{
    if (C >= '0' && C <= '9')
        return (uint8_t)(C - '0');
    if (C >= 'A' && C <= 'F')
        return (uint8_t)(C - 'A' + 10);
    if (C >= 'a' && C <= 'f')
        return (uint8_t)(C - 'a' + 10);
    return 255;
}

uint8_t Parse_Number(const char *Word, uint8_t Length, int32_t *Number)
{
    uint8_t I = 0;
    uint8_t Negative = 0;
    if (I < Length && (Word[I] == '+' || Word[I] == '-')) {
        Negative = Word[I] == '-';
        I++;
    }
    uint32_t Base = 10, Limit = 2147483647u;
    if (I < Length && Word[I] == '$') {
        Base = 16;
        Limit = 0xFFFFFFFFu;
        I++;
    }
    if (I == Length)
        return 0;
    uint32_t Value = 0;
    for (; I < Length; I++) {
        uint8_t Digit = Digit_Value(Word[I]);
        if (Digit >= Base)
            return 0;
        if (Value > (Limit - Digit) / Base)
            return 0;
        Value = Value * Base + Digit;
    }
    *Number = (int32_t)(Negative ? 0u - Value : Value);
    return 1;
}

enum { Line_Capacity = 126, Key_Enter = 13, Key_Backspace = 8 };

uint8_t Read_Number(int32_t *Number)
{
    char Line[Line_Capacity];
    for (;;) {
        uint8_t Length = 0;
        for (;;) {
            uint8_t Key = Read_Key();
            if (Key == 0) {
                Read_Key(); /* a function or cursor key: its scan code is dropped */
            } else if (Key == Key_Enter) {
                Write_Line_End();
                break;
            } else if (Key == Key_Backspace) {
                if (Length > 0) {
                    Length--;
                    Write_Text("\b \b");
                }
            } else if (Key >= ' ' && Key < 127 && Length < Line_Capacity) {
                Line[Length++] = (char)Key;
                Write_Char((char)Key);
            }
        }
        uint8_t Start = 0;
        while (Start < Length && Line[Start] == ' ')
            Start++;
        if (Start == Length)
            continue; /* nothing typed yet: the number may follow on the next line */
        uint8_t End = Start;
        while (End < Length && Line[End] != ' ')
            End++;
        return Parse_Number(Line + Start, (uint8_t)(End - Start), Number);
    }
}
