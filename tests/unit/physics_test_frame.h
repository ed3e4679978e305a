// tests/unit/physics_test_frame.h -- physics frames whose rays are answered by the test, in a level of its own
#pragma once
#include <array>
#include <cstdlib>
#include <ostream>
#include <vector>
#include <gtest/gtest.h>
#include "game/camera.h"
#include "game/input.h"
#include "game/levels.h"
#include "game/loop.h"
#include "physics/physics.h"
#include "physics/physics_local.h"

// Parameterised cases print as their name in test listings.
template <typename test_case>
    requires requires(const test_case& c) { c.name; }
void PrintTo(const test_case& c, std::ostream* os)
{
    *os << c.name;
}

using frame_answers = std::array<query_result, frame_ray_count>;

constexpr float floor_height = 0.0f;                           // y of the floor under the test level's start
constexpr query_result floor_below = {{0, 1, 0}, 0.3125f};     // down ray of a player standing on the floor
constexpr query_result miss = {{0, 0, 0}, 0.0f};
constexpr query_result far_below = {{0, 1, 0}, 100.0f};        // down ray of a player high in the air

// The answers the next frames get, the rays of the last frame that asked, and how many frames asked.
inline frame_answers chosen_answers;
inline std::vector<query_ray> last_rays;
inline int queries_made;

inline frame_answers standing_answers()
{
    frame_answers answers{};
    answers[ray_down] = floor_below;
    return answers;
}

inline frame_answers airborne_answers()
{
    frame_answers answers{};
    answers[ray_down] = far_below;
    return answers;
}

inline tov_svector* answer_chosen(tov_svector* batch)
{
    queries_made += 1;
    last_rays.clear();
    for (uint32_t i = 0; i < tov_svector_size(batch); ++i)
        last_rays.push_back(*static_cast<query_ray*>(tov_svector_get(batch, i)));
    tov_svector* answers = tov_svector_create(sizeof(query_result), tov_svector_size(batch), malloc, free);
    for (const query_result& answer : chosen_answers)
        tov_svector_append(answers, &answer);
    return answers;
}

inline void run_frame()
{
    physics_update_with_query(answer_chosen);
}

inline void run_frames(int count)
{
    for (int i = 0; i < count; ++i)
        run_frame();
}

// Fixture: the tutorial's slot of the level table holds a test level starting at the origin, looking
// along +z; every input flag is released and the player has just been reset, standing on the floor.
class physics_frame_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        levels[level_index_tutorial] = level{};
        levels[level_index_tutorial].index = level_index_tutorial;
        levels[level_index_tutorial].start_position = {0.0f, floor_height, 0.0f};
        current_level = &levels[level_index_tutorial];
        level_next = current_level;
        player_running = player_breaking = player_strafing_left = player_strafing_right = 0;
        player_jumping = player_reset = player_awaiting_anykey = 0;
        mouse = mouse_old = {0.0f, 0.0f};
        player_blink_state = 0;
        player_blink_target = {0.0f, 0.0f, 0.0f};
        blink_frames_remaining = 0;
        blink_next_regen_frame = 0;
        gcamera = camera{};
        physics_reset();
        chosen_answers = standing_answers();
        last_rays.clear();
        queries_made = 0;
    }
};
