// render/overlay_hud.cpp -- the level HUD: run timer, energy and the tutorial's hint line
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "game/best_run.h"
#include "game/course_record.h"
#include "game/levels.h"
#include "game/loop.h"
#include "game/transitions.h"
#include "physics/physics.h"
#include "render/overlays_local.h"
#include "util/tov_units.h"

// ---- constants -------------------------------------------------------------------------------

// Boxes and anchors in pixels; x from the right edge where it says so, y from the bottom edge.
constexpr float box_width = 180.0f;
constexpr float box_height = 60.0f;
constexpr float box_from_bottom = 80.0f;
constexpr float timer_box_from_right = 200.0f;
constexpr float timer_text_from_right = 40.0f;
constexpr float energy_box_x = 20.0f;
constexpr float energy_text_x = 26.0f;
constexpr float value_text_from_bottom = 29.0f;
constexpr float value_text_size = 42.0f;
constexpr float hint_box_width = 394.0f;
constexpr float hint_box_height = 24.0f;
constexpr float hint_box_from_bottom = 32.0f;
constexpr float hint_box_radius = 2.0f;
constexpr float hint_text_from_bottom = 12.0f;
constexpr float hint_text_size = 16.0f;
constexpr canvas_color hint_color = {128, 0, 0, 128};
constexpr float text_color_dim = 0.8f;     // HUD text is the level colour at 80 %
constexpr float channel_max = 255.0f;     // level colour channel 1.0 as an 8-bit value
constexpr uint8_t text_alpha = 128;
constexpr float energy_percent = 100.0f; // player_energy 1.0 shows as 100
// The split to the personal best sits in its own box just above the timer's.
constexpr float split_box_from_bottom = 130.0f;
constexpr float split_box_height = 44.0f;
constexpr float split_text_from_bottom = 88.0f;
constexpr float split_text_size = 36.0f;
constexpr canvas_color split_behind_color = {220, 0, 0, 200};
// The course record being raced: its holder and time in a box in the top left corner.
constexpr float record_box_x = 20.0f;
constexpr float record_box_y = 20.0f;
constexpr float record_box_width = 260.0f;
constexpr float record_box_height = 60.0f;
constexpr float record_text_x = 30.0f;
constexpr float record_time_y = 36.0f;
constexpr float record_name_y = 64.0f;
constexpr float record_time_size = 24.0f;
constexpr float record_name_size = 16.0f;
constexpr uint32_t record_name_shown_bytes = 30; // a longer name is cut, as in the score table
// A practice run's mark: its own box left of the timer's, level with its top and short enough to
// stay clear of the tutorial's hint box below.
constexpr float practice_box_width = 150.0f;
constexpr float practice_box_height = 44.0f;
constexpr float practice_box_gap = 10.0f;
constexpr float practice_text_size = 30.0f;

// One line per checkpoint of the tutorial, shown until that checkpoint is reached.
constexpr std::array<const char*, 5> tutorial_hints = {
    "Use WASD, IJKL or Arrow keys to run.",
    "Use SPACE or Left Mouse Button to jump.",
    "Run along (or jump into) a wall to wallrun.",
    "Jump while wallrunning to jump off the wall.",
    "Use RMB to aim, then use SPACE or LMB to teleport for up to 50 energy.",
};

// ---- internal helpers (declared here, defined below) -------------------------------------------

static canvas_color text_color(vector3 level_color);
static uint8_t text_channel(float channel);
static void draw_split(float width, float height);
static void draw_record();

// ---- public functions ------------------------------------------------------------------------

void overlay_hud(float width, float height) {
    const canvas_color color = text_color(current_level->color);
    overlay_box(width - timer_box_from_right, height - box_from_bottom, box_width, box_height, overlay_panel_color);
    overlay_text(width - timer_text_from_right, height - value_text_from_bottom, value_text_size,
                 canvas_align_right | canvas_align_bottom, color, overlay_format_time(level_time_get()).text.data());

    overlay_box(energy_box_x, height - box_from_bottom, box_width, box_height, overlay_panel_color);
    overlay_text(energy_text_x, height - value_text_from_bottom, value_text_size,
                 canvas_align_left | canvas_align_bottom, color,
                 overlay_format("Energy: %2.0f", static_cast<double>(player_energy * energy_percent)).text.data());
    if (best_run_shown.frames_left > 0) draw_split(width, height);
    if (course_record_valid && course_record_shown.entry.course == current_level->index - level_index_tutorial) {
        draw_record();
    }
    if (level_practice_run) {
        const float x = width - timer_box_from_right - practice_box_gap - practice_box_width;
        overlay_box(x, height - box_from_bottom, practice_box_width, practice_box_height, overlay_panel_color);
        overlay_text(x + practice_box_width * 0.5f, height - box_from_bottom + practice_box_height * 0.5f,
                     practice_text_size, canvas_align_center | canvas_align_middle, color, "PRACTICE");
    }

    if (current_level->index != level_index_tutorial) return;
    overlay_rounded_box((width - hint_box_width) * 0.5f, height - hint_box_from_bottom, hint_box_width,
                        hint_box_height, hint_box_radius, overlay_panel_color);
    // The hint index is the checkpoint to reach next; any other value has no hint to show.
    if (current_level->current_checkpoint >= tutorial_hints.size()) return;
    overlay_text(width * 0.5f, height - hint_text_from_bottom, hint_text_size,
                 canvas_align_center | canvas_align_bottom, hint_color,
                 tutorial_hints[current_level->current_checkpoint]);
}

// ---- internal helpers ------------------------------------------------------------------------

static canvas_color text_color(vector3 level_color) {
    return {text_channel(level_color.x), text_channel(level_color.y), text_channel(level_color.z), text_alpha};
}

// "-0.412" in green when ahead of the best, "+0.300" in red when behind, "0.000" in green when level;
// in gold, ahead or behind, when the segment just ended was the fastest ever run.
static void draw_split(float width, float height) {
    const int64_t delta = best_run_shown.delta_millis;
    const int64_t magnitude = std::llabs(delta);
    const char* sign = delta < 0 ? "-" : delta > 0 ? "+" : "";
    const canvas_color color = best_run_shown.gold ? overlay_gold_color
                               : delta > 0        ? split_behind_color
                                                  : overlay_ahead_color;
    overlay_box(width - timer_box_from_right, height - split_box_from_bottom, box_width, split_box_height,
                overlay_panel_color);
    overlay_text(width - timer_text_from_right, height - split_text_from_bottom, split_text_size,
                 canvas_align_right | canvas_align_bottom, color,
                 overlay_format("%s%lld.%03lld", sign, static_cast<long long>(magnitude / static_cast<int64_t>(millis_per_second)),
                                static_cast<long long>(magnitude % static_cast<int64_t>(millis_per_second)))
                     .text.data());
}

// "Record 00:41:250" over the holder's name; a run below the record (the best with a replay) shows
// its rank instead: "Rank 3 00:45:000".
static void draw_record() {
    const course_record& record = course_record_shown;
    overlay_box(record_box_x, record_box_y, record_box_width, record_box_height, overlay_panel_color);
    const overlay_line time = overlay_format_time(overlay_split_millis(record.entry.time_ms));
    const overlay_line label = record.rank == course_record_rank_asked
                                   ? overlay_format("Record %s", time.text.data())
                                   : overlay_format("Rank %u %s", record.rank, time.text.data());
    const int32_t left_middle = canvas_align_left | canvas_align_middle;
    overlay_text(record_text_x, record_time_y, record_time_size, left_middle, overlay_gold_color, label.text.data());
    const size_t length = std::min<size_t>(strnlen(record.entry.name, score_name_size), record_name_shown_bytes);
    overlay_text(record_text_x, record_name_y, record_name_size, left_middle, overlay_gold_color, record.entry.name,
                 record.entry.name + length);
}

// Truncated to an integer, then its low 8 bits.
static uint8_t text_channel(float channel) {
    return static_cast<uint8_t>(static_cast<int32_t>(channel * text_color_dim * channel_max));
}
