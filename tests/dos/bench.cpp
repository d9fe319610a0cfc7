/* BENCH.COM, the DOSBox test bench (test code, never part of the program).

   BENCH SCRIPT   reads the script, hooks the timer tick and interrupt 15h and
                  stays resident. On every tick it plays the script's due events
                  (keys into the BIOS keyboard buffer, the goggle button, the
                  sensor value, Ctrl-Break as a PC BIOS raises it) and notes every
                  change of port 378h and of the speaker bits of port 61h.
   BENCH /R       run after the program: finds the resident bench, waits until
                  its script has been played, and prints its report (ticks,
                  events played, vectors given back, port changes) and the text
                  the screen shows, one line per row, trailing spaces dropped.

   Script lines: TICK VERB ARGS, TICK in timer ticks since the bench was loaded.
     key NAME...        F1..F10 Enter Backspace Esc Tab Space Up Down Left Right
                        Ctrl-C, or one printable character
     type TEXT          each character of TEXT as a key
     line TEXT          as type, then Enter
     button down|up     the goggle button (joystick A button 1)
     button press       held until a button read has found it held, then let go
                        at the next tick (a press is never missed, however
                        seldom the program looks)
     sensor V...        joystick A X; several values are given out in turn, one
                        per position read
     break              Ctrl-Break
     remove NAME        deletes the file NAME (DOSBox's DOS may be called from the
                        tick, a real one could not)
     mark               nothing: shows that ticks still arrive at that time */
#include <stdint.h>

extern "C" {
uint16_t Port_Regs[4]; /* AX BX CX DX of an interrupt 15h function 84h call */
uint32_t Old_Tick_Vector, Old_System_Vector;
void Bench_Tick_Entry(void);
void Bench_Game_Port_Entry(void);
void Bench_Tick(void);
void Bench_Game_Port(void);
}

enum {
    Max_Events = 200,
    Max_Values = 2000,
    Max_Queue = 512,
    Max_Changes = 3000,
    Identify = 0x4E42,
    Key_Buffer_Capacity = 15
};

enum { Ev_Keys, Ev_Button_Down, Ev_Button_Up, Ev_Button_Press, Ev_Sensor, Ev_Break, Ev_Remove, Ev_Mark };

struct Event {
    uint16_t Tick;
    uint8_t Kind;
    uint16_t First, Count; /* into Values */
};

struct Change {
    uint16_t Tick;
    uint8_t Led, Speaker;
};

/* Everything the report needs, in one block the report run copies out. */
struct Bench_State {
    uint16_t Ticks;
    uint16_t Event_Count, Events_Done;
    uint16_t Value_Count;
    uint16_t Queue_Head, Queue_Tail;
    uint8_t Button_Down, Press_Pending, Press_Seen;
    uint16_t Sensor_First, Sensor_Count, Sensor_Next;
    uint32_t Position_Reads, Button_Reads;
    uint32_t Break_Vector, Ctrl_C_Vector; /* as found when the bench was loaded */
    uint16_t Change_Count;
    uint8_t Changes_Lost, Keys_Lost;
    uint8_t Last_Led, Last_Speaker;
    Event Events[Max_Events];
    uint16_t Values[Max_Values];
    uint16_t Queue[Max_Queue];
    Change Changes[Max_Changes];
};

static Bench_State S;

/* ---- Machine access ------------------------------------------------------------ */

struct Regs {
    uint16_t Ax, Bx, Cx, Dx;
};

static uint8_t Dos(Regs *R)
{
    uint8_t Carry;
    asm volatile("int $0x21\n\tsetc %4"
                 : "+a"(R->Ax), "+b"(R->Bx), "+c"(R->Cx), "+d"(R->Dx), "=m"(Carry)
                 :
                 : "memory", "cc");
    return Carry;
}

static uint16_t Peek_Word(uint16_t Segment, uint16_t Offset)
{
    uint16_t Value;
    asm volatile("pushw %%es\n\tmovw %w1, %%es\n\tmovw %%es:(%k2), %0\n\tpopw %%es"
                 : "=r"(Value)
                 : "r"(Segment), "r"((uint32_t)Offset));
    return Value;
}

static void Poke_Word(uint16_t Segment, uint16_t Offset, uint16_t Value)
{
    asm volatile("pushw %%es\n\tmovw %w0, %%es\n\tmovw %w2, %%es:(%k1)\n\tpopw %%es"
                 :
                 : "r"(Segment), "r"((uint32_t)Offset), "r"(Value)
                 : "memory");
}

/* Copies Count bytes from Segment:Offset to Dest in our own segment. */
static void Far_Copy(void *Dest, uint16_t Segment, uint16_t Offset, uint16_t Count)
{
    asm volatile("pushw %%ds\n\tmovw %w3, %%ds\n\trep movsb\n\tpopw %%ds"
                 : "+D"(Dest), "+S"(Offset), "+c"(Count)
                 : "r"(Segment)
                 : "memory");
}

static uint8_t Port_In(uint16_t Port)
{
    uint8_t Value;
    asm volatile("inb %w1, %b0" : "=a"(Value) : "d"(Port));
    return Value;
}

static uint16_t Code_Segment(void)
{
    uint16_t Segment;
    asm("movw %%cs, %0" : "=r"(Segment));
    return Segment;
}

static uint32_t Get_Vector(uint8_t Number)
{
    return ((uint32_t)Peek_Word(0, (uint16_t)(Number * 4 + 2)) << 16) | Peek_Word(0, (uint16_t)(Number * 4));
}

static void Set_Vector(uint8_t Number, void (*Entry)(void))
{
    Regs R = {(uint16_t)(0x2500 | Number), 0, 0, (uint16_t)(uint32_t)Entry};
    Dos(&R);
}

/* ---- The resident part ---------------------------------------------------------- */

/* Into the BIOS keyboard buffer; 0 when it is full. */
static uint8_t Stuff_Key(uint16_t Key)
{
    uint16_t Ax = 0x0500;
    asm volatile("int $0x16" : "+a"(Ax) : "c"(Key) : "memory", "cc");
    return (uint8_t)Ax == 0;
}

/* What a PC BIOS does on Ctrl-Break: the keyboard buffer is emptied, key 0000 is
   stored, bit 7 of the break flag is set and interrupt 1Bh is issued. */
static void Press_Ctrl_Break(void)
{
    S.Queue_Head = S.Queue_Tail;
    Poke_Word(0x40, 0x1A, Peek_Word(0x40, 0x1C));
    Stuff_Key(0x0000);
    Poke_Word(0x40, 0x70, (uint16_t)(Peek_Word(0x40, 0x70) | 0x8000));
    asm volatile("int $0x1B" ::: "memory");
}

static void Play(const Event *E)
{
    switch (E->Kind) {
    case Ev_Keys:
        for (uint16_t I = 0; I < E->Count; I++) {
            uint16_t Next = (uint16_t)((S.Queue_Tail + 1) % Max_Queue);
            if (Next == S.Queue_Head) {
                S.Keys_Lost = 1;
                break;
            }
            S.Queue[S.Queue_Tail] = S.Values[E->First + I];
            S.Queue_Tail = Next;
        }
        break;
    case Ev_Button_Down:
        S.Button_Down = 1;
        break;
    case Ev_Button_Up:
        S.Button_Down = 0;
        break;
    case Ev_Button_Press:
        S.Button_Down = 1;
        S.Press_Pending = 1;
        S.Press_Seen = 0;
        break;
    case Ev_Sensor:
        S.Sensor_First = E->First;
        S.Sensor_Count = E->Count;
        S.Sensor_Next = 0;
        break;
    case Ev_Break:
        Press_Ctrl_Break();
        break;
    case Ev_Remove: {
        char Name[64];
        uint16_t I = 0;
        for (; I < E->Count && I < sizeof Name - 1; I++)
            Name[I] = (char)S.Values[E->First + I];
        Name[I] = 0;
        Regs R = {0x4100, 0, 0, (uint16_t)(uint32_t)Name};
        Dos(&R);
        break;
    }
    }
}

void Bench_Tick(void)
{
    S.Ticks++;
    if (S.Press_Pending && S.Press_Seen) {
        S.Button_Down = 0;
        S.Press_Pending = 0;
    }
    while (S.Events_Done < S.Event_Count && S.Events[S.Events_Done].Tick <= S.Ticks)
        Play(&S.Events[S.Events_Done++]);
    while (S.Queue_Head != S.Queue_Tail && Stuff_Key(S.Queue[S.Queue_Head]))
        S.Queue_Head = (uint16_t)((S.Queue_Head + 1) % Max_Queue);
    uint8_t Led = Port_In(0x378), Speaker = (uint8_t)(Port_In(0x61) & 3);
    if (S.Ticks == 1 || Led != S.Last_Led || Speaker != S.Last_Speaker) {
        S.Last_Led = Led;
        S.Last_Speaker = Speaker;
        if (S.Change_Count < Max_Changes)
            S.Changes[S.Change_Count++] = {S.Ticks, Led, Speaker};
        else
            S.Changes_Lost = 1;
    }
}

void Bench_Game_Port(void)
{
    uint16_t *R = Port_Regs;
    if (R[3] == 0) {
        S.Button_Reads++;
        if (S.Button_Down)
            S.Press_Seen = 1;
        R[0] = S.Button_Down ? 0x00E0 : 0x00F0;
    } else if (R[3] == 1) {
        S.Position_Reads++;
        uint16_t Value = 0;
        if (S.Sensor_Count != 0) {
            Value = S.Values[S.Sensor_First + S.Sensor_Next];
            S.Sensor_Next = (uint16_t)((S.Sensor_Next + 1) % S.Sensor_Count);
        }
        R[0] = Value;
        R[1] = R[2] = R[3] = 0;
    } else if (R[3] == Identify) {
        R[0] = Code_Segment();
        R[1] = Identify;
    }
}

/* ---- Loading: the script reader ------------------------------------------------- */

static void Put(const char *Text)
{
    uint16_t Length = 0;
    while (Text[Length])
        Length++;
    Regs R = {0x4000, 1, Length, (uint16_t)(uint32_t)Text};
    Dos(&R);
}

static void Put_Number(uint32_t Value)
{
    char Digits[12];
    char *P = Digits + sizeof Digits - 1;
    *P = 0;
    do {
        *--P = (char)('0' + Value % 10);
        Value /= 10;
    } while (Value);
    Put(P);
}

static void Put_Hex(uint32_t Value, uint8_t Digits)
{
    char Text[9];
    Text[Digits] = 0;
    while (Digits--) {
        Text[Digits] = "0123456789ABCDEF"[Value & 15];
        Value >>= 4;
    }
    Put(Text);
}

static char Script[8192];
static uint16_t Script_Line;

[[noreturn]] static void Quit(uint8_t Code)
{
    Regs R = {(uint16_t)(0x4C00 | Code), 0, 0, 0};
    Dos(&R);
    for (;;)
        ;
}

[[noreturn]] static void Script_Error(const char *What)
{
    Put("BENCH: script line ");
    Put_Number(Script_Line);
    Put(": ");
    Put(What);
    Put("\r\n");
    Quit(2);
}

static uint8_t Same(const char *A, uint16_t Length, const char *B)
{
    for (uint16_t I = 0; I < Length; I++)
        if (B[I] == 0 || A[I] != B[I])
            return 0;
    return B[Length] == 0;
}

static void Add_Value(uint16_t Value)
{
    if (S.Value_Count == Max_Values)
        Script_Error("too many values");
    S.Values[S.Value_Count++] = Value;
}

static const struct {
    const char *Name;
    uint16_t Code;
} Key_Names[] = {
    {"F1", 0x3B00}, {"F2", 0x3C00}, {"F3", 0x3D00}, {"F4", 0x3E00}, {"F5", 0x3F00},
    {"F6", 0x4000}, {"F7", 0x4100}, {"F8", 0x4200}, {"F9", 0x4300}, {"F10", 0x4400},
    {"Enter", 0x1C0D}, {"Backspace", 0x0E08}, {"Esc", 0x011B}, {"Tab", 0x0F09},
    {"Space", 0x3920}, {"Ctrl-C", 0x2E03}, {"Up", 0x4800}, {"Down", 0x5000}, {"Left", 0x4B00}, {"Right", 0x4D00},
};

static uint16_t Key_Code(const char *Word, uint16_t Length)
{
    if (Length == 1 && Word[0] > ' ' && Word[0] < 127)
        return (uint8_t)Word[0];
    for (const auto &K : Key_Names)
        if (Same(Word, Length, K.Name))
            return K.Code;
    Script_Error("unknown key");
}

static uint16_t Number(const char *Word, uint16_t Length)
{
    uint8_t Negative = Length > 0 && Word[0] == '-';
    uint16_t I = Negative;
    if (I == Length)
        Script_Error("number expected");
    uint32_t Value = 0;
    for (; I < Length; I++) {
        if (Word[I] < '0' || Word[I] > '9')
            Script_Error("number expected");
        Value = Value * 10 + (uint32_t)(Word[I] - '0');
        if (Value > 65535)
            Script_Error("number too large");
    }
    return (uint16_t)(Negative ? 0u - Value : Value);
}

/* One line: P points at it, End at its end (no line end). */
static void Read_Statement(const char *P, const char *End)
{
    auto Skip = [&]() {
        while (P < End && (*P == ' ' || *P == '\t'))
            P++;
    };
    auto Word = [&](uint16_t *Length) {
        Skip();
        const char *Start = P;
        while (P < End && *P != ' ' && *P != '\t')
            P++;
        *Length = (uint16_t)(P - Start);
        return Start;
    };
    uint16_t Length;
    const char *W = Word(&Length);
    if (Length == 0 || W[0] == '#')
        return;
    if (S.Event_Count == Max_Events)
        Script_Error("too many events");
    Event *E = &S.Events[S.Event_Count];
    E->Tick = Number(W, Length);
    if (S.Event_Count > 0 && E->Tick < E[-1].Tick)
        Script_Error("ticks go backwards");
    E->First = S.Value_Count;
    W = Word(&Length);
    if (Same(W, Length, "key")) {
        E->Kind = Ev_Keys;
        while ((W = Word(&Length)), Length != 0)
            Add_Value(Key_Code(W, Length));
    } else if (Same(W, Length, "type") || Same(W, Length, "line")) {
        uint8_t Enter = W[0] == 'l';
        E->Kind = Ev_Keys;
        if (P < End)
            P++; /* the one space after the verb */
        for (; P < End; P++)
            Add_Value((uint8_t)*P);
        if (Enter)
            Add_Value(0x1C0D);
    } else if (Same(W, Length, "button")) {
        W = Word(&Length);
        if (Same(W, Length, "down"))
            E->Kind = Ev_Button_Down;
        else if (Same(W, Length, "up"))
            E->Kind = Ev_Button_Up;
        else if (Same(W, Length, "press"))
            E->Kind = Ev_Button_Press;
        else
            Script_Error("button down, up or press");
    } else if (Same(W, Length, "sensor")) {
        E->Kind = Ev_Sensor;
        while ((W = Word(&Length)), Length != 0)
            Add_Value(Number(W, Length));
        if (S.Value_Count == E->First)
            Script_Error("sensor value expected");
    } else if (Same(W, Length, "break")) {
        E->Kind = Ev_Break;
    } else if (Same(W, Length, "remove")) {
        E->Kind = Ev_Remove;
        W = Word(&Length);
        if (Length == 0)
            Script_Error("file name expected");
        for (uint16_t I = 0; I < Length; I++)
            Add_Value((uint8_t)W[I]);
    } else if (Same(W, Length, "mark")) {
        E->Kind = Ev_Mark;
    } else {
        Script_Error("unknown statement");
    }
    E->Count = (uint16_t)(S.Value_Count - E->First);
    S.Event_Count++;
}

static void Load_Script(const char *Name)
{
    Regs R = {0x3D00, 0, 0, (uint16_t)(uint32_t)Name};
    if (Dos(&R)) {
        Put("BENCH: cannot open the script\r\n");
        Quit(2);
    }
    uint16_t Handle = R.Ax;
    R = {0x3F00, Handle, sizeof Script - 1, (uint16_t)(uint32_t)Script};
    if (Dos(&R) || R.Ax == sizeof Script - 1) {
        Put("BENCH: script unreadable or too long\r\n");
        Quit(2);
    }
    uint16_t Size = R.Ax;
    R = {0x3E00, Handle, 0, 0};
    Dos(&R);
    const char *P = Script, *End = Script + Size;
    while (P < End) {
        const char *Line_End = P;
        while (Line_End < End && *Line_End != '\r' && *Line_End != '\n')
            Line_End++;
        Script_Line++;
        Read_Statement(P, Line_End);
        P = Line_End;
        if (P < End && *P == '\r')
            P++;
        if (P < End && *P == '\n')
            P++;
    }
}

extern "C" char __bss_end[];

[[noreturn]] static void Install(const char *Name)
{
    Load_Script(Name);
    S.Break_Vector = Get_Vector(0x1B);
    S.Ctrl_C_Vector = Get_Vector(0x23);
    asm volatile("cli");
    Old_Tick_Vector = Get_Vector(0x1C);
    Old_System_Vector = Get_Vector(0x15);
    Set_Vector(0x1C, Bench_Tick_Entry);
    Set_Vector(0x15, Bench_Game_Port_Entry);
    asm volatile("sti");
    Put("BENCH: ");
    Put_Number(S.Event_Count);
    Put(" events\r\n");
    /* Everything up to the end of the zeroed data stays; the start-up stack above
       it is not needed any more. */
    Regs R = {0x3100, 0, 0, (uint16_t)(((uint32_t)__bss_end + 15) / 16)};
    Dos(&R);
    for (;;)
        ;
}

/* ---- The report ----------------------------------------------------------------- */

static void Report_Vector(const char *Name, uint32_t Now, uint32_t Expected)
{
    Put("vector ");
    Put(Name);
    Put(Now == Expected ? " kept\r\n" : " changed\r\n");
}

[[noreturn]] static void Report(void)
{
    Regs R = {0x8400, 0, 0, Identify};
    asm volatile("int $0x15" : "+a"(R.Ax), "+b"(R.Bx), "+c"(R.Cx), "+d"(R.Dx) : : "memory", "cc");
    if (R.Bx != Identify) {
        Put("BENCH: no resident bench\r\n");
        Quit(1);
    }
    uint16_t Segment = R.Ax;
    /* The script may still have events after the program's end (a mark shows that
       ticks still reach the bench): wait for them, at most about 10 s by the BIOS
       clock, which goes on whatever became of the tick chain. */
    uint16_t Start = Peek_Word(0x40, 0x6C);
    while (Peek_Word(Segment, (uint16_t)(uint32_t)&S.Events_Done) < Peek_Word(Segment, (uint16_t)(uint32_t)&S.Event_Count)
           && (uint16_t)(Peek_Word(0x40, 0x6C) - Start) < 182)
        asm volatile("sti\n\thlt");
    asm volatile("cli");
    Far_Copy(&S, Segment, (uint16_t)(uint32_t)&S, sizeof S);
    asm volatile("sti");
    Put("ticks ");
    Put_Number(S.Ticks);
    Put("\r\nevents ");
    Put_Number(S.Events_Done);
    Put(" of ");
    Put_Number(S.Event_Count);
    Put("\r\nreads ");
    Put_Number(S.Position_Reads);
    Put(" positions ");
    Put_Number(S.Button_Reads);
    Put(" buttons\r\nkeys left ");
    Put_Number((uint16_t)((S.Queue_Tail - S.Queue_Head + Max_Queue) % Max_Queue));
    Put(S.Keys_Lost ? " lost\r\n" : "\r\n");
    uint32_t Own_Segment = (uint32_t)Segment << 16;
    Report_Vector("1C", Get_Vector(0x1C), Own_Segment | (uint16_t)(uint32_t)Bench_Tick_Entry);
    Report_Vector("15", Get_Vector(0x15), Own_Segment | (uint16_t)(uint32_t)Bench_Game_Port_Entry);
    Report_Vector("1B", Get_Vector(0x1B), S.Break_Vector);
    Report_Vector("23", Get_Vector(0x23), S.Ctrl_C_Vector);
    Put(S.Changes_Lost ? "changes lost\r\n" : "changes\r\n");
    for (uint16_t I = 0; I < S.Change_Count; I++) {
        Put_Number(S.Changes[I].Tick);
        Put(" ");
        Put_Hex(S.Changes[I].Led, 2);
        Put(" ");
        Put_Hex(S.Changes[I].Speaker, 1);
        Put("\r\n");
    }
    Put("screen\r\n");
    /* The video mode is the byte at 49h; the column count follows it. */
    uint16_t Video = (uint8_t)Peek_Word(0x40, 0x49) == 7 ? 0xB000 : 0xB800;
    uint16_t Columns = Peek_Word(0x40, 0x4A);
    /* The last row's number; adapters older than the EGA keep none there. */
    uint8_t Last_Row = (uint8_t)Peek_Word(0x40, 0x84);
    uint16_t Rows = (uint16_t)((Last_Row == 0 ? 24 : Last_Row) + 1);
    for (uint16_t Row = 0; Row < Rows; Row++) {
        static char Line[134];
        uint16_t Length = 0;
        for (uint16_t Column = 0; Column < Columns && Column < 132; Column++) {
            Line[Column] = (char)Peek_Word(Video, (uint16_t)((Row * Columns + Column) * 2));
            if (Line[Column] != ' ' && Line[Column] != 0)
                Length = (uint16_t)(Column + 1);
        }
        Line[Length] = '\r';
        Line[Length + 1] = '\n';
        Line[Length + 2] = 0;
        Put(Line);
    }
    Quit(0);
}

int main(void)
{
    /* The command tail at 80h of the program segment prefix: length, then text. */
    static char Command[128], Name[128];
    Far_Copy(Command, Code_Segment(), 0x80, sizeof Command);
    const char *Tail = Command + 1;
    uint8_t Length = (uint8_t)Command[0];
    uint8_t I = 0, J = 0;
    while (I < Length && Tail[I] == ' ')
        I++;
    while (I < Length && Tail[I] != ' ' && Tail[I] != '\r')
        Name[J++] = Tail[I++];
    Name[J] = 0;
    if (J == 2 && Name[0] == '/' && (Name[1] == 'R' || Name[1] == 'r'))
        Report();
    if (J == 0) {
        Put("usage: BENCH SCRIPT | BENCH /R\r\n");
        Quit(2);
    }
    Install(Name);
}
