// render/shaders.h -- GLSL files assembled into shaders, programs, uniform buffers, GL error reports
#pragma once
#include <array>
#include <cstdint>

constexpr uint32_t shader_none = 0xFFFFFFFFu; // "no shader in this position" for program_create

struct ubo {
    int32_t binding; // binding point the caller intends; stored only
    uint32_t buffer; // GL buffer name
};

constexpr int32_t shader_max_parts = 5; // files joined into one level shader at most

// The files a level shader is joined from, in joining order.
struct shader_parts {
    int32_t count;
    std::array<const char*, shader_max_parts> paths;
};

uint32_t check_gl(); // 1 after printing one pending GL error, 0 when none was pending
void check_gl_drain(); // check_gl until the queue is empty
uint32_t shader_create(const char* source, uint32_t type);
uint32_t shader_load(const char* path, uint32_t type);
uint32_t kernel_construct(const char* scene_path);
// The scene shader's files compiled as a cone pass, which marches the picture's distances once per
// tile of pixels (see kernel.glsl): the coarse one, or the fine one that goes on from it.
uint32_t cone_kernel_construct(const char* scene_path, bool fine);
// The scene shader's files compiled as the marker pass, which draws only the course markers.
uint32_t marker_kernel_construct(const char* scene_path);
uint32_t query_kernel_construct(const char* scene_path);
shader_parts kernel_parts(const char* scene_path);       // what kernel_construct joins
shader_parts query_kernel_parts(const char* scene_path); // what query_kernel_construct joins
// The info log of a shader, or of a program when `program` is set; zero-terminated, the caller frees it.
char* shader_info_log(uint32_t object, bool program);
uint32_t program_create(uint32_t first, uint32_t second, uint32_t third);
ubo ubo_create(uint32_t size, const void* data, int32_t binding);
// A new framebuffer whose only attachment (colour 0) is a new RGBA32F texture of the given size,
// filtered with `filter` both ways and clamped at the edges. Selects texture unit 0 and leaves the
// framebuffer bound; false when GL reports it incomplete.
bool float_target_create(int32_t width, int32_t height, int32_t filter, uint32_t* texture, uint32_t* framebuffer);
