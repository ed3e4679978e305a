// lab/lab.h -- vantor-lab, the level lab: the game's window on one scene file being edited, rebuilt
// on every save, with flying, pose lines, timed markers and the picture-versus-physics check
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "game/levels.h"
#include "lab/lab_build.h"
#include "render/agreement.h"
#include "util/tov_math.h"

// ---- constants ---------------------------------------------------------------------------------

constexpr const char* lab_shared_directory = "../src_gl3";  // the shared GLSL files, watched for changes
constexpr vector3 lab_default_start = {0.0f, 2.0f, -12.0f}; // feet, world units, without a course
constexpr uint64_t lab_marks_micros = 2000000; // program clock the disagreeing pixels stay marked
constexpr int lab_exit_usage = 2;              // exit status for a wrong command line

// ---- types -------------------------------------------------------------------------------------

struct lab_options {
    std::string scene_path; // the scene file as given
    int32_t course;         // wire number of --course, -1 when not given
};

// The last picture-versus-physics check.
struct lab_agreement {
    bool done;                         // a check has been made since the last rebuild
    double share;                      // agreeing samples, 0..1
    std::vector<agreement_sample> off; // the samples that disagree
    uint64_t marked_until;             // program clock until which they are marked
};

// ---- state -------------------------------------------------------------------------------------

// Owned by lab.cpp, set by lab_startup and kept until lab_shutdown unless said otherwise.
extern lab_options lab_settings;
extern level lab_level;                     // the level played: the scene, the start pose, the markers
extern lab_programs lab_current;            // the last programs that built together; shown and queried
extern std::vector<std::string> lab_errors; // of the last build; empty after a good one
extern std::vector<vector3> lab_markers;    // feet positions added by P, in order; emptied by C
extern bool lab_flying;                     // N: no gravity, no collisions
extern bool lab_help_shown;                 // F1
extern bool lab_lap_running;                // the lap clock runs: from a restart to the last marker
extern uint64_t lab_last_lap_micros;        // game time of the last lap completed, 0 for none
extern std::string lab_last_pose_line;      // the line P printed last
extern lab_agreement lab_check;
extern double lab_floor_ms; // the floor frame's work, measured at start-up
extern double lab_frame_ms; // median work of the recent frames

// ---- public functions --------------------------------------------------------------------------

// "vantor-lab PATH/TO/scene.glsl [--course N]"; false (after printing the usage) for anything else.
bool lab_parse_arguments(int argc, const char* const* argv, lab_options* out);
void lab_startup(const lab_options& options); // the window, audio, the floor's figure, then lab_open
// Everything but the window: the programs, the lab's level, physics, the start pose and the watch.
// Tests call it on a window of their own.
void lab_open(const lab_options& options);
void lab_close();
void lab_frame(); // one frame without pacing
void lab_run();   // frames with the game's pacing until the window closes
void lab_shutdown();

void lab_reload();          // rebuilds both programs from disk; keeps the old ones on failure
void lab_print_pose();      // P: the pose line on standard output, a marker at the feet
void lab_clear_markers();   // C
void lab_toggle_flying();   // N
void lab_check_agreement(); // G, from the current pose
void lab_key_callback(struct GLFWwindow* window, int key, int scancode, int action, int mods);

// The lab's layer over the picture: errors, help, figures, markers (lab_overlay.cpp).
void lab_overlay(float width, float height);
