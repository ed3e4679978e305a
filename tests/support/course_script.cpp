// tests/support/course_script.cpp -- the tutorial played by input events from the menu to the results
#include "tests/support/course_script.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "game/camera.h"
#include "game/input.h"
#include "game/levels.h"
#include "game/loop.h"
#include "game/transitions.h"
#include "net/network.h"
#include "physics/physics.h"
#include "render/graphics.h"

// ---- constants ---------------------------------------------------------------------------------

constexpr double mouse_look_radians = 0.00094247784; // radians the mouse look turns per cursor unit
constexpr float max_turn = 0.15f;                    // radians per frame, about what a hand does
constexpr float pi = 3.14159265f;
constexpr float play_box_from_right = 190.0f;        // pixels: centre of "Play tutorial"
constexpr float play_box_y = 210.0f;
constexpr uint64_t phase_frame_limit = 600;          // a phase that needs more has failed
constexpr float standing_distance = 0.3125f;         // the down ray's answer while standing

// Where the route goes between the checkpoints, in world units (x, z on the ground).
constexpr vector2 step_approach = {-1.5f, 32.5f};    // the square's middle, short of its far end
constexpr float step_turn_z = 31.0f;                 // from here, head for the step
constexpr float step_jump_x = -2.4f;                 // jump: the step's face is at x = -5
constexpr vector2 gap_far_point = {-60.0f, 34.0f};   // along the gap, 0.6 from the wall
constexpr float gap_jump_x = -12.6f;                 // jump: the step ends at x = -13
constexpr float corridor_x = -28.9f;                 // 0.5 from the corridor's wall at x = -28.4
constexpr float corridor_lookahead = 2.5f;             // steering aims this far down the corridor
constexpr float corridor_jump_z = 27.6f;             // jump here, jump off the wall near z = 25.6
constexpr uint64_t wall_jump_delay = 10;             // frames from the jump to the jump off the wall
constexpr float ledge_height = 7.0f;                 // feet above this stand on the ledge (top 7.2)
constexpr float ledge_stop_z = 20.3f;                // let go of the run key: the ledge ends at z = 19
constexpr float blink_pitch = -0.15f;                // radians: aimed over the gap at the last tower
constexpr uint64_t blink_fire_frame = 2;             // the aim has one frame to settle
constexpr float straight_ahead = 10.0f;              // units ahead of a target on the player's line

// ---- types -------------------------------------------------------------------------------------

struct script_phase {
    const char* name;
    void (*act)(uint64_t n); // feeds the input of the phase's n-th frame (0-based) before it runs
    bool (*reached)();       // the phase's goal, read from the game after a frame
};

// ---- state -------------------------------------------------------------------------------------

// Owned here, reset by each phase: what the current phase has done so far.
static uint64_t phase_frames;  // frames run in the current phase
static uint64_t action_frame;  // phase frame of the phase's timed action
static bool action_done;
static bool blink_travelled;   // the blink phase has seen the travel begin
static uint64_t start_delay;   // set by course_play_to_results: frames to stand at the start

// ---- internal helpers (declared) ---------------------------------------------------------------

static bool play(const script_phase* phases, size_t count, course_log* log, const course_frame_function& frame);
static void steer_toward(vector2 target);
static vector3 checkpoint(uint32_t i);
static course_frame observe(uint64_t number, const char* phase);

// ---- the phases --------------------------------------------------------------------------------

// After the click the cursor rests at the window's centre, where the window system also puts a
// captured cursor: every run then turns from the same cursor readings, and the same float sums.
static void click_play(uint64_t n) {
    if (n == 0) {
        glfw_mouse_cursor_callback(gsettings.window, gsettings.framebuffer_size.x - play_box_from_right, play_box_y);
        course_button(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS);
        course_button(GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE);
    } else {
        glfw_mouse_cursor_callback(gsettings.window, gsettings.framebuffer_size.x * 0.5f,
                                   gsettings.framebuffer_size.y * 0.5f);
    }
}
static bool course_shown() {
    return phase_frames > 0 && current_level->index == level_index_tutorial && level_in_transition == 0;
}

static void stand_still(uint64_t) {}
static bool delay_over() { return phase_frames >= start_delay; }

static void run_to_first(uint64_t n) {
    if (n == 0) course_key(GLFW_KEY_W, GLFW_PRESS);
    const vector3 c = checkpoint(0);
    steer_toward({c.x, c.z + straight_ahead});
}
static bool first_collected() { return levels[level_index_tutorial].current_checkpoint >= 1; }

static void run_to_step(uint64_t) { steer_toward(step_approach); }
static bool at_step() { return gcamera.position.z >= step_turn_z; }

// Space for one frame once the feet pass `x` going toward -x.
static void jump_past_x(uint64_t n, float x) {
    if (!action_done && gcamera.position.x <= x) {
        course_key(GLFW_KEY_SPACE, GLFW_PRESS);
        action_done = true;
        action_frame = n;
    } else if (action_done && n == action_frame + 1) {
        course_key(GLFW_KEY_SPACE, GLFW_RELEASE);
    }
}

static void jump_up(uint64_t n) {
    const vector3 c = checkpoint(1);
    steer_toward({c.x, c.z});
    jump_past_x(n, step_jump_x);
}
static bool second_collected() { return levels[level_index_tutorial].current_checkpoint >= 2; }

static void wall_run(uint64_t n) {
    steer_toward(gap_far_point);
    jump_past_x(n, gap_jump_x);
}
static bool third_collected() { return levels[level_index_tutorial].current_checkpoint >= 3; }

static void into_corridor(uint64_t) { steer_toward({corridor_x, gcamera.position.z - corridor_lookahead}); }
static bool at_corridor_jump() { return gcamera.position.z <= corridor_jump_z; }

static void wall_jump(uint64_t n) {
    if (n == 0 || n == wall_jump_delay) course_key(GLFW_KEY_SPACE, GLFW_PRESS);
    if (n == 1 || n == wall_jump_delay + 1) course_key(GLFW_KEY_SPACE, GLFW_RELEASE);
}
static bool fourth_collected() { return levels[level_index_tutorial].current_checkpoint >= 4; }
static bool on_ledge() {
    const bool standing = distances[0] > 0.0f && distances[0] <= standing_distance;
    return fourth_collected() ||
           (phase_frames > wall_jump_delay + 1 && standing && gcamera.position.y > ledge_height);
}

static void to_third(uint64_t) {
    const vector3 c = checkpoint(3);
    steer_toward({c.x, c.z});
}

static void to_edge(uint64_t) {
    steer_toward({gcamera.position.x, gcamera.position.z - straight_ahead});
    if (!action_done && gcamera.position.z <= ledge_stop_z) {
        course_key(GLFW_KEY_W, GLFW_RELEASE);
        action_done = true;
    }
}
static bool stopped_at_edge() { return action_done && player_move_speed == 0.0f; }

static void blink(uint64_t n) {
    blink_travelled = blink_travelled || player_blink_state == 3;
    if (n == 0) {
        course_button(GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS);
        course_turn(0.0f, blink_pitch);
    } else if (n == blink_fire_frame) {
        course_button(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS);
        course_button(GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE);
        course_button(GLFW_MOUSE_BUTTON_RIGHT, GLFW_RELEASE);
    }
}
static bool blinked() { return blink_travelled && player_blink_state == 0; }

static void to_last(uint64_t n) {
    if (n == 0) {
        course_turn(0.0f, -blink_pitch);
        course_key(GLFW_KEY_W, GLFW_PRESS);
    }
    const vector3 c = checkpoint(4);
    steer_toward({c.x, c.z});
}
static bool run_completed() { return level_next->index == level_index_results; }

static void let_go(uint64_t n) {
    if (n == 0) course_key(GLFW_KEY_W, GLFW_RELEASE);
}
static bool results_shown() { return current_level->index == level_index_results && level_in_transition == 0; }

static void any_key(uint64_t n) {
    if (n != 0) return;
    course_key(GLFW_KEY_ENTER, GLFW_PRESS);
    course_key(GLFW_KEY_ENTER, GLFW_RELEASE);
}
static bool menu_shown() { return phase_frames > 0 && current_level->index == level_index_menu && level_in_transition == 0; }

static const script_phase to_results_phases[] = {
    {"click Play tutorial", click_play, course_shown},
    {"stand at the start", stand_still, delay_over},
    {"run to the first checkpoint", run_to_first, first_collected},
    {"run across the square", run_to_step, at_step},
    {"jump up onto the step", jump_up, second_collected},
    {"wall-run across the gap", wall_run, third_collected},
    {"turn into the corridor", into_corridor, at_corridor_jump},
    {"jump, then jump off the wall", wall_jump, on_ledge},
    {"walk to the third checkpoint", to_third, fourth_collected},
    {"run to the ledge's edge", to_edge, stopped_at_edge},
    {"aim and blink across the gap", blink, blinked},
    {"run to the last checkpoint", to_last, run_completed},
    {"fade into the results screen", let_go, results_shown},
};

static const script_phase back_to_menu_phases[] = {
    {"press a key", any_key, menu_shown},
};

// ---- public functions --------------------------------------------------------------------------

course_session course_session_start(const std::string& player_name) {
    setenv("ALSOFT_DRIVERS", "null", 1); // sound is not what a run checks
    course_session session;
    session.tree = test_tree_create(true);
    test_write_file(session.tree.res + "/username.txt", player_name);
    test_tree_enter(&session.tree);
    session.server = test_server_start(session.tree.work, {"--db", session.tree.root + "/scores.db"});
    high_score_server_port = session.server.port;
    loop_startup();
    return session;
}

void course_session_stop(course_session* session) {
    loop_shutdown();
    if (session->server.pid > 0) test_server_stop(&session->server, SIGTERM);
    test_tree_leave();
    test_tree_destroy(&session->tree);
}

bool course_play_to_results(course_log* log, const course_frame_function& frame, uint64_t start_delay_frames) {
    start_delay = start_delay_frames;
    return play(to_results_phases, std::size(to_results_phases), log, frame);
}

bool course_play_through(course_log* log, const course_frame_function& frame, const char* last_phase) {
    start_delay = 0;
    size_t count = 0;
    while (count < std::size(to_results_phases) && std::strcmp(to_results_phases[count].name, last_phase) != 0) count++;
    if (count == std::size(to_results_phases)) return false;
    return play(to_results_phases, count + 1, log, frame);
}

bool course_play_back_to_menu(course_log* log, const course_frame_function& frame) {
    return play(back_to_menu_phases, std::size(back_to_menu_phases), log, frame);
}

void course_key(int glfw_key, int action) { glfw_key_callback(gsettings.window, glfw_key, 0, action, 0); }

void course_button(int glfw_button, int action) {
    glfw_mouse_button_callback(gsettings.window, glfw_button, action, 0);
}

// The motion starts from the cursor the game holds, which the window system may also have moved (it
// centres a captured cursor when the window gets the focus).
void course_turn(float yaw, float pitch) {
    glfw_mouse_cursor_callback(gsettings.window, mouse.x - yaw / mouse_look_radians, mouse.y - pitch / mouse_look_radians);
}

float course_query_ray(vector3 origin, vector3 direction) {
    tov_svector* batch = tov_svector_create(sizeof(query_ray), 8, malloc, free);
    query_ray* ray = static_cast<query_ray*>(tov_svector_append_empty(batch));
    *ray = {origin, 0.0f, vnormalize3(direction), 0.0f};
    const uint32_t program = program_query;
    program_query = levels[level_index_tutorial].query_program;
    tov_svector* answers = physics_query_rays(batch);
    program_query = program;
    const float distance = static_cast<query_result*>(tov_svector_get(answers, 0))->distance;
    tov_svector_destroy(answers);
    tov_svector_destroy(batch);
    return distance;
}

std::string course_phase_summary(const course_log& log) {
    std::string text;
    for (const course_phase_report& p : log.phases) {
        char line[160];
        std::snprintf(line, sizeof line, "%-30s frames %5llu..%5llu (%3llu)%s\n", p.name,
                      static_cast<unsigned long long>(p.first_frame),
                      static_cast<unsigned long long>(p.first_frame + p.frames - (p.frames > 0 ? 1 : 0)),
                      static_cast<unsigned long long>(p.frames), p.reached ? "" : "  NOT REACHED");
        text += line;
    }
    return text;
}

// ---- internal helpers --------------------------------------------------------------------------

// Runs the phases in order, each until its goal or its frame limit; stops at the first that fails.
static bool play(const script_phase* phases, size_t count, course_log* log, const course_frame_function& frame) {
    for (size_t i = 0; i < count; i++) {
        const script_phase& p = phases[i];
        phase_frames = 0;
        action_frame = 0;
        action_done = false;
        blink_travelled = false;
        course_phase_report report = {p.name, log->frames.size() + 1, 0, p.reached()};
        while (!report.reached && phase_frames < phase_frame_limit) {
            p.act(phase_frames);
            frame();
            phase_frames++;
            log->frames.push_back(observe(log->frames.size() + 1, p.name));
            report.reached = p.reached();
        }
        report.frames = phase_frames;
        log->phases.push_back(report);
        if (!report.reached) return false;
    }
    return true;
}


// Turns the view toward a point on the ground, at most max_turn a frame.
static void steer_toward(vector2 target) {
    const float wanted = std::atan2(target.x - gcamera.position.x, target.y - gcamera.position.z);
    float delta = std::fmod(wanted - gcamera.yaw, 2.0f * pi);
    if (delta > pi) delta -= 2.0f * pi;
    if (delta < -pi) delta += 2.0f * pi;
    course_turn(std::fmax(-max_turn, std::fmin(max_turn, delta)), 0.0f);
}

static vector3 checkpoint(uint32_t i) { return levels[level_index_tutorial].checkpoints[i]; }

static course_frame observe(uint64_t number, const char* phase) {
    course_frame f;
    f.frame = number;
    f.phase = phase;
    f.level = current_level->index;
    f.checkpoint = levels[level_index_tutorial].current_checkpoint;
    f.in_transition = level_in_transition;
    f.awaiting_anykey = player_awaiting_anykey;
    f.position = gcamera.position;
    f.yaw = gcamera.yaw;
    f.pitch = gcamera.pitch;
    f.direction = player_direction;
    f.move_speed = player_move_speed;
    f.vertical_speed = player_vertical_speed;
    f.down = distances[0];
    f.blink_state = player_blink_state;
    f.energy = player_energy;
    f.pframe = pframe;
    f.last_jump_frame = last_jump_frame;
    f.level_time = level_time;
    return f;
}
