// tests/support/course_route_4.cpp -- the route of course 4, "Gauntlet": a broken runway jumped at
// speed, two wall runs, a wall jump, two blinks over gaps and two up tall faces, a drop, start to finish
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <iterator>

#include "game/camera.h"
#include "tests/support/course_script.h"

// ---- constants ---------------------------------------------------------------------------------

// Where the route goes, in world units (x, z on the ground; heights are feet). The layout is in
// scenes/gauntlet.glsl; the route runs along +z, on the line x = 0 up to the ledge and x = -6 after.
constexpr vector2 first_line = {0.0f, 400.0f};        // straight down the line x = 0
constexpr vector2 second_line = {-6.0f, 400.0f};      // straight down the line x = -6
constexpr float runway_jump_z[2] = {29.5f, 59.5f};    // about 0.5 before each runway gap
constexpr float runway_far_z[2] = {37.0f, 67.0f};     // where the next length begins
constexpr float wall_run_a_jump_z = 89.6f;            // the runway ends at z = 90
constexpr vector2 landing_edge = {0.0f, 117.2f};      // the landing ends at z = 118
constexpr vector2 corridor_aim = {0.0f, 136.0f};      // aimed at: the corridor's top 4 beyond its edge
constexpr float gap_pitch = -0.19f;                   // radians: down at a top 2 lower over a 14 gap
constexpr float corridor_jump_z = 150.4f;             // the ledge begins at z = 149
constexpr uint64_t wall_jump_delay = 10;              // frames from the jump to the jump off the wall
constexpr float ledge_top = 19.2f;
constexpr float landed_below_top = 0.2f;              // feet within this of a top stand on it
constexpr vector2 below_high_face = {-6.0f, 160.0f};  // 10 before the high tower's face at z = 170
constexpr float face_pitch = 0.75f;                   // radians: up over a face 10 ahead and 10 high
constexpr float below_top = 19.2f;                    // the tower under the drop
constexpr float wall_run_b_jump_z = 203.6f;           // the tower under the drop ends at z = 204
constexpr vector2 far_edge = {-6.0f, 231.2f};         // the far tower ends at z = 232
constexpr vector2 last_aim = {-6.0f, 250.0f};         // aimed at: the last tower's top beyond its edge
constexpr float finish_aim_z = 270.0f;                // beyond the finish tower's face at z = 262

// ---- the phases --------------------------------------------------------------------------------

static vector2 ground(vector3 p) { return {p.x, p.z}; }
// The view level again after a blink aimed up or down.
static void level_view(uint64_t n) {
    if (n == 0) course_turn(0.0f, -gcamera.pitch);
}
static void run_along(uint64_t n, vector2 line) {
    level_view(n);
    course_key(GLFW_KEY_W, GLFW_PRESS);
    course_steer_toward(line);
}
static bool landed_beyond(float z) { return course_standing() && gcamera.position.z > z; }

static void jump_first_gap(uint64_t n) {
    run_along(n, first_line);
    course_jump_when(n, gcamera.position.z >= runway_jump_z[0]);
}
static bool over_first_gap() { return landed_beyond(runway_far_z[0]); }

static void jump_second_gap(uint64_t n) {
    run_along(n, first_line);
    course_jump_when(n, gcamera.position.z >= runway_jump_z[1]);
}
static bool over_second_gap() { return landed_beyond(runway_far_z[1]); }

static void along_first_line(uint64_t n) { run_along(n, first_line); }
static bool first_collected() { return course_checkpoints_reached(1); }

static void wall_run_first(uint64_t n) {
    run_along(n, first_line);
    course_jump_when(n, gcamera.position.z >= wall_run_a_jump_z);
}
static bool second_collected() { return course_checkpoints_reached(2); }

static void to_landing_edge(uint64_t) { course_stop_at(landing_edge); }

static void blink_first_gap(uint64_t n) { course_blink_at(n, corridor_aim, gap_pitch); }

static bool third_collected() { return course_checkpoints_reached(3); }

static void down_corridor(uint64_t n) { run_along(n, first_line); }
static bool at_corridor_jump() { return gcamera.position.z >= corridor_jump_z; }

static void wall_jump(uint64_t n) {
    course_tap_key(n, 0, GLFW_KEY_SPACE);
    course_tap_key(n, wall_jump_delay, GLFW_KEY_SPACE);
}
static bool on_ledge() {
    return course_phase.frames > wall_jump_delay + 1 && course_standing() &&
           gcamera.position.y > ledge_top - landed_below_top;
}

static void to_fourth(uint64_t) { course_steer_toward(ground(course_checkpoint(3))); }
static bool fourth_collected() { return course_checkpoints_reached(4); }

static void to_high_face(uint64_t) { course_stop_at(below_high_face); }

static void blink_up_high(uint64_t n) { course_blink_at(n, ground(course_checkpoint(4)), face_pitch); }

static void along_second_line(uint64_t n) { run_along(n, second_line); }
static bool fifth_collected() { return course_checkpoints_reached(5); }
static bool below_drop() { return course_standing() && gcamera.position.y < below_top + landed_below_top; }
static bool sixth_collected() { return course_checkpoints_reached(6); }

static void wall_run_second(uint64_t n) {
    run_along(n, second_line);
    course_jump_when(n, gcamera.position.z >= wall_run_b_jump_z);
}
static bool seventh_collected() { return course_checkpoints_reached(7); }

static void to_far_edge(uint64_t) { course_stop_at(far_edge); }

static void blink_last_gap(uint64_t n) { course_blink_at(n, last_aim, gap_pitch); }

static void to_eighth(uint64_t n) {
    level_view(n);
    course_stop_at(ground(course_checkpoint(7)));
}
static bool at_eighth() { return course_stopped() && course_checkpoints_reached(8); }

static void blink_up_finish(uint64_t n) { course_blink_at(n, {second_line.x, finish_aim_z}, face_pitch); }

static void to_finish(uint64_t n) {
    level_view(n);
    course_key(GLFW_KEY_W, GLFW_PRESS);
    course_steer_toward(ground(course_checkpoint(8)));
}

static const course_phase_step phases[] = {
    {"jump the first runway gap", jump_first_gap, over_first_gap},
    {"jump the second runway gap", jump_second_gap, over_second_gap},
    {"run to the first checkpoint", along_first_line, first_collected},
    {"wall-run across the first gap", wall_run_first, second_collected},
    {"run to the landing's edge", to_landing_edge, course_stopped},
    {"blink over the first gap", blink_first_gap, course_blinked},
    {"run to the third checkpoint", along_first_line, third_collected},
    {"run down the corridor", down_corridor, at_corridor_jump},
    {"jump, then jump off the wall", wall_jump, on_ledge},
    {"walk to the fourth checkpoint", to_fourth, fourth_collected},
    {"stop short of the high face", to_high_face, course_stopped},
    {"blink up the high tower", blink_up_high, course_blinked},
    {"run to the fifth checkpoint", along_second_line, fifth_collected},
    {"run off the drop", along_second_line, below_drop},
    {"run to the sixth checkpoint", along_second_line, sixth_collected},
    {"wall-run across the second gap", wall_run_second, seventh_collected},
    {"run to the far tower's edge", to_far_edge, course_stopped},
    {"blink over the last gap", blink_last_gap, course_blinked},
    {"walk to the eighth checkpoint", to_eighth, at_eighth},
    {"blink up the finish tower", blink_up_finish, course_blinked},
    {"walk to the finish", to_finish, course_finished},
};

// ---- public state ------------------------------------------------------------------------------

const course_route course_route_4 = {phases, std::size(phases)};
