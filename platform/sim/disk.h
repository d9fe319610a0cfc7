/* The virtual PC's disk, inside the virtual PC only: the scenario's file faults and
   what a power cut leaves, and the few things of the machine the disk needs. */
#ifndef NIGHTBEACON_SIM_DISK_H
#define NIGHTBEACON_SIM_DISK_H

#include "platform/sim/sim.h"

/* Forgets every fault and every file of the run before. */
void Disk_Power_On(void);
/* A log or disk event of the scenario. */
void Disk_Apply(const Sim_Event &Event);
/* Leaves every file as its last sync left it and closes what is open. */
void Disk_Cut_Power(void);

/* The machine's side. */
void Machine_Catch_Up(void);
uint64_t Machine_Now_Us(void);
bool Machine_Capturing(void);
/* Cuts the power now: the disk keeps what was synced, and the run ends. */
[[noreturn]] void Machine_Power_Cut(void);

#endif
