// tests/e2e/overlays_menu_e2e_test.cpp -- the real game on its own X server: debug panel, Quit box, Escape
#include <gtest/gtest.h>

#include <string>

#include "tests/support/e2e_support.h"
#include "tests/support/test_support.h"

// The debug panel (600..780 x 20..400) darkens the strip at its right edge, past the values'
// right end at 774 and past the menu buttons' end at 760, against the strip just outside it.
static bool debug_panel_shown(const e2e_screen& s) {
    if (s.rgb.empty()) return false;
    return e2e_mean_brightness(s, 776, 20, 780, 400) < 0.8 * e2e_mean_brightness(s, 782, 20, 786, 400);
}

static bool debug_panel_hidden(const e2e_screen& s) {
    if (s.rgb.empty()) return false;
    return e2e_mean_brightness(s, 776, 20, 780, 400) > 0.95 * e2e_mean_brightness(s, 782, 20, 786, 400);
}

// ---- fixture -------------------------------------------------------------------------------------

class overlays_e2e_menu : public ::testing::Test {
protected:
    test_tree tree;
    e2e_game game;

    void SetUp() override {
        tree = test_tree_create(true);
        ASSERT_EQ(e2e_game_start(tree, &game), "");
    }

    void TearDown() override {
        e2e_game_stop(&game);
        test_tree_destroy(&tree);
    }

    void key(const char* name) { ASSERT_TRUE(e2e_window_key(tree, "key", name)); }

    // The game ends by itself with status 0 and its shutdown line.
    void expect_clean_exit() {
        const int status = e2e_wait_exit(game.pid, e2e_exit_timeout);
        game.pid = -1;
        EXPECT_EQ(status, 0);
        const std::string out = test_read_file(game.out_path);
        EXPECT_NE(out.find("Graphics shut down."), std::string::npos) << out;
    }
};

TEST_F(overlays_e2e_menu, f1_toggles_the_debug_panel_and_the_quit_box_ends_the_game) {
    ASSERT_TRUE(debug_panel_hidden(e2e_screenshot(tree)));
    key("F1");
    EXPECT_TRUE(e2e_wait_for(tree, debug_panel_shown));
    key("F1");
    EXPECT_TRUE(e2e_wait_for(tree, debug_panel_hidden));

    // The cursor the game sees starts at the centre (400, 240) and moves by the pointer's motion from
    // the centre, where the game puts the pointer back after every frame. First onto the red
    // "Courses" box, whose list replaces the three boxes until Backspace,
    ASSERT_TRUE(e2e_pointer_move(tree, 210, 50));
    ASSERT_TRUE(e2e_wait_pointer_centred(tree));
    ASSERT_TRUE(e2e_mouse(tree, "click", 1));
    EXPECT_TRUE(e2e_wait_for(tree, [](const e2e_screen& s) { return !s.rgb.empty() && !e2e_menu_shown(s); }))
        << "the course list did not replace the boxes";
    EXPECT_EQ(e2e_wait_exit(game.pid, 0.5), -1) << "a click on the Courses box ended the game";
    key("BackSpace");
    EXPECT_TRUE(e2e_wait_for(tree, e2e_menu_shown)) << "Backspace did not bring the boxes back";
    // then 80 pixels down onto "Quit".
    ASSERT_TRUE(e2e_pointer_move(tree, 0, 80));
    ASSERT_TRUE(e2e_wait_pointer_centred(tree));
    ASSERT_TRUE(e2e_mouse(tree, "click", 1));
    expect_clean_exit();
}

TEST_F(overlays_e2e_menu, escape_ends_the_game) {
    key("Escape");
    expect_clean_exit();
}
