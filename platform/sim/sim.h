/* The virtual PC: a deterministic machine whose clock moves only by modelled costs
   and waits, driven by a scenario. This header is for nightbeacon-sim and the tests
   only: it holds the scenario reader and the controls a test needs to look inside. */
#ifndef NIGHTBEACON_SIM_H
#define NIGHTBEACON_SIM_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "platform/platform.h"

enum Sim_Event_Kind {
    Sim_Keys,       /* Codes: key codes in arrival order */
    Sim_Button_Down,
    Sim_Button_Up,
    Sim_Button_Press,
    Sim_Sensor,     /* Codes: the values read in turn, cycling */
    Sim_Break,
    Sim_Log_Remove,
    Sim_Log_Readonly,
    Sim_Log_Writable,
    Sim_Disk_Full,  /* Count: bytes still taken */
    Sim_Disk_Ok,
    Sim_Power_Cut
};

/* The exit status of a run the power cut ended. */
enum { Sim_Power_Cut_Code = 4 };

struct Sim_Event {
    uint64_t At_Us;
    Sim_Event_Kind Kind;
    std::vector<uint16_t> Codes;
    uint64_t Count;
};

struct Sim_Scenario {
    uint64_t Clock_Us = 0; /* time of day at power-on */
    uint32_t Cost_Read = 1000, Cost_Buttons = 50, Cost_Poll = 50, Cost_Line = 0;
    uint64_t Limit_Us = 86400ull * 1000000;
    std::vector<Sim_Event> Events; /* in time order; file order within one instant */
    std::string Replay_Path;       /* a night to replay; empty for none */
    int64_t Sleeper_Answer_Us = -1; /* the virtual sleeper's answer to a sounding
                                       speaker; -1: it never answers */
    std::string Replay_Damage;     /* what the reader found wrong with the night, when a
                                      pass through it was made to learn its length */
    bool Replay_Damaged = false;   /* damage (not merely a night cut short) */
    bool Replay_Checked = false;   /* that pass was made (no limit was set) */
    bool Accept_Damaged = false;   /* not from the text: replay a damaged night up to
                                      its damage instead of refusing it */
    bool Damage_Said = false;      /* not from the text: the caller has told the user
                                      already, so the run says nothing of it */
};

/* Reads a scenario. On an error returns false with Error as "NAME:LINE: what is wrong". */
bool Sim_Parse_Scenario(const std::string &Text, const std::string &Name, Sim_Scenario *Out,
                        std::string *Error);

/* A night to replay: position reads (Value is the X count) and button changes
   (Value 1 held, 0 let go) in time order, from one of our recordings or from the
   signals "Sensor" and "Button" of an EDF, EDF+ or BDF file. */
struct Sim_Replay_Event {
    uint64_t At_Us; /* since the start of the night */
    bool Is_Button;
    uint16_t Value;
    bool No_Joystick;
};
struct Sim_Replay_Facts {
    uint64_t Clock_Us = 0;  /* time of day when the night began */
    uint64_t Length_Us = 0; /* known only when asked for */
    std::string Damage;     /* with the length: where the night stops early, if it does */
    bool Damaged = false;   /* ... because of damage, not a cut */
};
struct Sim_Replay;
/* Null with Error set when PATH is not a night this reader knows. Need_Length asks
   for the night's length, which may take one pass through a recording. */
Sim_Replay *Sim_Replay_Open(const std::string &Path, bool Need_Length, Sim_Replay_Facts *Facts,
                            std::string *Error);
bool Sim_Replay_Next(Sim_Replay *Replay, Sim_Replay_Event *Event);
/* Once Sim_Replay_Next has returned false: where the night stopped before the end of
   its file and why (empty when it did not), and whether that was damage. */
std::string Sim_Replay_Damage(const Sim_Replay *Replay, bool *Damaged);
void Sim_Replay_Close(Sim_Replay *Replay);

/* Where the screen stream and the trace go; either may be null. With Capture set,
   both are also kept in memory for Sim_Screen_Text and Sim_Trace_Text. */
struct Sim_Output {
    FILE *Screen = nullptr;
    FILE *Trace = nullptr;
    bool Capture = false;
};

/* Resets the whole machine to power-on with this scenario: clock, keyboard, game port,
   vectors, memory, files' fault state, the pending I/O result and the Exit_Chain. */
void Sim_Power_On(const Sim_Scenario &Scenario, const Sim_Output &Output);

/* Lets go of what the machine holds beyond its run: the night being replayed. */
void Sim_Power_Off(void);

/* Runs Body on the machine. Returns -1 when Body returns, otherwise the code the
   program ended with: 0 or 255 through End_Program, 3 when the limit passed, 4 when
   the power was cut. */
int Sim_Call(void (*Body)(void));

/* Power-on, the whole program, and the final flush: the exit status of nightbeacon-sim
   (2, with a line on standard error, when the night to replay can no longer be read;
   1 when it is damaged and the scenario does not accept that, said on standard error,
   before the run when the damage is known already). */
int Sim_Run_Program(const Sim_Scenario &Scenario, const Sim_Output &Output);

/* Test controls. */
/* While Override is set, the joystick service answers a switch read with AL = Al and
   every read with the carry flag set as given: for the decoding of odd answers. */
void Sim_Set_Joystick_Answer(bool Override, uint8_t Al, bool Carry);
uint64_t Sim_Now_Us(void);
void Sim_Set_Byte(uint16_t Segment, uint16_t Offset, uint8_t Value);
void Sim_Set_Word(uint16_t Segment, uint16_t Offset, uint16_t Value);
uint32_t Sim_Bios_Ticks(void);     /* ticks the power-on vector 1Ch handler received */
uint32_t Sim_Ticks_So_Far(void);   /* tick instants the clock has passed */
uint64_t Sim_Position_Reads(void); /* game-port position reads: one per main-loop pass */
bool Sim_Speaker_Sounding(void);
void Sim_Flush(void);
std::string Sim_Screen_Text(void); /* captured screen stream */
std::string Sim_Trace_Text(void);  /* captured trace */

/* The latest port writes and speaker changes; only the newest are kept, so memory
   stays flat however long a night runs. Hz 0 is speaker off. */
struct Sim_Port_Write {
    uint64_t At_Us;
    uint16_t Port;
    uint8_t Value;
};
struct Sim_Speaker_Change {
    uint64_t At_Us;
    uint16_t Hz;
};
std::vector<Sim_Port_Write> Sim_Port_History(void);
std::vector<Sim_Speaker_Change> Sim_Speaker_History(void);
uint64_t Sim_Port_Write_Count(void);

/* The disk. A file step is a write, a cut, or a sync of a file's data or of a new
   name; the power cut leaves each file as its last sync left it (a name made and
   never synced is gone). Set after Sim_Power_On: the power goes off as file step
   Step (counted from 1) is about to be made; 0 never. */
void Sim_Cut_Power_At_File_Step(uint64_t Step);
/* The file steps of the run so far, by kind. */
struct Sim_File_Counts {
    uint64_t Writes, Bytes, Cuts, Syncs, Name_Syncs;
};
Sim_File_Counts Sim_File_Count(void);
enum Sim_File_Step_Kind { Sim_Step_Write, Sim_Step_Cut, Sim_Step_Keep_File, Sim_Step_Keep_Name };
struct Sim_File_Step {
    uint64_t At_Us;
    Sim_File_Step_Kind Kind;
    std::string Name;
    uint64_t From;     /* where a write lands, or the length after a cut */
    std::string Bytes; /* what a write puts there */
};
/* Every file step of a run whose output is captured, in order. */
std::vector<Sim_File_Step> Sim_File_Steps(void);

#endif
