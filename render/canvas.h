// render/canvas.h -- the small 2D layer the overlays draw with: boxes and text in framebuffer pixels
#pragma once
#include <cstdint>

constexpr const char* canvas_font_path = "../res/Roboto-Regular.ttf";

// Creates the 2D context on the current GL context and loads the face "sans"; a missing font
// leaves texts undrawn. Called once by graphics_init.
void canvas_init(const char* font_path);
