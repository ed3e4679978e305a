// render/overlays.cpp -- picks the screen to draw over the scene, and the drawing steps the screens share
#include "render/overlays.h"

#include <cstdarg>
#include <cstdio>

#include "game/input.h"
#include "game/levels.h"
#include "render/graphics.h"
#include "render/overlays_local.h"
#include "util/tov_units.h"

// ---- state -----------------------------------------------------------------------------------

void (*overlay_extra)(float width, float height) = nullptr; // owned here; set once by the lab, never reset

// ---- public functions ------------------------------------------------------------------------

void graphics_overlays() {
    const float width = gsettings.framebuffer_size.x;
    const float height = gsettings.framebuffer_size.y;
    canvas_begin_frame(width, height);
    // At most one screen is drawn. A level with checkpoints gets the HUD whatever its index, so
    // the results screen and the menu need a level whose checkpoint_count is 0; a level with no
    // checkpoints and some other index gets none.
    if (current_level->checkpoint_count != 0) overlay_hud(width, height);
    else if (current_level->index == level_index_results) overlay_results(width, height);
    else if (current_level->index == level_index_menu) overlay_menu(width, height);
    if (show_debug) overlay_debug(width);
    if (overlay_extra != nullptr) overlay_extra(width, height);
    canvas_end_frame();
}

overlay_line overlay_format(const char* format, ...) {
    // Returned by value, so a caller can pass overlay_format(...).text.data() straight into a
    // drawing call: the temporary lives until that full expression ends.
    overlay_line line{};
    va_list args;
    va_start(args, format);
    // Longer text is cut to 126 characters and its terminating zero.
    std::vsnprintf(line.text.data(), overlay_line_limit, format, args);
    va_end(args);
    return line;
}

overlay_line overlay_format_time(time_parts time) {
    // The widths are minimums, so nothing is cut: 100 minutes prints as "100:00:000".
    return overlay_format("%02d:%02d:%03d", static_cast<int32_t>(time.minutes), static_cast<int32_t>(time.seconds),
                          static_cast<int32_t>(time.millis));
}

time_parts overlay_split_millis(uint64_t millis) {
    // With 83456 ms, seconds is 83, which splits into 1 minute and 23 seconds, and the remainder
    // is 456 ms: "01:23:456". Minutes have no hour to carry into, so an hour stays 60 minutes.
    const uint32_t seconds = static_cast<uint32_t>(millis / millis_per_second);
    time_parts parts;
    parts.millis_total = millis;
    parts.minutes = seconds / seconds_per_minute;
    parts.seconds = seconds % seconds_per_minute;
    parts.millis = static_cast<uint32_t>(millis % millis_per_second);
    return parts;
}

void overlay_box(float x, float y, float w, float h, canvas_color color) {
    canvas_begin_path();
    canvas_rect(x, y, w, h);
    canvas_fill_color(color);
    canvas_fill();
}

void overlay_rounded_box(float x, float y, float w, float h, float radius, canvas_color color) {
    canvas_begin_path();
    canvas_rounded_rect(x, y, w, h, radius);
    canvas_fill_color(color);
    canvas_fill();
}

void overlay_text(float x, float y, float size, int32_t align, canvas_color color, const char* text,
                  const char* end) {
    canvas_font_face(canvas_face_sans);
    canvas_font_size(size);
    canvas_text_align(align);
    // Texts take the same fill colour as boxes, so without this a text would keep the colour of
    // the panel drawn before it.
    canvas_fill_color(color);
    canvas_text(x, y, text, end);
}
