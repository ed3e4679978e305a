// render/marker_rect.h -- the part of the screen where the course markers can show in a frame
#pragma once
#include <cstdint>

#include "render/graphics.h"

// Pixels from the framebuffer's bottom left, as glScissor takes them; width and height 0 for none.
struct marker_rect {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

// Every pixel whose view ray may meet a marker the frame's values enable (the next checkpoint's beam,
// the ghosts, the aimed blink), from the camera and markers in `data`; none when none is in view.
marker_rect marker_rect_find(const render_uniform_data& data);
marker_rect marker_rect_full(const render_uniform_data& data); // the whole framebuffer
