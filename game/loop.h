// game/loop.h -- start-up, one frame, shutdown, the fixed-step level clock and frame pacing
#pragma once
#include <cstdint>
#include "util/tov_timer.h"

constexpr uint64_t level_tick_micros = 16666; // game time added by every frame

struct time_parts {
    uint64_t millis_total;
    uint32_t minutes;
    uint32_t seconds;
    uint32_t millis;
};

extern tov_timer timer;     // program clock, reset first thing at start-up
extern uint64_t level_time; // microseconds of game time since the level (or its fade) started

void level_tick();
time_parts level_time_get();

void loop_startup();  // every subsystem up, in start-up order
void loop_frame();    // the body of one frame, without its pacing
void loop_run();      // frames with pacing until the window is asked to close
void loop_shutdown(); // every subsystem down, in shutdown order
