// render/shaders.h -- GLSL files assembled into shaders, programs, uniform buffers, GL error reports
#pragma once
#include <cstdint>

constexpr uint32_t shader_none = 0xFFFFFFFFu; // "no shader in this position" for program_create

struct ubo {
    int32_t binding; // binding point the caller intends; stored only
    uint32_t buffer; // GL buffer name
};

uint32_t check_gl(); // 1 after printing one pending GL error, 0 when none was pending
void check_gl_drain(); // check_gl until the queue is empty
uint32_t shader_create(const char* source, uint32_t type);
uint32_t shader_load(const char* path, uint32_t type);
uint32_t kernel_construct(const char* scene_path);
// The scene shader's files compiled as the cone pass, which marches the picture's distances once per
// tile of pixels (see kernel.glsl).
uint32_t cone_kernel_construct(const char* scene_path);
uint32_t query_kernel_construct(const char* scene_path);
uint32_t program_create(uint32_t first, uint32_t second, uint32_t third);
ubo ubo_create(uint32_t size, const void* data, int32_t binding);
// A new framebuffer whose only attachment (colour 0) is a new RGBA32F texture of the given size,
// filtered with `filter` both ways and clamped at the edges. Selects texture unit 0 and leaves the
// framebuffer bound; false when GL reports it incomplete.
bool float_target_create(int32_t width, int32_t height, int32_t filter, uint32_t* texture, uint32_t* framebuffer);
