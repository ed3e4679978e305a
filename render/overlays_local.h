// render/overlays_local.h -- what the overlay screens share: the panel colour, boxes, texts, time texts
#pragma once
#include <array>
#include <cstdint>
#include "game/loop.h"
#include "render/canvas.h"

constexpr canvas_color overlay_panel_color = {64, 64, 64, 128};
constexpr canvas_color overlay_ahead_color = {0, 200, 0, 200}; // ahead of the personal best, or a new one
constexpr canvas_color overlay_gold_color = {255, 190, 0, 220}; // the best segment ever, and the course record
constexpr uint32_t overlay_line_capacity = 128; // bytes of a formatted text's buffer
constexpr uint32_t overlay_line_limit = 127;    // bytes a formatted text may take, its terminating zero included

// One formatted text.
struct overlay_line {
    std::array<char, overlay_line_capacity> text;
};

overlay_line overlay_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
overlay_line overlay_format_time(time_parts time); // "mm:ss:mmm"
time_parts overlay_split_millis(uint64_t millis);  // a score's time in the parts the tables show

// A new path holding one box, filled.
void overlay_box(float x, float y, float w, float h, canvas_color color);
void overlay_rounded_box(float x, float y, float w, float h, float radius, canvas_color color);
// A text in the face "sans" with its size, alignment and colour set just before it; [text, end) or,
// with end null, up to the terminating zero.
void overlay_text(float x, float y, float size, int32_t align, canvas_color color, const char* text,
                  const char* end = nullptr);

// The screens, each in its own file; width and height are the framebuffer's, in pixels.
void overlay_hud(float width, float height);
void overlay_results(float width, float height);
void overlay_menu(float width, float height);
void overlay_debug(float width); // hangs from the top edge
