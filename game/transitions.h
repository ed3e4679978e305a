// game/transitions.h -- level fades, checkpoints, run completion and the results screen's return
#pragma once
#include <cstdint>
#include "game/loop.h"

extern uint8_t level_in_transition; // 1 while a fade runs; set by level_load, cleared by level_update
extern time_parts last_time;        // finishing time of the last completed run
extern int32_t last_level;          // course number of the last completed run (level index - 2)

float level_update();
void level_checkpoint_update();

// Whether the run being played counts for the records: a ranked run's segments feed the course's
// best segments and its finish is uploaded with its recording; a practice run does neither. This is
// the one place that tells them apart.
bool level_run_ranked();
