// tests/support/course_script.cpp -- a course played by input events from the menu to the results
#include "tests/support/course_script.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <array>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "courses/courses.h"
#include "game/camera.h"
#include "game/course_list.h"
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
constexpr float courses_box_y = 290.0f;              // pixels: centre of "Courses"
constexpr float standing_distance = 0.3125f;         // the down ray's answer while standing
constexpr uint64_t blink_fire_frame = 2;             // the aim has one frame to settle
constexpr float cursor_centre = 0.5f;                // fraction of the framebuffer size
constexpr float stopping_per_speed_squared = 1.0f / 240.0f; // units per (units/s)^2: friction stops 120 units/s^2
constexpr float stop_margin = 0.05f;                 // units short of a stopping point the key is let go
constexpr float facing_tolerance = 0.05f;            // radians: the run key waits until the view is this near
constexpr float blink_ready_energy = 0.55f;          // what a blink of full reach costs at most (aimed straight up)

// Keys a route may hold, let go when the run is over.
constexpr std::array<int, 5> movement_keys = {GLFW_KEY_W, GLFW_KEY_S, GLFW_KEY_A, GLFW_KEY_D, GLFW_KEY_SPACE};

// Each course's route, by wire number.
static const std::array<const course_route*, course_count> routes = {
    &course_route_tutorial, &course_route_1, &course_route_2, &course_route_3, &course_route_4,
};

// ---- state -------------------------------------------------------------------------------------

course_phase_state course_phase; // owned here, cleared before each phase
static uint64_t start_delay;     // set by each run: frames to stand at the start
static uint32_t played_course;   // set by each run: wire number of the course being played

// ---- internal helpers (declared) ---------------------------------------------------------------

static std::vector<course_phase_step> run_phases(uint32_t course_number, const course_route* route);
static bool play(const course_phase_step* phases, size_t count, course_log* log, const course_frame_function& frame);
static void cursor_to_centre();
static void click_at(float x, float y);
static float yaw_toward(vector2 target);
static course_frame observe(uint64_t number, const char* phase);

// ---- the phases the driver owns ----------------------------------------------------------------

// After the click the cursor rests at the window's centre, where the window system also puts a
// captured cursor: every run then turns from the same cursor readings, and the same float sums.
static void click_play(uint64_t n) {
    if (n == 0) {
        click_at(gsettings.framebuffer_size.x - play_box_from_right, play_box_y);
    } else {
        cursor_to_centre();
    }
}

// "Courses", then the course's row in the list, both in the first frame.
static void choose_course(uint64_t n) {
    if (n == 0) {
        const float width = gsettings.framebuffer_size.x;
        click_at(width - play_box_from_right, courses_box_y);
        click_at(width - (course_list_left_inset + course_list_right_inset) * 0.5f,
                 course_list_row_top(played_course) + course_list_row_height * 0.5f);
    } else {
        cursor_to_centre();
    }
}

static bool course_shown() {
    return course_phase.frames > 0 && current_level->index == level_index_tutorial + played_course &&
           level_in_transition == 0;
}

static void stand_still(uint64_t) {}
static bool delay_over() { return course_phase.frames >= start_delay; }

static void let_go(uint64_t n) {
    if (n != 0) return;
    for (const int key : movement_keys) course_key(key, GLFW_RELEASE);
}
static bool results_shown() { return current_level->index == level_index_results && level_in_transition == 0; }

static void any_key(uint64_t n) {
    if (n != 0) return;
    course_key(GLFW_KEY_ENTER, GLFW_PRESS);
    course_key(GLFW_KEY_ENTER, GLFW_RELEASE);
}
static bool menu_shown() {
    return course_phase.frames > 0 && current_level->index == level_index_menu && level_in_transition == 0;
}

static const course_phase_step click_play_phase = {"click Play tutorial", click_play, course_shown};
static const course_phase_step choose_course_phase = {"choose it in the course list", choose_course, course_shown};
static const course_phase_step stand_phase = {"stand at the start", stand_still, delay_over};
static const course_phase_step results_phase = {"fade into the results screen", let_go, results_shown};
static const course_phase_step back_to_menu_phases[] = {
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

bool course_route_ready(uint32_t course_number) {
    return course_number < course_count && routes[course_number]->count > 0;
}

bool course_play_to_results(course_log* log, const course_frame_function& frame, uint64_t start_delay_frames,
                            uint32_t course_number, const course_route* route) {
    if (course_number >= course_count) return false;
    if (route == nullptr) route = routes[course_number];
    if (route->count == 0) return false;
    start_delay = start_delay_frames;
    const std::vector<course_phase_step> phases = run_phases(course_number, route);
    return play(phases.data(), phases.size(), log, frame);
}

bool course_play_through(course_log* log, const course_frame_function& frame, const char* last_phase,
                         uint32_t course_number) {
    if (course_number >= course_count) return false;
    start_delay = 0;
    const std::vector<course_phase_step> phases = run_phases(course_number, routes[course_number]);
    size_t count = 0;
    while (count < phases.size() && std::strcmp(phases[count].name, last_phase) != 0) count++;
    if (count == phases.size()) return false;
    return play(phases.data(), count + 1, log, frame);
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

float course_query_ray(vector3 origin, vector3 direction, uint32_t course_number) {
    tov_svector* batch = tov_svector_create(sizeof(query_ray), 8, malloc, free);
    query_ray* ray = static_cast<query_ray*>(tov_svector_append_empty(batch));
    *ray = {origin, 0.0f, vnormalize3(direction), 0.0f};
    const uint32_t program = program_query;
    program_query = levels[level_index_tutorial + course_number].query_program;
    tov_svector* answers = physics_query_rays(batch);
    program_query = program;
    const float distance = static_cast<query_result*>(tov_svector_get(answers, 0))->distance;
    tov_svector_destroy(answers);
    tov_svector_destroy(batch);
    return distance;
}

std::vector<canvas_item> course_frame_texts() {
    canvas_shutdown();
    canvas_init_recording(canvas_font_path);
    loop_frame();
    std::vector<canvas_item> texts;
    for (const canvas_item& item : canvas_recorded())
        if (item.kind == canvas_item_text) texts.push_back(item);
    canvas_shutdown();
    canvas_init(canvas_font_path);
    return texts;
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

void course_steer_toward(vector2 target) {
    const float delta = yaw_toward(target);
    course_turn(std::fmax(-max_turn, std::fmin(max_turn, delta)), 0.0f);
}

void course_stop_at(vector2 point) {
    const float distance = std::hypot(point.x - gcamera.position.x, point.y - gcamera.position.z);
    const float stopping = player_move_speed * player_move_speed * stopping_per_speed_squared + stop_margin;
    course_phase.action_done = course_phase.action_done || distance <= stopping;
    if (course_phase.action_done) {
        course_key(GLFW_KEY_W, GLFW_RELEASE);
        return;
    }
    course_steer_toward(point);
    course_key(GLFW_KEY_W, std::fabs(yaw_toward(point)) < facing_tolerance ? GLFW_PRESS : GLFW_RELEASE);
}

bool course_stopped() { return course_phase.action_done && player_move_speed == 0.0f; }

void course_blink_at(uint64_t n, vector2 point, float pitch) {
    if (!course_phase.action_done) {
        if (player_energy < blink_ready_energy || player_blink_state != blink_idle) return;
        course_phase.action_done = true;
        course_phase.action_frame = n;
    }
    course_blink(n - course_phase.action_frame, yaw_toward(point), pitch - gcamera.pitch);
}

vector3 course_checkpoint(uint32_t i) { return levels[level_index_tutorial + played_course].checkpoints[i]; }

bool course_checkpoints_reached(uint32_t count) {
    return levels[level_index_tutorial + played_course].current_checkpoint >= count;
}

bool course_finished() { return level_next->index == level_index_results; }

bool course_standing() { return distances[0] > 0.0f && distances[0] <= standing_distance; }

void course_jump_when(uint64_t n, bool condition) {
    if (!course_phase.action_done && condition) {
        course_key(GLFW_KEY_SPACE, GLFW_PRESS);
        course_phase.action_done = true;
        course_phase.action_frame = n;
    } else if (course_phase.action_done && n == course_phase.action_frame + 1) {
        course_key(GLFW_KEY_SPACE, GLFW_RELEASE);
    }
}

void course_tap_key(uint64_t n, uint64_t at, int glfw_key) {
    if (n == at) course_key(glfw_key, GLFW_PRESS);
    if (n == at + 1) course_key(glfw_key, GLFW_RELEASE);
}

void course_blink(uint64_t n, float yaw, float pitch) {
    course_phase.flag = course_phase.flag || player_blink_state == blink_travelling;
    if (n == 0) {
        course_button(GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS);
        course_turn(yaw, pitch);
    } else if (n == blink_fire_frame) {
        course_button(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS);
        course_button(GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE);
        course_button(GLFW_MOUSE_BUTTON_RIGHT, GLFW_RELEASE);
    }
}

bool course_blinked() { return course_phase.flag && player_blink_state == blink_idle; }

// ---- internal helpers --------------------------------------------------------------------------

// The whole run of a course: its start, its route, the fade into the results screen.
static std::vector<course_phase_step> run_phases(uint32_t course_number, const course_route* route) {
    played_course = course_number;
    std::vector<course_phase_step> phases;
    phases.push_back(course_number == course_tutorial ? click_play_phase : choose_course_phase);
    phases.push_back(stand_phase);
    phases.insert(phases.end(), route->phases, route->phases + route->count);
    phases.push_back(results_phase);
    return phases;
}

// Runs the phases in order, each until its goal or its frame limit; stops at the first that fails.
static bool play(const course_phase_step* phases, size_t count, course_log* log, const course_frame_function& frame) {
    for (size_t i = 0; i < count; i++) {
        const course_phase_step& p = phases[i];
        course_phase = {};
        course_phase_report report = {p.name, log->frames.size() + 1, 0, p.reached()};
        while (!report.reached && course_phase.frames < course_phase_limit) {
            p.act(course_phase.frames);
            frame();
            course_phase.frames++;
            log->frames.push_back(observe(log->frames.size() + 1, p.name));
            report.reached = p.reached();
        }
        report.frames = course_phase.frames;
        log->phases.push_back(report);
        if (!report.reached) return false;
    }
    return true;
}

static void cursor_to_centre() {
    glfw_mouse_cursor_callback(gsettings.window, gsettings.framebuffer_size.x * cursor_centre,
                               gsettings.framebuffer_size.y * cursor_centre);
}

// A left click with the cursor at (x, y), window coordinates.
static void click_at(float x, float y) {
    glfw_mouse_cursor_callback(gsettings.window, x, y);
    course_button(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS);
    course_button(GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE);
}

static course_frame observe(uint64_t number, const char* phase) {
    course_frame f;
    f.frame = number;
    f.phase = phase;
    f.level = current_level->index;
    f.checkpoint = levels[level_index_tutorial + played_course].current_checkpoint;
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

// The turn (radians, -pi to pi) from the view's yaw to the direction of a point on the ground.
static float yaw_toward(vector2 target) {
    const float wanted = std::atan2(target.x - gcamera.position.x, target.y - gcamera.position.z);
    float delta = std::fmod(wanted - gcamera.yaw, 2.0f * pi);
    if (delta > pi) delta -= 2.0f * pi;
    if (delta < -pi) delta += 2.0f * pi;
    return delta;
}
