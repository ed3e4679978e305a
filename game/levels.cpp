// game/levels.cpp -- placeholder until the level table lands
#include "game/levels.h"
std::array<level, level_count> levels;
level* current_level = &levels[0];
level* level_next = &levels[0];
void levels_create() {}
void levels_load() {}
void levels_unload() {}
void level_load(uint32_t) {}
void level_reset() {}
void level_unlock() {}
