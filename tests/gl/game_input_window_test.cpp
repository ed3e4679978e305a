// tests/gl/game_input_window_test.cpp -- input that talks to the window: cursor capture, callbacks,
// the main menu's boxes, Escape, and the cursor centring when the results screen returns
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "game/course_list.h"
#include "game/input.h"
#include "game/levels.h"
#include "game/transitions.h"
#include "physics/physics.h"
#include "render/graphics.h"
#include "tests/support/test_support.h"

namespace {

// Drives the input callbacks, the menu and the results screen's return on a real window, without
// running game frames. The fixture builds the window, the level table and the input state; a test
// then picks a level with show, calls the GLFW callbacks directly and reads the shared globals
// they change. A level change is seen as level_next moving away from current_level with
// level_in_transition at 1, a quit as the window's close flag. These globals outlive a test and a
// table row, so each has to put back the state it relies on before it acts.
constexpr int window_width = 800;  // screen coordinates
constexpr int window_height = 480;

// A hidden 800 x 480 window with a GL 3.2 core context, the level table in a temporary tree,
// and controls_init done on the window.
class game_input_window : public ::testing::Test {
protected:
    // A failed ASSERT here leaves only SetUp: the test body is then skipped, but TearDown still
    // runs, which is why window starts as null and is checked there.
    void SetUp() override {
        ASSERT_EQ(glfwInit(), GLFW_TRUE) << "no display: run under Xvfb";
        // Hints need an initialised GLFW and affect only windows created after them, so they sit
        // between glfwInit and glfwCreateWindow.
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        // macOS gives a 3.2 core context only when forward compatibility is asked for as well.
        glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
        window = glfwCreateWindow(window_width, window_height, "Vantor input test", nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        int height = 0;
        glfwGetFramebufferSize(window, &width, &height);
        gsettings.window = window;
        // Click positions are counted from the framebuffer's right edge, so the size is read back
        // from the window rather than taken from window_width.
        gsettings.framebuffer_size = {static_cast<float>(width), static_cast<float>(height)};

        tree = test_tree_create(false);
        test_tree_enter(&tree);
        // The tree is entered first because the level table is created inside it.
        levels_create();
        level_in_transition = 0;
        controls_init(window);
    }
    void TearDown() override {
        // The table is global and is filled again for the next test. Nulling each pointer after
        // the free leaves nothing dangling, and free accepts the null of a level without
        // checkpoints.
        for (level& l : levels) {
            std::free(l.checkpoints);
            l.checkpoints = nullptr;
        }
        test_tree_leave();
        test_tree_destroy(&tree);
        if (window != nullptr) {
            // The window goes before glfwTerminate, after which no GLFW window call is valid.
            glfwDestroyWindow(window);
        }
        glfwTerminate();
    }
    // Calling the callback directly needs no real event or focus, so a hidden window is enough.
    void press(int button) { glfw_mouse_button_callback(window, button, GLFW_PRESS, 0); }
    void release(int button) { glfw_mouse_button_callback(window, button, GLFW_RELEASE, 0); }
    void point_at(float x, float y) { glfw_mouse_cursor_callback(window, x, y); }
    bool closing() { return glfwWindowShouldClose(window) != 0; }
    void keep_open() { glfwSetWindowShouldClose(window, GLFW_FALSE); }
    // Jumps to a level without a fade. Making level_next equal to current_level gives the tests a
    // baseline: any later difference comes from the input under test.
    void show(uint32_t index) {
        current_level = &levels[index];
        level_next = current_level;
        level_in_transition = 0;
    }
    GLFWwindow* window = nullptr;
    int width = 0; // framebuffer pixels
    test_tree tree;
};

TEST_F(game_input_window, controls_init_clears_flags_captures_cursor_and_installs_callbacks) {
    // Everything starts non-zero, so a flag that controls_init forgot would show up instead of
    // passing on its initial zero.
    for (int32_t* flag : {&player_running, &player_breaking, &player_strafing_left, &player_strafing_right,
                          &player_jumping, &player_reset, &player_awaiting_anykey, &show_debug}) {
        *flag = 1;
    }
    player_blink_state = 2;
    player_move_speed = 3;
    player_strafe_speed = 4;
    player_vertical_speed = 5;

    controls_init(window);

    for (int32_t flag : {player_running, player_breaking, player_strafing_left, player_strafing_right,
                         player_jumping, player_reset, player_awaiting_anykey, show_debug}) {
        EXPECT_EQ(flag, 0);
    }
    EXPECT_EQ(player_blink_state, 0);
    EXPECT_EQ(player_move_speed, 0.0f);
    EXPECT_EQ(player_strafe_speed, 0.0f);
    EXPECT_EQ(player_vertical_speed, 0.0f);
    EXPECT_EQ(glfwGetInputMode(window, GLFW_CURSOR), GLFW_CURSOR_DISABLED);
    // GLFW's setters return the callback they replace, which is the way to read what was
    // installed. This also removes it, so the window handles no input for the rest of the test.
    EXPECT_EQ(glfwSetKeyCallback(window, nullptr), &glfw_key_callback);
    EXPECT_EQ(glfwSetCursorPosCallback(window, nullptr), &glfw_mouse_cursor_callback);
    EXPECT_EQ(glfwSetMouseButtonCallback(window, nullptr), &glfw_mouse_button_callback);
}

struct menu_click_case {
    const char* name;
    // Measured from the right because the boxes keep their distance to that edge: in an 800 pixel
    // wide framebuffer, 190 gives x = 610, inside a Play box running from 460 to 760.
    float x_from_right; // cursor x = framebuffer width - this
    float y;
    int button;
    bool starts_tutorial;
    bool quits;
    bool opens_course_list;
};

TEST_F(game_input_window, menu_boxes_react_to_presses_strictly_inside) {
    // The edge rows give the exact bounds, which do not count as inside: y = 180 misses Play while
    // 180.5 hits it.
    const std::vector<menu_click_case> cases = {
        {"play, left", 190, 210, GLFW_MOUSE_BUTTON_LEFT, true, false, false},
        {"play, right", 190, 210, GLFW_MOUSE_BUTTON_RIGHT, true, false, false},
        {"play, middle", 190, 210, GLFW_MOUSE_BUTTON_MIDDLE, true, false, false},
        {"play, near its corners", 339.5f, 180.5f, GLFW_MOUSE_BUTTON_LEFT, true, false, false},
        {"play, top edge", 190, 180, GLFW_MOUSE_BUTTON_LEFT, false, false, false},
        {"play, bottom edge", 190, 240, GLFW_MOUSE_BUTTON_LEFT, false, false, false},
        {"play, left edge", 340, 210, GLFW_MOUSE_BUTTON_LEFT, false, false, false},
        {"play, right edge", 40, 210, GLFW_MOUSE_BUTTON_LEFT, false, false, false},
        {"courses, left", 190, 290, GLFW_MOUSE_BUTTON_LEFT, false, false, true},
        {"quit, left", 190, 370, GLFW_MOUSE_BUTTON_LEFT, false, true, false},
        {"quit, right", 190, 370, GLFW_MOUSE_BUTTON_RIGHT, false, true, false},
        {"quit, top edge", 190, 340, GLFW_MOUSE_BUTTON_LEFT, false, false, false},
        {"quit, bottom edge", 190, 400, GLFW_MOUSE_BUTTON_LEFT, false, false, false},
        {"left of the boxes", 500, 210, GLFW_MOUSE_BUTTON_LEFT, false, false, false},
    };
    for (const menu_click_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Neither show nor keep_open touches course_list_shown, so closing a list left open by the
        // previous row is up to controls_init.
        controls_init(window);
        show(level_index_menu);
        keep_open();
        point_at(static_cast<float>(width) - c.x_from_right, c.y);
        press(c.button);
        EXPECT_EQ(level_next, &levels[c.starts_tutorial ? level_index_tutorial : level_index_menu]);
        EXPECT_EQ(level_in_transition, c.starts_tutorial ? 1 : 0);
        EXPECT_EQ(closing(), c.quits);
        EXPECT_EQ(course_list_shown, c.opens_course_list);
        // The left button is also the jump control, so it sets player_jumping even where the click
        // misses every box; the other buttons leave it at 0.
        EXPECT_EQ(player_jumping, c.button == GLFW_MOUSE_BUTTON_LEFT ? 1 : 0);
        release(c.button);
        EXPECT_EQ(player_jumping, 0);
    }
}

struct course_list_case {
    std::string name;
    int key;            // a key pressed, or 0 for a left click at the point below
    float x_from_right; // cursor x = framebuffer width - this
    float y;
    uint32_t fades_to;  // level index the fade goes to; the menu's for none
    bool list_stays;
    bool quits;
};

// With the course list shown only its rows and Back act: a row's click or its number key fades into
// its course and closes the list, Back and Backspace close it, and the three boxes' places do
// nothing of their own; Escape still quits.
TEST_F(game_input_window, course_list_rows_and_number_keys_start_their_course_and_back_returns) {
    std::vector<course_list_case> cases;
    for (uint32_t i = 0; i < course_count; i++) {
        const std::string row = std::to_string(i + 1);
        // Rows start at y = 130 and repeat every 50, with the middle 22 below the top: row 1 is
        // clicked at 152, row 2 at 202.
        const float middle = 130 + 50 * static_cast<float>(i) + 22;
        cases.push_back({"click on row " + row, 0, 240, middle, level_index_tutorial + i, false, false});
        // GLFW's digit keys have consecutive codes, so i = 2 gives GLFW_KEY_3.
        cases.push_back({"key " + row, GLFW_KEY_1 + static_cast<int>(i), 0, 0,
                         level_index_tutorial + i, false, false});
    }
    // Two of these points lie inside boxes of the plain menu: 210 is in Play (180 to 240) and 385
    // in Quit (340 to 400). With the list open the first must choose row 2 and the second must do
    // nothing.
    const std::vector<course_list_case> others = {
        {"click on Back", 0, 240, 414, level_index_menu, false, false},
        {"Backspace", GLFW_KEY_BACKSPACE, 0, 0, level_index_menu, false, false},
        {"the Play box's place is the second row", 0, 190, 210, level_index_tutorial + 1, false, false},
        {"the Quit box's place below the last row", 0, 190, 385, level_index_menu, true, false},
        {"between two rows", 0, 240, 177, level_index_menu, true, false},
        {"left of the rows", 0, 445, 152, level_index_menu, true, false},
        {"key 6 has no row", GLFW_KEY_6, 0, 0, level_index_menu, true, false},
        {"Escape", GLFW_KEY_ESCAPE, 0, 0, level_index_menu, true, true},
    };
    cases.insert(cases.end(), others.begin(), others.end());
    for (const course_list_case& c : cases) {
        SCOPED_TRACE(c.name);
        controls_init(window);
        show(level_index_menu);
        keep_open();
        // The list is opened by a real click on the Courses box, so each row also covers the way
        // in.
        point_at(static_cast<float>(width) - 190, 290);
        press(GLFW_MOUSE_BUTTON_LEFT);
        release(GLFW_MOUSE_BUTTON_LEFT);
        ASSERT_TRUE(course_list_shown) << "the Courses box did not open the list";
        // The opening click at y = 290 lies at the height of row 4 (its middle is 302), so this
        // checks that the same click did not go on to choose that course.
        ASSERT_EQ(level_in_transition, 0);
        if (c.key != 0) {
            glfw_key_callback(window, c.key, 0, GLFW_PRESS, 0);
            glfw_key_callback(window, c.key, 0, GLFW_RELEASE, 0);
        } else {
            point_at(static_cast<float>(width) - c.x_from_right, c.y);
            press(GLFW_MOUSE_BUTTON_LEFT);
            release(GLFW_MOUSE_BUTTON_LEFT);
        }
        EXPECT_EQ(level_next, &levels[c.fades_to]);
        EXPECT_EQ(level_in_transition, c.fades_to != level_index_menu ? 1 : 0);
        EXPECT_EQ(course_list_shown, c.list_stays);
        EXPECT_EQ(closing(), c.quits);
        EXPECT_EQ(player_reset, 0) << "a key of the list also acted as a player key";
    }
}

TEST_F(game_input_window, menu_boxes_are_dead_outside_the_menu_and_on_release) {
    for (uint32_t index : {level_index_results, level_index_tutorial}) {
        SCOPED_TRACE("level " + std::to_string(index));
        show(index);
        keep_open();
        for (float y : {210.0f, 370.0f}) {
            point_at(static_cast<float>(width) - 190, y);
            // The middle button works the boxes in the menu, as the table above shows, but does
            // not jump, so a press here has only the boxes to act on.
            press(GLFW_MOUSE_BUTTON_MIDDLE);
            release(GLFW_MOUSE_BUTTON_MIDDLE);
        }
        EXPECT_EQ(level_next, current_level);
        EXPECT_EQ(level_in_transition, 0);
        EXPECT_FALSE(closing());
    }
    show(level_index_menu);
    point_at(static_cast<float>(width) - 190, 210);
    // A release with no press before it, over Play and then over Quit, must start nothing: the
    // boxes act on the press.
    release(GLFW_MOUSE_BUTTON_LEFT);
    point_at(static_cast<float>(width) - 190, 370);
    release(GLFW_MOUSE_BUTTON_LEFT);
    EXPECT_EQ(level_in_transition, 0);
    EXPECT_FALSE(closing());
}

TEST_F(game_input_window, escape_closes_from_every_level_and_during_a_fade) {
    struct escape_case {
        const char* name;
        uint32_t shown;
        bool fading;
    };
    const std::vector<escape_case> cases = {
        {"menu", level_index_menu, false},
        {"results screen", level_index_results, false},
        {"course", level_index_tutorial, false},
        {"fade into the course", level_index_menu, true},
        {"results screen waiting", level_index_results, false},
    };
    for (const escape_case& c : cases) {
        SCOPED_TRACE(c.name);
        show(c.shown);
        if (c.fading) {
            // Starts the fade but leaves the menu as the current level, so Escape arrives between
            // two levels.
            level_load(level_index_tutorial);
        }
        player_awaiting_anykey = c.shown == level_index_results ? 1 : 0;
        keep_open();
        // Repeat and release come first, while the flag is still clear; after the press they could
        // no longer be told apart from it.
        glfw_key_callback(window, GLFW_KEY_ESCAPE, 0, GLFW_REPEAT, 0);
        glfw_key_callback(window, GLFW_KEY_ESCAPE, 0, GLFW_RELEASE, 0);
        EXPECT_FALSE(closing());
        glfw_key_callback(window, GLFW_KEY_ESCAPE, 0, GLFW_PRESS, 0);
        EXPECT_TRUE(closing());
        // The Escape press also counts as the key that ends the results screen's wait.
        EXPECT_EQ(player_awaiting_anykey, 0);
    }
}

TEST_F(game_input_window, results_screen_returns_to_the_menu_once_released_and_centres_the_cursor) {
    // GLFW moves the cursor of a focused window only, as the game's window is while played.
    glfwShowWindow(window);
    glfwFocusWindow(window);
    // Showing and focusing take effect through window system events, which have to be processed
    // before the focus can be read.
    glfwPollEvents();
    ASSERT_EQ(glfwGetWindowAttrib(window, GLFW_FOCUSED), GLFW_TRUE);
    show(level_index_results);
    player_awaiting_anykey = 1;
    // A spot far from the centre, so the final position cannot be right by chance.
    glfwSetCursorPos(window, 3, 7);
    // Repeated updates must not leave the screen while the wait flag is set.
    for (int i = 0; i < 5; i++) {
        level_checkpoint_update();
    }
    EXPECT_EQ(level_in_transition, 0); // still waiting
    glfw_key_callback(window, GLFW_KEY_Q, 0, GLFW_PRESS, 0);

    level_checkpoint_update();

    // The return is a fade, not a jump: the menu is only the next level and the results screen is
    // still current.
    EXPECT_EQ(level_next, &levels[level_index_menu]);
    EXPECT_EQ(current_level, &levels[level_index_results]);
    EXPECT_EQ(level_in_transition, 1);
    double x = 0;
    double y = 0;
    glfwGetCursorPos(window, &x, &y);
    // For an 800 x 480 framebuffer this is (400, 240). Halves are exact in binary floating point,
    // so plain equality holds.
    EXPECT_EQ(x, gsettings.framebuffer_size.x * 0.5);
    EXPECT_EQ(y, gsettings.framebuffer_size.y * 0.5);
}

} // namespace
