// game/best_segments.h -- the best time of each segment of a course over all its runs, and their sum
//
// A segment runs from the start to the first checkpoint, or from one checkpoint to the next; its time
// is the game time between the two. Every ranked run's segments count as they are collected, whether
// the run finishes or not and whether or not it becomes the best. A course's best segments live in
// "../res/segments-<course>.dat" beside its personal best file; they are read when a run of another
// course than the last one starts, and saved when a run that improved one ends or starts over.
#pragma once
#include <array>
#include <cstdint>

#include "game/best_run.h"

constexpr const char* best_segments_path_format = "../res/segments-%u.dat"; // the course number fills it in
constexpr uint64_t best_segments_none = UINT64_MAX; // a segment no run has timed yet

struct best_segments {
    uint32_t course;           // level index - 2
    uint32_t checkpoint_count; // 1 to best_run_max_checkpoints
    // micros[i]: the best game time from checkpoint i - 1 (the start for 0) to checkpoint i, at most
    // best_run_max_micros, or best_segments_none.
    std::array<uint64_t, best_run_max_checkpoints> micros;
};

// The clock of a run of `course` is at 0: an improved segment of the run before is saved, and the
// course's best segments are read when the last run was of another course.
void best_segments_run_start(uint32_t course, uint32_t checkpoint_count);
// Checkpoint `index` of a ranked run of `course` was collected at game time `micros`. Returns true
// when its segment beat every earlier run's (the first time a segment is timed beats nothing).
bool best_segments_checkpoint(uint32_t course, uint32_t index, uint64_t micros);
// The run ended: what it improved is saved.
void best_segments_run_end();
// The sum of the course's best segments, microseconds of game time; false while one has no time.
bool best_segments_sum(uint32_t course, uint64_t* micros);
// Forgets everything; the next run reads its file again.
void best_segments_clear();

// The file. Reading returns false for a missing file and for any file that is not exactly this
// course's segments with this many checkpoints; the reason for the latter is printed. Writing is
// atomic; a failure is printed and returns false.
bool best_segments_file_read(const char* path, uint32_t course, uint32_t checkpoint_count, best_segments* out);
bool best_segments_file_write(const char* path, const best_segments* segments);
