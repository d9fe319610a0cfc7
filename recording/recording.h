/* A recorded night: what the Linux PC's game port gave the program and what the
   program did with the LEDs and the tone, event by event, in compressed blocks of
   about a second (docs/recording.md). One writer, used by the Linux PC while the
   program runs, and one reader, used by the virtual PC's replay and by every tool
   that works on nights. Never included by the core. */
#ifndef NIGHTBEACON_RECORDING_H
#define NIGHTBEACON_RECORDING_H

#include <stddef.h>
#include <stdint.h>

#include <string>

enum Recording_Kind : uint8_t {
    Recording_Read = 1,     /* Value: the X count handed to the program (AX, signed) */
    Recording_Button = 2,   /* Value: 1 when the goggle button became held, 0 released */
    Recording_Led = 3,      /* Value: the byte written to the LED port */
    Recording_Tone_On = 4,  /* Value: Hz */
    Recording_Tone_Off = 5  /* Value: 0 */
};

struct Recording_Event {
    uint64_t At_Us;        /* since the recording started (monotonic clock) */
    Recording_Kind Kind;
    int32_t Value;
    uint8_t No_Joystick;   /* Recording_Read only: the read found no joystick (carry set) */
};

/* Written once at the head of the file. */
struct Recording_Start {
    uint16_t Year;         /* local date and time of day when the recording began */
    uint8_t Month, Day, Hour, Minute, Second, Hundredths;
    char Version[32];      /* the program's version, NUL-terminated */
};

/* ---- Writing (the Linux PC) ----------------------------------------------------- */

struct Recording_Writer;

/* Creates PATH and writes the head. An existing PATH is emptied when Replace is
   true and left as it is otherwise (the create then fails with EEXIST). Returns
   null with Error set when the file cannot be written. */
Recording_Writer *Recording_Create(const char *Path, const Recording_Start &Start,
                                   std::string *Error, bool Replace = true);
/* Adds one event; never blocks the caller on the disk. Events come in time order. */
void Recording_Add(Recording_Writer *Writer, const Recording_Event &Event);
/* Non-zero once a block could not be written (a full disk), or the disk fell so far
   behind that every buffer was full: nothing more is written, and the file holds
   every whole block before it. Error_Text (may be null) says why. */
uint8_t Recording_Failed(const Recording_Writer *Writer, std::string *Error_Text);
/* For a writer that makes a recording from data at hand rather than from a live
   night (a generator, a test): when the disk is behind, Recording_Add waits for it
   instead of ending the recording. Off at creation. */
void Recording_Wait_For_Disk(Recording_Writer *Writer, bool Wait);
/* Writes what is buffered as a last block, has the disk keep it, and releases the
   file. */
void Recording_Finish(Recording_Writer *Writer);

/* The disk the writer works on: every write, cut and sync of its file goes through
   it, and so does the clock by which a block that no new event closes is closed
   once it is old enough to be kept. The host's by default; a test puts in its own
   to cut the power before any step, and null puts the host's back. */
struct Recording_Disk {
    int64_t (*Write)(int File, const uint8_t *Bytes, size_t Count); /* as write() */
    int (*Cut)(int File, uint64_t Length);                          /* as ftruncate() */
    int (*Sync)(int File);                                          /* as fdatasync() */
    void (*Sync_Directory)(const char *Path); /* the directory entry of a new file */
    uint64_t (*Now_Us)(void);                 /* a monotonic clock */
};
void Recording_Use_Disk(const Recording_Disk *Disk);
/* For tests: returns once every block handed over has been written and kept. */
void Recording_Settle(Recording_Writer *Writer);

/* ---- Reading (replay and the tools) ----------------------------------------------- */

struct Recording_Reader;

/* Opens a recording and reads its head. Returns null with Error set when the file
   cannot be read or is not a recording of a version this reader knows. Not_Recording,
   when given, is set when the file simply is not a recording (so the caller may try
   another format). Memory stays flat: blocks are read one at a time. */
Recording_Reader *Recording_Open(const char *Path, Recording_Start *Start, std::string *Error,
                                 bool *Not_Recording = nullptr);
/* The next event in time order; false at the end. A torn or damaged block ends the
   recording at the last whole block before it (Recording_Torn and Recording_Damage
   tell). */
bool Recording_Next(Recording_Reader *Reader, Recording_Event *Event);
bool Recording_Torn(const Recording_Reader *Reader);
void Recording_Close(Recording_Reader *Reader);

/* No night is longer than a week: an event later than this after the start is
   damage, as is an event earlier than the one before it. */
const uint64_t Recording_Longest_Us = 7ull * 86400 * 1000000;

/* Where and why the reader stopped before the end of the file. A file that merely
   ends inside its last block (a power cut, a kill while the block was written, or
   zeros left by the file system) is Cut: the night was not finished, but nothing
   written whole was lost. Anything else is Damaged: bytes that were written whole
   could not be read. */
struct Recording_Damage {
    bool Cut, Damaged;
    uint64_t At_Byte;      /* where the block that could not be read begins */
    uint64_t Unread_Bytes; /* from there to the end of the file */
    uint64_t File_Bytes;
    uint64_t Last_Us;      /* time of the last event read */
    std::string Why;       /* what was wrong with the block */
};
/* Meaningful once Recording_Next has returned false. */
Recording_Damage Recording_Damage_Of(const Recording_Reader *Reader);
/* One line for the user: where the reader stopped, how much of the file it could not
   read and why; empty when it read the whole file. */
std::string Recording_Damage_Text(const std::string &Path, const Recording_Damage &Damage);

/* Facts of a whole recording found by one pass through it. */
struct Recording_Summary {
    uint64_t Length_Us;      /* time of the last event */
    uint64_t Reads;          /* position reads */
    uint64_t Mean_Read_Us;   /* mean interval between position reads, 0 with fewer than 2 */
    uint64_t First_Press_Us; /* first time the button became held; UINT64_MAX if never */
    Recording_Damage Damage; /* where the pass stopped early, if it did */
};
bool Recording_Summarize(const char *Path, Recording_Summary *Summary, std::string *Error);

#endif
