// tests/support/course_route_1.cpp -- course 1's route ("flow"): jumps taken at full speed along the
// runways, the stepping stones and the stair, the drop to the terrace, the beam and the last jumps
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <iterator>

#include "game/camera.h"
#include "tests/support/course_script.h"

// ---- constants ---------------------------------------------------------------------------------

// Where the route jumps (z of the feet, world units; the course runs along +z). Each takeoff lies
// 1.5 before a gap's near edge: a jump at full speed covers about 9.8 on the level and about 8 onto
// a top 1.5 higher, so each one lands well inside the next top (scenes/flow.glsl has the layout).
constexpr float first_gap_jump_z = 38.5f;   // the runway ends at z = 40
constexpr float stone_jump_z[] = {62.5f, 74.5f, 86.5f}; // the runway and the stones end 12 apart
constexpr float stair_jump_z[] = {98.5f, 109.5f, 120.5f}; // the last stone and the steps end
constexpr float sprint_jump_z = 234.5f;     // the turning platform ends at z = 236
constexpr float long_jump_z = 260.5f;       // the first sprint runway ends at z = 262, 7 short of the next
constexpr float finish_jump_z = 282.5f;     // the second one ends at z = 284, 3 short of the finish
constexpr float straight_ahead = 10.0f;     // units ahead on the player's line, to run straight
constexpr vector2 sprint_a_middle = {5.0f, 250.0f}; // the route drifts left over the sprint runways
constexpr vector2 sprint_b_middle = {1.0f, 276.0f};

// ---- state -------------------------------------------------------------------------------------

static size_t jumps_taken; // takeoffs of the current phase so far; reset on the phase's first frame

// ---- internal helpers --------------------------------------------------------------------------

// Straight on along x = checkpoint i's x.
static void run_in_line_with(uint32_t i) {
    course_steer_toward({course_checkpoint(i).x, gcamera.position.z + straight_ahead});
}

// Straight on, Space pressed once as the feet pass each of the given takeoffs in turn.
static void run_and_jump(uint64_t n, const float* takeoffs, size_t count) {
    if (n == 0) jumps_taken = 0;
    run_in_line_with(0);
    if (jumps_taken < count && gcamera.position.z >= takeoffs[jumps_taken]) {
        course_key(GLFW_KEY_SPACE, GLFW_PRESS);
        course_phase.action_frame = n;
        jumps_taken++;
    } else if (jumps_taken > 0 && n == course_phase.action_frame + 1) {
        course_key(GLFW_KEY_SPACE, GLFW_RELEASE);
    }
}

// ---- the phases --------------------------------------------------------------------------------

static void first_gap(uint64_t n) {
    if (n == 0) course_key(GLFW_KEY_W, GLFW_PRESS);
    run_in_line_with(0);
    course_jump_when(n, gcamera.position.z >= first_gap_jump_z);
}
static bool first_collected() { return course_checkpoints_reached(1); }

static void stones(uint64_t n) { run_and_jump(n, stone_jump_z, std::size(stone_jump_z)); }
static bool on_last_stone() {
    return course_phase.frames > 0 && jumps_taken == std::size(stone_jump_z) && course_standing();
}

static void stair(uint64_t n) { run_and_jump(n, stair_jump_z, std::size(stair_jump_z)); }
static bool third_collected() { return course_checkpoints_reached(3); }

static void drop(uint64_t) {
    const vector3 c = course_checkpoint(3);
    course_steer_toward({c.x, c.z});
}
static bool fourth_collected() { return course_checkpoints_reached(4); }

static void beam(uint64_t) { run_in_line_with(4); }
static bool fifth_collected() { return course_checkpoints_reached(5); }

static void sprint(uint64_t n) {
    course_steer_toward(sprint_a_middle);
    course_jump_when(n, gcamera.position.z >= sprint_jump_z);
}
static bool on_sprint() { return course_phase.action_done && course_standing(); }

static void long_jump(uint64_t n) {
    course_steer_toward(sprint_b_middle);
    course_jump_when(n, gcamera.position.z >= long_jump_z);
}
static bool over_long_gap() { return course_phase.action_done && course_standing(); }

static void finish(uint64_t n) {
    const vector3 c = course_checkpoint(5);
    course_steer_toward({c.x, c.z});
    course_jump_when(n, gcamera.position.z >= finish_jump_z);
}

static const course_phase_step phases[] = {
    {"jump the first gap", first_gap, first_collected},
    {"jump the stepping stones", stones, on_last_stone},
    {"jump up the stair", stair, third_collected},
    {"drop to the terrace", drop, fourth_collected},
    {"run along the beam", beam, fifth_collected},
    {"jump to the sprint runway", sprint, on_sprint},
    {"long jump", long_jump, over_long_gap},
    {"jump up to the finish", finish, course_finished},
};

// ---- public state ------------------------------------------------------------------------------

const course_route course_route_1 = {phases, std::size(phases)};
