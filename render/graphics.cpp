// render/graphics.cpp -- the window, its GL context, the scene, marker and post passes, frame statistics
#include "render/graphics.h"

#include <epoxy/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "game/best_run.h"
#include "game/camera.h"
#include "game/course_record.h"
#include "game/input.h"
#include "game/levels.h"
#include "game/loop.h"
#include "physics/physics.h"
#include "render/canvas.h"
#include "render/marker_rect.h"
#include "render/overlays.h"

// ---- constants ----------------------------------------------------------------------------------

constexpr float window_width = 800.0f;  // screen coordinates
constexpr float window_height = 480.0f; // screen coordinates
constexpr const char* window_title = "Vantor";
constexpr vector4 default_bits = {8.0f, 8.0f, 24.0f, 8.0f}; // colour, alpha, depth, stencil
constexpr int gl_major = 3;
constexpr int gl_minor = 2;
constexpr int gl_version_required = 32; // as libepoxy reports it: major * 10 + minor

constexpr float scene_near_distance = 0.1f;  // world units
constexpr float scene_far_distance = 100.0f; // world units
constexpr double two_pi = 6.283185307179586; // wrap of the scene's animation clock, seconds
constexpr int32_t blink_state_aiming = 1;    // player_blink_state while the blink is aimed
constexpr uint32_t render_uniform_binding = 0;
constexpr GLsizei fullscreen_vertices = 4; // triangle strip of post.vp's quad
constexpr const char* post_vertex_path = "../src_gl3/post.vp";
constexpr int32_t cone_tile = 8;       // pixels each way per texel of the coarse cone pass, at most
constexpr int32_t cone_fine_split = 2; // fine cone texels each way per coarse texel
constexpr float cone_reach_margin = 0.5f; // pixel radii a cone reaches beyond its farthest pixel centre
constexpr float radii_per_pixel = 2.0f;
// The samplers of the coarse cone pass (on unit 0: the fine pass's start, the picture's shared shadows)
// and of the fine one (on unit 1: the picture's start), and each cone pass's width.
constexpr const char* cone_sampler = "cone_texture";
constexpr const char* fine_cone_sampler = "fine_cone_texture";
constexpr GLint fine_cone_unit = 1;
constexpr const char* cone_reach_uniform = "cone_reach";
// The marker pass reads the scene pass's target (a copy of the part it draws over) on unit 0.
constexpr const char* surface_sampler = "surface_texture";

constexpr int exit_start_failure = 1; // exit status for failures that leave the game unable to run
constexpr int exit_no_glfw = 0;       // GLFW failing to start is reported with status 0

// The shader reads this record through std140 offsets; any drift breaks the picture silently.
static_assert(sizeof(render_uniform_data) == 160);
static_assert(offsetof(render_uniform_data, resolution) == 0);
static_assert(offsetof(render_uniform_data, near_distance) == 8);
static_assert(offsetof(render_uniform_data, far_distance) == 12);
static_assert(offsetof(render_uniform_data, forward) == 16);
static_assert(offsetof(render_uniform_data, time_wrapped) == 28);
static_assert(offsetof(render_uniform_data, up) == 32);
static_assert(offsetof(render_uniform_data, unused) == 44);
static_assert(offsetof(render_uniform_data, side) == 48);
static_assert(offsetof(render_uniform_data, pointer_x) == 60);
static_assert(offsetof(render_uniform_data, eye) == 64);
static_assert(offsetof(render_uniform_data, pointer_y) == 76);
static_assert(offsetof(render_uniform_data, unit_x) == 80);
static_assert(offsetof(render_uniform_data, pointer_enabled) == 92);
static_assert(offsetof(render_uniform_data, checkpoint_position) == 96);
static_assert(offsetof(render_uniform_data, checkpoint_enabled) == 108);
static_assert(offsetof(render_uniform_data, blink_target) == 112);
static_assert(offsetof(render_uniform_data, blink_enabled) == 124);
static_assert(offsetof(render_uniform_data, ghost_position) == 128);
static_assert(offsetof(render_uniform_data, ghost_enabled) == 140);
static_assert(offsetof(render_uniform_data, record_position) == 144);
static_assert(offsetof(render_uniform_data, record_enabled) == 156);

// ---- state --------------------------------------------------------------------------------------

// All owned here, set by graphics_init and kept until graphics_destroy.
graphics_settings gsettings;
uint32_t fbo_texture;     // RGBA32F, framebuffer size
uint32_t fbo;             // off-screen target of the scene pass
// The part of fbo_texture the marker pass draws over, copied there first: a pass may not read the
// texture it draws into.
static uint32_t surface_copy_texture;
static uint32_t surface_copy_fbo;
// A cone pass's target: RGBA32F, one texel per tile of pixels.
struct cone_target {
    uint32_t texture;
    uint32_t framebuffer;
    int32_t width;  // texels
    int32_t height; // texels
    float reach;    // pixel radii from a texel's centre ray to the farthest pixel centre reading it, and margin
};
// The coarse pass's: one texel per cone_tile x cone_tile pixels (rounded up), the tile's clear
// distance and, where it shares shadows, its centre ray's surface distance, the shadow there and the
// normal's upward part (kernel.glsl). The fine pass's: cone_fine_split texels each way per coarse
// texel, so that each fine tile lies inside one coarse tile; its clear distance.
static cone_target coarse_cones;
static cone_target fine_cones;
uint32_t post_vao;        // empty vertex array of every full-screen draw
uint32_t program_post_vp; // post.vp as compiled for the post program
uint32_t program_post;
float noise_strength; // 0..1; written by the main loop every frame
ubo render_uniforms;  // binding point 0, 160 bytes, rewritten every frame
// Frame statistics in microseconds, reset by graphics_init and updated at every frame's end.
uint64_t frame;
uint64_t frame_time;
uint64_t frame_avg;
uint64_t frame_min;
uint64_t frame_max;
uint64_t frame_last; // program clock at the previous frame's end; 0 until the first frame ends

// ---- internal helpers (declared) ----------------------------------------------------------------

static void open_window();
static void create_offscreen_target();
static cone_target create_cone_target(int32_t width, int32_t height);
static float farthest_pixel(int32_t pixels, int32_t texels);
static bool reads_sampler(GLuint program, const char* sampler);
static uint32_t cone_program(const char* scene_path, bool fine);
static void cone_passes(GLuint program, pass_programs passes);
static void cone_pass(GLuint program, const cone_target& target);
static uint32_t marker_program(const char* scene_path);
static void bind_uniform_block(GLuint program);
static void set_uniform_if_present(GLuint program, const char* name, float x, float y, int count);
static void fail_start(const char* message);

// ---- public functions ---------------------------------------------------------------------------

void graphics_init() {
    if (glfwInit() != GLFW_TRUE) {
        printf("Could not start GLFW.\n");
        exit(exit_no_glfw);
    }
    glfwSetErrorCallback(glfw_error_callback);
    gsettings.monitor = glfwGetPrimaryMonitor();
    gsettings.size = {window_width, window_height};
    gsettings.bits = default_bits;
    gsettings.srgb = 0;
    gsettings.decorated = 1;
    gsettings.fullscreen = 0;
    gsettings.vsync = 0;
    open_window();

    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(gsettings.window, &width, &height);
    gsettings.framebuffer_size = {static_cast<float>(width), static_cast<float>(height)};
    glfwSetWindowSizeCallback(gsettings.window, window_reshape);

    create_offscreen_target();
    glGenVertexArrays(1, &post_vao);

    program_post_vp = shader_load(post_vertex_path, GL_VERTEX_SHADER);
    const uint32_t post_fp = shader_load("../src_gl3/post.fp", GL_FRAGMENT_SHADER);
    program_post = program_create(program_post_vp, post_fp, shader_none);

    noise_strength = 0.0f;
    check_gl_drain();
    const render_uniform_data zeros = {};
    render_uniforms = ubo_create(sizeof zeros, &zeros, render_uniform_binding);
    check_gl_drain();

    canvas_init(canvas_font_path);
    check_gl_drain();

    frame = 0;
    frame_time = 0;
    frame_avg = 0;
    frame_max = 0;
    frame_min = std::numeric_limits<uint64_t>::max();
}

void graphics_start_frame() {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDepthMask(GL_TRUE);
    glClearDepth(1.0);
    glStencilMask(0xFFFFFFFFu);
    glClearStencil(0);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

void graphics_render() {
    const render_uniform_data data = graphics_scene_pass();
    graphics_marker_pass(marker_rect_find(data));
}

// The scene pass gives every pixel of the off-screen target exactly one fragment (post.vp's quad), so
// it writes the target outright: neither clearing those 6 MB of floats first nor adding onto them can
// change a value, and on the software rasteriser the two cost about a millisecond a frame.
render_uniform_data graphics_scene_pass() {
    glDisable(GL_DEPTH_TEST);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    glDepthMask(GL_FALSE);
    glDisable(GL_BLEND);

    const GLuint program = current_level->render_program;
    const render_uniform_data data = graphics_uniforms();
    glBindBufferBase(GL_UNIFORM_BUFFER, render_uniform_binding, render_uniforms.buffer);
    glBindBuffer(GL_UNIFORM_BUFFER, render_uniforms.buffer);
    void* mapped = glMapBuffer(GL_UNIFORM_BUFFER, GL_WRITE_ONLY);
    if (mapped != nullptr) {
        memcpy(mapped, &data, sizeof data);
        glUnmapBuffer(GL_UNIFORM_BUFFER);
    }
    glBindVertexArray(post_vao);
    cone_passes(program, current_level->passes);

    glUseProgram(program);
    bind_uniform_block(program);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, fullscreen_vertices);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return data;
}

// Additive, as the markers' light adds onto the scene's; the alpha it adds is 0, so each pixel keeps
// the distance the scene pass wrote.
void graphics_marker_pass(marker_rect area) {
    const GLuint program = current_level->passes.markers;
    if (program == 0 || area.width <= 0 || area.height <= 0) {
        return;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, surface_copy_fbo);
    glBlitFramebuffer(area.x, area.y, area.x + area.width, area.y + area.height, area.x, area.y,
                      area.x + area.width, area.y + area.height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    glEnable(GL_SCISSOR_TEST);
    glScissor(area.x, area.y, area.width, area.height);
    glUseProgram(program);
    bind_uniform_block(program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, surface_copy_texture);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    glBindVertexArray(post_vao);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, fullscreen_vertices);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void graphics_end_frame() {
    glUseProgram(program_post);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, fbo_texture);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);

    const float seconds = static_cast<float>(glfwGetTime());
    set_uniform_if_present(program_post, "fbo_size", gsettings.framebuffer_size.x, gsettings.framebuffer_size.y, 2);
    set_uniform_if_present(program_post, "time", seconds, 0.0f, 1);
    set_uniform_if_present(program_post, "noise_strength", noise_strength, 0.0f, 1);

    glBindVertexArray(post_vao);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, fullscreen_vertices);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);

    const uint64_t now = tov_timer_get_micros(&timer);
    frame_time = now - frame_last;
    frame_last = now;
    frame_min = frame_time < frame_min ? frame_time : frame_min;
    frame_max = frame_time > frame_max ? frame_time : frame_max;
    frame_avg = (frame_avg * frame + frame_time) / (frame + 1);
    frame += 1;

    graphics_overlays();
    glfwSwapBuffers(gsettings.window);
    glfwPollEvents();
}

void graphics_destroy() {
    glfwMakeContextCurrent(gsettings.window);
    glfwDestroyWindow(gsettings.window);
    glfwTerminate();
    printf("Graphics shut down.");
}

void glfw_error_callback(int code, const char* text) {
    printf("GLFW error %d: '%s'.\n", code, text);
}

void window_reshape(GLFWwindow*, int, int) {
    printf("Did you just resize an unresizable window? Are you magic?\n");
}

pass_programs graphics_pass_programs(uint32_t render_program, const char* scene_path) {
    pass_programs passes = {};
    if (reads_sampler(render_program, fine_cone_sampler)) {
        passes.fine = cone_program(scene_path, true);
    }
    if (passes.fine != 0 || reads_sampler(render_program, cone_sampler)) {
        passes.coarse = cone_program(scene_path, false);
    }
    passes.markers = marker_program(scene_path);
    return passes;
}

void graphics_pass_programs_delete(pass_programs passes) {
    glDeleteProgram(passes.coarse);
    glDeleteProgram(passes.fine);
    glDeleteProgram(passes.markers);
}

render_uniform_data graphics_uniforms() {
    render_uniform_data data = {};
    const vector2 fb = gsettings.framebuffer_size;
    data.resolution = fb;
    data.near_distance = scene_near_distance;
    data.far_distance = scene_far_distance;
    data.eye = camera_position();
    data.time_wrapped = static_cast<float>(fmod(glfwGetTime(), two_pi));
    data.unit_x = {1.0f, 0.0f, 0.0f};
    data.pointer_enabled = 0.0f;
    if (current_level->checkpoint_count != 0) {
        data.checkpoint_position = current_level->checkpoints[current_level->current_checkpoint];
        data.checkpoint_enabled = 1.0f;
        data.pointer_enabled = 1.0f;
        data.pointer_x = fb.x * 0.5f;
        data.pointer_y = fb.y * 0.5f;
    }
    if (current_level->index == level_index_menu) {
        data.pointer_enabled = 1.0f;
        data.pointer_x = mouse.x;
        data.pointer_y = fb.y - mouse.y;
    }
    camera_calculate_view_matrix(&data.forward, &data.up, &data.side);
    data.blink_target = player_blink_target;
    data.blink_enabled = player_blink_state == blink_state_aiming ? 1.0f : 0.0f;
    best_run_pose ghost;
    if (best_run_ghost(&ghost)) {
        data.ghost_position = ghost.position;
        data.ghost_enabled = 1.0f;
    }
    if (course_record_ghost(&ghost)) {
        data.record_position = ghost.position;
        data.record_enabled = 1.0f;
    }
    return data;
}

// ---- internal helpers ---------------------------------------------------------------------------

static void open_window() {
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    glfwWindowHint(GLFW_DECORATED, gsettings.decorated != 0 ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_RED_BITS, static_cast<int>(gsettings.bits.x));
    glfwWindowHint(GLFW_GREEN_BITS, static_cast<int>(gsettings.bits.x));
    glfwWindowHint(GLFW_BLUE_BITS, static_cast<int>(gsettings.bits.x));
    glfwWindowHint(GLFW_ALPHA_BITS, static_cast<int>(gsettings.bits.y));
    glfwWindowHint(GLFW_DEPTH_BITS, static_cast<int>(gsettings.bits.z));
    glfwWindowHint(GLFW_STENCIL_BITS, static_cast<int>(gsettings.bits.w));
    glfwWindowHint(GLFW_SAMPLES, 0);
    glfwWindowHint(GLFW_SRGB_CAPABLE, gsettings.srgb != 0 ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, gl_major);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, gl_minor);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);

    GLFWmonitor* target = gsettings.fullscreen != 0 ? gsettings.monitor : nullptr;
    gsettings.window = glfwCreateWindow(static_cast<int>(gsettings.size.x), static_cast<int>(gsettings.size.y),
                                        window_title, target, nullptr);
    if (gsettings.window == nullptr) {
        fail_start("Could not create the game window with an OpenGL 3.2 core context.\n");
    }
    glfwMakeContextCurrent(gsettings.window);
    glfwSwapInterval(gsettings.vsync != 0 ? 1 : 0);

    // libepoxy resolves entry points on first use; its version query stands in for a loader's check.
    check_gl_drain();
    if (epoxy_gl_version() < gl_version_required) {
        fail_start("OpenGL 3.2 not supported\n");
    }
}

static void create_offscreen_target() {
    const int32_t width = static_cast<int32_t>(gsettings.framebuffer_size.x);
    const int32_t height = static_cast<int32_t>(gsettings.framebuffer_size.y);
    if (!float_target_create(width, height, GL_LINEAR, &fbo_texture, &fbo)) {
        fail_start("Could not create gbuffer framebuffer object.");
    }
    const int32_t coarse_width = (width + cone_tile - 1) / cone_tile;
    const int32_t coarse_height = (height + cone_tile - 1) / cone_tile;
    coarse_cones = create_cone_target(coarse_width, coarse_height);
    fine_cones = create_cone_target(coarse_width * cone_fine_split, coarse_height * cone_fine_split);
    if (!float_target_create(width, height, GL_NEAREST, &surface_copy_texture, &surface_copy_fbo)) {
        fail_start("Could not create gbuffer framebuffer object.");
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    check_gl_drain();
}

static cone_target create_cone_target(int32_t width, int32_t height) {
    cone_target target = {0, 0, width, height, 0.0f};
    if (!float_target_create(width, height, GL_NEAREST, &target.texture, &target.framebuffer)) {
        fail_start("Could not create gbuffer framebuffer object.");
    }
    const float across = farthest_pixel(static_cast<int32_t>(gsettings.framebuffer_size.x), width);
    const float up = farthest_pixel(static_cast<int32_t>(gsettings.framebuffer_size.y), height);
    target.reach = radii_per_pixel * std::sqrt(across * across + up * up) + cone_reach_margin;
    return target;
}

// Along one axis of `pixels` pixels drawn from `texels` texels: the farthest, in pixels, that a
// pixel's centre lies from the centre of the texel it reads (the texel under its screen position,
// as nearest filtering finds it).
static float farthest_pixel(int32_t pixels, int32_t texels) {
    const float pixels_per_texel = static_cast<float>(pixels) / static_cast<float>(texels);
    float farthest = 0.0f;
    for (int32_t x = 0; x < pixels; x++) {
        const float centre = static_cast<float>(x) + 0.5f;
        const int32_t texel = std::min(static_cast<int32_t>(centre / pixels_per_texel), texels - 1);
        const float texel_centre = (static_cast<float>(texel) + 0.5f) * pixels_per_texel;
        farthest = std::max(farthest, std::fabs(centre - texel_centre));
    }
    return farthest;
}

static bool reads_sampler(GLuint program, const char* sampler) {
    return glGetUniformLocation(program, sampler) != -1;
}

static uint32_t cone_program(const char* scene_path, bool fine) {
    return program_create(shader_load(post_vertex_path, GL_VERTEX_SHADER), shader_none,
                          cone_kernel_construct(scene_path, fine));
}

// A scene's markers program, or 0 for a scene that shows no markers (SCENE_NO_MARKERS), whose marker
// pass reads nothing (and for a kernel that draws its markers in the scene pass).
static uint32_t marker_program(const char* scene_path) {
    const uint32_t program = program_create(shader_load(post_vertex_path, GL_VERTEX_SHADER), shader_none,
                                            marker_kernel_construct(scene_path));
    if (reads_sampler(program, surface_sampler)) {
        return program;
    }
    glDeleteProgram(program);
    return 0;
}

// Before a scene pass whose program reads the cone passes: this frame's coarse pass, bound on texture
// unit 0, then the fine pass (which reads it) bound on unit 1, with the scene pass's framebuffer bound
// again. A level without cone programs (one drawn by a program it was not loaded with) gets distance
// 0 everywhere: its march then starts at the near distance, as without the passes.
static void cone_passes(GLuint program, pass_programs passes) {
    if (!reads_sampler(program, cone_sampler) && !reads_sampler(program, fine_cone_sampler)) {
        return;
    }
    cone_pass(passes.coarse, coarse_cones);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, coarse_cones.texture);
    cone_pass(passes.fine, fine_cones);
    glActiveTexture(GL_TEXTURE0 + fine_cone_unit);
    glBindTexture(GL_TEXTURE_2D, fine_cones.texture);
    glActiveTexture(GL_TEXTURE0);
    glViewport(0, 0, static_cast<GLsizei>(gsettings.framebuffer_size.x),
               static_cast<GLsizei>(gsettings.framebuffer_size.y));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, fine_cone_sampler), fine_cone_unit);
}

// One cone pass into its target, or distance 0 everywhere without a program.
static void cone_pass(GLuint program, const cone_target& target) {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target.framebuffer);
    glViewport(0, 0, target.width, target.height);
    if (program == 0) {
        glClear(GL_COLOR_BUFFER_BIT);
        return;
    }
    glUseProgram(program);
    bind_uniform_block(program);
    glUniform1f(glGetUniformLocation(program, cone_reach_uniform), target.reach);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, fullscreen_vertices);
}

// The frame's uniform block, as the program names it, on the binding point it is uploaded to.
static void bind_uniform_block(GLuint program) {
    glUniformBlockBinding(program, glGetUniformBlockIndex(program, "uniform_buffer"), render_uniform_binding);
}

static void set_uniform_if_present(GLuint program, const char* name, float x, float y, int count) {
    const GLint location = glGetUniformLocation(program, name);
    if (location == -1) {
        return;
    }
    if (count == 2) {
        glUniform2f(location, x, y);
    } else {
        glUniform1f(location, x);
    }
}

// `message` carries its own line end where the game's output has one.
static void fail_start(const char* message) {
    printf("%s", message);
    exit(exit_start_failure);
}
