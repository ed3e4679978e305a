// render/overlays.h -- HUD, results screen, main menu and the debug panel, drawn over the scene
#pragma once

// One frame of the 2D layer: the current level's screen, then the debug panel when it is shown.
void graphics_overlays();
