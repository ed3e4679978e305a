// game/loop.cpp -- start-up, one frame, shutdown, the fixed-step level clock and frame pacing
#include "game/loop.h"

#include <GLFW/glfw3.h>

#include <algorithm>

#include "audio/audio.h"
#include "game/best_run.h"
#include "game/camera.h"
#include "game/course_record.h"
#include "game/input.h"
#include "game/levels.h"
#include "game/transitions.h"
#include "net/network.h"
#include "physics/physics.h"
#include "render/graphics.h"
#include "util/tov_units.h"

// ---- state -------------------------------------------------------------------------------------

tov_timer timer;     // owned here; reset first thing at start-up, never again
uint64_t level_time; // owned here, microseconds; zeroed by levels_create, level_load, level_reset, fade end

// Owned here, microseconds of `timer`: the reading taken before the previous frame's sleep (or at
// the end of start-up), from which the next frame's span is measured.
static uint64_t pacing_reference;

// ---- internal helpers (declared) ---------------------------------------------------------------

static bool player_update();

// ---- public functions --------------------------------------------------------------------------

void level_tick() { level_time += level_tick_micros; }

time_parts level_time_get() {
    const uint32_t seconds = static_cast<uint32_t>(level_time / micros_per_second);
    time_parts parts;
    parts.millis_total = level_time / micros_per_milli;
    parts.minutes = seconds / seconds_per_minute;
    parts.seconds = seconds % seconds_per_minute;
    parts.millis = static_cast<uint32_t>(parts.millis_total % millis_per_second);
    return parts;
}

void loop_startup() {
    tov_timer_reset(&timer);
    levels_create();
    graphics_init();
    controls_init(gsettings.window);
    levels_load();
    audio_init();
    camera_init();
    physics_init();
    network_read_name(username_file_path);
    loop_pacing_start();
}

void loop_frame() {
    level_tick();
    level_practice_update();
    const bool moved = player_update();
    loop_fall_out_check();
    // A blink's noise reaches the screen as well as a fade's; whichever is stronger shows. It is
    // taken only from a frame that ran physics, so a blink cut short by the end of a run cannot
    // leave its last value on the screen.
    const float blink_noise = moved ? player_blink_noise : 0.0f;
    noise_strength = std::max(level_update(), blink_noise);
    best_run_frame_update();
    course_record_frame_update();
    level_checkpoint_update();
    graphics_start_frame();
    graphics_render();
    graphics_end_frame();
}

void loop_run() { loop_run_frames(loop_frame); }

void loop_run_frames(void (*frame)()) {
    while (glfwWindowShouldClose(gsettings.window) == 0) {
        frame();
        const uint64_t now = tov_timer_get_micros(&timer);
        const int32_t sleep_millis = loop_pacing_millis(now - pacing_reference, gsettings.vsync);
        pacing_reference = now;
        if (sleep_millis != pacing_no_sleep) {
            tov_sleep(static_cast<uint32_t>(sleep_millis));
        }
    }
}

void loop_pacing_start() { pacing_reference = tov_timer_get_micros(&timer); }

void loop_fall_out_check() {
    if (gcamera.position.y < fall_out_height) {
        audio_play_thud();
        // A practice run goes on from its last checkpoint; a ranked one starts over.
        if (level_practice_run) {
            player_checkpoint_return = 1;
        } else {
            player_reset = 1;
        }
    }
}

void loop_shutdown() {
    audio_destroy();
    levels_unload();
    graphics_destroy();
}

int32_t loop_pacing_millis(uint64_t span_micros, int32_t vsync) {
    if (vsync != 0 || span_micros >= frame_budget_micros) {
        return pacing_no_sleep;
    }
    const float left = static_cast<float>(frame_budget_micros - span_micros);
    return static_cast<int32_t>(left / static_cast<float>(micros_per_milli));
}

// ---- internal helpers --------------------------------------------------------------------------

// Runs physics when a course is played and no key is awaited, else silences the run and wind
// loops. Returns whether physics ran.
static bool player_update() {
    if (player_awaiting_anykey != 0 || current_level->index < level_index_tutorial) {
        audio_adjust_volume_effects(0.0f, 0.0f);
        return false;
    }
    physics_update();
    return true;
}
