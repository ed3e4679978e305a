// lab/lab_overlay.cpp -- the lab's layer over the picture: build errors, the help line, the figures,
// the markers after the next one, and the pixels where the picture and the physics disagree
#include <algorithm>
#include <array>
#include <cmath>

#include "game/camera.h"
#include "game/loop.h"
#include "lab/lab.h"
#include "render/graphics.h"
#include "render/overlays_local.h"
#include "util/tov_units.h"

// ---- constants ---------------------------------------------------------------------------------

// Pixels, from the top-left corner.
constexpr float margin = 8.0f;
constexpr float line_height = 18.0f;
constexpr float text_size = 16.0f;
constexpr float help_height = 2.0f * line_height + margin;
constexpr float errors_top = 120.0f;
constexpr size_t errors_shown = 14; // lines; the rest are counted
constexpr int32_t top_left = canvas_align_left | canvas_align_top;
constexpr canvas_color text_color = {255, 255, 255, 230};
constexpr canvas_color help_color = {255, 230, 150, 230};
constexpr canvas_color error_panel_color = {40, 0, 0, 200};
constexpr canvas_color error_color = {255, 140, 120, 255};
constexpr canvas_color beacon_color = {255, 190, 60, 150};
constexpr canvas_color mark_color = {255, 0, 255, 255};
constexpr float mark_size = 7.0f;     // pixels across a disagreeing sample's mark
constexpr float beacon_height = 2.5f; // world units a marker's beacon rises above the feet
constexpr float beacon_width = 0.3f;  // world units
constexpr float least_beacon_pixels = 2.0f;
constexpr float nearest_depth = 1.0f; // world units in front of the eye; nearer markers are not drawn
constexpr double percent = 100.0;
constexpr std::array<const char*, 2> help_lines = {
    "F1 help   N fly (Space up)   P print the pose, add a marker   C clear the markers   G picture vs "
    "physics",
    "Run, jump, wall-run and blink as in the game   R back to the start: a new lap   Esc quit",
};

// ---- internal helpers (declared) ---------------------------------------------------------------

static void status_lines();
static void error_panel(float width);
static void marker_beacons(float width, float height);
static void disagreeing_marks(float height);
static void line(float x, float y, canvas_color color, const char* text);

// ---- public functions --------------------------------------------------------------------------

void lab_overlay(float width, float height) {
    marker_beacons(width, height);
    disagreeing_marks(height);
    if (lab_help_shown) {
        overlay_box(0.0f, 0.0f, width, help_height, overlay_panel_color);
        for (size_t i = 0; i < help_lines.size(); i++) {
            line(margin, margin * 0.5f + line_height * static_cast<float>(i), help_color, help_lines[i]);
        }
    }
    status_lines();
    error_panel(width);
}

// ---- internal helpers --------------------------------------------------------------------------

// The scene, the frame time against the floor (always), flight, the last check, the lap, the last pose.
static void status_lines() {
    std::vector<overlay_line> lines;
    const double ratio = lab_floor_ms > 0.0 ? lab_frame_ms / lab_floor_ms : 0.0;
    lines.push_back(overlay_format("%s   frame %.1f x floor (%.1f ms)%s", lab_settings.scene_path.c_str(),
                                   ratio, lab_frame_ms, lab_flying ? "   flying" : ""));
    if (lab_check.done) {
        lines.push_back(overlay_format("Picture vs physics: %.1f %% agree", lab_check.share * percent));
    }
    if (!lab_markers.empty()) {
        lines.push_back(overlay_format("Marker %u of %zu%s", lab_level.current_checkpoint + 1,
                                       lab_markers.size(), lab_lap_running ? "" : "   (R starts a new lap)"));
    }
    if (lab_last_lap_micros != 0) {
        const time_parts lap = overlay_split_millis(lab_last_lap_micros / micros_per_milli);
        lines.push_back(overlay_format("Last lap %s", overlay_format_time(lap).text.data()));
    }
    if (!lab_last_pose_line.empty()) {
        lines.push_back(overlay_format("P: %s", lab_last_pose_line.c_str()));
    }
    float y = (lab_help_shown ? help_height : 0.0f) + margin;
    for (const overlay_line& l : lines) {
        line(margin, y, text_color, l.text.data());
        y += line_height;
    }
}

// Every error of the last build, in the author's file names and lines, until a build succeeds.
static void error_panel(float width) {
    if (lab_errors.empty()) {
        return;
    }
    const size_t shown = std::min(lab_errors.size(), errors_shown);
    const size_t rows = shown + (lab_errors.size() > shown ? 2 : 1);
    overlay_box(margin, errors_top, width - 2.0f * margin, static_cast<float>(rows) * line_height + margin,
                error_panel_color);
    float y = errors_top + margin * 0.5f;
    line(2.0f * margin, y, error_color,
         lab_current.render != 0 ? "The last save does not build; the last good build keeps running:"
                                 : "The scene does not build yet:");
    for (size_t i = 0; i < shown; i++) {
        y += line_height;
        line(2.0f * margin, y, error_color, lab_errors[i].c_str());
    }
    if (lab_errors.size() > shown) {
        y += line_height;
        line(2.0f * margin, y, error_color,
             overlay_format("... and %zu more", lab_errors.size() - shown).text.data());
    }
}

// The markers after the next one (the picture draws the next as the checkpoint's beacon) as thin
// upright bars, for as long as they lie in front of the eye.
static void marker_beacons(float width, float height) {
    vector3 forward, up, side;
    camera_calculate_view_matrix(&forward, &up, &side);
    const vector3 eye = camera_position();
    for (size_t i = 0; i < lab_markers.size(); i++) {
        if (i == lab_level.current_checkpoint) {
            continue;
        }
        const vector3 to = vsub3(lab_markers[i], eye);
        const float depth = vdot3(to, forward);
        if (depth < nearest_depth) {
            continue;
        }
        const float pixels_per_unit = agreement_focal_length * height * 0.5f / depth;
        const float x = width * 0.5f + vdot3(to, side) * pixels_per_unit;
        const float feet_y = height * 0.5f - vdot3(to, up) * pixels_per_unit;
        const float bar_height = beacon_height * pixels_per_unit;
        const float bar_width = std::max(beacon_width * pixels_per_unit, least_beacon_pixels);
        overlay_box(x - bar_width * 0.5f, feet_y - bar_height, bar_width, bar_height, beacon_color);
    }
}

// For two seconds after a check, each sampled pixel where the picture and the physics disagree.
static void disagreeing_marks(float height) {
    if (lab_check.off.empty() || tov_timer_get_micros(&timer) >= lab_check.marked_until) {
        return;
    }
    for (const agreement_sample& s : lab_check.off) {
        const float x = static_cast<float>(s.x);
        const float y = height - 1.0f - static_cast<float>(s.y);
        overlay_box(x - mark_size * 0.5f, y - mark_size * 0.5f, mark_size, mark_size, mark_color);
    }
}

static void line(float x, float y, canvas_color color, const char* text) {
    overlay_text(x, y, text_size, top_left, color, text);
}
