// bench/render_bench.cpp -- frame work of the menu and the tutorial against the floor of two trivial
// full-screen passes and a swap, on the machine's real GL (run it under xvfb-run)
//
// The game clock advances 16666 us a frame whatever the frame costs, so these medians say whether
// the game keeps real time. Each figure is the median wall time of the work followed by glFinish,
// after warm-up frames (shaders compile on first use), and its ratio to the floor of the same run.
#include <epoxy/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "game/camera.h"
#include "game/levels.h"
#include "render/graphics.h"
#include "render/shaders.h"
#include "tests/support/gl_support.h"

constexpr int warmup_frames = 10;
constexpr int measured_frames = 60;

struct pose {
    const char* name;
    vector3 feet; // world units
    float yaw;    // radians
    float pitch;  // radians
    uint32_t checkpoint;
};

// The start, the middle of the course looking back over it, and the blink gap.
constexpr pose tutorial_poses[] = {
    {"tutorial start", {0.0f, 2.0f, -12.0f}, 0.0f, 0.0f, 0},
    {"tutorial wall run", {-9.0f, 3.5f, 34.0f}, -1.5708f, -0.1f, 2},
    {"tutorial blink gap", {-33.0f, 6.7f, 25.0f}, 3.0f, -0.15f, 4},
};

static double milliseconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

static double median_frame(const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < warmup_frames + measured_frames; i++) {
        const auto start = std::chrono::steady_clock::now();
        work();
        glFinish();
        if (i >= warmup_frames) {
            times.push_back(milliseconds_since(start));
        }
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Two passes that do nothing but write a colour and copy it, the way the real frame's passes are set up.
static std::function<void()> floor_frame() {
    const uint32_t vertex = shader_load("../src_gl3/post.vp", GL_VERTEX_SHADER);
    const uint32_t fill = program_create(
        vertex, shader_none,
        shader_create("#version 150\nout vec4 c;\nvoid main() { c = vec4(0.5, 0.6, 0.7, 1.0); }\n", GL_FRAGMENT_SHADER));
    const uint32_t copy = program_create(
        vertex, shader_none,
        shader_create("#version 150\nuniform sampler2D s;\nuniform vec2 fbo_size;\nout vec4 c;\n"
                      "void main() { c = texture(s, gl_FragCoord.xy / fbo_size); }\n",
                      GL_FRAGMENT_SHADER));
    return [fill, copy] {
        graphics_start_frame();
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
        glUseProgram(fill);
        glBindVertexArray(post_vao);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glUseProgram(copy);
        glUniform2f(glGetUniformLocation(copy, "fbo_size"), gsettings.framebuffer_size.x, gsettings.framebuffer_size.y);
        glBindTexture(GL_TEXTURE_2D, fbo_texture);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glfwSwapBuffers(gsettings.window);
    };
}

static void game_frame() {
    graphics_start_frame();
    graphics_render();
    graphics_end_frame();
}

static void print_figure(const char* name, double ms, double floor_ms) {
    printf("%-22s %7.2f ms  %5.2f x floor\n", name, ms, ms / floor_ms);
}

int main() {
    test_tree tree = gl_support_start();
    levels_create();
    levels_load();
    printf("%.0f x %.0f pixels, median of %d frames after %d warm-up frames\n", gsettings.framebuffer_size.x,
           gsettings.framebuffer_size.y, measured_frames, warmup_frames);

    const double floor_ms = median_frame(floor_frame());
    print_figure("floor", floor_ms, floor_ms);

    current_level = &levels[level_index_menu];
    camera_init();
    print_figure("menu", median_frame(game_frame), floor_ms);

    current_level = &levels[level_index_tutorial];
    for (const pose& p : tutorial_poses) {
        gcamera.position = p.feet;
        gcamera.yaw = p.yaw;
        gcamera.pitch = p.pitch;
        current_level->current_checkpoint = p.checkpoint;
        print_figure(p.name, median_frame(game_frame), floor_ms);
    }
    gl_support_stop(&tree);
    printf("\n");
    return 0;
}
