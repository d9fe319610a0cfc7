/* What the backends share inside the platform layer: the exit-chain runner, field
   writing and the typed-line number input. Not for the core: the core sees
   platform.h alone. */
#ifndef NIGHTBEACON_PLATFORM_COMMON_H
#define NIGHTBEACON_PLATFORM_COMMON_H

#include "platform/platform.h"

/* Runs every step of the Exit_Chain, last registered first, until it is empty. */
void Run_Exit_Chain(void);

/* Writes Value right-aligned in a field of Width through Sink, by the one rule every
   number on the screen and in the log follows. */
typedef void (*Text_Sink)(void *Target, const char *Text);
void Put_Field(Text_Sink Sink, void *Target, int32_t Value, uint8_t Width);

/* Set by a backend whose screen goes nowhere at all (a replay that only wants the
   log): numbers on the screen are then not formatted, only their write is made. */
extern uint8_t Screen_Discarded;

/* Takes a number from one word of a typed line; 1 when the word has the accepted
   form. Exposed for the tests of the number forms. */
uint8_t Parse_Number(const char *Word, uint8_t Length, int32_t *Number);

#endif
