// tests/unit/physics_blink_test.cpp -- blink aiming, cost, travel, regeneration and the screen noise of travel
#include <cmath>
#include "tests/unit/physics_test_frame.h"

namespace {

constexpr float tolerance = 1e-4f;
// About 1/119, so an empty bar needs 119 growing frames to fill and a half-full one needs 60.
constexpr float regen_per_frame = 0.008403362f;

// A `within` of 0 makes each EXPECT_NEAR demand equal components, which the tests use to show that
// nothing moved or that a landing is exact.
void expect_vector(vector3 actual, vector3 expected, float within = tolerance)
{
    EXPECT_NEAR(actual.x, expected.x, within);
    EXPECT_NEAR(actual.y, expected.y, within);
    EXPECT_NEAR(actual.z, expected.z, within);
}

// One aiming frame with the view ray answering `view_distance`.
void aim(float view_distance)
{
    player_blink_state = blink_aiming;
    chosen_answers[ray_view] = {{0.0f, 0.0f, -1.0f}, view_distance};
    run_frame();
    // Put back so that later frames of the same test do not see this wall; a test that wants
    // another view answer must set it after calling aim().
    chosen_answers[ray_view] = miss;
}

// The release frame, as after a left click or Space while aiming.
void release()
{
    player_blink_state = blink_release_requested;
    run_frame();
}

// The twelve travel frames of a successful release.
void travel()
{
    // The twelfth frame both lands and runs on as an ordinary frame, so gravity or mouse look can
    // already show when this returns.
    run_frames(12);
}

} // namespace

// ---- aiming ------------------------------------------------------------------------------------

struct aim_case {
    const char* name;
    float pitch;
    float view_distance;  // answer 5
    float reach;          // expected distance of the target from the eye, negative behind it
};

class physics_blink_aim : public physics_frame_test, public ::testing::WithParamInterface<aim_case> {};

TEST_P(physics_blink_aim, target_lies_along_the_view_from_the_eye)
{
    gcamera.pitch = GetParam().pitch;
    aim(GetParam().view_distance);
    EXPECT_EQ(player_blink_state, blink_aiming);
    vector3 eye = {0.0f, 1.7f, 0.0f}; // no head bob on the first frame after a reset
    // The target stops 0.3 short of a hit and at most 18 from the eye: a wall at 10 gives 9.7, one
    // at 30 gives 18. A hit at 0.1 gives 0.1 - 0.3 = -0.2, a point behind the eye, so the reach is
    // not clamped at zero. A distance of 0 means no hit and gives the full 18.
    expect_vector(player_blink_target, vadd3(eye, vmuls3(camera_fwd(), GetParam().reach)));
}

INSTANTIATE_TEST_SUITE_P(views, physics_blink_aim,
                         ::testing::Values(aim_case{"nothing_in_the_way", 0.0f, 0.0f, 18.0f},
                                           aim_case{"wall_at_ten", 0.0f, 10.0f, 9.7f},
                                           aim_case{"wall_beyond_reach", 0.0f, 30.0f, 18.0f},
                                           aim_case{"touching_a_wall", 0.0f, 0.1f, -0.2f},
                                           aim_case{"straight_up", 1.5707964f, 0.0f, 18.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- cost --------------------------------------------------------------------------------------

struct cost_case {
    const char* name;
    float pitch;
    float view_distance;
    float cost; // energy paid at the release
};

class physics_blink_cost : public physics_frame_test, public ::testing::WithParamInterface<cost_case> {};

// Aiming measures from the eye but the price is measured from the feet, 1.7 lower. With a wall at
// 10 the trip is sqrt(9.7^2 + 1.7^2), about 9.85, which is under 18 and so pays the minimum of
// 0.5.
TEST_P(physics_blink_cost, release_pays_by_the_trip_from_the_feet)
{
    gcamera.pitch = GetParam().pitch;
    aim(GetParam().view_distance);
    release();
    EXPECT_EQ(player_blink_state, blink_travelling);
    EXPECT_NEAR(player_energy, 1.0f - GetParam().cost, 1e-5f);
    EXPECT_EQ(blink_frames_remaining, 12u);
    // The stored frame is the last one without growth: energy first rises on the frame that ends
    // at release + 60.
    EXPECT_EQ(blink_next_regen_frame, pframe + 59);
}

// A trip of up to 18 costs 0.5; beyond it half of length / 18: level full reach sqrt(18^2 + 1.7^2) / 36,
// straight up 19.7 / 36.
INSTANTIATE_TEST_SUITE_P(trips, physics_blink_cost,
                         ::testing::Values(cost_case{"wall_at_ten", 0.0f, 10.0f, 0.5f},
                                           cost_case{"full_reach_level", 0.0f, 0.0f, 0.50222f},
                                           cost_case{"straight_up", 1.5707964f, 0.0f, 0.547222f}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each short trip costs exactly 0.5, so the float comparisons can be exact. The second release
// comes 14 frames after the first, well inside the regeneration wait, so no energy flows back
// between them.
TEST_F(physics_frame_test, two_short_blinks_succeed_and_a_third_fails)
{
    for (float energy_left : {0.5f, 0.0f}) {
        aim(10.0f);
        release();
        EXPECT_EQ(player_blink_state, blink_travelling);
        EXPECT_EQ(player_energy, energy_left);
        travel();
        EXPECT_EQ(player_blink_state, blink_idle);
    }
    vector3 feet = gcamera.position;
    aim(10.0f);
    release();
    // A release that can't be paid for drops straight to idle without charging, moving or starting
    // the frame counter.
    EXPECT_EQ(player_blink_state, blink_idle);
    EXPECT_EQ(player_energy, 0.0f);
    EXPECT_EQ(blink_frames_remaining, 0u);
    run_frames(3);
    expect_vector(gcamera.position, feet, 0.0f);
    EXPECT_EQ(player_blink_state, blink_idle); // aiming again needs a new press
}

// The first trip costs 0.50222 and leaves 0.49778, just under the 0.5 that even the shortest blink
// costs.
TEST_F(physics_frame_test, full_reach_blink_leaves_too_little_for_a_second)
{
    aim(0.0f);
    release();
    travel();
    EXPECT_NEAR(player_energy, 0.49778f, 1e-5f);
    float energy = player_energy;
    aim(0.0f);
    release();
    EXPECT_EQ(player_blink_state, blink_idle);
    EXPECT_EQ(player_energy, energy);
}

// ---- travel ------------------------------------------------------------------------------------

TEST_F(physics_frame_test, travel_halves_the_way_for_eleven_frames_and_lands_on_the_twelfth)
{
    aim(10.0f);
    // Swapped in after aiming so that no ground stops the fall; the landing frame can then show
    // one step of gravity on top of the kept vertical speed.
    chosen_answers = airborne_answers();
    release();
    const uint64_t release_frame = pframe;
    const float vertical_speed = player_vertical_speed;
    const vector3 target = player_blink_target;
    const int queries = queries_made;
    // This movement stays pending through the travel frames, and the landing frame must still
    // apply it, as the yaw check after the loop shows.
    mouse = {50.0f, 0.0f};
    for (uint64_t k = 1; k <= 11; ++k) {
        vector3 before = gcamera.position;
        run_frame();
        EXPECT_EQ(pframe, release_frame + k);
        // Halving alone never arrives: after eleven frames 1/2048 of the trip is left, so the
        // twelfth frame has to set the position to the target.
        expect_vector(gcamera.position, vadd3(before, vmuls3(vsub3(target, before), 0.5f)), 1e-6f);
        // The noise falls as the square of the share of frames left: (11/12)^2, about 0.84, on the
        // first travel frame and 1/144 on the eleventh.
        float left = static_cast<float>(12 - k) / 12.0f;
        EXPECT_FLOAT_EQ(player_blink_noise, left * left) << "travel frame " << k;
        // Nothing else happens on a travel frame: no query, no gravity, no mouse look.
        EXPECT_EQ(queries_made, queries);
        EXPECT_EQ(player_vertical_speed, vertical_speed);
        EXPECT_EQ(gcamera.yaw, 0.0f);
    }
    run_frame();
    EXPECT_EQ(player_blink_state, blink_idle);
    EXPECT_EQ(player_blink_noise, 0.0f);
    // The landing frame makes its one query again, which marks the return to ordinary physics.
    EXPECT_EQ(queries_made, queries + 1);
    // The last travel frame lands on the target exactly, then runs on with the speeds from before.
    EXPECT_EQ(gcamera.position.x, target.x);
    EXPECT_EQ(gcamera.position.z, target.z);
    EXPECT_FLOAT_EQ(gcamera.position.y, target.y + (vertical_speed - 0.48900002f) * frame_seconds);
    EXPECT_NE(gcamera.yaw, 0.0f);
    run_frame();
    EXPECT_EQ(player_blink_noise, 0.0f);
}

// A restart moves the player but does not cancel the blink. Three travel frames leave 9 of 12, and
// the restart frame uses one more, halving the way from the level start instead of from the old
// position.
TEST_F(physics_frame_test, restart_during_travel_carries_on_from_the_level_start)
{
    levels[level_index_tutorial].start_position = {2.0f, 0.0f, 0.0f};
    physics_reset();
    aim(10.0f);
    release();
    const vector3 target = player_blink_target;
    run_frames(3);
    player_reset = 1;
    run_frame();
    EXPECT_EQ(player_blink_state, blink_travelling);
    EXPECT_EQ(blink_frames_remaining, 8u);
    EXPECT_EQ(pframe, 0u);
    const vector3 start = {2.0f, 0.0f, 0.0f};
    expect_vector(gcamera.position, vadd3(start, vmuls3(vsub3(target, start), 0.5f)), 1e-6f);
    run_frames(8);
    expect_vector(gcamera.position, target, 0.0f);
}

// Aim and release between the same two frames: no aiming frame runs, the release uses the old target.
TEST_F(physics_frame_test, release_without_an_aiming_frame_uses_the_previous_target)
{
    // The start is 10 away from the expected target at the origin, so the trip costs the minimum
    // of 0.5.
    levels[level_index_tutorial].start_position = {6.0f, 0.0f, 8.0f};
    physics_reset();
    release();
    EXPECT_EQ(player_blink_state, blink_travelling);
    EXPECT_EQ(player_energy, 0.5f);
    travel();
    expect_vector(gcamera.position, {0.0f, 0.0f, 0.0f}, 0.0f);

    // Refills the energy spent above; it leaves the blink target alone, so the next aim has to set
    // a new one.
    physics_reset();
    aim(10.0f);
    const vector3 aimed = player_blink_target;
    player_blink_state = blink_idle;
    gcamera.yaw = 1.0f;
    // A fresh aim with this yaw and this nearer wall would give a different target, so an
    // unchanged one proves that the release does not recompute it.
    chosen_answers[ray_view] = {{0, 0, -1}, 3.0f};
    release();
    expect_vector(player_blink_target, aimed, 0.0f);
    travel();
    expect_vector(gcamera.position, aimed, 0.0f);
}

// ---- regeneration ------------------------------------------------------------------------------

TEST_F(physics_frame_test, energy_grows_from_the_sixtieth_frame_after_a_release)
{
    aim(10.0f);
    release();
    const uint64_t release_frame = pframe;
    // Travel frames advance pframe too, so the twelve of them count towards the wait.
    while (pframe < release_frame + 59)
        run_frame();
    EXPECT_EQ(player_energy, 0.5f);
    run_frame();
    EXPECT_EQ(player_energy, 0.5f + regen_per_frame);
}

// `reached` is the energy right after the last growing frame, before the clamp has acted.
struct regen_case {
    const char* name;
    float start;
    int growing_frames;
    float reached;
    float within; // the empty bar lands on 1 exactly
};

class physics_blink_regen : public physics_frame_test, public ::testing::WithParamInterface<regen_case> {};

TEST_P(physics_blink_regen, refills_then_clamps_to_one)
{
    run_frames(2);
    player_energy = GetParam().start;
    // Makes the very next frame the first growing one.
    blink_next_regen_frame = pframe;
    run_frames(GetParam().growing_frames - 1);
    EXPECT_LT(player_energy, 1.0f);
    run_frame();
    // From half, 59 steps give about 0.9958 and the sixtieth gives 1.0042, so energy can stand
    // above 1 for one frame. The clamp shows only on the frame after, and code that reads the
    // energy must allow for that.
    EXPECT_NEAR(player_energy, GetParam().reached, GetParam().within);
    run_frame();
    EXPECT_EQ(player_energy, 1.0f);
    run_frame();
    EXPECT_EQ(player_energy, 1.0f);
}

// From empty, 118 steps give about 0.9916 and the 119th rounds to exactly 1, hence the zero
// tolerance.
INSTANTIATE_TEST_SUITE_P(starts, physics_blink_regen,
                         ::testing::Values(regen_case{"from_half", 0.5f, 60, 1.0042017f, 1e-5f},
                                           regen_case{"from_empty", 0.0f, 119, 1.0f, 0.0f}),
                         [](const auto& info) { return std::string(info.param.name); });
