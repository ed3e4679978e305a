// render/graphics.cpp -- placeholder until the renderer lands
#include "render/graphics.h"
graphics_settings gsettings;
uint32_t fbo_texture, fbo, post_vao, program_post_vp, program_post;
float noise_strength;
ubo render_uniforms;
uint64_t frame, frame_time, frame_avg, frame_min, frame_max, frame_last;
void graphics_init() {}
void graphics_start_frame() {}
void graphics_render() {}
void graphics_end_frame() {}
void graphics_destroy() {}
void glfw_error_callback(int, const char*) {}
void window_reshape(GLFWwindow*, int, int) {}
render_uniform_data graphics_uniforms() { return {}; }
