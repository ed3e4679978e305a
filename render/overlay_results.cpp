// render/overlay_results.cpp -- the results screen: the finished run's time and the course's score table
#include <cstring>

#include "courses/courses.h"
#include "game/best_run.h"
#include "game/transitions.h"
#include "net/network.h"
#include "render/overlays_local.h"

// ---- constants -------------------------------------------------------------------------------

// Pixels; x from the right edge where it says so.
constexpr float panel_from_right = 390.0f;
constexpr float panel_y = 20.0f;
constexpr float panel_width = 300.0f;
constexpr float panel_height = 440.0f;
constexpr float corner_radius = 2.0f;
constexpr float column_centre_from_right = 240.0f;
constexpr float heading_y = 50.0f;
constexpr float run_time_y = 90.0f;
constexpr float table_title_y = 130.0f;
constexpr float heading_size = 36.0f;
constexpr float first_row_y = 170.0f;
constexpr float row_spacing = 30.0f;
constexpr float row_time_from_right = 370.0f;
constexpr float row_name_from_right = 110.0f;
constexpr float row_size = 24.0f;
constexpr uint32_t name_shown_bytes = 30; // a longer name is cut
constexpr float continue_box_x = 130.0f;
constexpr float continue_box_from_bottom = 52.0f;
constexpr float continue_box_width = 220.0f;
constexpr float continue_box_height = 32.0f;
constexpr float continue_text_x = 240.0f;
constexpr float continue_text_from_bottom = 24.0f;
// The personal best, left of the table and above the continue box.
constexpr float best_box_x = 90.0f;
constexpr float best_box_from_bottom = 132.0f;
constexpr float best_box_width = 300.0f;
constexpr float best_box_height = 72.0f;
constexpr float best_text_x = 240.0f;
constexpr float best_time_from_bottom = 114.0f;
constexpr float new_best_from_bottom = 82.0f;
constexpr canvas_color black = {0, 0, 0, 128};
constexpr canvas_color red = {128, 0, 0, 128};

// ---- internal helpers (declared here, defined below) -------------------------------------------

static void draw_table(float width);
static int32_t is_players_new_score(const score_entry* entry);
static void draw_personal_best(float height);

// ---- public functions ------------------------------------------------------------------------

void overlay_results(float width, float height) {
    const float centre = width - column_centre_from_right;
    const int32_t centre_middle = canvas_align_center | canvas_align_middle;
    overlay_rounded_box(width - panel_from_right, panel_y, panel_width, panel_height, corner_radius,
                        overlay_panel_color);
    const course* run = course_find(static_cast<uint32_t>(last_level));
    overlay_text(centre, heading_y, heading_size, centre_middle, black, run != nullptr ? run->name : "");
    overlay_text(centre, run_time_y, heading_size, centre_middle, red, overlay_format_time(last_time).text.data());
    overlay_text(centre, table_title_y, heading_size, centre_middle, black, "Highscores");
    draw_table(width);
    overlay_rounded_box(continue_box_x, height - continue_box_from_bottom, continue_box_width, continue_box_height,
                        corner_radius, overlay_panel_color);
    overlay_text(continue_text_x, height - continue_text_from_bottom, row_size,
                 canvas_align_center | canvas_align_bottom, red, "Press any key to continue");
    if (best_run_last_result.has_best || last_practice) draw_personal_best(height);
}

// ---- internal helpers ------------------------------------------------------------------------

// Rows until the first empty entry; an empty first entry means the table could not be fetched.
// A name may fill its whole field without a terminating zero, so it is never read past the field.
static void draw_table(float width) {
    for (uint32_t i = 0; i < score_table_size; i++) {
        const score_entry* entry = &last_scores[i];
        const canvas_color color = is_players_new_score(entry) ? red : black;
        if (entry->name[0] == '\0') {
            if (i == 0)
                overlay_text(width - column_centre_from_right, first_row_y, row_size,
                             canvas_align_center | canvas_align_middle, color, "Unable to fetch highscores");
            return;
        }
        const float y = first_row_y + row_spacing * static_cast<float>(i);
        const overlay_line time = overlay_format_time(overlay_split_millis(entry->time_ms));
        const overlay_line row = overlay_format("%d.\t%s", static_cast<int32_t>(i + 1), time.text.data());
        overlay_text(width - row_time_from_right, y, row_size, canvas_align_left | canvas_align_middle, color,
                     row.text.data());
        const size_t name_length = strnlen(entry->name, score_name_size);
        overlay_text(width - row_name_from_right, y, row_size, canvas_align_right | canvas_align_middle, color,
                     entry->name, entry->name + (name_length < name_shown_bytes ? name_length : name_shown_bytes));
    }
}

// The finished run's own row: the same time and the same name as the player's.
static int32_t is_players_new_score(const score_entry* entry) {
    if (entry->time_ms != last_time.millis_total || !player_nickname) return 0;
    const size_t name_length = strnlen(entry->name, score_name_size);
    return std::strlen(player_nickname) == name_length && std::memcmp(entry->name, player_nickname, name_length) == 0;
}

// The personal best, and below it what this run was: a new best or a practice run.
static void draw_personal_best(float height) {
    const int32_t centre_middle = canvas_align_center | canvas_align_middle;
    overlay_rounded_box(best_box_x, height - best_box_from_bottom, best_box_width, best_box_height, corner_radius,
                        overlay_panel_color);
    if (best_run_last_result.has_best) {
        const overlay_line best = overlay_format_time(overlay_split_millis(best_run_last_result.best_millis));
        overlay_text(best_text_x, height - best_time_from_bottom, row_size, centre_middle, black,
                     overlay_format("Personal best %s", best.text.data()).text.data());
    }
    if (last_practice) {
        overlay_text(best_text_x, height - new_best_from_bottom, row_size, centre_middle, red, "Practice run");
    } else if (best_run_last_result.new_best) {
        overlay_text(best_text_x, height - new_best_from_bottom, row_size, centre_middle, overlay_ahead_color,
                     "New personal best");
    }
}
