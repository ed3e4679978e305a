// bench/render_bench.cpp -- frame work of the menu and the tutorial against the floor of two trivial
// full-screen passes and a swap, on the machine's real GL (run it under xvfb-run)
//
// The game clock advances 16666 us a frame whatever the frame costs, so these medians say whether
// the game keeps real time. Each figure is the median wall time of the work followed by glFinish,
// after warm-up frames (shaders compile on first use), and its ratio to the floor of the same run.
#include <cstdio>

#include "game/camera.h"
#include "game/levels.h"
#include "render/graphics.h"
#include "tests/support/frame_timing.h"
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

    const double floor_ms = frame_timing_median_ms(frame_timing_floor(), warmup_frames, measured_frames);
    print_figure("floor", floor_ms, floor_ms);

    current_level = &levels[level_index_menu];
    camera_init();
    print_figure("menu", frame_timing_median_ms(game_frame, warmup_frames, measured_frames), floor_ms);

    current_level = &levels[level_index_tutorial];
    for (const pose& p : tutorial_poses) {
        gcamera.position = p.feet;
        gcamera.yaw = p.yaw;
        gcamera.pitch = p.pitch;
        current_level->current_checkpoint = p.checkpoint;
        print_figure(p.name, frame_timing_median_ms(game_frame, warmup_frames, measured_frames), floor_ms);
    }
    gl_support_stop(&tree);
    printf("\n");
    return 0;
}
