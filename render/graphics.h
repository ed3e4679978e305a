// render/graphics.h -- the window, its GL context, the scene, marker and post passes, frame statistics
#pragma once
#include <cstdint>
#include "game/levels.h"
#include "render/shaders.h"
#include "util/tov_math.h"

struct GLFWwindow;
struct GLFWmonitor;
struct marker_rect; // render/marker_rect.h

struct graphics_settings {
    GLFWmonitor* monitor;     // primary monitor, used when fullscreen is set
    vector2 size;             // window size in screen coordinates
    vector2 framebuffer_size; // pixels, read once after the window exists
    GLFWwindow* window;
    vector4 bits;             // colour, alpha, depth, stencil bits
    int32_t srgb;
    int32_t decorated;
    int32_t fullscreen;
    int32_t vsync;            // swap interval 1 and no pacing sleep when set
};

// The scene's uniform block, std140, 160 bytes: the 128 bytes every scene shader has always read,
// then the ghost of the personal best, then the ghost of the course record.
struct render_uniform_data {
    vector2 resolution;
    float near_distance;
    float far_distance;
    vector3 forward;
    float time_wrapped;
    vector3 up;
    float unused;
    vector3 side;
    float pointer_x;
    vector3 eye;
    float pointer_y;
    vector3 unit_x;
    float pointer_enabled;
    vector3 checkpoint_position;
    float checkpoint_enabled;
    vector3 blink_target;
    float blink_enabled;
    vector3 ghost_position; // feet of the best run's ghost, world units
    float ghost_enabled;    // 1.0 while the ghost is shown, else 0.0
    vector3 record_position; // feet of the course record's ghost, world units
    float record_enabled;    // 1.0 while the record's ghost is shown, else 0.0
};

// Owned here; created by graphics_init and kept for the whole run.
extern graphics_settings gsettings;
extern uint32_t fbo_texture;
extern uint32_t fbo;
extern uint32_t post_vao;
extern uint32_t program_post_vp;
extern uint32_t program_post;
extern float noise_strength; // fade (or blink) noise for the post pass; written by the main loop every frame
extern ubo render_uniforms;
// Frame statistics, microseconds; updated at the end of every frame.
extern uint64_t frame;
extern uint64_t frame_time;
extern uint64_t frame_avg;
extern uint64_t frame_min;
extern uint64_t frame_max;
extern uint64_t frame_last;

void graphics_init();
void graphics_start_frame();
// The frame's cone passes and scene pass into the off-screen target, then the course markers added
// over the part of the screen where they can show (graphics_marker_pass, render/marker_rect.h).
void graphics_render();
// graphics_render without the markers; the values it uploaded for the frame.
render_uniform_data graphics_scene_pass();
// The current level's markers added onto this frame's scene pass (with the values it uploaded) over
// `area`; nothing for a level without a marker program or an empty area.
void graphics_marker_pass(marker_rect area);
void graphics_end_frame();
void graphics_destroy();
void glfw_error_callback(int code, const char* text);
void window_reshape(GLFWwindow* window, int width, int height);
render_uniform_data graphics_uniforms(); // the values graphics_render uploads this frame
// The programs of a scene's passes around its scene pass: the cone passes' for a scene whose render
// program reads them (post.vp and cone_kernel_construct), or 0 both for one whose picture marches
// nothing; the marker pass's (marker_kernel_construct), or 0 for a scene that shows no markers.
pass_programs graphics_pass_programs(uint32_t render_program, const char* scene_path);
void graphics_pass_programs_delete(pass_programs passes);
