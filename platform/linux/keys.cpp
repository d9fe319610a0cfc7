/* The keyboard decoder: turns what the terminal sends into key codes in BIOS order.
   An ordinary key is its character code; a function, cursor or editing key is 0
   and then its scan code. The sequences come from the terminal's terminfo entry
   and from the forms of xterm, the VT220 and the Linux console, so the function
   keys work whichever of them the terminal imitates. A sequence that means nothing
   here is swallowed whole, so no stray character of it reaches the program. */
#include "platform/linux/backend.h"

#include <string.h>

enum {
    Code_Escape = 27,
    Code_Enter = 13,
    Code_Backspace = 8,
    Scan_Ctrl_At = 3, /* the scan code the BIOS gives Ctrl-@, whose character is 0 */
    Longest_Sequence = 15,
    Most_Sequences = 96,
    Queue_Size = 256
};

typedef struct {
    char Text[Longest_Sequence + 1];
    uint8_t Scan;
} Key_Sequence;

static Key_Sequence Sequences[Most_Sequences];
static uint8_t Sequence_Count;

/* The keys, by their terminfo names. */
static const struct {
    const char *Capability;
    uint8_t Scan;
} Terminfo_Keys[] = {
    {"kf1", 59}, {"kf2", 60}, {"kf3", 61}, {"kf4", 62}, {"kf5", 63},
    {"kf6", 64}, {"kf7", 65}, {"kf8", 66}, {"kf9", 67}, {"kf10", 68},
    {"kf11", 133}, {"kf12", 134},
    {"kcuu1", 72}, {"kcud1", 80}, {"kcub1", 75}, {"kcuf1", 77},
    {"khome", 71}, {"kend", 79}, {"kpp", 73}, {"knp", 81},
    {"kich1", 82}, {"kdch1", 83},
};

/* What a terminal sends when its terminfo entry is missing or describes the other
   keypad mode: terminfo gives the application-mode cursor keys of xterm, while a
   terminal that was never switched to that mode sends the normal-mode ones. */
static const struct {
    const char *Text;
    uint8_t Scan;
} Built_In_Sequences[] = {
    /* xterm and its descendants; also a VT220's PF1 to PF4 */
    {"\033OP", 59}, {"\033OQ", 60}, {"\033OR", 61}, {"\033OS", 62},
    /* VT220 style, also older xterm and rxvt for F1 to F4 */
    {"\033[11~", 59}, {"\033[12~", 60}, {"\033[13~", 61}, {"\033[14~", 62},
    {"\033[15~", 63}, {"\033[17~", 64}, {"\033[18~", 65}, {"\033[19~", 66},
    {"\033[20~", 67}, {"\033[21~", 68}, {"\033[23~", 133}, {"\033[24~", 134},
    /* the Linux console's F1 to F5 */
    {"\033[[A", 59}, {"\033[[B", 60}, {"\033[[C", 61}, {"\033[[D", 62}, {"\033[[E", 63},
    /* cursor keys in normal and in application mode */
    {"\033[A", 72}, {"\033[B", 80}, {"\033[D", 75}, {"\033[C", 77},
    {"\033OA", 72}, {"\033OB", 80}, {"\033OD", 75}, {"\033OC", 77},
    {"\033[H", 71}, {"\033[F", 79}, {"\033OH", 71}, {"\033OF", 79},
    {"\033[1~", 71}, {"\033[4~", 79}, {"\033[7~", 71}, {"\033[8~", 79},
    {"\033[5~", 73}, {"\033[6~", 81}, {"\033[2~", 82}, {"\033[3~", 83},
};

/* The bytes of a sequence that has begun and is not finished yet. */
static uint8_t Held[Longest_Sequence + 1];
static uint8_t Held_Count;
/* Set while the rest of a control sequence longer than any key sends is being
   swallowed up to its final byte. */
static uint8_t Swallowing;

static uint8_t Queue[Queue_Size];
static uint16_t Queue_Head, Queue_Count;

static void Add_Sequence(const char *Text, uint8_t Scan)
{
    size_t Length = strlen(Text);
    /* Only escape sequences are decoded here: single bytes keep their meaning. */
    if (Length < 2 || Length > Longest_Sequence || Text[0] != Code_Escape)
        return;
    if (Sequence_Count == Most_Sequences)
        return;
    for (uint8_t I = 0; I < Sequence_Count; I++)
        if (strcmp(Sequences[I].Text, Text) == 0)
            return; /* the first meaning given to a sequence stands */
    memcpy(Sequences[Sequence_Count].Text, Text, Length + 1);
    Sequences[Sequence_Count].Scan = Scan;
    Sequence_Count++;
}

void Load_Key_Sequences(void)
{
    Sequence_Count = 0;
    for (const auto &Key : Terminfo_Keys) {
        const char *Text = Terminal_String(Key.Capability);
        if (Text != 0)
            Add_Sequence(Text, Key.Scan);
    }
    for (const auto &Key : Built_In_Sequences)
        Add_Sequence(Key.Text, Key.Scan);
}

void Reset_Keys(void)
{
    Held_Count = 0;
    Swallowing = 0;
    Queue_Head = 0;
    Queue_Count = 0;
}

static void Emit(uint8_t Code)
{
    if (Queue_Count == Queue_Size)
        return; /* the keyboard buffer is full: the key is lost, as on a PC */
    Queue[(Queue_Head + Queue_Count) % Queue_Size] = Code;
    Queue_Count++;
}

static void Emit_Extended(uint8_t Scan)
{
    if (Queue_Count + 2 > Queue_Size)
        return;
    Emit(0);
    Emit(Scan);
}

static void Emit_Ordinary(uint8_t Byte)
{
    if (Byte == 0)
        Emit_Extended(Scan_Ctrl_At); /* a 0 of its own would announce an extended key */
    else if (Byte == 127)
        Emit(Code_Backspace); /* most terminals send DEL for the Backspace key */
    else if (Byte == '\n')
        Emit(Code_Enter); /* a terminal or a pipe that ends lines with LF */
    else
        Emit(Byte);
}

static const Key_Sequence *Exact_Match(void)
{
    for (uint8_t I = 0; I < Sequence_Count; I++)
        if (strlen(Sequences[I].Text) == Held_Count && memcmp(Sequences[I].Text, Held, Held_Count) == 0)
            return &Sequences[I];
    return 0;
}

static uint8_t Is_Prefix(void)
{
    for (uint8_t I = 0; I < Sequence_Count; I++)
        if (strlen(Sequences[I].Text) > Held_Count && memcmp(Sequences[I].Text, Held, Held_Count) == 0)
            return 1;
    return 0;
}

/* Whether the held bytes form a whole sequence by the terminals' common syntax:
   ESC [ parameters and a final byte, ESC [ [ and one byte (Linux console), ESC O
   and one byte, or ESC and one other byte (a key pressed with Alt). */
static uint8_t Syntax_Complete(void)
{
    if (Held_Count < 2)
        return 0;
    if (Held[1] == '[') {
        if (Held_Count == 2)
            return 0;
        if (Held[2] == '[')
            return Held_Count >= 4;
        uint8_t Last = Held[Held_Count - 1];
        return Last >= 0x40 && Last <= 0x7E;
    }
    if (Held[1] == 'O')
        return Held_Count >= 3;
    return 1;
}

static void Resolve_Held(void)
{
    const Key_Sequence *Match = Exact_Match();
    if (Match != 0) {
        Emit_Extended(Match->Scan);
        Held_Count = 0;
    } else if (Is_Prefix() || !Syntax_Complete()) {
        if (Held_Count == Longest_Sequence) {
            /* Longer than any key sends: noise, swallowed to its end. */
            Swallowing = Held[1] == '[';
            Held_Count = 0;
        }
    } else {
        Held_Count = 0; /* a whole sequence of a key that means nothing here */
    }
}

static void Feed_Byte(uint8_t Byte)
{
    if (Swallowing) {
        if (Byte >= 0x40 && Byte <= 0x7E) {
            Swallowing = 0; /* its final byte */
            return;
        }
        if (Byte >= 0x20 && Byte < 0x7F)
            return;
        Swallowing = 0; /* cut short by a control byte, which counts on its own */
    }
    if (Held_Count > 0 && (Byte < 0x20 || Byte >= 0x7F)) {
        /* A control or non-ASCII byte cannot continue a sequence: what was held
           ends there. A lone Esc held back was the Esc key itself. */
        if (Held_Count == 1)
            Emit(Code_Escape);
        Held_Count = 0;
    }
    if (Held_Count == 0) {
        if (Byte == Code_Escape)
            Held[Held_Count++] = Byte;
        else
            Emit_Ordinary(Byte);
        return;
    }
    Held[Held_Count++] = Byte;
    Resolve_Held();
}

void Feed_Key_Bytes(const uint8_t *Bytes, uint32_t Count)
{
    for (uint32_t I = 0; I < Count; I++)
        Feed_Byte(Bytes[I]);
}

void Settle_Keys(void)
{
    Swallowing = 0;
    if (Held_Count == 1)
        Emit(Code_Escape);
    Held_Count = 0;
}

uint8_t Keys_Held(void)
{
    return Held_Count > 0 || Swallowing;
}

uint16_t Key_Codes_Waiting(void)
{
    return Queue_Count;
}

uint8_t Take_Key_Code(void)
{
    uint8_t Code = Queue[Queue_Head];
    Queue_Head = (uint16_t)((Queue_Head + 1) % Queue_Size);
    Queue_Count--;
    return Code;
}

/* Room left in the queue, in bytes of input that are sure to fit: each byte gives
   at most two codes, and the first one byte more when it ends a lone Esc held
   back (Esc then NUL gives 27, 0, 3). */
uint16_t Key_Input_Room(void)
{
    uint16_t Free = (uint16_t)(Queue_Size - Queue_Count);
    uint16_t Held_Esc = Held_Count == 1 ? 1 : 0;
    return Free > Held_Esc ? (uint16_t)((Free - Held_Esc) / 2) : 0;
}
