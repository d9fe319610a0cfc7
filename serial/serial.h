/* The serial port service: finds the serial ports at start and owns the exit step
   that would shut an open port down. The program never opens a port. */
#ifndef NIGHTBEACON_SERIAL_H
#define NIGHTBEACON_SERIAL_H

#include "platform/platform.h"

typedef struct {
    uint16_t Base;
    uint8_t Irq;
} Port_Entry;

enum { Standard_Uart = 0, Signature_Controller = 1 };

extern Port_Entry Port_Table[9]; /* entries 1..8; entry 0 is unused */
extern uint16_t Available_Ports; /* bit k set when port k is available */
extern uint8_t Port_Kind;
extern uint8_t Port_Open;

void Init_Serial_Service(void);
/* True when the signature text starts between F000:2000 and F000:27F4. */
uint8_t Find_Rom_Signature(void);
void Serial_Exit(void);

#endif
