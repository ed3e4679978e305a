// game/transitions.cpp -- level fades, checkpoints, run completion and the results screen's return
#include "game/transitions.h"

#include <GLFW/glfw3.h>

#include <array>
#include <cmath>
#include <cstring>

#include "audio/audio.h"
#include "courses/courses.h"
#include "game/best_run.h"
#include "game/camera.h"
#include "game/course_record.h"
#include "game/input.h"
#include "game/levels.h"
#include "net/network.h"
#include "physics/physics.h"
#include "render/graphics.h"
#include "util/tov_units.h"

// ---- constants ---------------------------------------------------------------------------------

constexpr uint64_t fade_micros = 200000;     // whole fade, both halves, game time
constexpr float fade_half_seconds = 0.1f;    // each half of the fade
constexpr float fade_seconds = 0.2f;         // the whole fade in seconds
constexpr float checkpoint_reach = 1.0f;     // world units; strictly closer than this collects
constexpr double cursor_centre = 0.5;        // fraction of the framebuffer size

// ---- state -------------------------------------------------------------------------------------

uint8_t level_in_transition; // owned here; set by level_load, cleared when the fade ends
time_parts last_time;        // owned here; written by run completion, kept until the next one
int32_t last_level;          // owned here; written by run completion, kept until the next one
bool last_practice;          // owned here; written by run completion, kept until the next one
bool level_practice_run;     // owned here; set by a return to a checkpoint, cleared by level_load and level_reset

// Owned here: game time at which each checkpoint of the current run was collected, written as it is.
static std::array<uint64_t, course_max_checkpoints> reached_micros;

// ---- internal helpers (declared) ---------------------------------------------------------------

static void run_complete(level* finished);

// ---- public functions --------------------------------------------------------------------------

float level_update() {
    if (level_in_transition != 1) {
        return 0.0f;
    }
    const uint64_t t = level_time;
    if (t >= fade_micros) {
        level_in_transition = 0;
        physics_reset();
        level_time = 0;
        return 0.0f;
    }
    // Elapsed seconds at millisecond resolution, as the fade's shape is defined on them.
    const float a = static_cast<float>(t / micros_per_milli) / static_cast<float>(millis_per_second);
    if (a < fade_half_seconds) {
        return a / fade_half_seconds;
    }
    if (current_level != level_next) {
        current_level = level_next;
    }
    return (fade_seconds - a) / fade_half_seconds;
}

void level_checkpoint_update() {
    level* l = current_level;
    if (l->checkpoint_count != 0) {
        const vector3 next = l->checkpoints[l->current_checkpoint];
        if (vnorm3(vsub3(next, gcamera.position)) < checkpoint_reach) {
            if (l->current_checkpoint < reached_micros.size()) reached_micros[l->current_checkpoint] = level_time;
            l->current_checkpoint++;
            audio_play_checkpoint();
            best_run_checkpoint(l->index - level_index_tutorial, l->current_checkpoint - 1, level_time);
            if (l->current_checkpoint >= l->checkpoint_count) {
                run_complete(l);
            }
        }
        return;
    }
    if (player_awaiting_anykey == 0 && level_in_transition == 0 && l->index == level_index_results) {
        level_load(level_index_menu);
        glfwSetCursorPos(gsettings.window, gsettings.framebuffer_size.x * cursor_centre,
                         gsettings.framebuffer_size.y * cursor_centre);
    }
}

void level_practice_update() {
    const bool asked = player_checkpoint_return != 0;
    player_checkpoint_return = 0;
    level* l = current_level;
    if (!asked || l->checkpoint_count == 0 || level_in_transition != 0 || player_awaiting_anykey != 0) {
        return;
    }
    level_practice_run = true;
    const uint32_t reached = l->current_checkpoint;
    physics_reset(); // the start pose, standing still
    player_blink_state = blink_idle;
    if (reached == 0) {
        level_time = 0;
        return;
    }
    const vector3 from = l->checkpoints[reached - 1];
    const vector3 to = l->checkpoints[reached]; // the run is not over, so a next one exists
    level_time = reached - 1 < reached_micros.size() ? reached_micros[reached - 1] : 0;
    gcamera.position = from;
    gcamera.yaw = std::atan2(to.x - from.x, to.z - from.z);
    gcamera.pitch = 0.0f;
    player_direction = camera_fwd();
}

// The one place a practice run is told from a ranked one for the records.
bool level_run_ranked() { return !level_practice_run; }

// ---- internal helpers --------------------------------------------------------------------------

// The last checkpoint of `finished` was reached in this frame: submit the time (not a practice
// run's), fetch the table and fade to the results screen, which then waits for a key.
static void run_complete(level* finished) {
    player_reset = 1;

    const time_parts run_time = level_time_get();
    score_entry entry{};
    entry.course = finished->index - level_index_tutorial;
    entry.time_ms = run_time.millis_total;
    // At most 31 bytes of name, so the zero-filled field always ends in a terminator.
    std::memcpy(entry.name, player_nickname, strnlen(player_nickname, score_name_size - 1));

    last_time = run_time;
    last_level = static_cast<int32_t>(finished->index - level_index_tutorial);
    last_practice = level_practice_run;
    if (!last_practice) network_send_score(entry);
    last_scores.fill(score_entry{});
    network_get_scores(last_scores.data(), static_cast<uint32_t>(last_level));
    // After the exchanges, so that neither waits for the best file's disk sync; before level_load,
    // while the run's clock still holds the finishing time.
    if (last_practice) {
        best_run_finish_practice(finished->index - level_index_tutorial);
    } else {
        best_run_finish(finished->index - level_index_tutorial, level_time);
    }
    // After the submit and the list, whose bytes and order stay as they are; off the main thread.
    const best_run* recording = best_run_finished();
    if (recording != nullptr && level_run_ranked()) course_record_upload(&entry, recording);
    level_unlock();
    level_load(level_index_results);
    player_awaiting_anykey = 1;
}
