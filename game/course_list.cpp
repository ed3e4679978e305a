// game/course_list.cpp -- the menu's course list: rows, their personal bests, and choosing a course
#include "game/course_list.h"

#include <GLFW/glfw3.h>

#include <cstdio>

#include "game/best_run.h"
#include "game/input.h"
#include "game/levels.h"
#include "util/tov_units.h"

// ---- constants ---------------------------------------------------------------------------------

constexpr size_t path_capacity = 64; // bytes of a best file's path

// ---- state -------------------------------------------------------------------------------------

bool course_list_shown;                                   // owned here; false at start
std::array<uint64_t, course_count> course_list_best_millis; // owned here; refreshed by course_list_open

// Owned here: the run a best file is read into, kept so that opening the list allocates once.
static best_run best_read;

// ---- internal helpers (declared) ---------------------------------------------------------------

static void choose(uint32_t course_number);
static bool inside_box(float width, float top, float height);

// ---- public functions --------------------------------------------------------------------------

void course_list_open() {
    for (uint32_t i = 0; i < course_count; i++) {
        char path[path_capacity];
        std::snprintf(path, sizeof path, best_run_path_format, i);
        const uint32_t checkpoints = levels[level_index_tutorial + i].checkpoint_count;
        const bool has_best = best_run_file_read(path, i, checkpoints, &best_read);
        course_list_best_millis[i] = has_best ? best_read.finish_micros / micros_per_milli : 0;
    }
    course_list_shown = true;
}

void course_list_close() { course_list_shown = false; }

void course_list_click(float width) {
    for (uint32_t i = 0; i < course_count; i++) {
        if (inside_box(width, course_list_row_top(i), course_list_row_height)) {
            choose(i);
            return;
        }
    }
    if (inside_box(width, course_list_back_top, course_list_back_height)) course_list_close();
}

bool course_list_key(int glfw_key) {
    if (glfw_key == GLFW_KEY_BACKSPACE) {
        course_list_close();
        return true;
    }
    if (glfw_key >= GLFW_KEY_1 && glfw_key < GLFW_KEY_1 + static_cast<int>(course_count)) {
        choose(static_cast<uint32_t>(glfw_key - GLFW_KEY_1));
        return true;
    }
    return false;
}

float course_list_row_top(uint32_t row) {
    return course_list_first_top + course_list_row_step * static_cast<float>(row);
}

// ---- internal helpers --------------------------------------------------------------------------

// The list closes as the fade into the course begins: the menu shows its three boxes on return.
static void choose(uint32_t course_number) {
    course_list_close();
    level_load(level_index_tutorial + course_number);
}

static bool inside_box(float width, float top, float height) {
    const vector2 low = {width - course_list_left_inset, top};
    const vector2 high = {width - course_list_right_inset, top + height};
    return inside(mouse, low, high) != 0;
}
