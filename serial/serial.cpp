/* Serial port discovery from the BIOS data area, and the signature scan of the
   system ROM that picks the other kind of serial controller. */
#include "serial/serial.h"

Port_Entry Port_Table[9];
uint16_t Available_Ports;
uint8_t Port_Kind;
uint8_t Port_Open;
static Exit_Step Saved_Exit_Step;

static const char Signature[] = "GENERAL/One";
enum {
    Signature_Length = 11,
    Bios_Segment = 0x0040,
    Equipment_Word = 0x0010,
    Rom_Segment = 0xF000,
    Rom_First = 0x2000,
    Rom_Last = 0x27FF
};

uint8_t Find_Rom_Signature(void)
{
    /* The scan never retries the byte at which a partial match failed as a first
       character, so "G" or "GE" right before the text hides it. */
    uint16_t Address = Rom_First;
    uint8_t State = 0; /* 0 searching, 1 matching, 2 found, 3 not found */
    while (State < 2) {
        if (Peek_Byte(Rom_Segment, Address) == (uint8_t)Signature[0]) {
            State = 1;
            uint8_t Matched = 1;
            while (State == 1) {
                Address++;
                if (Peek_Byte(Rom_Segment, Address) != (uint8_t)Signature[Matched])
                    State = 0;
                else if (++Matched == Signature_Length)
                    State = 2;
            }
        }
        Address++;
        if (Address > Rom_Last)
            State = 3;
    }
    return State == 2;
}

void Init_Serial_Service(void)
{
    Saved_Exit_Step = Exit_Chain;
    Exit_Chain = Serial_Exit;
    Port_Open = 0;
    for (uint8_t K = 0; K < 9; K++) {
        Port_Table[K].Base = 0;
        Port_Table[K].Irq = 0;
    }
    Available_Ports = 0;
    uint8_t Count = (uint8_t)((Peek_Word(Bios_Segment, Equipment_Word) & 0x0E00) >> 9);
    for (uint8_t I = 0; I < Count; I++) {
        uint16_t Base = Peek_Word(Bios_Segment, (uint16_t)(2 * I));
        Port_Table[I + 1].Base = Base;
        Port_Table[I + 1].Irq = (uint8_t)((Base >> 8) + 1);
        Available_Ports |= (uint16_t)(1u << (I + 1));
    }
    if (Find_Rom_Signature()) {
        Port_Kind = Signature_Controller;
        Available_Ports |= 1u << 3;
        Port_Table[4] = Port_Table[2];
    } else {
        Port_Kind = Standard_Uart;
    }
}

void Serial_Exit(void)
{
    /* No port is ever opened, so there is nothing to shut down: every port, the
       interrupt controller and every vector stay as they are. */
    Exit_Chain = Saved_Exit_Step;
}
