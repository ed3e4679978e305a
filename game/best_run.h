// game/best_run.h -- racing your own best: the run recorded frame by frame, the personal best file,
// the split at each checkpoint and the ghost that replays the best run
//
// A run is recorded from the frame its clock starts at 0 in a course: the feet and yaw after every
// frame, frame k at game time k x 16666 us, and the game time at each checkpoint. When it finishes
// faster than the course's best (or no best is stored), it becomes the best and is saved to
// "../res/best-<course>.dat". A course's best is read from there when its first run starts.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "game/loop.h"
#include "util/tov_math.h"

constexpr uint64_t best_run_max_micros = 600000000; // game time; a longer run is not recorded (10 minutes)
constexpr uint32_t best_run_max_frames = best_run_max_micros / level_tick_micros + 1; // frame 0 included
constexpr uint32_t best_run_max_checkpoints = 16;
constexpr uint64_t best_run_split_micros = 2000000; // game time a split stays on the HUD
constexpr const char* best_run_path_format = "../res/best-%u.dat"; // the course number fills it in

// Where the player was after one frame.
struct best_run_pose {
    vector3 position; // feet, world units
    float yaw;        // radians
};

struct best_run {
    uint32_t course;           // level index - 2, as the score table counts courses
    uint32_t checkpoint_count; // the course's checkpoints, 1 to best_run_max_checkpoints
    uint64_t finish_micros;    // game time of the whole run
    std::array<uint64_t, best_run_max_checkpoints> checkpoint_micros; // game time each was collected
    std::vector<best_run_pose> frames; // frames[k] after the frame at game time k x level_tick_micros
};

// The difference to the best at the last checkpoint collected.
struct best_run_split {
    int64_t delta_millis; // this run's time minus the best's, whole milliseconds; below 0 is ahead
    uint32_t frames_left; // frames it is still shown, counting the current one; 0 when none is shown
};

// What the results screen says about the best after a finished run.
struct best_run_result {
    bool has_best;        // the course has a best (this run or an earlier one)
    uint64_t best_millis; // its time, whole milliseconds
    bool new_best;        // this run set it
};

extern best_run best_run_recording;   // owned here; restarted whenever a course's run clock starts at 0
extern best_run best_run_best;        // owned here; the personal best of the course last started
extern bool best_run_best_valid;      // owned here; best_run_best holds a best
extern best_run_split best_run_shown; // owned here; set at each checkpoint, counted down every frame
extern best_run_result best_run_last_result; // owned here; written when a run finishes

// Every frame, after the fade step and before the checkpoint step: counts the split down and, in a
// course with no fade running, records the frame (starting over when the clock is at 0).
void best_run_frame_update();
// Checkpoint `index` of the course was collected at game time `micros`.
void best_run_checkpoint(uint32_t course, uint32_t index, uint64_t micros);
// The course's last checkpoint was collected at game time `micros`: a faster run becomes the best
// and is saved; best_run_last_result says how it went.
void best_run_finish(uint32_t course, uint64_t micros);
// A practice run of the course finished: it is not kept, and best_run_last_result names the best
// already held, as no new one.
void best_run_finish_practice(uint32_t course);
// Where the ghost of the best run is in this frame: the best's pose at the current run's game
// time, held at the finish. False when no ghost is shown (no best, no course, a fade running).
bool best_run_ghost(best_run_pose* pose);
// Forgets the best, the recording, the split and the last result; the next run reads its file again.
void best_run_clear();

// The file. Reading returns false for a missing file and for any file that is not exactly a best of
// this course with this many checkpoints; the reason for the latter is printed. Writing goes through
// a temporary file renamed over the path; a failure is printed and returns false.
bool best_run_file_read(const char* path, uint32_t course, uint32_t checkpoint_count, best_run* out);
bool best_run_file_write(const char* path, const best_run* run);
// A run whose times and frames fit together: what a reader and a finished recording must both be.
bool best_run_consistent(const best_run* run);
