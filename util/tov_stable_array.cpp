// util/tov_stable_array.cpp -- placeholder until the stable vector lands
#include "util/tov_stable_array.h"
tov_svector* tov_svector_create(uint32_t, uint32_t, void* (*)(size_t), void (*)(void*)) { return nullptr; }
void tov_svector_destroy(tov_svector*) {}
void* tov_svector_append_empty(tov_svector*) { return nullptr; }
void* tov_svector_append(tov_svector*, const void*) { return nullptr; }
void* tov_svector_get(tov_svector*, uint32_t) { return nullptr; }
uint32_t tov_svector_size(tov_svector*) { return 0; }
