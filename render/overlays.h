// render/overlays.h -- HUD, results screen, main menu and the debug panel, drawn over the scene
#pragma once

void graphics_overlays();
