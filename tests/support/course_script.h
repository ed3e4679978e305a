// tests/support/course_script.h -- a course played the way a player would: input events fed at chosen
// frames, from the main menu's click through every checkpoint to the results screen and back
//
// The game runs for real: loop_startup in a temporary tree, a vantor-scores on a free loopback port,
// and every frame is loop_frame (or a caller's wrapper around it). A run is a list of small named
// phases ("run to the first checkpoint", "wall-run across the gap", ...), each feeding key, button
// and cursor events through the game's own input callbacks until a goal read from the game's state
// is met. Turning is done as a mouse does it: cursor motion that the physics frame's mouse look
// turns into yaw and pitch. Nothing depends on wall time, so the same build plays the same frames
// every time.
//
// A run is made of three parts:
//   - the start, which the driver owns: the tutorial is started by its "Play tutorial" click, any
//     other course from the course list; then the player stands still for the start delay;
//   - the course's route: its own phases, from standing at the start pose until the last
//     checkpoint is collected (course_finished());
//   - the end, which the driver owns: the movement keys let go and the fade into the results screen.
//
// Adding a route for a course (wire number N):
//   1. Write tests/support/course_route_N.cpp defining `const course_route course_route_N` from a
//      static array of course_phase_step: each has a name (what a test's output shows and what
//      course_play_through finds), an `act` that feeds the input of the phase's n-th frame before
//      it runs, and a `reached` predicate read after each frame. A phase that runs course_phase_limit
//      frames without reaching its goal fails the run.
//   2. Steer with course_steer_toward (a point on the ground, turned toward like a hand does it),
//      hold the run key with course_key(GLFW_KEY_W, GLFW_PRESS) in the first phase, jump with
//      course_jump_when (one Space press on the first frame a condition holds) or course_tap_key
//      (a press at a chosen phase frame, e.g. the second jump off a wall), blink with course_blink
//      and course_blinked, and read the course's own checkpoints with course_checkpoint.
//   3. Goals read the game: course_checkpoints_reached(k) (current_level->current_checkpoint >= k),
//      course_standing(), gcamera.position, course_phase.frames; the last phase's goal is
//      course_finished().
//   4. course_phase holds what the current phase has done so far (frames run, the frame of its timed
//      action, whether it is done, one free flag); the driver clears it before each phase.
//   5. course_route_1.cpp to course_route_4.cpp already exist, empty, listed in tests/CMakeLists.txt
//      (vantor_test_support) and named by the route table in course_script.cpp: fill them in. An
//      empty route means the course has none yet: course_route_ready is false, and course_bench
//      reports the course unplayed. course_route_tutorial.cpp is a whole route to copy from.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "render/canvas.h"
#include "tests/support/net_test_socket.h"
#include "tests/support/test_support.h"
#include "util/tov_math.h"

// ---- constants ---------------------------------------------------------------------------------

constexpr uint32_t course_tutorial = 0;      // the tutorial's wire number
constexpr uint64_t course_phase_limit = 600; // frames: a phase that needs more has failed

// ---- types -------------------------------------------------------------------------------------

// The game's state after one frame, as the checks of a run need it.
struct course_frame {
    uint64_t frame;          // 1-based, counted over every frame the script ran
    const char* phase;       // name of the phase that fed this frame's input
    uint32_t level;          // current_level's index
    uint32_t checkpoint;     // the played course's current_checkpoint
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

// One step of a route.
struct course_phase_step {
    const char* name;
    void (*act)(uint64_t n); // feeds the input of the phase's n-th frame (0-based) before it runs
    bool (*reached)();       // the phase's goal, read from the game after a frame (and once before)
};

// A course's route: its phases from the start pose to the last checkpoint.
struct course_route {
    const course_phase_step* phases;
    size_t count; // 0: the course has no route yet
};

// What the current phase has done so far.
struct course_phase_state {
    uint64_t frames;       // frames run in the current phase
    uint64_t action_frame; // phase frame of the phase's timed action
    bool action_done;      // the timed action happened
    bool flag;             // free for a phase to keep one fact between its frames
};

// ---- state -------------------------------------------------------------------------------------

// Owned by course_script.cpp; cleared before each phase, read and written by the phases' functions.
extern course_phase_state course_phase;

// Each course's route, defined in course_route_tutorial.cpp and course_route_1.cpp ... _4.cpp.
extern const course_route course_route_tutorial;
extern const course_route course_route_1;
extern const course_route course_route_2;
// Frames from the jump to the jump off the wall in course 2's climbs: 10, its route's own; a test
// tries the later ones a player may take.
extern uint64_t course_route_2_wall_jump_delay;
extern const course_route course_route_3;
extern const course_route course_route_4;

// ---- public functions: sessions and runs -------------------------------------------------------

// Temporary tree with resources and the given player name, a vantor-scores with an empty database,
// the client pointed at it, and loop_startup. server.pid is -1 when the server did not start.
course_session course_session_start(const std::string& player_name);
// loop_shutdown, the server stopped, the tree left and removed.
void course_session_stop(course_session* session);

// One frame of the game; the default is loop_frame.
using course_frame_function = std::function<void()>;

// Whether the course with this wire number has a route to play.
bool course_route_ready(uint32_t course_number);
// From the main menu (no fade running) to the results screen with its fade over. Returns whether
// every phase reached its goal; the log gets every frame and every phase. With a start delay the
// player stands still for that many frames once the course is shown, then plays the same route. A
// route given plays instead of the course's own (a test's course laid out over another's scene).
bool course_play_to_results(course_log* log, const course_frame_function& frame, uint64_t start_delay_frames = 0,
                            uint32_t course_number = course_tutorial, const course_route* route = nullptr);
// From the main menu through the phases of the run up to and including the one named `last_phase`
// (a name as course_phase_summary prints it), to set up a situation on the course.
bool course_play_through(course_log* log, const course_frame_function& frame, const char* last_phase,
                         uint32_t course_number = course_tutorial);
// From the results screen: a key press, then the fade back to the main menu.
bool course_play_back_to_menu(course_log* log, const course_frame_function& frame);

// Input as a player gives it: a key or mouse button through the game's callbacks, and cursor motion
// that the next physics frame's mouse look turns into these angles (radians).
void course_key(int glfw_key, int action);
void course_button(int glfw_button, int action);
void course_turn(float yaw, float pitch);

// Distance along a ray to the course's first solid, asked of the course's own query program on the
// GPU; 0 when the ray meets nothing.
float course_query_ray(vector3 origin, vector3 direction, uint32_t course_number = course_tutorial);

// The texts of one more frame (of the results screen, say), drawn through the recording canvas.
std::vector<canvas_item> course_frame_texts();

// The phases as lines "name: frames N..M (K frames)" for a test's or benchmark's output.
std::string course_phase_summary(const course_log& log);

// ---- public functions: what routes are written with --------------------------------------------

// Turns the view toward a point on the ground (x, z), at most a hand's turn a frame.
void course_steer_toward(vector2 target);
// Checkpoint i of the course being played (world units).
vector3 course_checkpoint(uint32_t i);
// The course being played has had at least `count` checkpoints collected.
bool course_checkpoints_reached(uint32_t count);
// The last checkpoint was collected: the fade to the results screen has begun.
bool course_finished();
// The down ray finds the ground right under the feet.
bool course_standing();
// Space pressed on the first phase frame on which `condition` holds, released on the next one.
void course_jump_when(uint64_t n, bool condition);
// The key pressed on phase frame `at`, released on the frame after it.
void course_tap_key(uint64_t n, uint64_t at, int glfw_key);
// A blink: aim with the right button on the phase's first frame, turned by (yaw, pitch) radians,
// and fire once the aim has settled. The pitch stays turned: turn it back in the next phase.
void course_blink(uint64_t n, float yaw, float pitch);
// The blink fired by course_blink has travelled and ended.
bool course_blinked();
// Walks to a point on the ground (x, z) and stops there: turns toward it first, holds the run key
// while facing it and lets go where friction stops the player on it.
void course_stop_at(vector2 point);
// The player has let go at the stopping point of course_stop_at and stands still.
bool course_stopped();
// A blink toward a point on the ground (x, z) at this pitch (radians, absolute), fired by course_blink
// once the energy suffices for a blink of full reach: as a player waits for the bar to fill.
void course_blink_at(uint64_t n, vector2 point, float pitch);
