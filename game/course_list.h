// game/course_list.h -- the menu's course list: one row per course with its personal best, chosen by
// a click or a number key, left by its "Back" box or Backspace
#pragma once
#include <array>
#include <cstdint>

#include "courses/courses.h"

// Rows and the Back box, right-aligned like the menu's boxes: x from (width - left inset) to
// (width - right inset), in pixels of the framebuffer width; y in window coordinates, top-left origin.
constexpr float course_list_left_inset = 440.0f;
constexpr float course_list_right_inset = 40.0f;
constexpr float course_list_first_top = 130.0f; // top of the first row
constexpr float course_list_row_step = 50.0f;   // from one row's top to the next one's
constexpr float course_list_row_height = 44.0f;
constexpr float course_list_back_top = 392.0f;  // the Back box
constexpr float course_list_back_height = 44.0f;

// Owned here: whether the list is shown instead of the three boxes. Opened by the middle box, closed
// by Back, Backspace, a chosen course and controls_init.
extern bool course_list_shown;
// Owned here: each course's personal best in whole milliseconds, read when the list opens; 0 is none.
extern std::array<uint64_t, course_count> course_list_best_millis;

// Shows the list, each row's personal best read from its best file.
void course_list_open();
void course_list_close();
// A press at the cursor while the list is shown: a row fades into its course, Back closes the list.
void course_list_click(float width);
// A key pressed while the list is shown: 1 to 5 choose rows 1 to 5, Backspace closes the list.
// Returns whether the list took the key.
bool course_list_key(int glfw_key);
// Top of row `row` (0-based), pixels.
float course_list_row_top(uint32_t row);
