// lab/lab.cpp -- vantor-lab: the game's window on one scene file being edited, rebuilt on every save
#include "lab/lab.h"

#include <epoxy/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/audio.h"
#include "courses/courses.h"
#include "game/camera.h"
#include "game/input.h"
#include "game/loop.h"
#include "lab/lab_pose.h"
#include "lab/lab_watch.h"
#include "physics/physics.h"
#include "render/frame_timing.h"
#include "render/graphics.h"
#include "render/overlays.h"
#include "util/tov_units.h"

// ---- constants ---------------------------------------------------------------------------------

constexpr const char* usage = "Usage: vantor-lab PATH/TO/scene.glsl [--course N]\n";
constexpr float fly_speed = 12.0f; // units per second along the view, sideways or up
constexpr float fly_step =
    fly_speed * static_cast<float>(level_tick_micros) / micros_per_second; // units a frame
constexpr float search_step = 0.5f;     // world units between the start points tried
constexpr uint32_t search_points = 200; // tried upward from the default start: 100 units
constexpr float search_clearance =
    0.05f; // feet this far above a point tried, so a floor at its height is no ceiling
constexpr vector3 straight_up = {0.0f, 1.0f, 0.0f};
constexpr int floor_warmup_frames = 3; // untimed: shaders compile on first use
constexpr int floor_measured_frames = 15;
constexpr size_t frame_window = 30; // recent frames in the frame-time median
constexpr double median = 0.5;
constexpr int decimal = 10;

// ---- state -------------------------------------------------------------------------------------

lab_options lab_settings;            // set by lab_open
level lab_level;                     // set by lab_open; its programs are lab_current's
lab_programs lab_current;            // replaced by every good build, released by lab_close
std::vector<std::string> lab_errors; // replaced by every build
std::vector<vector3>
    lab_markers;              // grown by P, emptied by C; the course's checkpoints at the start with --course
bool lab_flying;              // toggled by N; off at the start
bool lab_help_shown = true;   // toggled by F1; shown at the start
bool lab_lap_running;         // set at the start and by every restart, cleared at the last marker
uint64_t lab_last_lap_micros; // written at the last marker, microseconds of game time
std::string lab_last_pose_line; // written by P
lab_agreement lab_check;        // written by G, cleared by every good build
double lab_floor_ms;            // measured by lab_startup; 0 when not measured
double lab_frame_ms;            // updated every frame by lab_run's frames

static std::vector<double> recent_frame_ms; // the last frame_window frames' work, oldest first
static bool check_requested;                // G was pressed; the check runs at the next frame's start

// ---- internal helpers (declared) ---------------------------------------------------------------

static void timed_frame();
static void use_programs();
static bool same_file(const char* a, const char* b);
static vector3 free_start_point();
static void fly();
static void collect_markers();
static void point_level_at_markers();

// ---- public functions --------------------------------------------------------------------------

bool lab_parse_arguments(int argc, const char* const* argv, lab_options* out) {
    lab_options options = {"", -1};
    for (int i = 1; i < argc; i++) {
        const std::string argument = argv[i];
        if (argument == "--course" && i + 1 < argc) {
            char* end = nullptr;
            const long number = std::strtol(argv[++i], &end, decimal);
            if (*argv[i] == '\0' || *end != '\0' || number < 0 ||
                course_find(static_cast<uint32_t>(number)) == nullptr) {
                std::printf("No course %s: the courses are 0 (the tutorial) to %u.\n", argv[i],
                            course_count - 1);
                return false;
            }
            options.course = static_cast<int32_t>(number);
        } else if (options.scene_path.empty() && !argument.empty() && argument[0] != '-') {
            options.scene_path = argument;
        } else {
            std::fputs(usage, stdout);
            return false;
        }
    }
    if (options.scene_path.empty()) {
        std::fputs(usage, stdout);
        return false;
    }
    *out = options;
    return true;
}

void lab_startup(const lab_options& options) {
    tov_timer_reset(&timer);
    graphics_init();
    controls_init(gsettings.window);
    glfwSetKeyCallback(gsettings.window, lab_key_callback);
    overlay_extra = lab_overlay;
    audio_init();
    lab_floor_ms = frame_timing_median_ms(frame_timing_floor(), floor_warmup_frames, floor_measured_frames);
    lab_open(options);
    loop_pacing_start();
}

void lab_open(const lab_options& options) {
    lab_settings = options;
    lab_level = level{};
    lab_level.index = level_count; // a slot of its own: no screen, hint or menu of the game's table applies
    lab_level.scene_path = lab_settings.scene_path.c_str();
    lab_level.color = {1.0f, 0.0f, 0.0f};
    lab_level.start_position = lab_default_start;
    lab_markers.clear();
    lab_flying = false;
    lab_lap_running = true;
    lab_last_lap_micros = 0;
    lab_last_pose_line.clear();
    lab_check = lab_agreement{};
    recent_frame_ms.clear();
    current_level = &lab_level;
    level_next = &lab_level;
    level_time = 0;
    lab_reload();
    physics_init();
    const course* c = options.course >= 0 ? course_find(static_cast<uint32_t>(options.course)) : nullptr;
    if (c != nullptr && same_file(c->scene_path, lab_level.scene_path)) {
        lab_level.start_position = c->start_position;
        lab_level.start_yaw = c->start_yaw;
        lab_level.start_pitch = c->start_pitch;
        lab_markers.assign(c->checkpoints.begin(), c->checkpoints.begin() + c->checkpoint_count);
    } else {
        if (c != nullptr) {
            std::printf("Course %d is played on %s, not on %s: starting at the default pose.\n",
                        options.course, c->scene_path, lab_level.scene_path);
        }
        lab_level.start_position = lab_current.query != 0 ? free_start_point() : lab_default_start;
    }
    point_level_at_markers();
    physics_reset();
    if (!lab_watch_start(lab_level.scene_path, lab_shared_directory)) {
        std::printf("Cannot watch %s and %s for changes: save, then restart the lab.\n", lab_level.scene_path,
                    lab_shared_directory);
    }
}

void lab_close() {
    lab_watch_stop();
    lab_build_release(&lab_current);
    lab_level.render_program = 0;
    lab_level.passes = {};
    lab_level.query_program = 0;
    lab_level.checkpoints = nullptr;
    lab_level.checkpoint_count = 0;
    lab_markers.clear();
}

void lab_frame() {
    if (check_requested) {
        check_requested = false;
        lab_check_agreement();
    }
    if (lab_watch_changed(tov_timer_get_micros(&timer))) {
        lab_reload();
    }
    if (lab_lap_running) {
        level_tick();
    }
    // Without a program that ever built there is no world the physics could see: the player waits.
    const bool moving = lab_current.query != 0;
    if (moving && lab_flying) {
        fly();
    } else if (moving) {
        const bool restarting = player_reset != 0;
        physics_update();
        lab_lap_running = lab_lap_running || restarting;
    }
    loop_fall_out_check();
    noise_strength = moving && !lab_flying ? player_blink_noise : 0.0f;
    collect_markers();
    graphics_start_frame();
    if (lab_current.render != 0) {
        graphics_render();
    }
    graphics_end_frame();
}

void lab_run() {
    loop_run_frames(timed_frame);
}

void lab_shutdown() {
    lab_close();
    audio_destroy();
    graphics_destroy();
}

void lab_reload() {
    lab_programs built;
    std::vector<std::string> errors;
    if (!lab_build(lab_settings.scene_path.c_str(), lab_settings.scene_path.c_str(), &built, &errors)) {
        lab_errors = errors;
        for (const std::string& line : lab_errors) {
            std::printf("%s\n", line.c_str());
        }
        std::fflush(stdout);
        return;
    }
    lab_build_release(&lab_current);
    lab_current = built;
    lab_errors.clear();
    lab_check = lab_agreement{};
    use_programs();
}

void lab_print_pose() {
    lab_last_pose_line = lab_pose_line({gcamera.position, gcamera.yaw, gcamera.pitch});
    std::printf("%s\n", lab_last_pose_line.c_str());
    std::fflush(stdout);
    lab_markers.push_back(gcamera.position);
    point_level_at_markers();
}

void lab_clear_markers() {
    lab_markers.clear();
    lab_level.current_checkpoint = 0;
    point_level_at_markers();
}

void lab_toggle_flying() {
    lab_flying = !lab_flying;
    // Either way the body starts from rest: no fall speed carried into flight, no flight speed out of it.
    player_move_speed = 0.0f;
    player_strafe_speed = 0.0f;
    player_vertical_speed = 0.0f;
    player_jumping = 0;
}

void lab_check_agreement() {
    if (lab_current.render == 0) {
        return;
    }
    const uint32_t probe = agreement_probe_program(lab_current.render_source);
    if (probe == 0) {
        return;
    }
    const agreement_report report = agreement_check(probe);
    glDeleteProgram(probe);
    lab_check = {true, agreement_share(report), {}, tov_timer_get_micros(&timer) + lab_marks_micros};
    for (const agreement_sample& s : report.samples) {
        if (s.verdict == agreement_differs) {
            lab_check.off.push_back(s);
        }
    }
    std::printf("Agreement: %u of %zu sampled pixels (%.1f %%)\n", report.agreed, report.samples.size(),
                lab_check.share * 100.0);
    std::fflush(stdout);
}

void lab_key_callback(GLFWwindow* window, int key, int scancode, int action, int mods) {
    if (action == GLFW_PRESS) {
        switch (key) {
        case GLFW_KEY_F1:
            lab_help_shown = !lab_help_shown;
            return;
        case GLFW_KEY_N:
            lab_toggle_flying();
            return;
        case GLFW_KEY_P:
            lab_print_pose();
            return;
        case GLFW_KEY_C:
            lab_clear_markers();
            return;
        case GLFW_KEY_G:
            check_requested = true;
            return;
        default:
            break;
        }
    }
    glfw_key_callback(window, key, scancode, action, mods);
}

// ---- internal helpers --------------------------------------------------------------------------

// One frame, its work timed up to a glFinish for the frame-time figure.
static void timed_frame() {
    recent_frame_ms.push_back(frame_timing_ms(lab_frame));
    if (recent_frame_ms.size() > frame_window) {
        recent_frame_ms.erase(recent_frame_ms.begin());
    }
    std::vector<double> sorted = recent_frame_ms;
    lab_frame_ms = frame_timing_quantile(&sorted, median);
}

// The picture and the physics switch together, in the same frame.
static void use_programs() {
    lab_level.render_program = lab_current.render;
    lab_level.passes = lab_current.passes;
    lab_level.query_program = lab_current.query;
    program_query = lab_current.query;
}

static bool same_file(const char* a, const char* b) {
    struct stat first, second;
    return stat(a, &first) == 0 && stat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// The default start, or the first point above it where the body (feet to eye) is in no solid and
// under no ceiling; the default again when there is none within search_points.
static vector3 free_start_point() {
    std::vector<query_ray> rays;
    for (uint32_t i = 0; i < search_points; i++) {
        const vector3 feet = {lab_default_start.x, lab_default_start.y + search_step * static_cast<float>(i),
                              lab_default_start.z};
        rays.push_back({{feet.x, feet.y + search_clearance, feet.z}, 0.0f, straight_up, 0.0f});
    }
    const std::vector<agreement_answer> answers = agreement_physics_answers(rays);
    for (uint32_t i = 0; i < search_points; i++) {
        const float d = answers[i].distance;
        // A ray starting inside a solid answers a tiny distance, so this also keeps the feet out of one.
        if (d == 0.0f || d > camera_eye_height) {
            return {rays[i].origin.x, rays[i].origin.y - search_clearance, rays[i].origin.z};
        }
    }
    return lab_default_start;
}

// N: no gravity, no collisions; the movement keys move along the view and sideways, Space up.
static void fly() {
    if (player_reset != 0) {
        level_reset();
        physics_reset();
        player_reset = 0;
        lab_lap_running = true;
    }
    input_mouse_look();
    camera_advance(camera_fwd(), fly_step * static_cast<float>(player_running - player_breaking));
    camera_strafe(fly_step * static_cast<float>(player_strafing_right - player_strafing_left));
    camera_raise(fly_step * static_cast<float>(player_jumping));
}

// The markers count like a course's checkpoints, in order: the last one ends the lap and stops its clock.
static void collect_markers() {
    if (lab_markers.empty() || !lab_lap_running) {
        return;
    }
    const vector3 next = lab_markers[lab_level.current_checkpoint];
    if (vnorm3(vsub3(next, gcamera.position)) >= course_checkpoint_reach) {
        return;
    }
    audio_play_checkpoint();
    lab_level.current_checkpoint++;
    if (lab_level.current_checkpoint < lab_markers.size()) {
        return;
    }
    lab_level.current_checkpoint = 0;
    lab_lap_running = false;
    lab_last_lap_micros = level_time;
    const time_parts lap = level_time_get();
    std::printf("Lap through %zu markers: %02u:%02u:%03u\n", lab_markers.size(), lap.minutes, lap.seconds,
                lap.millis);
    std::fflush(stdout);
}

// The next marker is the level's checkpoint, so the picture draws it as the game draws one.
static void point_level_at_markers() {
    lab_level.checkpoints = lab_markers.empty() ? nullptr : lab_markers.data();
    lab_level.checkpoint_count = static_cast<uint32_t>(lab_markers.size());
    if (lab_level.current_checkpoint >= lab_level.checkpoint_count) {
        lab_level.current_checkpoint = 0;
    }
}
