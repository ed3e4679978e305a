// tests/gl/physics_frame_test.cpp -- whole physics frames with real GPU queries: standing, jumping, walls, blink
#include <cmath>
#include "tests/gl/physics_test_scene.h"

namespace {

constexpr float floor_tolerance = 1e-4f;  // world units the feet may sit off the floor
constexpr int frame_limit = 400;          // frames after which a test gives up waiting

bool on_floor()
{
    return player_vertical_speed == 0.0f && std::fabs(gcamera.position.y) <= floor_tolerance;
}

// Runs frames until the player stands on the floor again; returns how many it took.
int frames_until_landed()
{
    int frames = 0;
    do {
        physics_update();
        frames += 1;
    } while (!on_floor() && frames < frame_limit);
    return frames;
}

// Runs with the run key for `frames` frames, then jumps; returns the frames spent in the air.
int run_then_jump_airtime(int frames)
{
    player_running = 1;
    for (int i = 0; i < frames; ++i)
        physics_update();
    player_jumping = 1;
    physics_update();
    EXPECT_EQ(player_jumping, 0) << "the jump fired";
    player_jumping = 0;
    return 1 + frames_until_landed();
}

} // namespace

TEST_F(physics_scene_test, standing_still_stays_on_the_floor)
{
    start_at({1.0f, 0.0f, 2.0f}, 0.0f);
    for (int frame = 0; frame < 300; ++frame) {
        physics_update();
        ASSERT_NEAR(gcamera.position.y, 0.0f, floor_tolerance) << "frame " << frame;
        ASSERT_EQ(player_vertical_speed, 0.0f) << "frame " << frame;
        ASSERT_EQ(gcamera.position.x, 1.0f);
        ASSERT_EQ(gcamera.position.z, 2.0f);
    }
}

TEST_F(physics_scene_test, jump_rises_and_lands_back_on_the_floor)
{
    start_at({0.0f, 0.0f, -20.0f}, 0.0f);
    physics_update();
    physics_update();
    player_jumping = 1;
    physics_update();
    EXPECT_EQ(player_vertical_speed, 12.0f);
    player_jumping = 0;
    float highest = 0.0f;
    int frames = 0;
    do {
        physics_update();
        highest = std::fmax(highest, gcamera.position.y);
        frames += 1;
    } while (!on_floor() && frames < frame_limit);
    EXPECT_TRUE(on_floor());
    EXPECT_NEAR(highest, 2.555f, 1e-3f); // 25 rising frames: (25 * 12 - 0.489 * 300) / 60
    EXPECT_GE(frames, 45);
    EXPECT_LE(frames, 52);
    for (int frame = 0; frame < 30; ++frame) {
        physics_update();
        ASSERT_NEAR(gcamera.position.y, 0.0f, floor_tolerance);
    }
}

TEST_F(physics_scene_test, running_head_on_into_a_wall_stops_in_front_of_it)
{
    start_at({0.0f, 0.0f, 0.0f}, 0.0f);
    player_running = 1;
    for (int frame = 0; frame < 150; ++frame) {
        physics_update();
        ASSERT_LT(gcamera.position.z, wall_a_face_z - 0.29f) << "frame " << frame;
    }
    EXPECT_GT(gcamera.position.z, wall_a_face_z - 0.31f);
    EXPECT_NEAR(gcamera.position.x, 0.0f, 1e-3f);
    EXPECT_NEAR(gcamera.position.y, 0.0f, floor_tolerance);
}

TEST_F(physics_scene_test, running_into_a_wall_at_an_angle_slides_along_it)
{
    start_at({-6.0f, 0.0f, 0.0f}, 0.5f);
    player_running = 1;
    int frames = 0;
    while (gcamera.position.z < wall_a_face_z - 0.4f && frames < frame_limit) {
        physics_update();
        frames += 1;
    }
    ASSERT_LT(frames, frame_limit);
    float x_at_contact = gcamera.position.x;
    for (int frame = 0; frame < 30; ++frame) {
        float x = gcamera.position.x;
        physics_update();
        ASSERT_LT(gcamera.position.z, wall_a_face_z - 0.25f) << "frame " << frame;
        ASSERT_GE(gcamera.position.x, x) << "frame " << frame;
    }
    // Half a step of 0.2 per frame along the wall once the player is at it.
    EXPECT_GT(gcamera.position.x - x_at_contact, 2.0f);
    EXPECT_NEAR(gcamera.position.y, 0.0f, floor_tolerance);
}

TEST_F(physics_scene_test, wall_run_holds_the_player_up_longer_than_a_plain_jump)
{
    start_at({0.0f, 0.0f, -30.0f}, 0.0f);
    int plain = run_then_jump_airtime(20);
    // Along wall B, 0.8 from its face: the side ray answers 1.1, inside the wall-run reach.
    start_at({wall_b_face_x - 0.8f, 0.0f, -35.0f}, 0.0f);
    int along_wall = run_then_jump_airtime(20);
    EXPECT_GE(plain, 45);
    EXPECT_LE(plain, 52);
    EXPECT_GT(along_wall, plain + 15);
    EXPECT_NEAR(gcamera.position.x, wall_b_face_x - 0.8f, 1e-3f);
}

TEST_F(physics_scene_test, wall_jump_pushes_off_the_wall)
{
    start_at({wall_b_face_x - 0.6f, 0.0f, -35.0f}, 0.0f);
    player_running = 1;
    for (int i = 0; i < 20; ++i)
        physics_update();
    player_jumping = 1;
    physics_update(); // the ground jump
    player_jumping = 0;
    for (int i = 0; i < 5; ++i)
        physics_update();
    player_jumping = 1;
    physics_update(); // the wall jump: the side wall is 0.9 away
    EXPECT_EQ(player_jumping, 0);
    EXPECT_EQ(player_vertical_speed, 10.0f);
    EXPECT_NEAR(player_direction.x, -1.0f, 1e-3f);
    player_jumping = 0;
    float x = gcamera.position.x;
    for (int i = 0; i < 10; ++i)
        physics_update();
    EXPECT_LT(gcamera.position.x, x - 1.0f);
}

TEST_F(physics_scene_test, blink_at_a_wall_arrives_short_of_it_and_falls_to_the_floor)
{
    start_at({0.0f, 0.0f, 0.0f}, 0.0f);
    player_blink_state = 1;
    physics_update();
    EXPECT_NEAR(player_blink_target.z, wall_a_face_z - 0.3f, 1e-3f);
    EXPECT_NEAR(player_blink_target.y, 1.7f, 1e-3f);
    player_blink_state = 2;
    physics_update();
    EXPECT_EQ(player_blink_state, 3);
    EXPECT_EQ(player_energy, 0.5f);
    for (int i = 0; i < 12; ++i)
        physics_update();
    EXPECT_EQ(player_blink_state, 0);
    frames_until_landed();
    EXPECT_TRUE(on_floor());
    EXPECT_NEAR(gcamera.position.z, wall_a_face_z - 0.3f, 1e-3f);
}

// The shipped tutorial course with its own query program: the player stands at the start and runs
// forward along +z without leaving the ground.
TEST_F(physics_scene_test, tutorial_start_stands_and_runs_forward_on_the_ground)
{
    levels_create();
    levels_load();
    current_level = &levels[level_index_tutorial];
    level_next = current_level;
    physics_reset();
    const vector3 start = gcamera.position;
    for (int frame = 0; frame < 120; ++frame) {
        physics_update();
        ASSERT_NEAR(gcamera.position.y, start.y, floor_tolerance) << "frame " << frame;
    }
    player_running = 1;
    for (int frame = 0; frame < 30; ++frame) {
        float z = gcamera.position.z;
        physics_update();
        ASSERT_GT(gcamera.position.z, z) << "frame " << frame;
        ASSERT_NEAR(gcamera.position.y, start.y, floor_tolerance) << "frame " << frame;
        ASSERT_NEAR(gcamera.position.x, start.x, 1e-4f) << "frame " << frame;
    }
    levels_unload();
}
