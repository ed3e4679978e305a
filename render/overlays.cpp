// render/overlays.cpp -- placeholder until the overlays land
#include "render/overlays.h"
void graphics_overlays() {}
