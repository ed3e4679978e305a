// tests/support/replay_runs.h -- recorded runs the movement could make, and replay exchanges with a
// real vantor-scores, for tests and benchmarks
#pragma once
#include <cstdint>
#include <string>

#include "net/run_recording.h"
#include "net/score_protocol.h"

// A run of the course over exactly frame_count frames (2 or more): it stands at the start, then
// walks from checkpoint to checkpoint no faster than running, rising no faster than the movement
// lets it and falling as gravity speeds a fall, and reaches the finish on the last frame. frames
// is empty when the course cannot be walked in that many frames.
run_recording test_replay_walk(uint32_t course, uint32_t frame_count);
// A run of course 0 that finishes after `frames` frames (frames + 1 poses, frame 0 included) along a
// straight line at a steady turn: pose k stands at start.position + k x step and looks along
// start.yaw + k x turn; its checkpoints fall evenly over the frames, the last one on the finish. For
// what keeps, files and draws a run: the server's checks would refuse most of them.
run_recording test_straight_run(uint32_t frames, uint32_t checkpoint_count, run_recording_pose start, vector3 step,
                                float turn);
// The entry a finished run is submitted with: its course, its time in whole milliseconds.
score_entry test_replay_entry(const run_recording* run, const std::string& name);

// An upload's whole exchange: the answer's result byte, or -1 when no whole answer came.
int test_replay_upload(uint16_t port, const score_entry* entry, const std::string& recording);
// The bytes of one upload message.
std::string test_replay_upload_bytes(const score_entry* entry, const std::string& recording);
// What a download was answered.
struct test_download {
    bool answered;        // a whole reply came
    bool none;            // it said there is no replay
    uint32_t rank;
    score_entry entry;
    std::string recording;
};
test_download test_replay_download(uint16_t port, uint32_t course, uint32_t rank);
std::string test_replay_bytes(const run_recording* run); // the recording's bytes as a string
