// bench/render_bench.cpp -- frame work of the menu, the tutorial and the worked example level (a scene
// of distances only, scenes/examples/plaza.glsl) against the floor of two trivial full-screen passes
// and a swap, on the machine's real GL (run it under xvfb-run)
//
// The game clock advances 16666 us a frame whatever the frame costs, so these medians say whether
// the game keeps real time. Each figure is the median wall time of the work followed by glFinish,
// after warm-up frames (shaders compile on first use), and its ratio to the floor of the same run.
// The machine is shared, so the cases take turns frame by frame: a change of load then weighs on the
// floor and on every case alike instead of on whichever case ran during it.
#include <epoxy/gl.h>

#include <cstdio>
#include <vector>

#include "game/camera.h"
#include "game/levels.h"
#include "render/graphics.h"
#include "render/frame_timing.h"
#include "tests/support/gl_support.h"

constexpr int warmup_frames = 10;
constexpr int measured_frames = 60;
constexpr const char* load_average_path = "/proc/loadavg";
constexpr const char* example_scene = "../src_gl3/scenes/examples/plaza.glsl";
constexpr uint32_t example_level = level_index_tutorial + 1; // a spare course slot shows the example

struct pose {
    const char* name;
    uint32_t level;
    vector3 feet; // world units
    float yaw;    // radians
    float pitch;  // radians
    uint32_t checkpoint;
};

// The tutorial's start, the middle of the course looking back over it, and the blink gap; the
// example from the courses' start and from above.
constexpr pose poses[] = {
    {"tutorial start", level_index_tutorial, {0.0f, 2.0f, -12.0f}, 0.0f, 0.0f, 0},
    {"tutorial wall run", level_index_tutorial, {-9.0f, 3.5f, 34.0f}, -1.5708f, -0.1f, 2},
    {"tutorial blink gap", level_index_tutorial, {-33.0f, 6.7f, 25.0f}, 3.0f, -0.15f, 4},
    {"example start", example_level, {0.0f, 2.0f, -12.0f}, 0.0f, 0.0f, 0},
    {"example from above", example_level, {20.0f, 12.0f, -15.0f}, -0.6f, -0.35f, 0},
};
constexpr size_t pose_count = sizeof poses / sizeof poses[0];
constexpr size_t case_count = pose_count + 2; // the floor, the menu, then the poses

static void game_frame() {
    graphics_start_frame();
    graphics_render();
    graphics_end_frame();
}

static void show_menu() {
    current_level = &levels[level_index_menu];
    camera_init();
}

static void show_pose(const pose& p) {
    current_level = &levels[p.level];
    gcamera.position = p.feet;
    gcamera.yaw = p.yaw;
    gcamera.pitch = p.pitch;
    current_level->current_checkpoint = p.checkpoint;
}

static void print_load_average(const char* when) {
    double one = 0.0, five = 0.0, fifteen = 0.0;
    FILE* file = fopen(load_average_path, "r");
    if (file != nullptr && fscanf(file, "%lf %lf %lf", &one, &five, &fifteen) == 3) {
        printf("load average %s: %.2f %.2f %.2f\n", when, one, five, fifteen);
    }
    if (file != nullptr) fclose(file);
}

static void print_figure(const char* name, double ms, double floor_ms) {
    printf("%-22s %7.2f ms  %5.2f x floor\n", name, ms, ms / floor_ms);
}

int main() {
    test_tree tree = gl_support_start();
    levels_create();
    levels_load();
    glDeleteProgram(levels[example_level].render_program);
    levels[example_level].render_program = gl_support_render_program(example_scene);
    printf("%.0f x %.0f pixels, median of %d frames after %d warm-up frames, cases taking turns\n",
           gsettings.framebuffer_size.x, gsettings.framebuffer_size.y, measured_frames, warmup_frames);
    print_load_average("before");

    const std::function<void()> floor_frame = frame_timing_floor();
    std::vector<double> samples[case_count];
    for (int round = 0; round < warmup_frames + measured_frames; round++) {
        double times[case_count];
        times[0] = frame_timing_ms(floor_frame);
        show_menu();
        times[1] = frame_timing_ms(game_frame);
        for (size_t i = 0; i < pose_count; i++) {
            show_pose(poses[i]);
            times[i + 2] = frame_timing_ms(game_frame);
        }
        for (size_t i = 0; round >= warmup_frames && i < case_count; i++) {
            samples[i].push_back(times[i]);
        }
    }

    const double floor_ms = frame_timing_quantile(&samples[0], 0.5);
    print_figure("floor", floor_ms, floor_ms);
    print_figure("menu", frame_timing_quantile(&samples[1], 0.5), floor_ms);
    for (size_t i = 0; i < pose_count; i++) {
        print_figure(poses[i].name, frame_timing_quantile(&samples[i + 2], 0.5), floor_ms);
    }
    print_load_average("after");
    levels_unload();
    gl_support_stop(&tree);
    printf("\n");
    return 0;
}
