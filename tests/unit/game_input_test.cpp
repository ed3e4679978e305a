// tests/unit/game_input_test.cpp -- key and button flags, the any-key wait, cursor and mouse look
// Every event here takes a code path that makes no window-system call, so no window is needed;
// the menu boxes, Escape and controls_init are tested with a real window in tests/gl.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <string>
#include <vector>

#include "game/camera.h"
#include "game/input.h"
#include "game/levels.h"
#include "physics/physics.h"

namespace {

constexpr int no_scancode = 0;
constexpr int no_mods = 0;

// The input state lives in globals that outlast a test, so SetUp puts each one used here into a
// known state. Tests that walk a table call SetUp() again for each case; otherwise a flag left by
// one case would leak into the next.
class game_input : public ::testing::Test {
protected:
    void SetUp() override {
        for (int32_t* flag : all_flags()) {
            *flag = 0;
        }
        player_blink_state = 0;
        mouse = {0, 0};
        mouse_old = {0, 0};
        gcamera = camera{};
        // levels_create is not called in this fixture, so the entry gets its index by hand.
        levels[2].index = 2;
        current_level = &levels[2]; // a course: button presses skip the menu boxes
    }
    // Returns addresses rather than values, so the same list serves to clear the flags and to
    // check them by identity. player_blink_state is not in it, because it holds more than on and
    // off; tests check it separately.
    static std::vector<int32_t*> all_flags() {
        return {&player_running, &player_breaking, &player_strafing_left, &player_strafing_right,
                &player_jumping, &player_reset, &player_awaiting_anykey, &show_debug};
    }
    // Hands the event straight to the GLFW callback with a null window. This works just for events
    // whose handling makes no window-system call.
    static void key(int key, int action) { glfw_key_callback(nullptr, key, no_scancode, action, no_mods); }
    static void button(int button, int action) { glfw_mouse_button_callback(nullptr, button, action, no_mods); }
};

struct held_key_case {
    const char* name;
    int key;
    int32_t* flag;
};

TEST_F(game_input, each_key_sets_its_flag_on_press_and_clears_it_on_release) {
    const std::vector<held_key_case> cases = {
        {"W", GLFW_KEY_W, &player_running},
        {"I", GLFW_KEY_I, &player_running},
        {"Up", GLFW_KEY_UP, &player_running},
        {"S", GLFW_KEY_S, &player_breaking},
        {"K", GLFW_KEY_K, &player_breaking},
        {"Down", GLFW_KEY_DOWN, &player_breaking},
        {"A", GLFW_KEY_A, &player_strafing_left},
        {"J", GLFW_KEY_J, &player_strafing_left},
        {"Left", GLFW_KEY_LEFT, &player_strafing_left},
        {"D", GLFW_KEY_D, &player_strafing_right},
        {"L", GLFW_KEY_L, &player_strafing_right},
        {"Right", GLFW_KEY_RIGHT, &player_strafing_right},
        {"R", GLFW_KEY_R, &player_reset},
        {"Backspace", GLFW_KEY_BACKSPACE, &player_reset},
        {"Space", GLFW_KEY_SPACE, &player_jumping},
    };
    for (const held_key_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Begins each key from cleared flags, since the check below expects every other flag to be
        // 0.
        SetUp();
        key(c.key, GLFW_PRESS);
        for (int32_t* flag : all_flags()) {
            // Compares addresses, not values: flag == c.flag picks the single flag that must read
            // 1. For "A" that is player_strafing_left, and the others must still be 0.
            EXPECT_EQ(*flag, flag == c.flag ? 1 : 0);
        }
        key(c.key, GLFW_REPEAT);
        EXPECT_EQ(*c.flag, 1);
        key(c.key, GLFW_RELEASE);
        EXPECT_EQ(*c.flag, 0);
        // The repeat before the release could not show whether a repeat sets the flag, because it
        // was 1 already. After the release it is 0, so a repeat that set it would show here.
        key(c.key, GLFW_REPEAT);
        EXPECT_EQ(*c.flag, 0);
        // Space also has a part in the blink. In state 0 it must jump and leave the state alone.
        EXPECT_EQ(player_blink_state, 0);
    }
}

TEST_F(game_input, unlisted_keys_change_no_flag) {
    // No reset is needed between these keys: the expected state after each one is the state the
    // fixture started with.
    for (int k : {GLFW_KEY_Q, GLFW_KEY_E, GLFW_KEY_ENTER, GLFW_KEY_TAB, GLFW_KEY_F2, GLFW_KEY_LEFT_SHIFT}) {
        SCOPED_TRACE(k);
        for (int action : {GLFW_PRESS, GLFW_REPEAT, GLFW_RELEASE}) {
            key(k, action);
        }
        for (int32_t* flag : all_flags()) {
            EXPECT_EQ(*flag, 0);
        }
    }
}

TEST_F(game_input, f1_toggles_on_press_only_and_never_on_repeat) {
    key(GLFW_KEY_F1, GLFW_PRESS);
    EXPECT_EQ(show_debug, 1);
    // The count is odd on purpose of the check: if each repeat toggled the flag, five of them
    // would take it from 1 to 0 and the next line would fail.
    for (int i = 0; i < 5; i++) {
        key(GLFW_KEY_F1, GLFW_REPEAT);
    }
    EXPECT_EQ(show_debug, 1);
    key(GLFW_KEY_F1, GLFW_RELEASE);
    EXPECT_EQ(show_debug, 1);
    // A second press, with its repeat and release, must toggle exactly once and bring the flag
    // back to 0.
    key(GLFW_KEY_F1, GLFW_PRESS);
    key(GLFW_KEY_F1, GLFW_REPEAT);
    key(GLFW_KEY_F1, GLFW_RELEASE);
    EXPECT_EQ(show_debug, 0);
}

// The case names give the meaning of the blink states: 0 idle, 1 aiming, 2 requested, 3
// travelling.
struct fire_case {
    const char* name;
    bool from_key;          // Space, else the left button
    int32_t blink_before;
    int32_t blink_after;
    int32_t jumping_after;
};

// Space and the left button must act alike, so the same four states are run through both. Just
// state 1 turns the press into a blink request, 1 to 2, and then no jump is set. In states 0, 2
// and 3 the press sets player_jumping and leaves the state as it was.
TEST_F(game_input, space_and_left_button_jump_or_fire_the_aimed_blink) {
    const std::vector<fire_case> cases = {
        {"space, idle", true, 0, 0, 1},
        {"space, aiming", true, 1, 2, 0},
        {"space, already requested", true, 2, 2, 1},
        {"space, travelling", true, 3, 3, 1},
        {"left, idle", false, 0, 0, 1},
        {"left, aiming", false, 1, 2, 0},
        {"left, already requested", false, 2, 2, 1},
        {"left, travelling", false, 3, 3, 1},
    };
    for (const fire_case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Must follow SetUp, which puts the state back to 0.
        player_blink_state = c.blink_before;
        if (c.from_key) {
            key(GLFW_KEY_SPACE, GLFW_PRESS);
        } else {
            button(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS);
        }
        EXPECT_EQ(player_blink_state, c.blink_after);
        EXPECT_EQ(player_jumping, c.jumping_after);
        if (c.from_key) {
            key(GLFW_KEY_SPACE, GLFW_RELEASE);
        } else {
            button(GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE);
        }
        // The release clears the jump flag whether or not the press had set it, and must not undo
        // a request: a state of 2 stays 2.
        EXPECT_EQ(player_jumping, 0);
        EXPECT_EQ(player_blink_state, c.blink_after);
    }
}

struct right_button_case {
    int32_t blink_before;
    int action;
    int32_t blink_after;
};

// The right button moves the state between 0 and 1 only: a press takes 0 to 1, a release takes 1
// to 0. States 2 and 3 stay put for both actions, so a blink that is requested or under way cannot
// be cancelled or restarted by it.
TEST_F(game_input, right_button_starts_and_cancels_aiming) {
    const std::vector<right_button_case> cases = {
        {0, GLFW_PRESS, 1},   {1, GLFW_RELEASE, 0}, {1, GLFW_PRESS, 1}, {0, GLFW_RELEASE, 0},
        {2, GLFW_PRESS, 2},   {2, GLFW_RELEASE, 2}, {3, GLFW_PRESS, 3}, {3, GLFW_RELEASE, 3},
    };
    for (const right_button_case& c : cases) {
        // The rows have no name, so the trace is built from the start state and the action number.
        SCOPED_TRACE("state " + std::to_string(c.blink_before) + " action " + std::to_string(c.action));
        SetUp();
        player_blink_state = c.blink_before;
        button(GLFW_MOUSE_BUTTON_RIGHT, c.action);
        EXPECT_EQ(player_blink_state, c.blink_after);
        EXPECT_EQ(player_jumping, 0);
    }
}

TEST_F(game_input, aim_then_fire_then_release_right_keeps_the_request) {
    button(GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS);
    EXPECT_EQ(player_blink_state, 1);
    key(GLFW_KEY_SPACE, GLFW_PRESS);
    EXPECT_EQ(player_blink_state, 2);
    EXPECT_EQ(player_jumping, 0);
    // The player lets go of the aim button after firing. If a release set the state to 0 without
    // looking at it, the request would be lost here.
    button(GLFW_MOUSE_BUTTON_RIGHT, GLFW_RELEASE);
    EXPECT_EQ(player_blink_state, 2);
}

struct anykey_case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing. They can call key
    // and button without an object since both are static.
    void (*event)();
    int32_t awaiting_after;
};

// Presses end the wait, whether or not the key or button has a use of its own. Releases, repeats
// and cursor motion do not, so letting go of a key held since before the wait leaves it in place.
TEST_F(game_input, any_key_or_button_press_clears_the_wait) {
    const std::vector<anykey_case> cases = {
        {"listed key press", [] { key(GLFW_KEY_W, GLFW_PRESS); }, 0},
        {"unlisted key press", [] { key(GLFW_KEY_Q, GLFW_PRESS); }, 0},
        {"F1 press", [] { key(GLFW_KEY_F1, GLFW_PRESS); }, 0},
        {"space press", [] { key(GLFW_KEY_SPACE, GLFW_PRESS); }, 0},
        {"left button press", [] { button(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS); }, 0},
        {"right button press", [] { button(GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS); }, 0},
        {"middle button press", [] { button(GLFW_MOUSE_BUTTON_MIDDLE, GLFW_PRESS); }, 0},
        {"key release", [] { key(GLFW_KEY_W, GLFW_RELEASE); }, 1},
        {"key repeat", [] { key(GLFW_KEY_W, GLFW_REPEAT); }, 1},
        {"button release", [] { button(GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE); }, 1},
        {"cursor motion", [] { glfw_mouse_cursor_callback(nullptr, 10, 10); }, 1},
    };
    for (const anykey_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Run on the results screen and on a course, so the outcome is shown not to depend on
        // which of the two is current.
        for (uint32_t index : {level_index_results, level_index_tutorial}) {
            SetUp();
            // SetUp gives an index to levels[2] alone; the results entry needs its own.
            levels[1].index = 1;
            current_level = &levels[index];
            // Has to come after SetUp, which clears this flag with the others.
            player_awaiting_anykey = 1;
            c.event();
            EXPECT_EQ(player_awaiting_anykey, c.awaiting_after);
        }
    }
}

TEST_F(game_input, cursor_motion_is_ignored_while_waiting) {
    // Both numbers are exact in binary, so the double passed in and the float stored compare equal
    // without a tolerance.
    glfw_mouse_cursor_callback(nullptr, 12.5, -40.25);
    EXPECT_EQ(mouse.x, 12.5f);
    EXPECT_EQ(mouse.y, -40.25f);
    player_awaiting_anykey = 1;
    glfw_mouse_cursor_callback(nullptr, 300, 200);
    EXPECT_EQ(mouse.x, 12.5f);
    EXPECT_EQ(mouse.y, -40.25f);
    // Enter sets no flag, but its press ends the wait. The same motion that was dropped above is
    // then taken.
    key(GLFW_KEY_ENTER, GLFW_PRESS);
    glfw_mouse_cursor_callback(nullptr, 300, 200);
    EXPECT_EQ(mouse.x, 300.0f);
    EXPECT_EQ(mouse.y, 200.0f);
}

struct inside_case {
    vector2 point;
    int32_t expected;
};

// The box is open on all sides: a point on an edge or a corner is outside. At 460 neighbouring
// floats lie far closer than 0.01, so 460.01 is still a distinct value just inside the edge.
TEST(game_input_boxes, inside_is_strict_on_every_edge) {
    const vector2 low = {460, 180};
    const vector2 high = {760, 240};
    const std::vector<inside_case> cases = {
        {{610, 210}, 1},    {{460.01f, 180.01f}, 1}, {{759.99f, 239.99f}, 1},
        {{460, 210}, 0},    {{760, 210}, 0},         {{610, 180}, 0},
        {{610, 240}, 0},    {{459, 210}, 0},         {{610, 241}, 0},
        {{460, 180}, 0},    {{760, 240}, 0},         {{0, 0}, 0},
    };
    for (const inside_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.point.x) + ", " + std::to_string(c.point.y));
        EXPECT_EQ(inside(c.point, low, high), c.expected);
    }
}

// The callback stores the cursor position, and input_mouse_look turns the camera by mouse minus
// mouse_old, then moves mouse_old up to mouse. Without that last step the same motion would be
// applied again on the next call.
TEST_F(game_input, mouse_look_turns_by_the_cursor_motion_since_the_last_step) {
    const float factor = 0.00094247784f;
    glfw_mouse_cursor_callback(nullptr, 100, 50);
    input_mouse_look();
    EXPECT_FLOAT_EQ(gcamera.yaw, -100 * factor);  // right turns toward smaller yaw
    EXPECT_FLOAT_EQ(gcamera.pitch, -50 * factor); // down looks down
    EXPECT_EQ(mouse_old.x, 100.0f);
    EXPECT_EQ(mouse_old.y, 50.0f);

    input_mouse_look(); // no motion since: no turn
    EXPECT_FLOAT_EQ(gcamera.yaw, -100 * factor);
    EXPECT_FLOAT_EQ(gcamera.pitch, -50 * factor);

    // Moving from 100 back to 60 is a motion of -40, which turns the yaw from -100 to -60 factors.
    // The turn follows the difference, not the position.
    glfw_mouse_cursor_callback(nullptr, 60, 50);
    input_mouse_look();
    EXPECT_FLOAT_EQ(gcamera.yaw, -60 * factor);

    // A motion of 99950 units would be a turn of about 94 radians. The pitch must stop at
    // -1.5707964, a quarter turn down, and is compared exactly because it is the limit itself.
    glfw_mouse_cursor_callback(nullptr, 60, 100000);
    input_mouse_look();
    EXPECT_EQ(gcamera.pitch, -1.5707964f);
}

} // namespace
