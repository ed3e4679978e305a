// game/best_run.cpp -- racing your own best: the run recorded frame by frame, splits, the ghost
#include "game/best_run.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "game/best_segments.h"
#include "game/camera.h"
#include "game/levels.h"
#include "game/transitions.h"
#include "util/tov_units.h"

// ---- constants ---------------------------------------------------------------------------------

constexpr uint32_t split_frames = static_cast<uint32_t>(best_run_split_micros / level_tick_micros);
constexpr uint32_t no_course = 0xFFFFFFFFu;
constexpr size_t path_capacity = 64; // bytes of a best file's path

// ---- state -------------------------------------------------------------------------------------

best_run best_run_recording;       // owned here; restarted when a course's run clock starts at 0
best_run best_run_best;            // owned here; read when a run of another course starts, replaced by a faster run
bool best_run_best_valid;          // owned here; false until a best is read or set
best_run_split best_run_shown;     // owned here; cleared when a run starts
best_run_result best_run_last_result; // owned here; written by best_run_finish, kept until the next finish

static uint32_t loaded_course = no_course; // owned here: the course whose file was read last, valid or not
static const best_run* finished_run;       // owned here: the last finished run's recording, until the next start
static bool recording_whole;               // owned here: every frame since the clock's start is recorded

// ---- internal helpers (declared) ---------------------------------------------------------------

static void start_recording(uint32_t course, uint32_t checkpoint_count);
static uint32_t course_of(const level* l);
static bool in_course_run();
static int64_t millis_of(uint64_t micros);
static void set_last_result(uint32_t course, bool has_best, bool new_best);

// ---- public functions --------------------------------------------------------------------------

void best_run_frame_update() {
    if (best_run_shown.frames_left > 0) best_run_shown.frames_left--;
    if (!in_course_run()) return;
    const uint64_t k = level_time / level_tick_micros;
    if (k == 0) start_recording(course_of(current_level), current_level->checkpoint_count);
    // A run past the size bound, or one whose start was not seen, is not kept.
    if (k != best_run_recording.frames.size() || k >= best_run_max_frames) recording_whole = false;
    if (!recording_whole) return;
    best_run_recording.frames.push_back({gcamera.position, gcamera.yaw});
}

void best_run_checkpoint(uint32_t course, uint32_t index, uint64_t micros) {
    const bool gold = level_run_ranked() && best_segments_checkpoint(course, index, micros);
    if (recording_whole && best_run_recording.course == course && index < best_run_recording.checkpoint_count) {
        best_run_recording.checkpoint_micros[index] = micros;
    }
    if (best_run_best_valid && best_run_best.course == course && index < best_run_best.checkpoint_count) {
        best_run_shown = {millis_of(micros) - millis_of(best_run_best.checkpoint_micros[index]), split_frames, gold};
    }
}

void best_run_finish(uint32_t course, uint64_t micros) {
    best_run_recording.finish_micros = micros;
    const bool recorded = recording_whole && best_run_recording.course == course &&
                          run_recording_check(&best_run_recording) == run_recording_sound;
    recording_whole = false;
    finished_run = recorded ? &best_run_recording : nullptr;
    const bool holds_course = best_run_best_valid && best_run_best.course == course;
    const bool faster = recorded && (!holds_course || micros < best_run_best.finish_micros);
    if (faster) {
        char path[path_capacity];
        std::snprintf(path, sizeof path, best_run_path_format, course);
        // A best that cannot be saved still counts for this session.
        best_run_file_write(path, &best_run_recording);
        std::swap(best_run_best, best_run_recording);
        finished_run = &best_run_best;
        best_run_best_valid = true;
        loaded_course = course;
    }
    best_segments_run_end();
    set_last_result(course, faster || holds_course, faster);
}

void best_run_finish_practice(uint32_t course) {
    recording_whole = false;
    best_segments_run_end();
    set_last_result(course, best_run_best_valid && best_run_best.course == course, false);
}

const best_run* best_run_finished() { return finished_run; }

bool best_run_ghost(best_run_pose* pose) { return best_run_best_valid && best_run_ghost_of(&best_run_best, pose); }

bool best_run_ghost_of(const best_run* run, best_run_pose* pose) {
    if (!in_course_run() || run->course != course_of(current_level) || run->frames.empty()) return false;
    const uint64_t k = std::min<uint64_t>(level_time / level_tick_micros, run->frames.size() - 1);
    *pose = run->frames[k];
    return true;
}

void best_run_clear() {
    best_run_recording = {};
    best_run_best = {};
    best_run_best_valid = false;
    best_run_shown = {};
    best_run_last_result = {};
    loaded_course = no_course;
    recording_whole = false;
    finished_run = nullptr;
    best_segments_clear();
}

// ---- internal helpers --------------------------------------------------------------------------

// The clock of a run of `course` is at 0: a new recording, no split, and the course's best at hand.
static void start_recording(uint32_t course, uint32_t checkpoint_count) {
    if (loaded_course != course) {
        char path[path_capacity];
        std::snprintf(path, sizeof path, best_run_path_format, course);
        best_run_best_valid = best_run_file_read(path, course, checkpoint_count, &best_run_best);
        loaded_course = course;
    }
    finished_run = nullptr;
    best_run_recording.course = course;
    best_run_recording.checkpoint_count = checkpoint_count;
    best_run_recording.finish_micros = 0;
    best_run_recording.checkpoint_micros = {};
    best_run_recording.frames.clear();
    best_run_recording.frames.reserve(best_run_max_frames);
    recording_whole = checkpoint_count <= best_run_max_checkpoints;
    best_run_shown = {};
    best_segments_run_start(course, checkpoint_count);
}

static uint32_t course_of(const level* l) { return l->index - level_index_tutorial; }

// A course is being played: its clock runs the run, not a fade.
static bool in_course_run() {
    return current_level->checkpoint_count != 0 && current_level->index >= level_index_tutorial &&
           level_in_transition == 0;
}

// The course's best and its best segments as the results screen shows them.
static void set_last_result(uint32_t course, bool has_best, bool new_best) {
    best_run_last_result = {};
    best_run_last_result.has_best = has_best;
    best_run_last_result.best_millis = has_best ? best_run_best.finish_micros / micros_per_milli : 0;
    best_run_last_result.new_best = new_best;
    uint64_t sum = 0;
    best_run_last_result.has_sum_of_best = best_segments_sum(course, &sum);
    best_run_last_result.sum_of_best_millis = sum / micros_per_milli;
}

// Whole milliseconds, as the HUD's timer shows the same clock.
static int64_t millis_of(uint64_t micros) { return static_cast<int64_t>(micros / micros_per_milli); }
