// render/shaders.cpp -- placeholder until shader assembly lands
#include "render/shaders.h"
uint32_t check_gl() { return 0; }
void check_gl_drain() {}
uint32_t shader_create(const char*, uint32_t) { return 0; }
uint32_t shader_load(const char*, uint32_t) { return 0; }
uint32_t kernel_construct(const char*) { return 0; }
uint32_t query_kernel_construct(const char*) { return 0; }
uint32_t program_create(uint32_t, uint32_t, uint32_t) { return 0; }
ubo ubo_create(uint32_t, const void*, int32_t binding) { return {binding, 0}; }
