// render/overlays.h -- HUD, results screen, main menu and the debug panel, drawn over the scene
#pragma once

// A layer of its own drawn over the game's screens, or null (the game has none; the level lab has
// one). Owned here; set by the program that adds it. Width and height are the framebuffer's, in pixels.
extern void (*overlay_extra)(float width, float height);

// One frame of the 2D layer: the current level's screen, the debug panel when it is shown, then
// overlay_extra.
void graphics_overlays();
