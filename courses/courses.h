// courses/courses.h -- each course's name, scene file, start pose and checkpoints: the one table
// that the game, the level lab and the score server read
#pragma once
#include <array>
#include <cstdint>

#include "util/tov_math.h"

// ---- constants ---------------------------------------------------------------------------------

constexpr uint32_t course_count = 5;             // wire numbers 0 (the tutorial) to 4
constexpr uint32_t course_max_checkpoints = 16;  // the personal-best file holds at most this many
constexpr float course_checkpoint_reach = 1.0f;  // world units from the feet that collect a checkpoint

// ---- types -------------------------------------------------------------------------------------

struct course {
    const char* name;            // shown in the course list and on the results screen
    const char* scene_path;      // the scene's GLSL file, relative to the game's working directory
    vector3 start_position;      // feet at the start (world units)
    float start_yaw;             // radians
    float start_pitch;           // radians
    uint32_t checkpoint_count;   // 1 to course_max_checkpoints; the last one is the finish
    std::array<vector3, course_max_checkpoints> checkpoints; // in the order they must be reached
};

// ---- public functions --------------------------------------------------------------------------

// The course with this wire number (level index - 2), or null when there is none.
const course* course_find(uint32_t number);
