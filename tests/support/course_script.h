// tests/support/course_script.h -- the tutorial played the way a player would: input events fed at
// chosen frames, from the main menu's click through the five checkpoints to the results screen and back
//
// The game runs for real: loop_startup in a temporary tree, a vantor-scores on a free loopback port,
// and every frame is loop_frame (or a caller's wrapper around it). The script is a list of small
// named phases ("run to the first checkpoint", "wall-run across the gap", ...), each feeding key,
// button and cursor events through the game's own input callbacks until a goal read from the game's
// state is met. Turning is done as a mouse does it: cursor motion that the physics frame's mouse
// look turns into yaw and pitch. Nothing depends on wall time, so the same build plays the same
// frames every time.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/net_test_socket.h"
#include "tests/support/test_support.h"
#include "util/tov_math.h"

// The game's state after one frame, as the checks of a run need it.
struct course_frame {
    uint64_t frame;          // 1-based, counted over every frame the script ran
    const char* phase;       // name of the phase that fed this frame's input
    uint32_t level;          // current_level's index
    uint32_t checkpoint;     // the tutorial's current_checkpoint
    uint8_t in_transition;   // level_in_transition
    int32_t awaiting_anykey; // player_awaiting_anykey
    vector3 position;        // feet, world units
    float yaw;               // radians
    float pitch;             // radians
    vector3 direction;       // player_direction
    float move_speed;        // units per second
    float vertical_speed;    // units per second
    float down;              // the down ray's answer (distances[0]); 0 when it met nothing
    int32_t blink_state;
    float energy;
    uint64_t pframe;
    uint64_t last_jump_frame;
    uint64_t level_time;     // microseconds
};

// How one phase went.
struct course_phase_report {
    const char* name;
    uint64_t first_frame; // frame number of its first frame (the next frame when it took none)
    uint64_t frames;      // frames it ran
    bool reached;         // its goal was met within its frame limit
};

struct course_log {
    std::vector<course_frame> frames;
    std::vector<course_phase_report> phases;
};

// A game started for a scripted run.
struct course_session {
    test_tree tree;     // entered: the working directory is tree.work
    test_server server; // vantor-scores on 127.0.0.1, its database in the tree
};

// Temporary tree with resources and the given player name, a vantor-scores with an empty database,
// the client pointed at it, and loop_startup. server.pid is -1 when the server did not start.
course_session course_session_start(const std::string& player_name);
// loop_shutdown, the server stopped, the tree left and removed.
void course_session_stop(course_session* session);

// One frame of the game; the default is loop_frame.
using course_frame_function = std::function<void()>;

// From the main menu (no fade running) to the results screen with its fade over. Returns whether
// every phase reached its goal; the log gets every frame and every phase. With a start delay the
// player stands still for that many frames once the course is shown, then plays the same route.
bool course_play_to_results(course_log* log, const course_frame_function& frame, uint64_t start_delay_frames = 0);
// From the main menu through the phases of the run up to and including the one named `last_phase`
// (a name as course_phase_summary prints it), to set up a situation on the course.
bool course_play_through(course_log* log, const course_frame_function& frame, const char* last_phase);
// From the results screen: a key press, then the fade back to the main menu.
bool course_play_back_to_menu(course_log* log, const course_frame_function& frame);

// Input as a player gives it: a key or mouse button through the game's callbacks, and cursor motion
// that the next physics frame's mouse look turns into these angles (radians).
void course_key(int glfw_key, int action);
void course_button(int glfw_button, int action);
void course_turn(float yaw, float pitch);

// Distance along a ray to the tutorial's first solid, asked of the course's own query program on the
// GPU; 0 when the ray meets nothing.
float course_query_ray(vector3 origin, vector3 direction);

// The phases as lines "name: frames N..M (K frames)" for a test's or benchmark's output.
std::string course_phase_summary(const course_log& log);
