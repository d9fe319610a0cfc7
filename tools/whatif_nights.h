/* The nights of a what-if: one from the command line, or many from a list file of one
   night a line (docs/whatif.md#night-lists):

       NIGHT HYPNOGRAM [signal LABEL] [scale K] [offset C]   # a comment

   Paths are taken relative to the list file; "-" for HYPNOGRAM means none. A night's
   scale multiplies the grid's (--scale). */
#ifndef NIGHTBEACON_WHATIF_NIGHTS_H
#define NIGHTBEACON_WHATIF_NIGHTS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "tools/whatif_run.h"

struct Whatif_Night_Source {
    std::string Name;          /* NIGHT as written: how the night is named in rows */
    std::string Path;          /* absolute */
    std::string Hypnogram;     /* absolute; empty for none */
    std::string Signal;        /* the EDF signal that is the sensor; empty: "Sensor" */
    std::string Scale, Offset; /* as written, checked as numbers; empty: not given */
    std::string Log;           /* the night's own somna.out (--log); empty: none */
};

/* Reads a list file. False with Error "LIST:LINE: what is wrong" (or "LIST: why"
   when it cannot be read); a list without a night is refused too. */
bool Whatif_Read_Night_List(const std::string &List_Path, std::vector<Whatif_Night_Source> *Nights,
                            std::string *Error);

/* PATH made absolute against the folder Base (the current folder when Base is empty). */
std::string Whatif_Absolute(const std::string &Path, const std::string &Base = "");

/* A number as scale and offset take it: a decimal fraction with an optional sign and
   exponent, nothing after it. */
bool Whatif_Parse_Number(const std::string &Text, double *Value);

/* Reads what each night holds, before any run: a night that cannot be read, or whose
   path a scenario cannot carry, is refused with Error "FILE: why". Answer_Us, when not
   empty, is the virtual sleeper's answer for every night (negative: never);
   otherwise each night's own. A night from a pipe is copied once to a file, which its
   runs replay; messages name it as the user did. A damaged night (unless
   Accept_Damaged: its Facts.Damage says where) and a night's --log of another night
   are refused too, with Exit_Code 1 (2 for the rest). The hypnograms are read too, all with the same
   --hypnogram-start and --stage-codes (empty: none): either every night has one or
   none. */
bool Whatif_Prepare_Nights(const std::vector<Whatif_Night_Source> &Sources, const int64_t *Answer_Us,
                           const std::string &Hypnogram_Start, const std::string &Stage_Codes, bool Accept_Damaged,
                           std::vector<Whatif_Replay_Night> *Nights, std::string *Error, int *Exit_Code);

#endif
