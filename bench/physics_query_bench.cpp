// bench/physics_query_bench.cpp -- cost of one GPU ray query of the physics frame, beside the scene render
//
// Run under a display (for example xvfb-run -a -s "-screen 0 1280x1024x24" ./physics_query_bench).
// The player stands at the tutorial's start; every physics frame's seven-ray query is timed through
// the real frame, the render pass is timed with glFinish after it, and medians are printed.
#include <algorithm>
#include <cstdio>
#include <vector>
#include <epoxy/gl.h>
#include "game/camera.h"
#include "game/levels.h"
#include "game/loop.h"
#include "physics/physics.h"
#include "render/graphics.h"
#include "tests/support/gl_support.h"

// ---- constants ---------------------------------------------------------------------------------

constexpr int warm_up_frames = 60;   // shaders compile on first use
constexpr int measured_calls = 600;

// ---- state -------------------------------------------------------------------------------------

static tov_timer bench_clock;                  // started once in main
static std::vector<uint64_t> query_micros;     // one entry per timed query

// ---- internal helpers --------------------------------------------------------------------------

static uint64_t now_micros()
{
    return tov_timer_get_micros(&bench_clock);
}

static tov_svector* timed_query(tov_svector* batch)
{
    uint64_t start = now_micros();
    tov_svector* answers = physics_query_rays(batch);
    query_micros.push_back(now_micros() - start);
    return answers;
}

static void print_figures(const char* what, std::vector<uint64_t> micros)
{
    std::sort(micros.begin(), micros.end());
    size_t n = micros.size();
    printf("%-44s median %7.3f ms  min %7.3f ms  p90 %7.3f ms  (%zu samples)\n", what, micros[n / 2] / 1000.0,
           micros[0] / 1000.0, micros[n * 9 / 10] / 1000.0, n);
}

// ---- entry -------------------------------------------------------------------------------------

int main()
{
    test_tree tree = gl_support_start();
    tov_timer_reset(&bench_clock);
    levels_create();
    levels_load();
    current_level = &levels[level_index_tutorial];
    level_next = current_level;
    physics_init();

    std::vector<uint64_t> frame_micros;
    for (int i = 0; i < warm_up_frames + measured_calls; ++i) {
        uint64_t start = now_micros();
        physics_update_with_query(timed_query);
        if (i >= warm_up_frames)
            frame_micros.push_back(now_micros() - start);
    }
    query_micros.erase(query_micros.begin(), query_micros.begin() + warm_up_frames);

    std::vector<uint64_t> render_micros;
    for (int i = 0; i < warm_up_frames + measured_calls / 4; ++i) {
        uint64_t start = now_micros();
        graphics_start_frame();
        graphics_render();
        glFinish();
        if (i >= warm_up_frames)
            render_micros.push_back(now_micros() - start);
    }

    printf("Physics query bench, tutorial start pose, %.0f x %.0f framebuffer\n", gsettings.framebuffer_size.x,
           gsettings.framebuffer_size.y);
    print_figures("physics_query_rays (7 rays)", query_micros);
    print_figures("physics_update (whole physics frame)", frame_micros);
    print_figures("scene render pass (start + render + glFinish)", render_micros);
    // The answers show that the timed queries did real work: the floor under the feet, the view's reach.
    printf("last answers: down %.4f, forward feet %.4f, view %.4f; feet at (%.3f, %.4f, %.3f)\n", distances[0],
           distances[1], distances[5], gcamera.position.x, gcamera.position.y, gcamera.position.z);
    levels_unload();
    gl_support_stop(&tree);
    return 0;
}
