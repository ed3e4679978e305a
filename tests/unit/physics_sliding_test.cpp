// tests/unit/physics_sliding_test.cpp -- the forward and sideways moves: free, blocked, and sliding along walls
#include "tests/unit/physics_test_frame.h"

namespace {

using ::PrintTo;

constexpr vector3 wall_ahead = {0.0f, 0.0f, -1.0f};  // normal of a wall across +z
constexpr vector3 wall_right = {-1.0f, 0.0f, 0.0f};  // normal of a wall across +x
constexpr vector3 thirty_degrees = {0.5f, 0.0f, 0.8660254f};
constexpr float run_step = 12.0f * 0.016666668f;      // 0.2: one frame at top speed
constexpr float strafe_step = 7.0f * 0.016666668f;    // one frame at full strafe speed

enum class move { forward, sideways };

struct slide_case {
    const char* name;
    move which;
    float speed;        // move or strafe speed, units/s
    vector3 direction;  // player_direction
    query_result feet;  // answer 1 (forward) or 3 (sideways)
    query_result head;  // answer 2 (forward) or 4 (sideways)
    vector3 moved;      // expected change of the feet position
};

class physics_sliding : public physics_frame_test, public ::testing::WithParamInterface<slide_case> {};

TEST_P(physics_sliding, moves_by)
{
    const slide_case& c = GetParam();
    const vector3 start = {4.0f, 2.0f, -1.0f};
    gcamera.position = start;
    player_direction = c.direction;
    frame_answers answers{};
    if (c.which == move::forward) {
        player_move_speed = c.speed;
        answers[ray_forward_feet] = c.feet;
        answers[ray_forward_head] = c.head;
        physics_move_forward(answers.data());
    } else {
        player_strafe_speed = c.speed;
        answers[ray_side_feet] = c.feet;
        answers[ray_side_head] = c.head;
        // The side rays of a frame at yaw 0: along +x, turned round for a negative strafe speed.
        physics_move_sideways(answers.data(), {c.speed < 0.0f ? -1.0f : 1.0f, 0.0f, 0.0f});
    }
    vector3 moved = vsub3(gcamera.position, start);
    EXPECT_NEAR(moved.x, c.moved.x, 1e-5f);
    EXPECT_NEAR(moved.y, c.moved.y, 1e-5f);
    EXPECT_NEAR(moved.z, c.moved.z, 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(
    cases, physics_sliding,
    ::testing::Values(
        // The head ray starts 0.3 behind, so a wall 1.0 ahead answers 1.0 and 1.3: room for 0.2 + 0.3.
        slide_case{"free_with_wall_at_one", move::forward, 12.0f, {0, 0, 1}, {wall_ahead, 1.0f}, {wall_ahead, 1.3f},
                   {0, 0, run_step}},
        // Blocked: walks 0.15 up to the clearance and steps 0.001 back off the wall; head-on there is no slide.
        slide_case{"blocked_at_045_head_on", move::forward, 12.0f, {0, 0, 1}, {wall_ahead, 0.45f},
                   {wall_ahead, 0.75f}, {0, 0, 0.149f}},
        // At an angle the slide of 0.5 * 0.2 - 0.15 is negative: the player slides back along the wall.
        slide_case{"blocked_at_045_at_an_angle", move::forward, 12.0f, thirty_degrees, {wall_ahead, 0.45f},
                   {wall_ahead, 0.75f}, {0.075f - 0.05f, 0, 0.12990381f - 0.001f}},
        slide_case{"closer_than_clearance_at_an_angle", move::forward, 12.0f, thirty_degrees, {wall_ahead, 0.2f},
                   {wall_ahead, 0.5f}, {0.1f, 0, -0.001f}},
        slide_case{"closer_than_clearance_head_on", move::forward, 12.0f, {0, 0, 1}, {wall_ahead, 0.2f},
                   {wall_ahead, 0.5f}, {0, 0, 0.000001f - 0.001f}},
        // A low obstacle: the head ray's miss fails the free test, but there is room for the whole step.
        slide_case{"low_obstacle_forward", move::forward, 12.0f, {0, 0, 1}, {wall_ahead, 5.0f}, miss,
                   {0, 0, run_step}},
        slide_case{"low_obstacle_backward", move::forward, -6.0f, {0, 0, 1}, {{0, 0, 1}, 5.0f}, miss, {0, 0, 0}},
        slide_case{"obstacle_at_head_height_only", move::forward, 12.0f, {0, 0, 1}, miss, {wall_ahead, 0.5f},
                   {0, 0, run_step}},
        slide_case{"head_nearer_than_feet", move::forward, 12.0f, {0, 0, 1}, {wall_ahead, 1.0f}, {wall_ahead, 0.4f},
                   {0, 0, 0.099f}},
        slide_case{"backwards_free", move::forward, -6.0f, {0, 0, 1}, miss, miss, {0, 0, -0.1f}},
        slide_case{"horizontal_step_from_a_rising_direction", move::forward, 12.0f, {0, 0.6f, 0.8f}, miss, miss,
                   {0, 0, run_step}},
        // The blocked approach follows the whole direction, its vertical part included.
        slide_case{"blocked_rising_direction", move::forward, 12.0f, {0, 0.6f, 0.8f}, {wall_ahead, 0.45f},
                   {wall_ahead, 0.75f}, {0, 0.09f, 0.119f}},
        // Free sideways moves are camera_strafe's: toward -x at yaw 0 for a positive speed.
        slide_case{"strafe_right_free", move::sideways, 7.0f, {0, 0, 1}, miss, miss, {-strafe_step, 0, 0}},
        slide_case{"strafe_left_free", move::sideways, -7.0f, {0, 0, 1}, miss, miss, {strafe_step, 0, 0}},
        // A negative step shrinks the clearance a guard ray must show (0.3 - 0.1167): 0.35 is free, 0.15 is not.
        slide_case{"strafe_left_near_wall_free", move::sideways, -7.0f, {0, 0, 1}, {{1, 0, 0}, 0.35f},
                   {{1, 0, 0}, 0.35f}, {strafe_step, 0, 0}},
        slide_case{"strafe_left_blocked_stops", move::sideways, -7.0f, {0, 0, 1}, {{1, 0, 0}, 0.15f},
                   {{1, 0, 0}, 0.15f}, {0, 0, 0}},
        slide_case{"slide_axis_of_plus_z_is_plus_x", move::sideways, 7.0f, {0, 0, 1}, {wall_right, 5.0f}, miss,
                   {strafe_step, 0, 0}},
        slide_case{"slide_axis_of_plus_x_is_plus_z", move::sideways, 7.0f, {1, 0, 0}, {{0, 0, -1}, 5.0f}, miss,
                   {0, 0, strafe_step}},
        slide_case{"strafe_right_blocked_head_on", move::sideways, 7.0f, {0, 0, 1}, {wall_right, 0.35f},
                   {wall_right, 0.65f}, {0.049f, 0, 0}},
        slide_case{"strafe_right_blocked_at_an_angle", move::sideways, 7.0f, {0, 0, 1},
                   {{-0.70710677f, 0, -0.70710677f}, 0.35f}, {wall_right, 0.65f}, {0.05518545f, 0, -0.00659967f}}),
    [](const auto& info) { return std::string(info.param.name); });

struct nearer_case {
    const char* name;
    float first;
    float second;
    bool first_chosen;
};

class physics_nearer_hit_choice : public ::testing::TestWithParam<nearer_case> {};

TEST_P(physics_nearer_hit_choice, misses_count_as_infinitely_far_and_ties_go_to_the_second)
{
    query_result first = {{1, 0, 0}, GetParam().first};
    query_result second = {{0, 1, 0}, GetParam().second};
    EXPECT_EQ(physics_nearer_hit(&first, &second), GetParam().first_chosen ? &first : &second);
}

INSTANTIATE_TEST_SUITE_P(cases, physics_nearer_hit_choice,
                         ::testing::Values(nearer_case{"first_nearer", 0.5f, 0.7f, true},
                                           nearer_case{"second_nearer", 0.7f, 0.5f, false},
                                           nearer_case{"tie", 0.5f, 0.5f, false},
                                           nearer_case{"first_missed", 0.0f, 900.0f, false},
                                           nearer_case{"second_missed", 900.0f, 0.0f, true},
                                           nearer_case{"both_missed", 0.0f, 0.0f, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
