// tests/support/course_route_2.cpp -- course 2's route ("ascent"): four times up a wall onto a ledge
// by a jump and a jump off the wall, three times over a gap onto a higher floor by a run along a wall
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cstdint>
#include <iterator>

#include "game/camera.h"
#include "tests/support/course_script.h"

// ---- constants ---------------------------------------------------------------------------------

// The layout of scenes/ascent.glsl, step by step (world units; the course runs along +z).
constexpr float floor_line[] = {0.0f, 3.5f, 7.0f, 10.5f};  // x of the run on each floor: 0.5 from its wall
constexpr float wall_jump_z[] = {14.0f, 88.0f, 148.0f, 212.0f}; // jump here, off the wall 10 frames later
constexpr float ledge_line[] = {3.6f, 7.1f, 10.6f};        // x of the run on each ledge: 0.6 from the next wall
constexpr float wall_run_z[] = {60.5f, 124.5f, 188.5f};    // jump here: each ledge ends 1.5 further on
constexpr float ledge_height[] = {7.0f, 12.2f, 17.4f, 22.6f}; // feet above this stand on the ledge
constexpr float straight_ahead = 10.0f;   // units ahead on the line, to run straight along it

// ---- internal helpers --------------------------------------------------------------------------

static void run_along(float x) { course_steer_toward({x, gcamera.position.z + straight_ahead}); }

// Up a wall onto a ledge: along floor k's line to its jump point, then the two jumps.
template <uint32_t k> void to_wall_jump(uint64_t n) {
    if (k == 0 && n == 0) course_key(GLFW_KEY_W, GLFW_PRESS);
    run_along(floor_line[k]);
}
template <uint32_t k> bool at_wall_jump() { return gcamera.position.z >= wall_jump_z[k]; }

static void wall_jump(uint64_t n) {
    course_tap_key(n, 0, GLFW_KEY_SPACE);
    course_tap_key(n, course_route_2_wall_jump_delay, GLFW_KEY_SPACE);
}
template <uint32_t k> bool on_ledge() {
    return course_phase.frames > course_route_2_wall_jump_delay + 1 && course_standing() && gcamera.position.y > ledge_height[k];
}

// Over a gap onto the next floor: along ledge k's line beside the next wall, jumping at its end.
template <uint32_t k> void wall_run(uint64_t n) {
    run_along(ledge_line[k]);
    course_jump_when(n, gcamera.position.z >= wall_run_z[k]);
}

// Along a ledge's line up to the checkpoint there.
template <uint32_t k> void along_ledge(uint64_t) { run_along(ledge_line[k]); }
template <uint32_t count> bool reached() { return course_checkpoints_reached(count); }

static void to_finish(uint64_t) {
    const vector3 c = course_checkpoint(6);
    course_steer_toward({c.x, c.z});
}

// ---- the phases --------------------------------------------------------------------------------

static const course_phase_step phases[] = {
    {"run along the first wall", to_wall_jump<0>, at_wall_jump<0>},
    {"jump off the first wall", wall_jump, on_ledge<0>},
    {"along the first ledge", along_ledge<0>, reached<1>},
    {"wall-run over the first gap", wall_run<0>, reached<2>},
    {"run along the second wall", to_wall_jump<1>, at_wall_jump<1>},
    {"jump off the second wall", wall_jump, on_ledge<1>},
    {"along the second ledge", along_ledge<1>, reached<3>},
    {"wall-run over the second gap", wall_run<1>, reached<4>},
    {"run along the third wall", to_wall_jump<2>, at_wall_jump<2>},
    {"jump off the third wall", wall_jump, on_ledge<2>},
    {"along the third ledge", along_ledge<2>, reached<5>},
    {"wall-run over the third gap", wall_run<2>, reached<6>},
    {"run along the fourth wall", to_wall_jump<3>, at_wall_jump<3>},
    {"jump off the fourth wall", wall_jump, on_ledge<3>},
    {"run to the finish", to_finish, course_finished},
};

// ---- public state ------------------------------------------------------------------------------

const course_route course_route_2 = {phases, std::size(phases)};
uint64_t course_route_2_wall_jump_delay = 10;
