// courses/courses.cpp -- the course table: what a course is, apart from how it is drawn
#include "courses/courses.h"

// ---- constants ---------------------------------------------------------------------------------

constexpr const char* scene_tutorial = "../src_gl3/scenes/tutorial.glsl";
// Each scene path climbs one level out of the working directory, so the game has to run from a
// directory that sits beside src_gl3.
constexpr const char* scene_flow = "../src_gl3/scenes/flow.glsl";
constexpr const char* scene_ascent = "../src_gl3/scenes/ascent.glsl";
constexpr const char* scene_spires = "../src_gl3/scenes/spires.glsl";
constexpr const char* scene_gauntlet = "../src_gl3/scenes/gauntlet.glsl";
// Only the tutorial row uses this start. The other four rows write their own, so a change here
// moves no other course.
constexpr vector3 course_start_position = {0.0f, 2.0f, -12.0f}; // world units

// Indexed by wire number.
constexpr std::array<course, course_count> course_table = {{
    {"Tutorial", scene_tutorial, course_start_position, 0.0f, 0.0f, 5,
     {{
         {0.0f, 2.5f, 22.0f},
         {-9.0f, 4.0f, 34.0f},
         {-29.0f, 4.0f, 34.0f},
         {-33.0f, 7.2f, 25.0f},
         {-30.0f, 5.5f, -5.0f},
     }}},
    {"flow", scene_flow, {0.0f, 12.0f, -14.0f}, 0.0f, 0.0f, 6,
     {{
         {0.0f, 12.0f, 56.0f},
         {0.0f, 12.0f, 84.0f},
         {0.0f, 16.5f, 131.0f},
         {8.0f, 10.0f, 165.0f},
         {8.0f, 10.0f, 229.0f},
         {-1.0f, 11.5f, 294.0f},
     }}},
    {"ascent", scene_ascent, {0.0f, 4.0f, -6.0f}, 0.0f, 0.0f, 7,
     {{
         {3.6f, 7.2f, 40.0f},
         {3.5f, 9.2f, 85.0f},
         {7.1f, 12.4f, 110.0f},
         {7.0f, 14.4f, 145.0f},
         {10.6f, 17.6f, 170.0f},
         {10.5f, 19.6f, 209.0f},
         {15.0f, 22.8f, 226.0f},
     }}},
    {"Spires", scene_spires, {0.0f, 10.0f, -12.0f}, 0.0f, 0.0f, 8,
     {{
         {0.0f, 8.2f, 24.0f},
         {0.0f, 18.2f, 39.5f},
         {0.0f, 23.6f, 71.0f},
         {26.0f, 22.2f, 71.0f},
         {50.0f, 12.2f, 71.0f},
         {68.0f, 16.2f, 71.0f},
         {68.0f, 16.2f, 99.0f},
         {68.0f, 26.2f, 114.0f},
     }}},
    // Three parts, each the first one moved 6 left, 8 up and 292 on: all nine points of the first,
    // four of the second and three of the third, the last one the finish.
    {"Gauntlet", scene_gauntlet, {0.0f, 19.2f, -12.0f}, 0.0f, 0.0f, 16,
     {{
         {0.0f, 18.2f, 75.0f},
         {0.0f, 18.2f, 106.0f},
         {0.0f, 16.2f, 138.0f},
         {-4.1f, 19.4f, 153.0f},
         {-6.0f, 29.4f, 175.5f},
         {-6.0f, 19.4f, 198.0f},
         {-6.0f, 19.4f, 222.0f},
         {-6.0f, 17.4f, 252.0f},
         {-6.0f, 27.4f, 267.0f},
         {-6.0f, 26.2f, 398.0f},
         {-12.0f, 37.4f, 467.5f},
         {-12.0f, 27.4f, 514.0f},
         {-12.0f, 35.4f, 559.0f},
         {-12.0f, 34.2f, 690.0f},
         {-18.0f, 45.4f, 759.5f},
         {-18.0f, 43.4f, 851.0f},
     }}},
}};

// The lambda is called on the spot while compiling, which works because the table is constexpr. A
// bad row therefore stops the build and needs no check at run time.
static_assert([] {
    for (const course& c : course_table) {
        // The count is unsigned, so below 1 means 0, a course with no last checkpoint to serve as
        // its finish. Gauntlet's 16 just passes and 17 would fail. The count is not compared with
        // the points listed: array entries left out of a row are zero, so a count set too high
        // would add checkpoints at the origin.
        if (c.checkpoint_count < 1 || c.checkpoint_count > course_max_checkpoints) return false;
    }
    return true;
}(), "every course has 1 to course_max_checkpoints checkpoints");

// ---- public functions --------------------------------------------------------------------------

const course* course_find(uint32_t number) {
    // Number 4 gives Gauntlet and 5 gives null. A level index of 1 less 2 wraps to 4294967295 in
    // uint32_t, so it gives null as well. The pointer leads into the static table, so it stays
    // valid and is not the caller's to free.
    return number < course_count ? &course_table[number] : nullptr;
}
