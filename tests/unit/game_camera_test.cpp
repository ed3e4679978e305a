// tests/unit/game_camera_test.cpp -- the camera's view vectors, clamps, remainders and head bob
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "game/camera.h"
#include "game/levels.h"

namespace {

// Tests set the global gcamera, call camera functions that read or change it, and compare the
// result with literal numbers or with a second function that should agree. Because the camera is
// shared state, a pose has to be in place before the call under test, and each test overwrites the
// whole camera before relying on it. The level start test also swaps current_level for a local
// level and puts the old pointer back.
constexpr float tolerance = 1e-5f;
constexpr float pitch_limit = 1.5707964f;

// A within of 0 demands equal components, which the tests use where no rounding may creep in.
void expect_near(vector3 actual, vector3 expected, float within) {
    EXPECT_NEAR(actual.x, expected.x, within);
    EXPECT_NEAR(actual.y, expected.y, within);
    EXPECT_NEAR(actual.z, expected.z, within);
}

// Assigning a fresh camera first also resets position and head bob, so nothing leaks in from an
// earlier case.
void pose(float pitch, float yaw) {
    gcamera = camera{};
    gcamera.pitch = pitch;
    gcamera.yaw = yaw;
}

struct vector_case {
    const char* name;
    float pitch;
    float yaw;
    // Takes no arguments: it reads gcamera, so pose() must run before it is called.
    vector3 (*operation)();
    vector3 expected;
    float within;
};

TEST(game_camera, view_vectors_at_known_poses) {
    const float half_pi = 1.5707964f;
    // Forward is (sin yaw cos pitch, sin pitch, cos yaw cos pitch): for 0.3 and 0.7, x = 0.6442 *
    // 0.9553 = 0.6154. The left values are the x axis less its part along forward, normalized: x =
    // sqrt(1 - 0.6154^2) = 0.788.
    const std::vector<vector_case> cases = {
        {"forward straight ahead", 0, 0, camera_fwd, {0, 0, 1}, tolerance},
        {"forward turned a quarter", 0, half_pi, camera_fwd, {1, 0, 0}, tolerance},
        {"forward looking up", 0.3f, 0.7f, camera_fwd, {0.61544466f, 0.29552021f, 0.73068165f}, tolerance},
        {"up straight ahead", 0, 0, camera_up, {0, 1, 0}, tolerance},
        {"up tilted", 0.3f, 0.7f, camera_up, {-0.19037934f, 0.95533649f, -0.22602632f}, tolerance},
        {"left straight ahead", 0, 0, camera_left, {1, 0, 0}, tolerance},
        // Built from the world x axis, so not horizontal once the view is pitched.
        {"left tilted", 0.3f, 0.7f, camera_left, {0.788f, -0.231f, -0.571f}, 1e-3f},
        {"left tilted exactly", 0.3f, 0.7f, camera_left, {0.78818010f, -0.23075479f, -0.57054742f}, tolerance},
    };
    for (const vector_case& c : cases) {
        SCOPED_TRACE(c.name);
        pose(c.pitch, c.yaw);
        expect_near(c.operation(), c.expected, c.within);
    }
}

TEST(game_camera, view_matrix_matches_the_single_vectors_and_strafe) {
    // Includes a pitch just short of straight up and a yaw beyond half a turn.
    const std::vector<std::pair<float, float>> poses = {{0, 0}, {0.3f, 0.7f}, {-1.2f, -2.5f}, {1.5f, 4.0f}};
    for (const auto& [pitch, yaw] : poses) {
        SCOPED_TRACE("pitch " + std::to_string(pitch) + " yaw " + std::to_string(yaw));
        pose(pitch, yaw);
        vector3 forward, up, side;
        camera_calculate_view_matrix(&forward, &up, &side);
        // The two routes must give the same floats, hence no tolerance.
        expect_near(forward, camera_fwd(), 0);
        expect_near(up, camera_up(), 0);
        EXPECT_NEAR(vdot3(forward, up), 0, tolerance);
        EXPECT_NEAR(vdot3(forward, side), 0, tolerance);
        EXPECT_NEAR(vdot3(up, side), 0, tolerance);
        EXPECT_NEAR(vnorm3(side), 1, tolerance);
        // Strafing moves along the side vector of the view matrix.
        gcamera.position = {1, 2, 3};
        camera_strafe(2.0f);
        expect_near(gcamera.position, vadd3({1, 2, 3}, vmuls3(side, 2.0f)), tolerance);
    }
    // The dot products above hold for either sign of side. This fixes it: at the zero pose side is
    // -x, the opposite of what camera_left returns there.
    pose(0, 0);
    vector3 forward, up, side;
    camera_calculate_view_matrix(&forward, &up, &side);
    expect_near(side, {-1, 0, 0}, tolerance);
}

TEST(game_camera, pitch_clamps_upper_bound_and_lower_bound_exactly) {
    struct pitch_case {
        float start;
        float delta;
        float expected;
    };
    // The third row lands on the limit itself, 1.5 + 0.0707964, while 1.5 + 0.05 stays below it
    // and must pass through unclamped.
    const std::vector<pitch_case> cases = {
        {0, 100, pitch_limit},   {0, -100, -pitch_limit}, {1.5f, 0.0707964f, pitch_limit},
        {1.5f, 0.05f, 1.55f},    {-1.5f, -0.05f, -1.55f}, {pitch_limit, 0, pitch_limit},
        {0.2f, -0.1f, 0.1f},
    };
    for (const pitch_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " + " + std::to_string(c.delta));
        pose(c.start, 0);
        camera_pitch(c.delta);
        EXPECT_FLOAT_EQ(gcamera.pitch, c.expected);
        // EXPECT_FLOAT_EQ accepts a few units in the last place, so a slight overshoot is ruled
        // out separately.
        EXPECT_LE(gcamera.pitch, pitch_limit);
        EXPECT_GE(gcamera.pitch, -pitch_limit);
    }
    pose(0, 0);
    camera_pitch(100);
    EXPECT_EQ(gcamera.pitch, pitch_limit); // bit for bit
    camera_pitch(-1000);
    EXPECT_EQ(gcamera.pitch, -pitch_limit);
}

TEST(game_camera, yaw_remainder_keeps_the_sign) {
    struct yaw_case {
        float start;
        float delta;
        float expected;
    };
    // 6.2 + 0.2 = 6.4 leaves 0.1168 after one turn of 6.2831855, and the mirrored row leaves
    // -0.1168. -3 - 3 stays -6, as it is less than a turn and is not moved into a positive range.
    const std::vector<yaw_case> cases = {
        {0, -0.1f, -0.1f},           {6.2f, 0.2f, 0.1168145f}, {-6.2f, -0.2f, -0.1168145f},
        {1, 0.5f, 1.5f},             {0, 6.2831855f, 0},       {-3, -3, -6},
        {0, 20, std::fmod(20.0f, 6.2831855f)},
    };
    for (const yaw_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " + " + std::to_string(c.delta));
        pose(0, c.start);
        camera_yaw(c.delta);
        EXPECT_NEAR(gcamera.yaw, c.expected, 1e-5f);
    }
}

TEST(game_camera, head_bob_sets_offset_from_the_old_phase_then_advances) {
    const float step = 0.083333336f;
    pose(0, 0);
    camera_advance_headbob();
    // The phase was 0 on this call, so the offset is sin(0) even though the phase has since moved
    // on.
    EXPECT_EQ(gcamera.bob_offset, 0.0f);
    EXPECT_FLOAT_EQ(gcamera.bob_phase, step);
    camera_advance_headbob();
    EXPECT_FLOAT_EQ(gcamera.bob_offset, 0.05f * std::sin(step));
    EXPECT_FLOAT_EQ(gcamera.bob_phase, 2 * step);

    float largest = 0;
    float previous_phase = gcamera.bob_phase;
    int wraps = 0;
    // Starts at 2 for the calls already made, 160 in all: 160 / 75.4 = 2.12 cycles, hence two
    // wraps.
    for (int i = 2; i < 160; i++) {
        camera_advance_headbob();
        largest = std::max(largest, std::fabs(gcamera.bob_offset));
        EXPECT_GE(gcamera.bob_phase, 0.0f);
        EXPECT_LT(gcamera.bob_phase, 6.2831855f);
        // The phase only drops when it wraps, so each drop counts one finished cycle.
        wraps += gcamera.bob_phase < previous_phase ? 1 : 0;
        previous_phase = gcamera.bob_phase;
    }
    EXPECT_LE(largest, 0.05f);
    // The sampled phase passes within half a step of the peak, where the sine is at least
    // cos(0.0417) = 0.9991, giving about 0.04996.
    EXPECT_GT(largest, 0.0499f);
    EXPECT_EQ(wraps, 2); // a cycle is about 75.4 calls

    // The eye follows the bob.
    gcamera.position = {1, 2, 3};
    expect_near(camera_position(), {1, 2 + 1.7f + gcamera.bob_offset, 3}, tolerance);
}

TEST(game_camera, init_takes_the_current_level_start_pose) {
    level start{};
    start.start_position = {4, 5, -6};
    start.start_yaw = -0.3f;
    start.start_pitch = -0.2f;
    level* shown = current_level;
    current_level = &start;
    // Nonzero values everywhere, so a field that camera_init leaves alone shows up below.
    gcamera = {{9, 9, 9}, 1, 1, 0.04f, 3};

    camera_init();

    // start is a local, so the global must stop pointing at it before the test returns.
    current_level = shown;
    expect_near(gcamera.position, {4, 5, -6}, 0);
    EXPECT_EQ(gcamera.yaw, -0.3f);
    EXPECT_EQ(gcamera.pitch, -0.2f);
    EXPECT_EQ(gcamera.bob_offset, 0.0f);
    EXPECT_EQ(gcamera.bob_phase, 0.0f);
    expect_near(camera_position(), {4, 6.7f, -6}, tolerance); // eye 1.7 above the feet
}

TEST(game_camera, advance_and_raise_move_the_feet) {
    pose(0.4f, 1.1f);
    gcamera.position = {1, 1, 1};
    // The vector is scaled as given, not normalized: {0, 0, 2} * 0.5 moves one unit along z,
    // whatever the camera's own yaw.
    camera_advance({0, 0, 2}, 0.5f);
    expect_near(gcamera.position, {1, 1, 2}, 0);
    camera_advance({1, 2, 3}, -1.0f);
    expect_near(gcamera.position, {0, -1, -1}, 0);
    camera_raise(3.5f);
    expect_near(gcamera.position, {0, 2.5f, -1}, 0);
    EXPECT_EQ(gcamera.pitch, 0.4f); // moving never turns
    EXPECT_EQ(gcamera.yaw, 1.1f);
}

} // namespace
