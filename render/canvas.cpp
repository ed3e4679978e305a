// render/canvas.cpp -- placeholder until the 2D layer lands
#include "render/canvas.h"
void canvas_init(const char*) {}
