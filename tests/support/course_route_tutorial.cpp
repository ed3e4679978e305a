// tests/support/course_route_tutorial.cpp -- the tutorial's route: run, jump up, wall-run, wall jump,
// blink, from the start to the last checkpoint
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <iterator>

#include "game/camera.h"
#include "physics/physics.h"
#include "tests/support/course_script.h"

// ---- constants ---------------------------------------------------------------------------------

// Where the route goes between the checkpoints, in world units (x, z on the ground).
constexpr vector2 step_approach = {-1.5f, 32.5f};    // the square's middle, short of its far end
constexpr float step_turn_z = 31.0f;                 // from here, head for the step
constexpr float step_jump_x = -2.4f;                 // jump: the step's face is at x = -5
constexpr vector2 gap_far_point = {-60.0f, 34.0f};   // along the gap, 0.6 from the wall
constexpr float gap_jump_x = -12.6f;                 // jump: the step ends at x = -13
constexpr float corridor_x = -28.9f;                 // 0.5 from the corridor's wall at x = -28.4
constexpr float corridor_lookahead = 2.5f;           // steering aims this far down the corridor
constexpr float corridor_jump_z = 27.6f;             // jump here, jump off the wall near z = 25.6
constexpr uint64_t wall_jump_delay = 10;             // frames from the jump to the jump off the wall
constexpr float ledge_height = 7.0f;                 // feet above this stand on the ledge (top 7.2)
constexpr float ledge_stop_z = 20.3f;                // let go of the run key: the ledge ends at z = 19
constexpr float blink_pitch = -0.15f;                // radians: aimed over the gap at the last tower
constexpr float straight_ahead = 10.0f;              // units ahead of a target on the player's line

// ---- the phases --------------------------------------------------------------------------------

static void run_to_first(uint64_t n) {
    if (n == 0) course_key(GLFW_KEY_W, GLFW_PRESS);
    const vector3 c = course_checkpoint(0);
    course_steer_toward({c.x, c.z + straight_ahead});
}
static bool first_collected() { return course_checkpoints_reached(1); }

static void run_to_step(uint64_t) { course_steer_toward(step_approach); }
static bool at_step() { return gcamera.position.z >= step_turn_z; }

static void jump_up(uint64_t n) {
    const vector3 c = course_checkpoint(1);
    course_steer_toward({c.x, c.z});
    course_jump_when(n, gcamera.position.x <= step_jump_x);
}
static bool second_collected() { return course_checkpoints_reached(2); }

static void wall_run(uint64_t n) {
    course_steer_toward(gap_far_point);
    course_jump_when(n, gcamera.position.x <= gap_jump_x);
}
static bool third_collected() { return course_checkpoints_reached(3); }

static void into_corridor(uint64_t) {
    course_steer_toward({corridor_x, gcamera.position.z - corridor_lookahead});
}
static bool at_corridor_jump() { return gcamera.position.z <= corridor_jump_z; }

static void wall_jump(uint64_t n) {
    course_tap_key(n, 0, GLFW_KEY_SPACE);
    course_tap_key(n, wall_jump_delay, GLFW_KEY_SPACE);
}
static bool fourth_collected() { return course_checkpoints_reached(4); }
static bool on_ledge() {
    return fourth_collected() ||
           (course_phase.frames > wall_jump_delay + 1 && course_standing() && gcamera.position.y > ledge_height);
}

static void to_third(uint64_t) {
    const vector3 c = course_checkpoint(3);
    course_steer_toward({c.x, c.z});
}

static void to_edge(uint64_t) {
    course_steer_toward({gcamera.position.x, gcamera.position.z - straight_ahead});
    if (!course_phase.action_done && gcamera.position.z <= ledge_stop_z) {
        course_key(GLFW_KEY_W, GLFW_RELEASE);
        course_phase.action_done = true;
    }
}
static bool stopped_at_edge() { return course_phase.action_done && player_move_speed == 0.0f; }

static void blink(uint64_t n) { course_blink(n, 0.0f, blink_pitch); }

static void to_last(uint64_t n) {
    if (n == 0) {
        course_turn(0.0f, -blink_pitch);
        course_key(GLFW_KEY_W, GLFW_PRESS);
    }
    const vector3 c = course_checkpoint(4);
    course_steer_toward({c.x, c.z});
}

static const course_phase_step phases[] = {
    {"run to the first checkpoint", run_to_first, first_collected},
    {"run across the square", run_to_step, at_step},
    {"jump up onto the step", jump_up, second_collected},
    {"wall-run across the gap", wall_run, third_collected},
    {"turn into the corridor", into_corridor, at_corridor_jump},
    {"jump, then jump off the wall", wall_jump, on_ledge},
    {"walk to the third checkpoint", to_third, fourth_collected},
    {"run to the ledge's edge", to_edge, stopped_at_edge},
    {"aim and blink across the gap", blink, course_blinked},
    {"run to the last checkpoint", to_last, course_finished},
};

// ---- public state ------------------------------------------------------------------------------

const course_route course_route_tutorial = {phases, std::size(phases)};
