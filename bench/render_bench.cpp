// bench/render_bench.cpp -- frame work of the menu, the tutorial and the worked example level (a scene
// of distances only, scenes/examples/plaza.glsl) against the floor of two trivial full-screen passes
// and a swap, on the machine's real GL (run it under xvfb-run)
//
// The game clock advances 16666 us a frame whatever the frame costs, so these medians say whether
// the game keeps real time. Each figure is the median wall time of the work followed by glFinish,
// after warm-up frames (shaders compile on first use), and its ratio to the floor of the same run.
// The machine is shared, so the cases take turns frame by frame: a change of load then weighs on the
// floor and on every case alike instead of on whichever case ran during it.
//
// Beside the wall time it prints the process's CPU time a frame, the renderer's threads included,
// against the floor's: on a machine shared with other work it varies far less than the wall time (a
// frame that waits for the cores does not count the wait), so it tells small changes apart where the
// wall time cannot; an idle machine's wall time is what the game feels.
//
// Given other trees' src_gl3 directories (render_bench /path/to/src_gl3 ..., say a checkout of an
// older commit and changed copies), every case is drawn by turns with each tree's shaders too, and
// every figure is printed: before and after changes to the shaders, measured in the same run.
#include <epoxy/gl.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "game/camera.h"
#include "game/levels.h"
#include "render/graphics.h"
#include "render/frame_timing.h"
#include "tests/support/gl_support.h"
#include "tests/support/level_programs.h"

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
constexpr size_t scene_case_count = pose_count + 1; // the menu, then the poses
constexpr size_t program_sets = 5;                    // the tree's shaders, and up to four other trees'
constexpr size_t clocks = 2;                          // wall time, then the process's CPU time
constexpr const char* clock_names[clocks] = {"wall time", "process CPU time (all threads)"};
constexpr double ms_per_second = 1.0e3;
constexpr double ms_per_nanosecond = 1.0e-6;

// The example in its slot, after levels_load.
static void load_example() {
    glDeleteProgram(levels[example_level].render_program);
    graphics_pass_programs_delete(levels[example_level].passes);
    levels[example_level].render_program = gl_support_render_program(example_scene);
    level& example = levels[example_level];
    example.passes = graphics_pass_programs(example.render_program, example_scene);
}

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

// The scene case `c`: the menu, then the poses.
static void show_case(size_t c) {
    if (c == 0) {
        show_menu();
    } else {
        show_pose(poses[c - 1]);
    }
}

static const char* case_name(size_t c) {
    return c == 0 ? "menu" : poses[c - 1].name;
}

static double process_cpu_ms() {
    timespec now = {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * ms_per_second + static_cast<double>(now.tv_nsec) * ms_per_nanosecond;
}

// Milliseconds of `work` up to glFinish on each clock.
static void time_frame(const std::function<void()>& work, double* wall, double* cpu) {
    const double cpu_start = process_cpu_ms();
    *wall = frame_timing_ms(work);
    *cpu = process_cpu_ms() - cpu_start;
}

static void print_figure(const char* name, double ms, double floor_ms) {
    printf("%-22s %7.2f ms  %5.2f x floor", name, ms, ms / floor_ms);
}

int main(int argc, char** argv) {
    test_tree tree = gl_support_start();
    levels_create();
    levels_load();
    load_example();
    level_programs sets[program_sets];
    sets[0] = level_programs_current();
    const size_t set_count = std::min(static_cast<size_t>(argc), program_sets);
    for (size_t s = 1; s < set_count; s++) sets[s] = level_programs_build_from(argv[s], tree, load_example);
    printf("%.0f x %.0f pixels, median of %d frames after %d warm-up frames, cases taking turns\n",
           gsettings.framebuffer_size.x, gsettings.framebuffer_size.y, measured_frames, warmup_frames);
    for (size_t s = 1; s < set_count; s++) printf("each scene case also drawn by the shaders of tree %zu, %s\n", s, argv[s]);
    print_load_average("before");

    const std::function<void()> floor_frame = frame_timing_floor();
    std::vector<double> floor_samples[clocks];
    std::vector<double> samples[clocks][program_sets][scene_case_count];
    for (int round = 0; round < warmup_frames + measured_frames; round++) {
        double floor_times[clocks];
        time_frame(floor_frame, &floor_times[0], &floor_times[1]);
        double times[clocks][program_sets][scene_case_count];
        for (size_t c = 0; c < scene_case_count; c++) {
            show_case(c);
            for (size_t s = 0; s < set_count; s++) {
                level_programs_use(sets[s]);
                time_frame(game_frame, &times[0][s][c], &times[1][s][c]);
            }
        }
        level_programs_use(sets[0]);
        if (round < warmup_frames) continue;
        for (size_t k = 0; k < clocks; k++) {
            floor_samples[k].push_back(floor_times[k]);
            for (size_t s = 0; s < set_count; s++) {
                for (size_t c = 0; c < scene_case_count; c++) samples[k][s][c].push_back(times[k][s][c]);
            }
        }
    }

    for (size_t k = 0; k < clocks; k++) {
        printf("%s:\n", clock_names[k]);
        const double floor_ms = frame_timing_quantile(&floor_samples[k], 0.5);
        print_figure("floor", floor_ms, floor_ms);
        printf("\n");
        for (size_t c = 0; c < scene_case_count; c++) {
            print_figure(case_name(c), frame_timing_quantile(&samples[k][0][c], 0.5), floor_ms);
            for (size_t s = 1; s < set_count; s++) {
                const double other_ms = frame_timing_quantile(&samples[k][s][c], 0.5);
                printf("   tree %zu %7.2f ms  %5.2f x", s, other_ms, other_ms / floor_ms);
            }
            printf("\n");
        }
    }
    print_load_average("after");
    for (size_t s = 1; s < set_count; s++) {
        level_programs_use(sets[s]);
        levels_unload();
    }
    level_programs_use(sets[0]);
    levels_unload();
    gl_support_stop(&tree);
    printf("\n");
    return 0;
}
