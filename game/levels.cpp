// game/levels.cpp -- the table of seven levels, level changes and the progress file
#include "game/levels.h"

#include <epoxy/gl.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "courses/courses.h"
#include "game/course_record.h"
#include "game/loop.h"
#include "game/transitions.h"
#include "render/graphics.h"
#include "render/shaders.h"
#include "util/tov_file.h"

// ---- constants ---------------------------------------------------------------------------------

constexpr const char* scene_menu = "../src_gl3/scenes/menu.glsl";
constexpr const char* post_vertex_path = "../src_gl3/post.vp";
constexpr const char* unlock_message = "Every course is open: choose one from the course list.\n";

constexpr vector3 hud_red = {1.0f, 0.0f, 0.0f};   // HUD text of the menu and the courses
constexpr vector3 hud_white = {1.0f, 1.0f, 1.0f}; // HUD text of the results screen

constexpr vector3 menu_start_position = {0.0f, 2.5f, -8.0f}; // world units
constexpr float menu_start_yaw = -0.3f;                      // radians
constexpr float menu_start_pitch = -0.2f;                    // radians
constexpr uint32_t progress_file_size = 4; // bytes: one unsigned 32-bit value

// ---- state -------------------------------------------------------------------------------------

// Owned here; filled by levels_create, programs set by levels_load, arrays freed by levels_unload.
std::array<level, level_count> levels;
level* current_level = &levels[0]; // set to the menu by levels_create, moved half-way through a fade
level* level_next = &levels[0];    // set by level_load, equals current_level when no fade runs

// ---- internal helpers (declared) ---------------------------------------------------------------

static level menu_level(uint32_t index, vector3 color);
static level course_level(uint32_t index);
static void progress_file_check();

// ---- public functions --------------------------------------------------------------------------

void levels_create() {
    levels[0] = menu_level(0, hud_red);
    levels[1] = menu_level(1, hud_white);
    for (uint32_t i = level_index_tutorial; i < level_count; i++) {
        levels[i] = course_level(i);
    }
    progress_file_check();
    current_level = &levels[level_index_menu];
    level_next = &levels[level_index_menu];
    level_time = 0;
}

void levels_load() {
    for (level& l : levels) {
        // Each level gets a vertex shader of its own; the shader objects are not kept.
        const uint32_t vertex = shader_load(post_vertex_path, GL_VERTEX_SHADER);
        const uint32_t scene = kernel_construct(l.scene_path);
        l.render_program = program_create(vertex, shader_none, scene);
        l.passes = graphics_pass_programs(l.render_program, l.scene_path);
        const uint32_t query = query_kernel_construct(l.scene_path);
        l.query_program = program_create(vertex, shader_none, query);
    }
}

void levels_unload() {
    for (level& l : levels) {
        if (l.checkpoints != nullptr) {
            std::free(l.checkpoints);
            l.checkpoints = nullptr;
            l.checkpoint_count = 0;
        }
        glDeleteProgram(l.render_program);
        graphics_pass_programs_delete(l.passes);
        glDeleteProgram(l.query_program);
        l.render_program = 0;
        l.passes = {};
        l.query_program = 0;
    }
}

void level_load(uint32_t index) {
    assert(index < level_count);
    level_next = &levels[index];
    level_in_transition = 1;
    level_practice_run = false;
    current_level->current_checkpoint = 0;
    level_time = 0;
    // A course starts: its record is asked for in the background while the fade runs.
    if (index >= level_index_tutorial && level_next->checkpoint_count != 0) {
        course_record_course_started(index - level_index_tutorial, level_next->checkpoint_count);
    }
}

void level_reset() {
    level_practice_run = false;
    current_level->current_checkpoint = 0;
    level_time = 0;
}

void level_unlock() { std::fputs(unlock_message, stdout); }

// ---- internal helpers --------------------------------------------------------------------------

static level menu_level(uint32_t index, vector3 color) {
    level l{};
    l.index = index;
    l.scene_path = scene_menu;
    l.color = color;
    l.start_position = menu_start_position;
    l.start_yaw = menu_start_yaw;
    l.start_pitch = menu_start_pitch;
    return l;
}

// A course from the course table, with its own copy of the checkpoints, so that levels_unload
// frees each array once.
static level course_level(uint32_t index) {
    const course* c = course_find(index - level_index_tutorial);
    assert(c != nullptr);
    level l{};
    l.index = index;
    l.scene_path = c->scene_path;
    l.color = hud_red;
    l.checkpoint_count = c->checkpoint_count;
    l.checkpoints = static_cast<vector3*>(std::malloc(c->checkpoint_count * sizeof(vector3)));
    if (l.checkpoints == nullptr) {
        std::puts("Out of memory for the level table.");
        std::exit(1);
    }
    std::memcpy(l.checkpoints, c->checkpoints.data(), c->checkpoint_count * sizeof(vector3));
    l.start_position = c->start_position;
    l.start_yaw = c->start_yaw;
    l.start_pitch = c->start_pitch;
    return l;
}

// The progress value is read and kept nowhere: nothing depends on it. A missing or short file is
// replaced by one holding 0; a file of 4 bytes or more is never written. Something other than a
// regular file under its name (a FIFO, a device, a directory) can be neither read nor replaced: it
// is reported and left alone, without waiting on it.
static void progress_file_check() {
    uint32_t value = 0;
    size_t read = 0;
    bool not_regular = false;
    FILE* in = tov_file_open_regular(progress_file_path, tov_file_access::read, &not_regular);
    if (in != nullptr) {
        read = std::fread(&value, 1, progress_file_size, in);
        std::fclose(in);
    }
    if (read == progress_file_size) {
        return;
    }
    FILE* out = not_regular ? nullptr : tov_file_open_regular(progress_file_path, tov_file_access::rewrite, &not_regular);
    if (out == nullptr) {
        std::printf("Could not create the progress file %s: %s\n", progress_file_path,
                    not_regular ? "not a regular file" : std::strerror(errno));
        return;
    }
    value = 0;
    const bool written = std::fwrite(&value, 1, progress_file_size, out) == progress_file_size;
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed) {
        std::printf("Could not write the progress file %s: %s\n", progress_file_path, std::strerror(errno));
    }
}
