// game/transitions.h -- level fades, checkpoints, run completion and the results screen's return
#pragma once
#include <cstdint>
#include "game/loop.h"

extern uint8_t level_in_transition; // 1 while a fade runs; set by level_load, cleared by level_update
extern time_parts last_time;        // finishing time of the last completed run
extern int32_t last_level;          // course number of the last completed run (level index - 2)
extern bool last_practice;          // the last completed run was a practice run
// The run in the current course is a practice run: set by the first return to a checkpoint (Q),
// cleared by level_load and level_reset (R, a ranked run's fall, a new run). Its finish submits
// nothing, writes no personal best and still fetches the course's table; run completion reads it
// before it loads the results screen.
extern bool level_practice_run;

float level_update();
void level_checkpoint_update();
// Every frame after the clock's tick: a return to the last checkpoint asked for by
// player_checkpoint_return, in a course being played. The feet go to the last checkpoint reached
// (the start pose before the first), standing still and facing the next one, and the run's clock
// goes back to the time that checkpoint was reached. The run becomes a practice run.
void level_practice_update();
