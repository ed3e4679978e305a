// render/debug_overlay.cpp -- the developer panel: position, speeds, the last ray query, frame times, energy
#include "game/camera.h"
#include "physics/physics.h"
#include "render/graphics.h"
#include "render/overlays_local.h"

// ---- constants -------------------------------------------------------------------------------

// Pixels; x from the right edge.
constexpr float panel_from_right = 200.0f;
constexpr float panel_y = 20.0f;
// With its left edge 200 pixels from the right, a width of 180 leaves a 20 pixel margin there,
// equal to the one panel_y leaves above.
constexpr float panel_width = 180.0f;
// Room for 19 rows: the last, row 18, starts at 22 + 18 * 20 = 382 and its 16 pixel line ends at
// 398, just inside the panel's bottom at 20 + 380 = 400.
constexpr float panel_height = 380.0f;
constexpr float label_from_right = 196.0f;
// The panel's middle: 200 - 180 / 2 = 110.
constexpr float heading_from_right = 110.0f;
constexpr float value_from_right = 26.0f;
constexpr float first_row_y = 22.0f;
constexpr float row_spacing = 20.0f;
constexpr float text_size = 16.0f;
constexpr canvas_color text_color = {0, 0, 0, 192};
// Each alignment includes the top bit, so a row's y is the ascender line of its text; the
// horizontal bit makes the x the text's left edge, middle or right end.
constexpr int32_t label_align = canvas_align_left | canvas_align_top;
constexpr int32_t heading_align = canvas_align_center | canvas_align_top;
constexpr int32_t value_align = canvas_align_right | canvas_align_top;

// ---- internal helpers (declared here, defined below) -------------------------------------------

static float row_y(uint32_t row);
static void heading(float width, uint32_t row, const char* text);
static void labelled(float width, uint32_t row, const char* label, const overlay_line& value);
static overlay_line one_float(float value);
static overlay_line three_floats(float x, float y, float z);
static overlay_line statistic(uint64_t micros);

// ---- public functions ------------------------------------------------------------------------

void overlay_debug(float width) {
    // The box goes first so that the texts land on top of it.
    overlay_box(width - panel_from_right, panel_y, panel_width, panel_height, overlay_panel_color);
    // Rows are numbered by hand. A new row means renumbering those below it and adding row_spacing
    // to panel_height.
    heading(width, 0, "Player position");
    // The formatted line is a temporary that lasts until this statement ends, so its character
    // pointer must not be kept after the call.
    heading(width, 1, three_floats(gcamera.position.x, gcamera.position.y, gcamera.position.z).text.data());
    heading(width, 2, "Player speeds");
    labelled(width, 3, "Forward:", one_float(player_move_speed));
    labelled(width, 4, "Strafe:", one_float(player_strafe_speed));
    labelled(width, 5, "Vertical:", one_float(player_vertical_speed));
    heading(width, 6, "Raycast dirs");
    labelled(width, 7, "F:", three_floats(dirs[0].x, dirs[0].y, dirs[0].z));
    labelled(width, 8, "S:", three_floats(dirs[1].x, dirs[1].y, dirs[1].z));
    heading(width, 9, "Raycast results");
    // The labels are tied to fixed slots of distances, 0 to 5, so a change in the order the rays
    // are stored in has to be repeated here.
    labelled(width, 10, "Down:", one_float(distances[0]));
    labelled(width, 11, "Fwd feet:", one_float(distances[1]));
    labelled(width, 12, "Fwd head:", one_float(distances[2]));
    labelled(width, 13, "Strafe feet:", one_float(distances[3]));
    labelled(width, 14, "Strafe head:", one_float(distances[4]));
    labelled(width, 15, "Blink:", one_float(distances[5]));
    // graphics_end_frame updates the frame statistics before it draws the overlays, so they
    // already count the frame being finished.
    labelled(width, 16, "Render (microseconds):", statistic(frame_time));
    // Three statistics in the three columns, without labels.
    overlay_text(width - label_from_right, row_y(17), text_size, label_align, text_color,
                 statistic(frame_min).text.data());
    // The average borrows the heading style for its centring, which puts it between the minimum at
    // the left and the maximum at the right.
    heading(width, 17, statistic(frame_avg).text.data());
    overlay_text(width - value_from_right, row_y(17), text_size, value_align, text_color,
                 statistic(frame_max).text.data());
    labelled(width, 18, "Player Energy:", one_float(player_energy));
}

// ---- internal helpers ------------------------------------------------------------------------

static float row_y(uint32_t row) { return first_row_y + row_spacing * static_cast<float>(row); }

static void heading(float width, uint32_t row, const char* text) {
    overlay_text(width - heading_from_right, row_y(row), text_size, heading_align, text_color, text);
}

// Label and value share one y but grow from opposite sides, so the value's right end stays put
// while its number of digits changes.
static void labelled(float width, uint32_t row, const char* label, const overlay_line& value) {
    overlay_text(width - label_from_right, row_y(row), text_size, label_align, text_color, label);
    overlay_text(width - value_from_right, row_y(row), text_size, value_align, text_color, value.text.data());
}

static overlay_line one_float(float value) { return overlay_format("%f", static_cast<double>(value)); }

static overlay_line three_floats(float x, float y, float z) {
    return overlay_format("%f %f %f", static_cast<double>(x), static_cast<double>(y), static_cast<double>(z));
}

// The statistics are shown as signed 32-bit numbers made of their low 32 bits.
static overlay_line statistic(uint64_t micros) {
    // 16667 prints as it is, while 2147483648 (about 36 minutes) prints as -2147483648.
    return overlay_format("%d", static_cast<int32_t>(static_cast<uint32_t>(micros)));
}
