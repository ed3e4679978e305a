// tests/support/course_route_3.cpp -- the route of course 3, "Spires": blinks over two wide gaps, up
// three tall faces and across a last gap, a stair of towers jumped up and a drop, start to finish
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <iterator>

#include "game/camera.h"
#include "tests/support/course_script.h"

// ---- constants ---------------------------------------------------------------------------------

// Where the route goes, in world units (x, z on the ground; heights are feet). The layout is in
// scenes/spires.glsl.
constexpr vector2 start_edge = {0.0f, 3.2f};         // the start tower ends at z = 4
constexpr vector2 first_landing = {0.0f, 22.0f};     // aimed at: the landing's top, 4 beyond its edge
constexpr float first_gap_pitch = -0.19f;            // radians: down at it over the gap
constexpr float face_pitch = 0.75f;                  // radians: up over a face 10 ahead and 10 high
constexpr vector2 stair_heading = {0.0f, 100.0f};    // straight up the stair, along +z
constexpr float stair_jump_z[3] = {42.0f, 52.0f, 62.0f}; // 4 before each step's face
constexpr float stair_top[3] = {19.8f, 21.6f, 23.4f};
constexpr float landed_below_top = 0.2f;             // feet within this of a top stand on it
constexpr vector2 top_step_edge = {3.8f, 71.0f};     // the top step ends at x = 5
constexpr vector2 drop_landing = {22.0f, 71.0f};     // aimed at: the drop tower's top beyond its edge
constexpr float second_gap_pitch = -0.17f;
constexpr vector2 drop_heading = {100.0f, 71.0f};    // off the drop tower's far edge, along +x
constexpr float low_top = 12.0f;
constexpr float corner_pitch = 0.35f;                // up over the corner tower's face, 10 ahead and 4 high
constexpr vector2 corner_edge = {68.0f, 78.2f};      // the corner tower ends at z = 79
constexpr vector2 twin_landing = {68.0f, 100.0f};    // straight ahead over the last gap, level
constexpr float level_pitch = 0.0f;

// ---- the phases --------------------------------------------------------------------------------

static vector2 ground(vector3 p) { return {p.x, p.z}; }
// The view level again after a blink aimed up or down.
static void level_view(uint64_t n) {
    if (n == 0) course_turn(0.0f, -gcamera.pitch);
}
static bool stopped_at(uint32_t collected) { return course_stopped() && course_checkpoints_reached(collected); }

static void to_start_edge(uint64_t) { course_stop_at(start_edge); }
static bool at_start_edge() { return course_stopped(); }

static void blink_first_gap(uint64_t n) { course_blink_at(n, first_landing, first_gap_pitch); }

static void to_first(uint64_t n) {
    level_view(n);
    course_stop_at(ground(course_checkpoint(0)));
}
static bool at_first() { return stopped_at(1); }

static void blink_up_high(uint64_t n) { course_blink_at(n, ground(course_checkpoint(1)), face_pitch); }

static void to_second(uint64_t n) {
    level_view(n);
    if (n == 0) course_key(GLFW_KEY_W, GLFW_PRESS);
    course_steer_toward(stair_heading);
}
static bool second_collected() { return course_checkpoints_reached(2); }

// Up step i: the jump once past its jump line; the goal is standing on its top.
static void jump_step(uint64_t n, int i) {
    course_steer_toward(stair_heading);
    course_jump_when(n, gcamera.position.z >= stair_jump_z[i]);
}
static bool on_step(int i) { return course_standing() && gcamera.position.y > stair_top[i] - landed_below_top; }
static void jump_first_step(uint64_t n) { jump_step(n, 0); }
static void jump_second_step(uint64_t n) { jump_step(n, 1); }
static void jump_top_step(uint64_t n) { jump_step(n, 2); }
static bool on_first_step() { return on_step(0); }
static bool on_second_step() { return on_step(1); }
static bool on_top_step() { return on_step(2); }

static void to_third(uint64_t) { course_stop_at(ground(course_checkpoint(2))); }
static bool at_third() { return stopped_at(3); }

static void to_top_step_edge(uint64_t) { course_stop_at(top_step_edge); }
static bool at_top_step_edge() { return course_stopped(); }

static void blink_second_gap(uint64_t n) { course_blink_at(n, drop_landing, second_gap_pitch); }

static void to_fourth(uint64_t n) {
    level_view(n);
    if (n == 0) course_key(GLFW_KEY_W, GLFW_PRESS);
    course_steer_toward(drop_heading);
}
static bool fourth_collected() { return course_checkpoints_reached(4); }

static void run_off_drop(uint64_t) { course_steer_toward(drop_heading); }
static bool on_low_tower() { return course_standing() && gcamera.position.y < low_top + landed_below_top; }

static void to_fifth(uint64_t) { course_stop_at(ground(course_checkpoint(4))); }
static bool at_fifth() { return stopped_at(5); }

static void blink_up_corner(uint64_t n) { course_blink_at(n, ground(course_checkpoint(5)), corner_pitch); }

static void to_sixth(uint64_t n) {
    level_view(n);
    course_stop_at(ground(course_checkpoint(5)));
}
static bool at_sixth() { return course_checkpoints_reached(6); }

static void to_corner_edge(uint64_t) { course_stop_at(corner_edge); }
static bool at_corner_edge() { return course_stopped(); }

static void blink_last_gap(uint64_t n) { course_blink_at(n, twin_landing, level_pitch); }

static void to_seventh(uint64_t n) {
    level_view(n);
    course_stop_at(ground(course_checkpoint(6)));
}
static bool at_seventh() { return stopped_at(7); }

static void blink_up_finish(uint64_t n) { course_blink_at(n, ground(course_checkpoint(7)), face_pitch); }

static void to_finish(uint64_t n) {
    level_view(n);
    if (n == 0) course_key(GLFW_KEY_W, GLFW_PRESS);
    course_steer_toward(ground(course_checkpoint(7)));
}

static const course_phase_step phases[] = {
    {"run to the start's edge", to_start_edge, at_start_edge},
    {"blink over the first gap", blink_first_gap, course_blinked},
    {"walk to the first checkpoint", to_first, at_first},
    {"blink up the high tower", blink_up_high, course_blinked},
    {"run to the second checkpoint", to_second, second_collected},
    {"jump up the first step", jump_first_step, on_first_step},
    {"jump up the second step", jump_second_step, on_second_step},
    {"jump up the top step", jump_top_step, on_top_step},
    {"stop at the third checkpoint", to_third, at_third},
    {"walk to the top step's edge", to_top_step_edge, at_top_step_edge},
    {"blink over the second gap", blink_second_gap, course_blinked},
    {"run to the fourth checkpoint", to_fourth, fourth_collected},
    {"run off the drop", run_off_drop, on_low_tower},
    {"stop at the fifth checkpoint", to_fifth, at_fifth},
    {"blink up the corner tower", blink_up_corner, course_blinked},
    {"walk to the sixth checkpoint", to_sixth, at_sixth},
    {"walk to the corner's edge", to_corner_edge, at_corner_edge},
    {"blink over the last gap", blink_last_gap, course_blinked},
    {"walk to the seventh checkpoint", to_seventh, at_seventh},
    {"blink up the finish tower", blink_up_finish, course_blinked},
    {"walk to the finish", to_finish, course_finished},
};

// ---- public state ------------------------------------------------------------------------------

const course_route course_route_3 = {phases, std::size(phases)};
