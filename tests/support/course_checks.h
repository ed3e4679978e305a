// tests/support/course_checks.h -- reading a scripted run's log: where its clock started, where each
// checkpoint was collected, and how the next beacon looked from there
#pragma once
#include <cstddef>
#include <cstdint>

#include "tests/support/course_script.h"

// What the player's eyes make of the next checkpoint's beam from one frame.
struct course_beacon_sight {
    float hidden_at; // distance to a solid in front of the beam, 0 when nothing hides it
    float off_view;  // radians between the view's heading and the beam, either side
};

// Index in the log of the frame in which checkpoint i of a course of `count` checkpoints was
// collected (the last one ends the run and is seen as the progress falling back to 0 with the wait
// for a key set); the log's size when it never was.
size_t course_collected_at(const course_log& log, uint32_t i, uint32_t count);
// Index of the last frame, before the run ended, in which the fade into level `level_index` ended
// and the run's clock started; the log's size when there is none.
size_t course_run_started_at(const course_log& log, uint32_t level_index);
// Two runs of the same course compared frame by frame from their starts: how many frames pass before
// the feet first stand somewhere else; the compared length (up to the end of the shorter log) when
// they never do.
size_t course_first_other_feet(const course_log& first, size_t first_start, const course_log& second,
                               size_t second_start);
// The beam of `next` (a checkpoint of the course with this wire number), seen from the eyes of the
// player in frame `from`.
course_beacon_sight course_next_beacon_sight(const course_frame& from, vector3 next, uint32_t course_number);
