// tests/e2e/course_play_e2e_test.cpp -- the real game on its own X server with a real vantor-scores:
// "Play tutorial", the HUD, running to the first checkpoint, and a fall that restarts at the start
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "render/canvas.h"
#include "tests/support/e2e_support.h"
#include "tests/support/net_test_socket.h"
#include "tests/support/test_support.h"

namespace {

// ---- what the screen shows where (pixels of the 800 x 480 window, y down) ----------------------

constexpr int screen_width = 800;
constexpr int hint_box_left = 203;       // the hint line's box
constexpr int hint_box_right = 597;
constexpr int hint_box_top = 448;
constexpr int hint_box_bottom = 472;
constexpr float hint_text_size = 16.0f;
constexpr int timer_box_left = 600;      // the run timer's box
constexpr int timer_box_right = 780;
constexpr int timer_box_top = 400;
constexpr int timer_box_bottom = 460;
constexpr int scene_bottom = 395;        // rows above the HUD boxes show only the scene
constexpr int text_red_margin = 45;      // red text: red over green and blue by this much (0..255)
constexpr int hint_width_tolerance = 5;  // pixels between a hint's ink and its advance width
constexpr int beam_row = 120;            // a sky row the first checkpoint's beam crosses
constexpr int beam_left = 360;           // the beam rises through the screen's middle
constexpr int beam_right = 440;
constexpr int sky_left = 345;            // sky beside the beam, right of the pale tower behind it
constexpr int sky_right = 358;
constexpr int beam_margin = 25;          // beam pixels: brighter than the sky beside it by this much

// The tutorial's hint lines, one per checkpoint still to reach.
const std::array<const char*, 5> tutorial_hints = {
    "Use WASD, IJKL or Arrow keys to run.",
    "Use SPACE or Left Mouse Button to jump.",
    "Run along (or jump into) a wall to wallrun.",
    "Jump while wallrunning to jump off the wall.",
    "Use RMB to aim, then use SPACE or LMB to teleport for up to 50 energy.",
};

// ---- input --------------------------------------------------------------------------------------

constexpr int play_box_dx = 210;         // from the window's centre into "Play tutorial" (610, 210)
constexpr int play_box_dy = -30;
constexpr int quarter_turn_steps = 5;    // a quarter turn toward +x in moves the screen can hold
constexpr int quarter_turn_step_dx = -333; // pixels; 1667 pixels turn the view by pi / 2
constexpr useconds_t key_hold = 2000000;  // microseconds of running that must show as moving forward
constexpr useconds_t stop_time = 1000000; // microseconds for the player to come to a stop
constexpr useconds_t aim_time = 1000000;  // microseconds between aiming and firing: a frame or more
constexpr double restart_view_ratio = 0.25; // restart view vs start view, against cp view vs start
constexpr uint16_t game_score_port = 14834;

// ---- reading the screen -------------------------------------------------------------------------

bool red_text(const e2e_screen& s, int x, int y) {
    const int r = e2e_channel(s, x, y, 0);
    return r - e2e_channel(s, x, y, 1) > text_red_margin && r - e2e_channel(s, x, y, 2) > text_red_margin;
}

// Width in pixels from the leftmost to the rightmost column of red text in the hint box, 0 when none.
int hint_ink_width(const e2e_screen& s) {
    int left = screen_width;
    int right = -1;
    for (int x = hint_box_left; x < hint_box_right; x++)
        for (int y = hint_box_top; y < hint_box_bottom; y++)
            if (red_text(s, x, y)) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    return right < 0 ? 0 : right - left + 1;
}

// The red text pixels of the timer's box, row by row.
std::vector<bool> timer_ink(const e2e_screen& s) {
    std::vector<bool> ink;
    for (int y = timer_box_top; y < timer_box_bottom; y++)
        for (int x = timer_box_left; x < timer_box_right; x++) ink.push_back(red_text(s, x, y));
    return ink;
}

// Columns of the beam row brighter than the sky left of the beam.
int beam_width(const e2e_screen& s) {
    const double sky = e2e_mean_brightness(s, sky_left, beam_row, sky_right, beam_row + 1);
    int width = 0;
    for (int x = beam_left; x < beam_right; x++)
        if (e2e_mean_brightness(s, x, beam_row, x + 1, beam_row + 1) > sky + beam_margin) width++;
    return width;
}

// Mean absolute difference per channel over the scene rows above the HUD.
double scene_difference(const e2e_screen& a, const e2e_screen& b) {
    double sum = 0.0;
    for (int y = 0; y < scene_bottom; y++)
        for (int x = 0; x < screen_width; x++)
            for (int c = 0; c < 3; c++) sum += std::abs(e2e_channel(a, x, y, c) - e2e_channel(b, x, y, c));
    return sum / (3.0 * scene_bottom * screen_width);
}

class course_e2e : public ::testing::Test {
protected:
    void SetUp() override {
        tree = test_tree_create(true);
        scores = test_server_start(tree.work, {"--port", std::to_string(game_score_port), "--db", tree.root + "/scores.db"});
        ASSERT_GT(scores.pid, 0) << "vantor-scores could not listen on 127.0.0.1:" << game_score_port << ": " << scores.out;
        hint_widths = expected_hint_widths();
        ASSERT_EQ(e2e_game_start(tree, &game), "");
    }

    void TearDown() override {
        e2e_game_stop(&game);
        if (scores.pid > 0) test_server_stop(&scores, SIGTERM);
        test_tree_destroy(&tree);
    }

    // The advance width of each hint line at the HUD's size, from the game's own canvas and font.
    std::array<int, 5> expected_hint_widths() {
        canvas_init_recording((tree.res + "/Roboto-Regular.ttf").c_str());
        canvas_begin_frame(screen_width, 480.0f);
        canvas_font_face(canvas_face_sans);
        canvas_font_size(hint_text_size);
        std::array<int, 5> widths{};
        for (size_t i = 0; i < tutorial_hints.size(); i++) {
            canvas_text(0.0f, 0.0f, tutorial_hints[i], nullptr);
            widths[i] = static_cast<int>(std::lround(canvas_recorded().back().w));
        }
        canvas_end_frame();
        canvas_shutdown();
        return widths;
    }

    // The hint line on the screen: its index, or -1 when no hint's width matches the ink.
    int hint_shown(const e2e_screen& s) const {
        if (s.rgb.empty()) return -1;
        const int ink = hint_ink_width(s);
        for (size_t i = 0; i < hint_widths.size(); i++)
            if (std::abs(ink - hint_widths[i]) <= hint_width_tolerance) return static_cast<int>(i);
        return -1;
    }

    bool wait_for_hint(int index) {
        return e2e_wait_for(tree, [&](const e2e_screen& s) { return hint_shown(s) == index; });
    }

    // From the menu into the course: the pointer onto "Play tutorial", a click, the fade.
    void play_tutorial() {
        ASSERT_TRUE(e2e_pointer_move(tree, play_box_dx, play_box_dy));
        ASSERT_TRUE(e2e_wait_pointer_centred(tree));
        ASSERT_TRUE(e2e_mouse(tree, "click", 1));
        ASSERT_TRUE(wait_for_hint(0)) << "no course with its first hint after the click";
    }

    test_tree tree;
    test_server scores = {-1, 0, -1, ""};
    e2e_game game;
    std::array<int, 5> hint_widths{};
};

TEST_F(course_e2e, play_tutorial_shows_the_hud_and_the_run_key_moves_the_player_forward) {
    for (size_t i = 1; i < hint_widths.size(); i++)
        ASSERT_GT(std::abs(hint_widths[i] - hint_widths[0]), 2 * hint_width_tolerance) << "hint " << i;
    play_tutorial();

    // The timer runs: its digits change while the player stands still.
    const e2e_screen first = e2e_screenshot(tree);
    ASSERT_FALSE(first.rgb.empty());
    const std::vector<bool> before = timer_ink(first);
    EXPECT_GT(std::count(before.begin(), before.end(), true), 50) << "no timer digits";
    usleep(stop_time);
    const e2e_screen standing = e2e_screenshot(tree);
    EXPECT_NE(timer_ink(standing), before);

    // Running along +z toward the first checkpoint: its beam, straight ahead, widens as it nears,
    // and the first hint stays (the player neither fell nor restarted). The start's beam is taken
    // once the fade's static has surely cleared: the first hint shows half-way through the fade.
    const int beam_at_start = beam_width(standing);
    ASSERT_TRUE(e2e_window_key(tree, "keydown", "w"));
    usleep(key_hold);
    const e2e_screen running = e2e_screenshot(tree);
    ASSERT_TRUE(e2e_window_key(tree, "keyup", "w"));
    std::printf("beam width %d px at the start, %d px after running\n", beam_at_start, beam_width(running));
    EXPECT_GT(beam_at_start, 0);
    EXPECT_GT(beam_width(running), beam_at_start);
    EXPECT_EQ(hint_shown(running), 0);
}

TEST_F(course_e2e, the_run_key_collects_the_first_checkpoint_and_a_fall_restarts_at_the_start) {
    play_tutorial();
    const e2e_screen start = e2e_screenshot(tree);

    // Straight along the deck: the first checkpoint lies on it, and the hint moves on to jumping.
    ASSERT_TRUE(e2e_window_key(tree, "keydown", "w"));
    const bool collected = wait_for_hint(1);
    ASSERT_TRUE(e2e_window_key(tree, "keyup", "w"));
    ASSERT_TRUE(collected) << "the first checkpoint's hint did not change";
    usleep(stop_time);
    const e2e_screen at_checkpoint = e2e_screenshot(tree);

    // A quarter turn toward the deck's side, and a blink out over the canyon: nothing holds the
    // player, who falls out of the course and starts again where the run started.
    for (int i = 0; i < quarter_turn_steps; i++) {
        ASSERT_TRUE(e2e_pointer_move(tree, quarter_turn_step_dx, 0));
        ASSERT_TRUE(e2e_wait_pointer_centred(tree));
    }
    ASSERT_TRUE(e2e_mouse(tree, "mousedown", 3));
    usleep(aim_time);
    ASSERT_TRUE(e2e_mouse(tree, "click", 1));
    ASSERT_TRUE(e2e_mouse(tree, "mouseup", 3));
    ASSERT_TRUE(wait_for_hint(0)) << "no restart after the fall";
    usleep(stop_time);
    const e2e_screen restarted = e2e_screenshot(tree);

    const double moved = scene_difference(start, at_checkpoint);
    const double back = scene_difference(start, restarted);
    std::printf("scene difference from the start view: %.2f at the checkpoint, %.2f after the restart\n", moved, back);
    EXPECT_LT(back, moved * restart_view_ratio);
    EXPECT_EQ(hint_shown(restarted), 0);
}

} // namespace
