// game/input.cpp -- keyboard and mouse events turned into player flags, menu clicks and mouse look
#include "game/input.h"

#include <GLFW/glfw3.h>

#include <array>

#include "game/camera.h"
#include "game/course_list.h"
#include "game/levels.h"
#include "physics/physics.h"

// ---- constants ---------------------------------------------------------------------------------

constexpr float mouse_look_factor = 0.00094247784f; // radians per cursor unit, 3 pi / 10000

// ---- types -------------------------------------------------------------------------------------

// A key whose flag follows it: 1 while held, 0 once released.
struct held_key {
    int key;       // GLFW key code
    int32_t* flag; // the flag it drives
};

// ---- state -------------------------------------------------------------------------------------

// Owned here; written by the GLFW callbacks below, zeroed by controls_init.
int32_t player_running;
int32_t player_breaking;
int32_t player_strafing_left;
int32_t player_strafing_right;
int32_t player_jumping;
int32_t player_reset;
int32_t player_checkpoint_return;
int32_t player_awaiting_anykey;
int32_t show_debug;
vector2 mouse;     // owned here; written by the cursor callback, (0, 0) at start
vector2 mouse_old; // owned here; written by input_mouse_look, (0, 0) at start

static const std::array<held_key, 15> held_keys = {{
    {GLFW_KEY_W, &player_running},
    {GLFW_KEY_I, &player_running},
    {GLFW_KEY_UP, &player_running},
    {GLFW_KEY_S, &player_breaking},
    {GLFW_KEY_K, &player_breaking},
    {GLFW_KEY_DOWN, &player_breaking},
    {GLFW_KEY_A, &player_strafing_left},
    {GLFW_KEY_J, &player_strafing_left},
    {GLFW_KEY_LEFT, &player_strafing_left},
    {GLFW_KEY_D, &player_strafing_right},
    {GLFW_KEY_L, &player_strafing_right},
    {GLFW_KEY_RIGHT, &player_strafing_right},
    {GLFW_KEY_R, &player_reset},
    {GLFW_KEY_BACKSPACE, &player_reset},
    {GLFW_KEY_SPACE, &player_jumping}, // released like a held key; its press is special
}};

// ---- internal helpers (declared) ---------------------------------------------------------------

static void jump_or_teleport();

// ---- public functions --------------------------------------------------------------------------

void controls_init(GLFWwindow* window) {
    player_running = 0;
    player_breaking = 0;
    player_strafing_right = 0;
    player_strafing_left = 0;
    player_jumping = 0;
    player_reset = 0;
    player_checkpoint_return = 0;
    course_list_close();
    player_blink_state = blink_idle;
    player_awaiting_anykey = 0;
    show_debug = 0;
    player_move_speed = 0.0f;
    player_strafe_speed = 0.0f;
    player_vertical_speed = 0.0f;
    glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_DISABLED);
    glfwSetKeyCallback(window, glfw_key_callback);
    glfwSetCursorPosCallback(window, glfw_mouse_cursor_callback);
    glfwSetMouseButtonCallback(window, glfw_mouse_button_callback);
}

void glfw_key_callback(GLFWwindow* window, int key, int, int action, int) {
    if (action == GLFW_PRESS) {
        player_awaiting_anykey = 0;
    }
    if (action != GLFW_PRESS && action != GLFW_RELEASE) {
        return;
    }
    const bool press = action == GLFW_PRESS;
    // The list's keys (Backspace among them) choose or leave it and do nothing else.
    if (press && course_list_shown && current_level->index == level_index_menu && course_list_key(key)) {
        return;
    }
    if (key == GLFW_KEY_SPACE && press) {
        jump_or_teleport();
        return;
    }
    for (const held_key& held : held_keys) {
        if (held.key == key) {
            *held.flag = press ? 1 : 0;
            return;
        }
    }
    if (key == GLFW_KEY_Q && press) {
        player_checkpoint_return = 1;
    } else if (key == GLFW_KEY_F1 && press) {
        show_debug = show_debug == 0 ? 1 : 0;
    } else if (key == GLFW_KEY_ESCAPE && press) {
        glfwSetWindowShouldClose(window, GLFW_TRUE);
    }
}

void glfw_mouse_button_callback(GLFWwindow* window, int button, int action, int) {
    const bool press = action == GLFW_PRESS;
    const bool release = action == GLFW_RELEASE;
    if (press) {
        player_awaiting_anykey = 0;
        if (current_level->index == level_index_menu) {
            int width = 0;
            int height = 0;
            glfwGetFramebufferSize(window, &width, &height);
            handle_menu_click(window, static_cast<float>(width));
        }
    }
    if (button == GLFW_MOUSE_BUTTON_LEFT) {
        if (press) {
            jump_or_teleport();
        } else if (release) {
            player_jumping = 0;
        }
    } else if (button == GLFW_MOUSE_BUTTON_RIGHT) {
        if (press && player_blink_state == blink_idle) {
            player_blink_state = blink_aiming;
        } else if (release && player_blink_state == blink_aiming) {
            player_blink_state = blink_idle;
        }
    }
}

void glfw_mouse_cursor_callback(GLFWwindow*, double x, double y) {
    if (player_awaiting_anykey == 0) {
        mouse = {static_cast<float>(x), static_cast<float>(y)};
    }
}

int32_t inside(vector2 point, vector2 low, vector2 high) {
    return low.x < point.x && point.x < high.x && low.y < point.y && point.y < high.y ? 1 : 0;
}

// The boxes are placed from the framebuffer width in pixels and tested against the cursor in
// window coordinates as they are: the two agree while the window is not scaled.
void handle_menu_click(GLFWwindow* window, float width) {
    if (course_list_shown) {
        course_list_click(width);
        return;
    }
    const vector2 play_low = {width - menu_box_left_inset, menu_play_top};
    const vector2 play_high = {width - menu_box_right_inset, menu_play_bottom};
    if (inside(mouse, play_low, play_high) != 0) {
        level_load(level_index_tutorial);
    }
    const vector2 courses_low = {width - menu_box_left_inset, menu_courses_top};
    const vector2 courses_high = {width - menu_box_right_inset, menu_courses_bottom};
    if (inside(mouse, courses_low, courses_high) != 0) {
        course_list_open();
    }
    const vector2 quit_low = {width - menu_box_left_inset, menu_quit_top};
    const vector2 quit_high = {width - menu_box_right_inset, menu_quit_bottom};
    if (inside(mouse, quit_low, quit_high) != 0) {
        glfwSetWindowShouldClose(window, GLFW_TRUE);
    }
}

void input_mouse_look() {
    const float dx = mouse.x - mouse_old.x;
    const float dy = mouse.y - mouse_old.y;
    mouse_old = mouse;
    camera_yaw(-dx * mouse_look_factor);
    camera_pitch(-dy * mouse_look_factor);
}

// ---- internal helpers --------------------------------------------------------------------------

// Space and the left button: fire the blink while aiming, jump otherwise.
static void jump_or_teleport() {
    if (player_blink_state == blink_aiming) {
        player_blink_state = blink_release_requested;
    } else {
        player_jumping = 1;
    }
}
