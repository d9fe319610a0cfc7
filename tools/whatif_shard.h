/* A what-if cut into shards for a cluster: --shard K/N runs the K-th of N equal parts
   of the grid and writes its rows as a shard file; --merge joins the shards of one
   grid into the study a single run makes. The layout is in docs/whatif.md#shards. */
#ifndef NIGHTBEACON_WHATIF_SHARD_H
#define NIGHTBEACON_WHATIF_SHARD_H

#include <stdio.h>

#include <string>
#include <vector>

#include "tools/whatif_nights.h"
#include "tools/whatif_run.h"

/* "K/N", 1 <= K <= N. False with Error set. */
bool Whatif_Parse_Shard(const std::string &Text, size_t *Part, size_t *Parts, std::string *Error);

/* The rows From (inclusive) to To (exclusive) of part Part of Parts of Rows rows:
   equal parts, the first ones one row longer when they cannot all be. */
void Whatif_Shard_Rows(size_t Rows, size_t Part, size_t Parts, size_t *From, size_t *To);

/* What identifies a night to the shards: its size and a checksum of its bytes, so
   shards of the same paths holding other nights do not merge. "" when unreadable. */
std::string Whatif_File_Identity(const std::string &Path);

/* The lines that say what a study runs: its parameter values and scales, the sleeper's answer
   (empty: each night's own), how the stages are read, and each night with its
   identity. Shards whose lines differ are of different studies. */
std::vector<std::string> Whatif_Shard_Setup(const std::vector<Whatif_Night_Source> &Nights,
                                           const std::vector<int> &Varied,
                                           const std::vector<std::vector<int32_t>> &Values,
                                           const std::vector<double> &Scales, const std::string &Answer,
                                           const std::string &Stage_Options);

/* Writes a shard: Setup (the lines that say what was run, compared between shards)
   and the study's rows From..To. */
bool Whatif_Write_Shard(FILE *Out, const std::vector<std::string> &Setup, const Whatif_Study &Study, size_t Part,
                        size_t Parts, size_t From, size_t To);

/* Reads the shards and joins them. Refuses (false, Error "FILE: why") shards of other
   grids or nights than the first's, a part given twice or missing, and files that are
   not shards. */
bool Whatif_Merge_Shards(const std::vector<std::string> &Files, Whatif_Study *Study, std::string *Error);

#endif
