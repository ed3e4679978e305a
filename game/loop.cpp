// game/loop.cpp -- start-up, one frame, shutdown (placeholder until the game core lands)
#include "game/loop.h"

tov_timer timer;
uint64_t level_time;

void level_tick() { level_time += level_tick_micros; }
time_parts level_time_get() { return {}; }
void loop_startup() {}
void loop_frame() {}
void loop_run() {}
void loop_shutdown() {}
