// render/canvas.h -- the small 2D layer the overlays draw with: boxes and text in framebuffer pixels
#pragma once
#include <cstdint>
#include <string>
#include <vector>

constexpr const char* canvas_font_path = "../res/Roboto-Regular.ttf";
constexpr const char* canvas_face_sans = "sans"; // the one face the canvas registers

// Text alignment bits, one horizontal and one vertical, combined with |.
constexpr int32_t canvas_align_left = 1 << 0;
constexpr int32_t canvas_align_center = 1 << 1;
constexpr int32_t canvas_align_right = 1 << 2;
constexpr int32_t canvas_align_top = 1 << 3;
constexpr int32_t canvas_align_middle = 1 << 4;
constexpr int32_t canvas_align_bottom = 1 << 5;
constexpr int32_t canvas_align_baseline = 1 << 6;

struct canvas_color {
    uint8_t r, g, b, a;
};

enum canvas_item_kind : uint8_t {
    canvas_item_rect,
    canvas_item_rounded_rect,
    canvas_item_text,
};

// One fill or text as the recording mode keeps it, with its geometry resolved.
struct canvas_item {
    canvas_item_kind kind;
    float x, y;       // boxes: top-left corner; texts: top-left of the line box (left edge, ascender line)
    float w, h;       // boxes: size; texts: advance width and line height (ascender to descender)
    float radius;     // rounded boxes: corner radius in pixels as given; 0 otherwise
    canvas_color color;
    float anchor_x;   // texts: the point passed to canvas_text; 0 for boxes
    float anchor_y;
    float size;       // texts: font size in pixels; 0 for boxes
    int32_t align;    // texts: canvas_align_* bits; 0 for boxes
    std::string text; // texts: the characters drawn
};

// Creates the 2D context on the current GL context and loads the face "sans" at every size the
// overlays use; a missing or unreadable font leaves texts undrawn. Called once by graphics_init.
void canvas_init(const char* font_path);
// The same context and fonts without any GL: fills and texts are only recorded. For tests.
void canvas_init_recording(const char* font_path);
// Ends the context made by either init; GL objects go too, so the GL context must still be current.
void canvas_shutdown();
int32_t canvas_font_loaded();
// In recording mode: every fill and text since the last canvas_begin_frame, in drawing order.
const std::vector<canvas_item>& canvas_recorded();

// The drawing calls, nanovg-like. Each frame starts from the defaults: white fill, size 16,
// left and baseline alignment, and no face (texts need canvas_font_face first).
void canvas_begin_frame(float width, float height);
void canvas_end_frame();
void canvas_begin_path();
void canvas_rect(float x, float y, float w, float h);
void canvas_rounded_rect(float x, float y, float w, float h, float radius);
void canvas_fill_color(canvas_color color);
void canvas_fill(); // fills every shape of the current path; the path stays until the next begin
void canvas_font_face(const char* face);
void canvas_font_size(float size);
void canvas_text_align(int32_t align);
// Draws [text, end) -- up to the terminating zero when end is null -- placed at the anchor (x, y)
// as the alignment says: the anchor is the left edge, centre or right end of the advance, and the
// ascender line, the middle of the line box, its descender line or the baseline.
void canvas_text(float x, float y, const char* text, const char* end);
