/* Sensor and level: the goggles on the game port, the sampler with its level
   estimator, and the status line of each valid sample. */
#ifndef NIGHTBEACON_SENSOR_H
#define NIGHTBEACON_SENSOR_H

#include "platform/platform.h"

/* Flag 0 is joystick A button 1 (the goggle button); 1 = pressed. */
typedef struct {
    uint8_t Pressed[4];
} Button_Flags;

/* Joystick A X (the sensor), A Y, B X, B Y, as signed counts. */
typedef struct {
    int16_t Value[4];
} Positions;

void Read_Buttons(Button_Flags *Flags);
void Read_Positions(Positions *Result);

/* One estimator step on Delta: counters 1..50 of Run_State move and Level is the
   highest counter above 50. */
void Update_Level(int16_t Delta);

/* One sample per main-loop pass: the goggle button, the reading, the level, the
   level record and the status line or the warning line. */
void Sample_Sensor(void);

#endif
