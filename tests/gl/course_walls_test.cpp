// tests/gl/course_walls_test.cpp -- the body against the tutorial's walls with real GPU queries: strafing
// at a wall stops outside it whichever way the view faces, a player pressed against a wall moves away
// from it again, sideways and forward, and a body that got a little way into a wall never goes deeper
#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cmath>
#include <string>

#include "game/camera.h"
#include "game/loop.h"
#include "physics/physics.h"
#include "tests/support/course_script.h"

namespace {

// ---- where the walls are (the layout of scenes/tutorial.glsl) ------------------------------------

constexpr float ledge_face_x = -31.4f;      // the ledge (top 7.2) bounds the corridor toward -x,
constexpr float climb_wall_face_x = -28.4f; // the climbing wall toward +x; the corridor's top is 4
constexpr float corridor_top = 4.0f;
constexpr float standing_answer = 0.3125f;  // the down ray's answer of feet on a surface

constexpr float facing_minus_z = 3.14159265f; // radians of yaw
constexpr float facing_plus_z = 0.0f;
constexpr float max_turn = 0.15f;           // radians a frame, as a hand turns
constexpr int turn_frames = 40;
constexpr float full_turn = 6.2831853f;      // radians
constexpr int cross_frames = 60;            // enough to cross the 3-unit corridor sideways
constexpr int fall_frames = 90;             // enough to cross it from the ledge, falling 3.2
constexpr int run_frames = 25;              // running from rest, 2 units off the wall and more
constexpr float at_wall = 0.3f;             // feet this close to a face have reached the wall
constexpr float moved_away = 1.0f;          // units a move away from a wall must make

void face(float yaw) {
    for (int i = 0; i < turn_frames && std::fabs(std::remainder(yaw - gcamera.yaw, full_turn)) > 1e-4f; i++) {
        const float delta = std::remainder(yaw - gcamera.yaw, full_turn);
        course_turn(std::fmax(-max_turn, std::fmin(max_turn, delta)), 0.0f);
        loop_frame();
    }
}

// Holds a key for some frames, checking the body after each.
template <typename check>
void hold(int key, int frames, check after_frame) {
    course_key(key, GLFW_PRESS);
    for (int i = 0; i < frames; i++) {
        loop_frame();
        SCOPED_TRACE("frame " + std::to_string(i));
        after_frame();
    }
    course_key(key, GLFW_RELEASE);
}

// Feet on the corridor's floor between its two walls, as the down ray sees them: a ray from inside a
// wall would answer a hair's breadth instead.
void expect_in_corridor() {
    EXPECT_GT(gcamera.position.x, ledge_face_x);
    EXPECT_LT(gcamera.position.x, climb_wall_face_x);
    EXPECT_EQ(gcamera.position.y, corridor_top);
    EXPECT_NEAR(distances[0], standing_answer, 1e-4f);
}

bool pressed_against_climb_wall() { return climb_wall_face_x - gcamera.position.x < 0.01f; }

// Strafes right with the view down the corridor until pressed against the climbing wall, and no
// longer: a player held against it drifts along it.
void press_against_climb_wall() {
    face(facing_minus_z);
    course_key(GLFW_KEY_D, GLFW_PRESS);
    for (int i = 0; i < fall_frames && !(pressed_against_climb_wall() && gcamera.position.y == corridor_top); i++)
        loop_frame();
    course_key(GLFW_KEY_D, GLFW_RELEASE);
    loop_frame();
}

void come_to_rest() {
    course_key(GLFW_KEY_W, GLFW_RELEASE);
    for (int i = 0; i < 20; i++) loop_frame();
}

class course_walls : public ::testing::Test {
protected:
    void SetUp() override { session = course_session_start("walls"); }
    void TearDown() override { course_session_stop(&session); }

    // Plays the tutorial from the menu through the named phase, then lets the player stop.
    void play_through(const char* phase) {
        course_log log;
        ASSERT_TRUE(course_play_through(&log, loop_frame, phase)) << course_phase_summary(log);
        come_to_rest();
    }

    course_session session;
};

struct strafe_case {
    const char* name;
    float yaw;
    int key;
    float wall_x; // the face the strafe runs into
};

// Both strafe keys, with the view down the corridor and back up it, run the player across the
// corridor into a wall: the feet stop outside it.
TEST_F(course_walls, strafing_at_a_wall_stops_outside_it_whichever_way_the_view_faces) {
    ASSERT_NO_FATAL_FAILURE(play_through("turn into the corridor"));
    const strafe_case cases[] = {
        {"left, facing -z, into the ledge", facing_minus_z, GLFW_KEY_A, ledge_face_x},
        {"right, facing -z, into the climbing wall", facing_minus_z, GLFW_KEY_D, climb_wall_face_x},
        {"right, facing +z, into the ledge", facing_plus_z, GLFW_KEY_D, ledge_face_x},
        {"left, facing +z, into the climbing wall", facing_plus_z, GLFW_KEY_A, climb_wall_face_x},
    };
    for (const strafe_case& c : cases) {
        SCOPED_TRACE(c.name);
        face(c.yaw);
        hold(c.key, cross_frames, expect_in_corridor);
        EXPECT_LT(std::fabs(gcamera.position.x - c.wall_x), at_wall) << "the strafe did not reach the wall";
    }
}

// Strafing off the ledge's edge lands the player pressed against the climbing wall; from there both
// strafing away and running away (the view turned off the wall) leave it.
TEST_F(course_walls, a_player_pressed_against_a_wall_moves_away_from_it) {
    ASSERT_NO_FATAL_FAILURE(play_through("walk to the third checkpoint"));
    press_against_climb_wall();
    ASSERT_TRUE(pressed_against_climb_wall());
    ASSERT_EQ(gcamera.position.y, corridor_top);

    // Away sideways, with the side rays looking the way of the move (view toward -z) and looking back
    // from ahead of the player (view toward +z).
    const struct {
        const char* name;
        float yaw;
        int key;
    } away[] = {{"strafing left, facing -z", facing_minus_z, GLFW_KEY_A},
                {"strafing right, facing +z", facing_plus_z, GLFW_KEY_D}};
    for (const auto& c : away) {
        SCOPED_TRACE(c.name);
        press_against_climb_wall();
        ASSERT_TRUE(pressed_against_climb_wall());
        face(c.yaw);
        const float x = gcamera.position.x;
        hold(c.key, cross_frames / 2, expect_in_corridor);
        EXPECT_LT(gcamera.position.x, x - moved_away);
    }

    // Away forward, the view turned off the wall down the corridor.
    press_against_climb_wall();
    ASSERT_TRUE(pressed_against_climb_wall());
    face(facing_minus_z + 0.6f);
    const float x = gcamera.position.x;
    hold(GLFW_KEY_W, run_frames, expect_in_corridor);
    EXPECT_LT(gcamera.position.x, x - moved_away) << "running away";
}

// A body a little way inside a wall (a low wall jump can carry it there): pushing into the wall with
// either strafe key, the view down the corridor or back up it, never takes the feet deeper than they
// started; pushing the other way takes them out of the wall.
TEST_F(course_walls, a_body_inside_a_wall_never_goes_deeper) {
    constexpr int push_frames = 60;
    constexpr float depths[] = {0.02f, 0.05f, 0.1f}; // units inside the face
    struct wall_case {
        const char* name;
        float face_x;
        float inward; // +1 when the wall's solid lies toward +x
    };
    const wall_case walls[] = {{"ledge", ledge_face_x, -1.0f}, {"climbing wall", climb_wall_face_x, 1.0f}};
    struct push_case {
        const char* name;
        float yaw;
        int key;
        float toward; // +1 when the key moves the body toward +x with this view
    };
    const push_case pushes[] = {
        {"left, facing -z", facing_minus_z, GLFW_KEY_A, -1.0f},
        {"right, facing -z", facing_minus_z, GLFW_KEY_D, 1.0f},
        {"right, facing +z", facing_plus_z, GLFW_KEY_D, -1.0f},
        {"left, facing +z", facing_plus_z, GLFW_KEY_A, 1.0f},
    };
    ASSERT_NO_FATAL_FAILURE(play_through("turn into the corridor"));
    const float corridor_z = gcamera.position.z;
    for (const wall_case& w : walls) {
        for (float depth : depths) {
            for (const push_case& p : pushes) {
                const bool inward = p.toward == w.inward;
                SCOPED_TRACE(std::string(w.name) + ", " + std::to_string(depth) + " inside, " + p.name +
                             (inward ? ", inward" : ", outward"));
                physics_reset();
                gcamera.yaw = p.yaw;
                player_direction = camera_fwd();
                gcamera.position = {w.face_x + w.inward * depth, corridor_top, corridor_z};
                const float start_depth = (gcamera.position.x - w.face_x) * w.inward;
                float deepest = start_depth;
                course_key(p.key, GLFW_PRESS);
                for (int i = 0; i < push_frames; i++) {
                    loop_frame();
                    deepest = std::fmax(deepest, (gcamera.position.x - w.face_x) * w.inward);
                }
                course_key(p.key, GLFW_RELEASE);
                const float final_depth = (gcamera.position.x - w.face_x) * w.inward;
                if (inward) {
                    EXPECT_LE(deepest, start_depth) << "at x = " << gcamera.position.x;
                } else {
                    EXPECT_LT(final_depth, 0.0f) << "still in the wall at x = " << gcamera.position.x;
                }
                come_to_rest();
            }
        }
    }
}

} // namespace
