// tests/unit/physics_movement_test.cpp -- the physics frame's rays, jumps, landings, wall runs and ground control
#include <cmath>
#include "tests/unit/physics_test_frame.h"

namespace {

// Tighter than in the blink tests; checks that add up many frames pass a looser value of their
// own.
constexpr float tolerance = 1e-5f;

void expect_vector(vector3 actual, vector3 expected, float within = tolerance)
{
    EXPECT_NEAR(actual.x, expected.x, within);
    EXPECT_NEAR(actual.y, expected.y, within);
    EXPECT_NEAR(actual.z, expected.z, within);
}

// Standing frames until a jump is allowed, without asking for one.
void stand_until_jumps_allowed()
{
    run_frames(3);
    // A fatal assertion in a helper only returns from the helper, so the calling test would still
    // run on after a failure here.
    ASSERT_EQ(pframe, 3u);
}

} // namespace

// ---- reset and restart -------------------------------------------------------------------------

TEST_F(physics_frame_test, reset_puts_the_player_at_the_level_start_and_keeps_the_blink)
{
    // The values set up here differ from what the reset should leave, so a field that the reset
    // forgets shows up as a failure. The blink state, target and frame counter are the exception:
    // they must come through unchanged, which is what lets a blink carry on over a restart.
    levels[level_index_tutorial].start_position = {3.0f, 4.0f, 5.0f};
    levels[level_index_tutorial].start_yaw = 0.25f;
    levels[level_index_tutorial].start_pitch = 0.5f;
    levels[level_index_tutorial].query_program = 77;
    player_move_speed = 5.0f;
    player_strafe_speed = -3.0f;
    player_vertical_speed = 2.0f;
    pframe = 40;
    last_jump_frame = 39;
    current_footstep_volume = 0.0f;
    player_energy = 0.25f;
    player_blink_state = 3;
    player_blink_target = {1.0f, 2.0f, 3.0f};
    blink_frames_remaining = 4;

    physics_reset();

    expect_vector(gcamera.position, {3.0f, 4.0f, 5.0f}, 0.0f);
    EXPECT_EQ(gcamera.yaw, 0.25f);
    EXPECT_EQ(gcamera.pitch, 0.5f);
    // The query program belongs to the level, so a reset has to select it again along with the
    // start pose.
    EXPECT_EQ(program_query, 77u);
    EXPECT_EQ(pframe, 0u);
    EXPECT_EQ(last_jump_frame, 0u);
    EXPECT_EQ(player_move_speed, 0.0f);
    EXPECT_EQ(player_strafe_speed, 0.0f);
    EXPECT_EQ(player_vertical_speed, 0.0f);
    // The direction takes the full view including pitch, so its y is sin(0.5), about 0.479, until
    // ground movement flattens it.
    expect_vector(player_direction, camera_fwd(), 0.0f);
    EXPECT_NEAR(player_direction.y, std::sin(0.5f), tolerance);
    EXPECT_EQ(current_footstep_volume, 1.0f);
    EXPECT_EQ(player_energy, 1.0f);
    EXPECT_EQ(player_blink_state, 3);
    expect_vector(player_blink_target, {1.0f, 2.0f, 3.0f}, 0.0f);
    EXPECT_EQ(blink_frames_remaining, 4u);
}

TEST_F(physics_frame_test, reset_key_restarts_level_clock_and_checkpoints_within_the_frame)
{
    player_running = 1;
    run_frames(10);
    // Guards the setup: without real movement first, the position check after the restart would
    // prove nothing. Ten frames of the run key add up to 0.8 * (1 + ... + 10) = 44 times
    // frame_seconds.
    ASSERT_GT(gcamera.position.z, 0.5f);
    level_time = 5000000;
    current_level->current_checkpoint = 2;
    player_reset = 1;

    run_frame();

    // The physics frame clears the request itself, so one key press gives one restart.
    EXPECT_EQ(player_reset, 0);
    // The restart frame ends at 0, whereas the first frame after a bare physics_reset() ends at 1.
    // The jump wait below depends on this difference.
    EXPECT_EQ(pframe, 0u);
    EXPECT_EQ(level_time, 0u);
    EXPECT_EQ(current_level->current_checkpoint, 0u);
    // The frame goes on from the start: the run key gives one frame of acceleration from rest.
    EXPECT_FLOAT_EQ(player_move_speed, 0.8f);
    expect_vector(gcamera.position, {0.0f, 0.0f, 0.8f * frame_seconds});
}

// ---- the ray batch -----------------------------------------------------------------------------

struct ray_case {
    // The expected directions follow the motion, not the view: a negative move speed turns the
    // forward ray round and a negative strafe speed turns the side ray round. At zero speed both
    // keep their positive sense.
    const char* name;
    float yaw;
    float move_speed;
    float strafe_speed;
    vector3 forward; // expected forward ray direction
    vector3 side;    // expected side ray direction
};

class physics_ray_batch : public physics_frame_test, public ::testing::WithParamInterface<ray_case> {};

TEST_P(physics_ray_batch, seven_rays_from_feet_head_and_eye)
{
    const ray_case& c = GetParam();
    gcamera.position = {2.0f, 1.0f, -3.0f};
    gcamera.yaw = c.yaw;
    player_move_speed = c.move_speed;
    player_strafe_speed = c.strafe_speed;
    // Each ray gets its own distance, so an answer stored under the wrong index is caught.
    for (uint32_t i = 0; i < frame_ray_count; ++i)
        chosen_answers[i].distance = 10.0f + static_cast<float>(i);

    run_frame();

    // Fatal, because the lines below index into last_rays and would read past its end if the batch
    // were short.
    ASSERT_EQ(last_rays.size(), frame_ray_count);
    // The speeds are not zero in most cases, yet the rays are expected from the position before
    // the frame, so the query has to be built before the player is moved.
    const vector3 p = {2.0f, 1.0f, -3.0f};
    // The low rays start 0.3125 above the feet, so a down distance of 0.3125 means standing
    // exactly on the surface. The landing tests below rest on this offset.
    const vector3 feet = vadd3(p, {0.0f, 0.3125f, 0.0f});
    const vector3 head = vadd3(p, {0.0f, 1.7f, 0.0f});
    expect_vector(last_rays[0].origin, feet);
    expect_vector(last_rays[0].direction, {0.0f, -1.0f, 0.0f});
    expect_vector(last_rays[1].origin, feet);
    expect_vector(last_rays[1].direction, c.forward);
    // The head ray starts 0.3 behind the body axis, while the forward ray at the feet starts on
    // the axis itself. Distances from the two are therefore not directly comparable.
    expect_vector(last_rays[2].origin, vsub3(head, vmuls3(c.forward, 0.3f)));
    expect_vector(last_rays[2].direction, c.forward);
    expect_vector(last_rays[3].origin, vsub3(feet, vmuls3(c.side, 0.3f)));
    expect_vector(last_rays[3].direction, c.side);
    expect_vector(last_rays[4].origin, vsub3(head, vmuls3(c.side, 0.3f)));
    expect_vector(last_rays[4].direction, c.side);
    expect_vector(last_rays[5].origin, head); // no head bob on the first frame after a reset
    expect_vector(last_rays[5].direction, {std::sin(c.yaw), 0.0f, std::cos(c.yaw)});
    // This ray looks the opposite way to ray 3 and is also set back 0.3 against its own direction.
    // Equal distances from the two thus mean equally near walls, which the side wall choice needs.
    expect_vector(last_rays[6].origin, vadd3(feet, vmuls3(c.side, 0.3f)));
    expect_vector(last_rays[6].direction, vmuls3(c.side, -1.0f));
    expect_vector(dirs[0], c.forward);
    expect_vector(dirs[1], c.side);
    // Only the first six distances are compared here; the seventh ray is checked by its origin and
    // direction alone.
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(distances[i], 10.0f + static_cast<float>(i));
}

// The side axis comes from the world x axis, so it stays (1, 0, 0) when the view turns round.
INSTANTIATE_TEST_SUITE_P(poses, physics_ray_batch,
                         ::testing::Values(ray_case{"at_rest", 0.0f, 0.0f, 0.0f, {0, 0, 1}, {1, 0, 0}},
                                           ray_case{"running_and_strafing", 0.0f, 12.0f, 7.0f, {0, 0, 1}, {1, 0, 0}},
                                           ray_case{"backwards_and_left", 0.0f, -6.0f, -7.0f, {0, 0, -1}, {-1, 0, 0}},
                                           ray_case{"facing_minus_z", 3.14159265f, 6.0f, 7.0f, {0, 0, -1}, {1, 0, 0}},
                                           ray_case{"facing_minus_z_backwards", 3.14159265f, -6.0f, 0.0f, {0, 0, 1},
                                                    {1, 0, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- ground control ----------------------------------------------------------------------------

TEST_F(physics_frame_test, run_key_reaches_top_speed_in_fifteen_frames_and_friction_stops_it)
{
    // Speed grows by 0.8 a frame, and 15 * 0.8 = 12. The exact comparison at frame fifteen and
    // again at sixteen pins the cap, where summed float steps alone would only come close.
    player_running = 1;
    for (int frame = 1; frame <= 15; ++frame) {
        run_frame();
        EXPECT_NEAR(player_move_speed, 0.8f * static_cast<float>(frame), tolerance) << "frame " << frame;
    }
    EXPECT_EQ(player_move_speed, 12.0f);
    run_frame();
    EXPECT_EQ(player_move_speed, 12.0f);

    player_running = 0;
    // Friction takes 2 a frame and ends on exactly 0, without swinging over to a negative speed.
    for (float expected : {10.0f, 8.0f, 6.0f, 4.0f, 2.0f, 0.0f}) {
        run_frame();
        EXPECT_EQ(player_move_speed, expected);
    }
}

// The speed is raised before the feet move, so the first frame already travels at 0.8. Twenty
// frames give 0.8 * (1 + ... + 15) = 96 plus 5 * 12 = 60, together 156 times frame_seconds.
TEST_F(physics_frame_test, run_key_moves_the_feet_along_the_ground_forward)
{
    gcamera.yaw = 0.5f;
    gcamera.pitch = 0.4f; // looking up does not lift the player
    player_running = 1;
    run_frames(20);
    float travelled = 0.0f;
    for (int frame = 1; frame <= 20; ++frame)
        travelled += std::fmin(0.8f * static_cast<float>(frame), 12.0f) * frame_seconds;
    // Twenty additions pile up rounding, hence the looser tolerance than elsewhere in this file.
    expect_vector(gcamera.position, {std::sin(0.5f) * travelled, 0.0f, std::cos(0.5f) * travelled}, 1e-4f);
    expect_vector(player_direction, {std::sin(0.5f), 0.0f, std::cos(0.5f)});
}

// The keys are 0 or 1; right gives a positive strafe speed and left a negative one.
struct strafe_case {
    const char* name;
    int32_t left;
    int32_t right;
    float strafe; // expected strafe speed at full speed
};

class physics_run_and_strafe : public physics_frame_test, public ::testing::WithParamInterface<strafe_case> {};

// The cap of 12 holds for the combined speed, and the forward part is the one that gives way:
// strafing keeps its 7, which leaves sqrt(144 - 49) = sqrt(95) for running.
TEST_P(physics_run_and_strafe, speed_is_capped_at_twelve)
{
    player_running = 1;
    player_strafing_left = GetParam().left;
    player_strafing_right = GetParam().right;
    run_frames(30);
    EXPECT_EQ(player_strafe_speed, GetParam().strafe);
    EXPECT_FLOAT_EQ(player_move_speed, std::sqrt(95.0f));
    EXPECT_NEAR(player_move_speed, 9.7468f, 1e-4f);
}

INSTANTIATE_TEST_SUITE_P(sides, physics_run_and_strafe,
                         ::testing::Values(strafe_case{"right", 0, 1, 7.0f}, strafe_case{"left", 1, 0, -7.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

// Run with brake and left with right count as no key at all, so each axis gets friction instead of
// acceleration. The sideways friction is a third of 7, which would stop a full strafe in three
// frames, while the forward one takes 2.
TEST_F(physics_frame_test, opposite_keys_cancel_and_friction_slows_the_player)
{
    player_running = 1;
    player_strafing_right = 1;
    run_frames(30);
    player_breaking = 1;
    player_strafing_left = 1;
    // Read after the thirty frames, when the speed has settled at sqrt(95), about 9.75, so that
    // one friction step can be compared against it.
    float move = player_move_speed;
    run_frame();
    EXPECT_FLOAT_EQ(player_move_speed, move - 2.0f);
    EXPECT_FLOAT_EQ(player_strafe_speed, 7.0f - 2.3333333f);
}

// Backward speed is capped at half of the forward top speed. Friction works towards zero from this
// side as well: -6, -4, -2, then exactly 0.
TEST_F(physics_frame_test, brake_key_reaches_minus_six)
{
    player_breaking = 1;
    run_frames(12);
    EXPECT_EQ(player_move_speed, -6.0f);
    player_breaking = 0;
    run_frames(2);
    EXPECT_EQ(player_move_speed, -2.0f);
    run_frame();
    EXPECT_EQ(player_move_speed, 0.0f);
}

// ---- jumps -------------------------------------------------------------------------------------

struct jump_wait_case {
    const char* name;
    bool reset_key;       // restart with the reset key instead of physics_reset alone
    int blocked_frames;   // frames with the jump held that do not jump
};

class physics_jump_wait : public physics_frame_test, public ::testing::WithParamInterface<jump_wait_case> {};

// A jump needs a frame that ends at pframe 3 or later. After physics_reset() the held key is
// refused on frames 1 and 2; after the reset key it is refused on 0, 1 and 2, because the restart
// frame itself ends at 0.
TEST_P(physics_jump_wait, no_jump_in_the_first_frames_after_a_reset)
{
    if (GetParam().reset_key) {
        // Takes pframe well past the wait, so the refused jumps after the restart can only come
        // from the counter starting over.
        run_frames(10);
        player_reset = 1;
    }
    player_jumping = 1;
    for (int frame = 0; frame < GetParam().blocked_frames; ++frame) {
        run_frame();
        EXPECT_EQ(player_vertical_speed, 0.0f) << "frame " << frame;
        // A refused jump stays pending rather than being dropped, and it fires as soon as the wait
        // is over.
        EXPECT_EQ(player_jumping, 1);
    }
    run_frame();
    EXPECT_EQ(pframe, 3u);
    EXPECT_EQ(player_vertical_speed, 12.0f);
    EXPECT_EQ(last_jump_frame, 3u);
    // Firing consumes the request, so one press gives one jump.
    EXPECT_EQ(player_jumping, 0);
}

INSTANTIATE_TEST_SUITE_P(resets, physics_jump_wait,
                         ::testing::Values(jump_wait_case{"after_physics_reset", false, 2},
                                           jump_wait_case{"after_the_reset_key", true, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(physics_frame_test, jump_rises_at_twelve_for_twenty_five_frames)
{
    stand_until_jumps_allowed();
    player_jumping = 1;
    float y = gcamera.position.y;
    run_frame();
    EXPECT_EQ(player_vertical_speed, 12.0f);
    // The jump frame moves at the full 12, with no gravity taken off yet.
    EXPECT_FLOAT_EQ(gcamera.position.y - y, 12.0f * frame_seconds);
    player_jumping = 0;
    // With the standing answers left in place, the next frame would find ground under the feet
    // again and end the rise.
    chosen_answers = airborne_answers();
    int rising_frames = 1;
    for (;;) {
        y = gcamera.position.y;
        run_frame();
        if (gcamera.position.y <= y)
            break;
        rising_frames += 1;
        // Keeps the loop from running for ever if gravity stops working.
        ASSERT_LT(rising_frames, 100);
    }
    // The jump frame counts as one. Each later frame loses 0.489: after 24 of them the speed is 12
    // - 11.736 = 0.264, still upwards, and after 25 it is about -0.225.
    EXPECT_EQ(rising_frames, 25);
    EXPECT_EQ(current_footstep_volume, 0.0f);
}

// `down` and `side` replace the airborne answers for the one frame on which the jump should fire.
struct pending_jump_case {
    const char* name;
    query_result down;
    query_result side;
    float vertical_speed; // expected once the jump fires
};

class physics_pending_jump : public physics_frame_test, public ::testing::WithParamInterface<pending_jump_case> {};

TEST_P(physics_pending_jump, fires_on_the_first_frame_that_allows_it)
{
    stand_until_jumps_allowed();
    chosen_answers = airborne_answers();
    chosen_answers[ray_side_feet] = {{-1.0f, 0.0f, 0.0f}, 1.2f}; // close enough for a wall run, not a wall jump
    // This heading points partly into the wall; a wall run would bend it to (0, 0, 1), so an
    // unchanged direction shows that the run is suspended.
    player_direction = {0.6f, 0.0f, 0.8f};
    player_jumping = 1;
    for (int frame = 0; frame < 5; ++frame) {
        float before = player_vertical_speed;
        run_frame();
        // A pending jump suspends the wall run: plain gravity, no bending, no footstep change.
        EXPECT_FLOAT_EQ(player_vertical_speed, before - 0.48900002f);
        expect_vector(player_direction, {0.6f, 0.0f, 0.8f}, 0.0f);
        EXPECT_EQ(current_footstep_volume, 1.0f);
        EXPECT_EQ(player_jumping, 1);
    }
    chosen_answers[ray_down] = GetParam().down;
    chosen_answers[ray_side_feet] = GetParam().side;
    run_frame();
    // The ground gives 12 and the wall 10. The wall's normal points along -x, away from the
    // camera's left axis at yaw 0, so the jump gets no side boost.
    EXPECT_NEAR(player_vertical_speed, GetParam().vertical_speed, 1e-4f);
    EXPECT_EQ(player_jumping, 0);
    EXPECT_EQ(last_jump_frame, pframe);
}

INSTANTIATE_TEST_SUITE_P(
    reaches, physics_pending_jump,
    ::testing::Values(pending_jump_case{"ground_within_reach", {{0, 1, 0}, 0.33f}, miss, 12.0f},
                      pending_jump_case{"wall_within_reach", far_below, {{-1, 0, 0}, 0.9f}, 10.0f}),
    [](const auto& info) { return std::string(info.param.name); });

// A down distance of 0 is the ray's "no hit" answer. Without a jump request it counts as standing:
// the fall speed of -30 is wiped and the height stays as it was. It still does not count as ground
// to jump from.
TEST_F(physics_frame_test, down_distance_of_zero_stands_without_gravity_or_landing)
{
    stand_until_jumps_allowed();
    chosen_answers[ray_down] = miss;
    player_vertical_speed = -30.0f;
    run_frame();
    EXPECT_EQ(player_vertical_speed, 0.0f);
    EXPECT_EQ(gcamera.position.y, floor_height);
    EXPECT_EQ(current_footstep_volume, 1.0f);

    // Nothing below allows no jump; the held jump keeps falling instead of snapping to a surface.
    player_jumping = 1;
    run_frame();
    EXPECT_EQ(player_jumping, 1);
    // The request turns the same answer into free fall, so one gravity step is taken from the
    // speed of 0 that the previous frame left.
    EXPECT_FLOAT_EQ(player_vertical_speed, -0.48900002f);
    EXPECT_FLOAT_EQ(gcamera.position.y, -0.48900002f * frame_seconds);
}

TEST_F(physics_frame_test, landing_puts_the_feet_on_the_surface_and_boosts_the_steps_once)
{
    stand_until_jumps_allowed();
    // Matches the answer below: a down distance of 0.4 less the ray's 0.3125 start height leaves
    // the feet 0.0875 above the surface, so the landing should put them at 0.
    gcamera.position.y = 0.0875f;
    player_vertical_speed = -30.0f;
    chosen_answers[ray_down] = {{0, 1, 0}, 0.4f};
    run_frame();
    EXPECT_EQ(player_vertical_speed, 0.0f);
    EXPECT_NEAR(gcamera.position.y, 0.0f, 1e-6f);
    // The frame that lands raises the factor to 1.5 for itself only; the next standing frame
    // brings it back to 1.
    EXPECT_EQ(current_footstep_volume, 1.5f);

    chosen_answers = standing_answers();
    run_frame();
    EXPECT_EQ(current_footstep_volume, 1.0f);
}

// A held jump that may not fire yet falls under gravity, and the landing test then lifts feet that sank.
TEST_F(physics_frame_test, landing_lifts_feet_that_sank_below_the_surface)
{
    player_jumping = 1;
    // The ray starts 0.3125 above the feet, so a distance of 0.25 puts the surface 0.0625 above
    // them. The landing corrects upwards as well as downwards, to y = 0.0625.
    chosen_answers[ray_down] = {{0, 1, 0}, 0.25f};
    run_frame();
    EXPECT_EQ(pframe, 1u);
    EXPECT_NEAR(gcamera.position.y, 0.0625f, 1e-6f);
    EXPECT_EQ(player_vertical_speed, 0.0f);
    // Landing does not use up the request; at pframe 1 it is still too early for it to fire.
    EXPECT_EQ(player_jumping, 1);
}

// `strafe_speed` matters here only through its sign, which turns the side axis used for the boost.
struct wall_jump_case {
    const char* name;
    float strafe_speed;
    float vertical_speed;
};

class physics_wall_jump : public physics_frame_test, public ::testing::WithParamInterface<wall_jump_case> {};

TEST_P(physics_wall_jump, boost_follows_the_side_the_player_strafes_to)
{
    stand_until_jumps_allowed();
    chosen_answers = airborne_answers();
    chosen_answers[ray_side_feet] = {{1.0f, 0.0f, 0.0f}, 0.5f};
    player_strafe_speed = GetParam().strafe_speed;
    player_jumping = 1;
    run_frame();
    EXPECT_NEAR(player_vertical_speed, GetParam().vertical_speed, 1e-4f);
    // A wall jump also replaces the travel direction with the wall's normal, so the player leaves
    // the wall whatever the heading was before.
    expect_vector(player_direction, {1.0f, 0.0f, 0.0f});
    EXPECT_EQ(last_jump_frame, pframe);
    EXPECT_EQ(player_jumping, 0);
}

// At yaw 0 camera_left is (1, 0, 0): u = (0.7071, 0.7071, 0) gives 10 + 4 * 0.7071; turned round it gives no boost.
INSTANTIATE_TEST_SUITE_P(sides, physics_wall_jump,
                         ::testing::Values(wall_jump_case{"toward_left_axis", 0.0f, 10.0f + 4.0f * 0.70710677f},
                                           wall_jump_case{"strafing_negative", -7.0f, 10.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

struct side_wall_case {
    const char* name;
    float side;     // distance of answer 3
    float reverse;  // distance of answer 6
    vector3 normal; // expected: the chosen wall's normal
};

class physics_side_wall : public physics_frame_test, public ::testing::WithParamInterface<side_wall_case> {};

// The two answers carry different normals, and a wall jump copies the chosen wall's normal into
// player_direction, so the direction afterwards tells which wall was picked.
TEST_P(physics_side_wall, wall_is_the_nearer_side_answer_with_ties_to_the_side_ray)
{
    stand_until_jumps_allowed();
    chosen_answers = airborne_answers();
    chosen_answers[ray_side_feet] = {{1.0f, 0.0f, 0.0f}, GetParam().side};
    chosen_answers[ray_side_reverse] = {{0.0f, 0.0f, 1.0f}, GetParam().reverse};
    player_jumping = 1;
    run_frame();
    EXPECT_EQ(player_jumping, 0);
    expect_vector(player_direction, GetParam().normal);
}

// A distance of 0 must be treated as no wall and not as the nearest one, or the first two cases
// would pick the wrong side. The other distances are all short enough for a wall jump.
INSTANTIATE_TEST_SUITE_P(choices, physics_side_wall,
                         ::testing::Values(side_wall_case{"only_side", 0.5f, 0.0f, {1, 0, 0}},
                                           side_wall_case{"only_reverse", 0.0f, 0.5f, {0, 0, 1}},
                                           side_wall_case{"reverse_nearer", 0.8f, 0.5f, {0, 0, 1}},
                                           side_wall_case{"side_nearer", 0.5f, 0.8f, {1, 0, 0}},
                                           side_wall_case{"tie", 0.5f, 0.5f, {1, 0, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- wall run ----------------------------------------------------------------------------------

struct wall_run_case {
    // `lift` is 0.1635 on a wall and 0 off it, so a wall run slows the fall but does not stop it:
    // the net change is -0.489 + 0.1635 = -0.3255 a frame.
    const char* name;
    query_result side;
    vector3 direction_before;
    vector3 direction_after;
    float lift;      // added back to the vertical speed
    float footstep;  // running-sound factor after the frame
};

class physics_wall_run : public physics_frame_test, public ::testing::WithParamInterface<wall_run_case> {};

// No jump is requested, which a wall run needs, since a pending jump suspends it. On the wall, 3
// becomes 3 - 0.489 + 0.1635 = 2.6745; without one it becomes 2.511.
TEST_P(physics_wall_run, side_wall_lifts_and_bends_the_travel)
{
    const wall_run_case& c = GetParam();
    chosen_answers = airborne_answers();
    chosen_answers[ray_side_feet] = c.side;
    player_direction = c.direction_before;
    player_vertical_speed = 3.0f;
    run_frame();
    EXPECT_FLOAT_EQ(player_vertical_speed, 3.0f - 0.48900002f + c.lift);
    // Bending removes the part of the direction that goes into the wall and scales the rest back
    // to length 1: (0.6, 0, 0.8) loses its x and becomes (0, 0, 1).
    expect_vector(player_direction, c.direction_after);
    EXPECT_EQ(current_footstep_volume, c.footstep);
}

// Heading straight in leaves nothing after that removal, so the direction has to stay as it is
// rather than be scaled from zero length. A heading away from the wall is not bent but still gets
// the lift. The cases at 1.2 and 1.3 bracket the reach of a wall run; beyond it the steps fall
// silent, as in any airborne frame without a wall.
INSTANTIATE_TEST_SUITE_P(
    walls, physics_wall_run,
    ::testing::Values(
        wall_run_case{"into_the_wall", {{-1, 0, 0}, 1.2f}, {0.6f, 0, 0.8f}, {0, 0, 1}, 0.16350001f, 1.0f},
        wall_run_case{"away_from_the_wall", {{-1, 0, 0}, 1.2f}, {-0.6f, 0, 0.8f}, {-0.6f, 0, 0.8f}, 0.16350001f, 1.0f},
        wall_run_case{"straight_into_the_wall", {{-1, 0, 0}, 1.2f}, {1, 0, 0}, {1, 0, 0}, 0.16350001f, 1.0f},
        wall_run_case{"wall_too_far", {{-1, 0, 0}, 1.3f}, {0.6f, 0, 0.8f}, {0.6f, 0, 0.8f}, 0.0f, 0.0f},
        wall_run_case{"no_wall", miss, {0.6f, 0, 0.8f}, {0.6f, 0, 0.8f}, 0.0f, 0.0f}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- mouse look --------------------------------------------------------------------------------

TEST_F(physics_frame_test, mouse_movement_since_the_last_frame_turns_the_view)
{
    // Both axes are subtracted: 100 to the right turns yaw by about -0.094, and -50 raises pitch
    // by about 0.047.
    mouse = {100.0f, -50.0f};
    run_frame();
    EXPECT_FLOAT_EQ(gcamera.yaw, -100.0f * 0.00094247784f);
    EXPECT_FLOAT_EQ(gcamera.pitch, 50.0f * 0.00094247784f);
    // The position is remembered so that the next frame counts only new movement; otherwise a
    // still mouse would go on turning the view.
    EXPECT_EQ(mouse_old.x, 100.0f);
    EXPECT_EQ(mouse_old.y, -50.0f);
}
