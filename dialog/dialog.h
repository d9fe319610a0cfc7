/* The parameter dialog: the operator's only way to change the seven settings while
   the program runs. */
#ifndef NIGHTBEACON_DIALOG_H
#define NIGHTBEACON_DIALOG_H

#include "platform/platform.h"

/* Shows the current values, asks all seven questions until the answers meet the
   consistency rule, writes the limits block and restarts Event_Timer. */
void Change_Parameters(void);

/* Flash_Duration + Led_Delay < Min_Rem_Gap, in wrapping 16-bit arithmetic. */
uint8_t Consistency_Rule(void);

#endif
