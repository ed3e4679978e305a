// game/loop.h -- start-up, one frame, shutdown, the fixed-step level clock and frame pacing
#pragma once
#include <cstdint>
#include "physics/physics_constants.h"
#include "util/tov_timer.h"

constexpr uint64_t frame_budget_micros = 33333;  // real time one frame may take before no sleep is due
constexpr int32_t pacing_no_sleep = -1;          // loop_pacing_millis: the frame must not sleep
constexpr float fall_out_height = -50.0f;        // world units; feet below it restart the player

// A level clock reading split for display and for score submission.
struct time_parts {
    uint64_t millis_total; // whole milliseconds
    uint32_t minutes;      // whole minutes
    uint32_t seconds;      // seconds past the minute, 0..59
    uint32_t millis;       // milliseconds past the second, 0..999
};

extern tov_timer timer;     // program clock, reset first thing at start-up
extern uint64_t level_time; // microseconds of game time since the level (or its fade) started

void level_tick();
time_parts level_time_get();

void loop_startup();  // every subsystem up, in start-up order
void loop_frame();    // the body of one frame, without its pacing
void loop_run();      // frames with pacing until the window is asked to close
void loop_shutdown(); // every subsystem down, in shutdown order

// Whole milliseconds to sleep after a frame whose work took span_micros since the previous pacing
// reading, or pacing_no_sleep (also whenever vsync is set: the buffer swap waits instead).
int32_t loop_pacing_millis(uint64_t span_micros, int32_t vsync);
