// game/transitions.cpp -- placeholder until level transitions land
#include "game/transitions.h"
uint8_t level_in_transition;
time_parts last_time;
int32_t last_level;
float level_update() { return 0; }
void level_checkpoint_update() {}
