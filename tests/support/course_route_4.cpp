// tests/support/course_route_4.cpp -- the route of course 4, "Gauntlet", three times over: a broken
// runway jumped at speed, two wall runs, a wall jump, two blinks over gaps and two up tall faces, a
// drop, each part ending on the tower the next part's runway runs on from, start to finish
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cmath>
#include <iterator>

#include "courses/courses.h"
#include "game/camera.h"
#include "tests/support/course_script.h"

// ---- constants ---------------------------------------------------------------------------------

// Where part one's route goes, in world units (x, z on the ground; heights are feet). The layout is
// in scenes/gauntlet.glsl; the route runs along +z, on the line x = 0 up to the ledge and x = -6
// after. Parts two and three are part one moved on and up by part_step, and so is their route.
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
constexpr vector3 part_step = {-6.0f, 8.0f, 292.0f};  // from one part to the next, tops raised
constexpr int last_part = 2;                          // parts 0, 1 and 2

// Part one's places where its checkpoints lie, the marks each part's route goes by (the course has
// checkpoints at all of part one's, and at some of the other parts').
enum part_mark : uint32_t {
    mark_runway, mark_landing, mark_corridor, mark_ledge, mark_high, mark_below, mark_far, mark_last, mark_top
};

// ---- the phases --------------------------------------------------------------------------------

// A place of part one, in part k.
template <int k> static vector3 in_part(vector3 p) {
    return {p.x + k * part_step.x, p.y + k * part_step.y, p.z + k * part_step.z};
}
template <int k> static vector2 ground(vector2 p) { return {p.x + k * part_step.x, p.y + k * part_step.z}; }
template <int k> static float along(float z) { return z + k * part_step.z; }
template <int k> static float height(float y) { return y + k * part_step.y; }
template <int k> static vector3 mark(part_mark m) { return in_part<k>(course_find(4)->checkpoints[m]); }
template <int k> static vector2 mark_ground(part_mark m) {
    const vector3 p = mark<k>(m);
    return {p.x, p.z};
}
// The feet are where a checkpoint at the mark would be collected.
template <int k, part_mark m> static bool at_mark() {
    return vnorm3(vsub3(mark<k>(m), gcamera.position)) < course_checkpoint_reach;
}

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

template <int k> static void jump_first_gap(uint64_t n) {
    run_along(n, ground<k>(first_line));
    course_jump_when(n, gcamera.position.z >= along<k>(runway_jump_z[0]));
}
template <int k> static bool over_first_gap() { return landed_beyond(along<k>(runway_far_z[0])); }

template <int k> static void jump_second_gap(uint64_t n) {
    run_along(n, ground<k>(first_line));
    course_jump_when(n, gcamera.position.z >= along<k>(runway_jump_z[1]));
}
template <int k> static bool over_second_gap() { return landed_beyond(along<k>(runway_far_z[1])); }

template <int k> static void along_first_line(uint64_t n) { run_along(n, ground<k>(first_line)); }

template <int k> static void wall_run_first(uint64_t n) {
    run_along(n, ground<k>(first_line));
    course_jump_when(n, gcamera.position.z >= along<k>(wall_run_a_jump_z));
}

template <int k> static void to_landing_edge(uint64_t) { course_stop_at(ground<k>(landing_edge)); }

template <int k> static void blink_first_gap(uint64_t n) { course_blink_at(n, ground<k>(corridor_aim), gap_pitch); }

template <int k> static bool at_corridor_jump() { return gcamera.position.z >= along<k>(corridor_jump_z); }

static void wall_jump(uint64_t n) {
    course_tap_key(n, 0, GLFW_KEY_SPACE);
    course_tap_key(n, wall_jump_delay, GLFW_KEY_SPACE);
}
template <int k> static bool on_ledge() {
    return course_phase.frames > wall_jump_delay + 1 && course_standing() &&
           gcamera.position.y > height<k>(ledge_top) - landed_below_top;
}

template <int k> static void to_ledge_mark(uint64_t) { course_steer_toward(mark_ground<k>(mark_ledge)); }

template <int k> static void to_high_face(uint64_t) { course_stop_at(ground<k>(below_high_face)); }

template <int k> static void blink_up_high(uint64_t n) { course_blink_at(n, mark_ground<k>(mark_high), face_pitch); }

template <int k> static void along_second_line(uint64_t n) { run_along(n, ground<k>(second_line)); }
template <int k> static bool below_drop() {
    return course_standing() && gcamera.position.y < height<k>(below_top) + landed_below_top;
}

template <int k> static void wall_run_second(uint64_t n) {
    run_along(n, ground<k>(second_line));
    course_jump_when(n, gcamera.position.z >= along<k>(wall_run_b_jump_z));
}

template <int k> static void to_far_edge(uint64_t) { course_stop_at(ground<k>(far_edge)); }

template <int k> static void blink_last_gap(uint64_t n) { course_blink_at(n, ground<k>(last_aim), gap_pitch); }

template <int k> static void to_last_mark(uint64_t n) {
    level_view(n);
    course_stop_at(mark_ground<k>(mark_last));
}
template <int k> static bool stopped_at_last_mark() { return course_stopped() && at_mark<k, mark_last>(); }

template <int k> static void blink_up_top(uint64_t n) {
    course_blink_at(n, ground<k>({second_line.x, finish_aim_z}), face_pitch);
}

template <int k> static void to_top(uint64_t n) {
    level_view(n);
    course_key(GLFW_KEY_W, GLFW_PRESS);
    course_steer_toward(mark_ground<k>(mark_top));
}
// A part ends at its top mark; the last one at the finish.
template <int k> static bool part_done() { return k == last_part ? course_finished() : at_mark<k, mark_top>(); }

// One part's phases, with the part's name before each.
#define GAUNTLET_PART_PHASES(k, part)                                                                        \
    {part ": jump the first runway gap", jump_first_gap<k>, over_first_gap<k>},                             \
    {part ": jump the second runway gap", jump_second_gap<k>, over_second_gap<k>},                          \
    {part ": run to the third runway's mark", along_first_line<k>, at_mark<k, mark_runway>},                \
    {part ": wall-run across the first gap", wall_run_first<k>, at_mark<k, mark_landing>},                  \
    {part ": run to the landing's edge", to_landing_edge<k>, course_stopped},                               \
    {part ": blink over the first gap", blink_first_gap<k>, course_blinked},                                \
    {part ": run to the corridor's mark", along_first_line<k>, at_mark<k, mark_corridor>},                  \
    {part ": run down the corridor", along_first_line<k>, at_corridor_jump<k>},                             \
    {part ": jump, then jump off the wall", wall_jump, on_ledge<k>},                                        \
    {part ": walk to the ledge's mark", to_ledge_mark<k>, at_mark<k, mark_ledge>},                          \
    {part ": stop short of the high face", to_high_face<k>, course_stopped},                                \
    {part ": blink up the high tower", blink_up_high<k>, course_blinked},                                   \
    {part ": run to the high tower's mark", along_second_line<k>, at_mark<k, mark_high>},                   \
    {part ": run off the drop", along_second_line<k>, below_drop<k>},                                       \
    {part ": run to the lower tower's mark", along_second_line<k>, at_mark<k, mark_below>},                 \
    {part ": wall-run across the second gap", wall_run_second<k>, at_mark<k, mark_far>},                    \
    {part ": run to the far tower's edge", to_far_edge<k>, course_stopped},                                 \
    {part ": blink over the last gap", blink_last_gap<k>, course_blinked},                                  \
    {part ": walk to the last tower's mark", to_last_mark<k>, stopped_at_last_mark<k>},                     \
    {part ": blink up the top tower", blink_up_top<k>, course_blinked},                                     \
    {part ": walk onto the top tower", to_top<k>, part_done<k>}

static const course_phase_step phases[] = {
    GAUNTLET_PART_PHASES(0, "one"),
    GAUNTLET_PART_PHASES(1, "two"),
    GAUNTLET_PART_PHASES(2, "three"),
};

// ---- public state ------------------------------------------------------------------------------

const course_route course_route_4 = {phases, std::size(phases)};
