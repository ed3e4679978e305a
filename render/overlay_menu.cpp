// render/overlay_menu.cpp -- the main menu: title, credit line and the three buttons or the course list
#include <algorithm>
#include <cmath>

#include "courses/courses.h"
#include "game/course_list.h"
#include "game/input.h"
#include "render/overlays_local.h"

// ---- constants -------------------------------------------------------------------------------

// Pixels. The title and the credit line sit at fixed places laid out for the 800-pixel-wide window;
// the buttons follow the right edge and match the click boxes of the input module.
constexpr float title_box_x = 90.0f;
constexpr float title_box_y = 20.0f;
constexpr float title_box_width = 600.0f;
constexpr float title_box_height = 96.0f;
constexpr float title_box_radius = 10.0f;
constexpr float title_x = 390.0f;
constexpr float title_y = 68.0f;
constexpr float title_size = 96.0f;
constexpr canvas_color title_color = {0, 0, 0, 196};
constexpr float credit_box_x = 10.0f;
constexpr float credit_box_from_bottom = 30.0f;
constexpr float credit_box_width = 192.0f;
constexpr float credit_box_height = 20.0f;
constexpr float credit_x = 14.0f;
constexpr float credit_from_bottom = 12.0f;
constexpr float credit_size = 16.0f;
constexpr const char* credit_text = "Made by the Vantor team";
constexpr float button_from_right = 340.0f;
constexpr float button_width = 300.0f;
constexpr float button_height = 60.0f;
constexpr float label_from_right = 190.0f;
constexpr float label_size = 48.0f;
constexpr float corner_radius = 2.0f;
constexpr float play_button_y = 180.0f;
constexpr float courses_button_y = 260.0f;
constexpr float quit_button_y = 340.0f;
constexpr canvas_color label_color = {0, 0, 0, 128};
constexpr canvas_color courses_color = {128, 0, 0, 128};
constexpr canvas_color courses_label_color = {0, 0, 0, 255};
// The course list: a row per course, its number and name at the left, its best at the right.
constexpr float row_text_inset = 12.0f; // pixels from a row's side to its text
constexpr float row_text_size = 30.0f;
constexpr float back_label_size = 36.0f;
constexpr const char* no_best_text = "--:--:---";
// The pointer: a white cross with a black rim, which reads over the scene, the panels, the red box
// and the labels alike. Pixels from the centre pixel to the end of an arm, and half the bar's width
// beyond the centre pixel, for the white core; the rim adds rim_width all round.
constexpr float pointer_arm = 10.0f;
constexpr float pointer_half_width = 1.0f;
constexpr float pointer_rim_width = 1.0f;
constexpr canvas_color pointer_core_color = {255, 255, 255, 255};
constexpr canvas_color pointer_rim_color = {0, 0, 0, 255};

// ---- internal helpers (declared here, defined below) -------------------------------------------

static void draw_button(float width, float y, canvas_color box, canvas_color label, const char* text);
static void draw_course_list(float width);
static void draw_pointer(float width, float height);
static void draw_cross(float x, float y, float arm, float half_width, canvas_color color);

// ---- public functions ------------------------------------------------------------------------

void overlay_menu(float width, float height) {
    overlay_rounded_box(title_box_x, title_box_y, title_box_width, title_box_height, title_box_radius,
                        overlay_panel_color);
    overlay_text(title_x, title_y, title_size, canvas_align_center | canvas_align_middle, title_color, "Vantor");
    overlay_rounded_box(credit_box_x, height - credit_box_from_bottom, credit_box_width, credit_box_height,
                        corner_radius, overlay_panel_color);
    overlay_text(credit_x, height - credit_from_bottom, credit_size, canvas_align_left | canvas_align_bottom,
                 label_color, credit_text);
    if (course_list_shown) {
        draw_course_list(width);
    } else {
        draw_button(width, play_button_y, overlay_panel_color, label_color, "Play tutorial");
        draw_button(width, courses_button_y, courses_color, courses_label_color, "Courses");
        draw_button(width, quit_button_y, overlay_panel_color, label_color, "Quit");
    }
    draw_pointer(width, height);
}

// ---- internal helpers ------------------------------------------------------------------------

static void draw_button(float width, float y, canvas_color box, canvas_color label, const char* text) {
    overlay_rounded_box(width - button_from_right, y, button_width, button_height, corner_radius, box);
    overlay_text(width - label_from_right, y + button_height * 0.5f, label_size,
                 canvas_align_center | canvas_align_middle, label, text);
}

static void draw_course_list(float width) {
    const float left = width - course_list_left_inset;
    const float right = width - course_list_right_inset;
    const int32_t left_middle = canvas_align_left | canvas_align_middle;
    const int32_t right_middle = canvas_align_right | canvas_align_middle;
    for (uint32_t i = 0; i < course_count; i++) {
        const float top = course_list_row_top(i);
        const float middle = top + course_list_row_height * 0.5f;
        overlay_rounded_box(left, top, right - left, course_list_row_height, corner_radius, overlay_panel_color);
        const overlay_line name = overlay_format("%u. %s", i + 1, course_find(i)->name);
        overlay_text(left + row_text_inset, middle, row_text_size, left_middle, courses_label_color, name.text.data());
        const uint64_t best = course_list_best_millis[i];
        const overlay_line best_text = best != 0 ? overlay_format_time(overlay_split_millis(best))
                                                 : overlay_format("%s", no_best_text);
        overlay_text(right - row_text_inset, middle, row_text_size, right_middle, courses_label_color,
                     best_text.text.data());
    }
    overlay_rounded_box(left, course_list_back_top, right - left, course_list_back_height, corner_radius,
                        overlay_panel_color);
    overlay_text((left + right) * 0.5f, course_list_back_top + course_list_back_height * 0.5f, back_label_size,
                 canvas_align_center | canvas_align_middle, courses_label_color, "Back");
}

// The game captures the cursor, so no system cursor shows: the cross is centred on the pixel that
// holds the cursor position the click test uses, kept on screen when the unbounded position is not.
static void draw_pointer(float width, float height) {
    const float x = std::floor(std::clamp(mouse.x, 0.0f, width - 1.0f));
    const float y = std::floor(std::clamp(mouse.y, 0.0f, height - 1.0f));
    draw_cross(x, y, pointer_arm + pointer_rim_width, pointer_half_width + pointer_rim_width, pointer_rim_color);
    draw_cross(x, y, pointer_arm, pointer_half_width, pointer_core_color);
}

// A plus sign over the pixel whose top-left corner is (x, y): bars 2 * half_width + 1 wide, reaching
// arm pixels beyond that pixel on every side.
static void draw_cross(float x, float y, float arm, float half_width, canvas_color color) {
    const float length = 2.0f * arm + 1.0f;
    const float thickness = 2.0f * half_width + 1.0f;
    canvas_begin_path();
    canvas_rect(x - arm, y - half_width, length, thickness);
    canvas_rect(x - half_width, y - arm, thickness, length);
    canvas_fill_color(color);
    canvas_fill();
}
