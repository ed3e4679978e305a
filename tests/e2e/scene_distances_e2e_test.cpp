// tests/e2e/scene_distances_e2e_test.cpp -- the real game on its own X server with a level of distances
// only (the worked example, scenes/examples/plaza.glsl) in place of the tutorial's scene file: "Play
// tutorial" starts the course, and the player stands on its floor at the start height
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "game/camera.h"
#include "tests/support/e2e_support.h"
#include "tests/support/test_support.h"

namespace {

constexpr int screen_width = 800;
constexpr int screen_height = 480;
constexpr float focal_length = 1.6f;         // as post.vp builds the view rays
constexpr int play_box_dx = 210;             // from the window's centre into "Play tutorial" (610, 210)
constexpr int play_box_dy = -30;
constexpr useconds_t settle_time = 1500000;  // microseconds for the fade to end and the player to land

// Where the example's wall shows from the courses' start, (0, 2, -12) looking along +z with the eye
// camera_eye_height above the feet: its face toward the eye is x = 6, its top y = 8 (plaza.glsl).
constexpr float start_floor = 2.0f;
constexpr float start_z = -12.0f;
constexpr float wall_face_x = 6.0f;
constexpr float wall_top = 8.0f;
constexpr int probe_column = 300;            // a column through the wall's near half
constexpr int first_row = 60;                // rows scanned for the wall's top edge, from the top
constexpr int last_row = 260;
constexpr int stone_margin = 12;             // lit stone: red over blue by this much; the haze is bluer
constexpr int stone_rows = 3;                // rows in a row that make the edge
constexpr float row_tolerance = 3.0f;        // pixels; standing 0.3 lower would move the edge 5
constexpr int edge_jitter = 1;               // rows: the picture's dither may move a straddled edge row

// The screen row (from the top) of the wall's top edge in probe_column, for an eye at eye_height.
float expected_edge_row(float eye_height) {
    // The view's side vector is -x here, so the wall at +x shows left of the centre.
    const float across = (static_cast<float>(screen_width) / 2.0f - static_cast<float>(probe_column)) /
                         (static_cast<float>(screen_height) / 2.0f);
    const float depth = focal_length * wall_face_x / across; // along z from the eye to where the column meets the face
    return static_cast<float>(screen_height) / 2.0f -
           focal_length * (wall_top - start_floor - eye_height) / depth * static_cast<float>(screen_height) / 2.0f;
}

// The first row, scanning down probe_column, where lit stone begins; -1 when there is none.
int edge_row(const e2e_screen& s) {
    int run = 0;
    for (int y = first_row; y < last_row && !s.rgb.empty(); y++) {
        const bool stone = e2e_channel(s, probe_column, y, 0) - e2e_channel(s, probe_column, y, 2) > stone_margin;
        run = stone ? run + 1 : 0;
        if (run == stone_rows) return y - stone_rows + 1;
    }
    return -1;
}

class scene_distances_e2e : public ::testing::Test {
protected:
    void SetUp() override {
        tree = test_tree_create(true);
        test_write_file(tree.src_gl3 + "/scenes/tutorial.glsl",
                        test_read_file(tree.src_gl3 + "/scenes/examples/plaza.glsl"));
        ASSERT_EQ(e2e_game_start(tree, &game), "");
    }

    void TearDown() override {
        e2e_game_stop(&game);
        test_tree_destroy(&tree);
    }

    test_tree tree;
    e2e_game game;
};

TEST_F(scene_distances_e2e, the_course_starts_and_the_player_stands_at_the_start_height) {
    ASSERT_TRUE(e2e_pointer_move(tree, play_box_dx, play_box_dy));
    ASSERT_TRUE(e2e_wait_pointer_centred(tree));
    ASSERT_TRUE(e2e_mouse(tree, "click", 1));
    ASSERT_TRUE(e2e_wait_for(tree, [](const e2e_screen& s) { return !e2e_menu_shown(s) && edge_row(s) >= 0; }))
        << "no course with the example's wall after the click\n"
        << test_read_file(game.out_path);
    usleep(settle_time);
    const int settled = edge_row(e2e_screenshot(tree));
    usleep(settle_time);
    const int later = edge_row(e2e_screenshot(tree));
    const float expected = expected_edge_row(camera_eye_height);
    std::printf("the wall's top edge at row %d, then %d; standing on the floor puts it at %.1f\n", settled, later,
                expected);
    EXPECT_NEAR(static_cast<float>(settled), expected, row_tolerance);
    EXPECT_LE(std::abs(later - settled), edge_jitter) << "the view moved: the player is not standing still";
    EXPECT_EQ(test_read_file(game.out_path).find("Failed"), std::string::npos) << test_read_file(game.out_path);
}

} // namespace
