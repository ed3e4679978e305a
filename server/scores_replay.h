// server/scores_replay.h -- whether an uploaded replay is a run the game could have played
//
// A replay is stored only when its recording is well formed, belongs to its entry (course, finishing
// time) and keeps the course's and the movement's rules: the frames cover the finishing time in
// frame steps, the first frame stands at the course's start, each checkpoint is reached at the frame
// of its time, in order, and every step between two frames is one the movement can make.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/run_recording.h"
#include "net/score_protocol.h"

// ---- constants

constexpr float scores_replay_start_reach = 0.05f;     // world units from the course's start to the first frame's feet
constexpr float scores_replay_checkpoint_slack = 1e-3f; // world units beyond a checkpoint's reach, for rounding

// ---- public functions

// score_upload_stored when the recording may be stored for this entry, otherwise why not; run (out)
// holds the decoded recording when it is well formed.
score_upload_result scores_replay_check(const score_entry* entry, const uint8_t* recording, size_t size,
                                        run_recording* run);
// The movement's checks alone, for a run already decoded and found to fit its course: whether every
// step between two frames is one the movement can make.
bool scores_replay_steps_possible(const run_recording* run);
