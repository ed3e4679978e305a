// game/input.h -- keyboard and mouse events turned into player flags, menu clicks and mouse look
#pragma once
#include <cstdint>
#include "util/tov_math.h"

struct GLFWwindow;

// Main-menu boxes, right-aligned and 300 wide: x from (width - left inset) to (width - right
// inset), in pixels of the framebuffer width; y in window coordinates, top-left origin.
constexpr float menu_box_left_inset = 340.0f;
constexpr float menu_box_right_inset = 40.0f;
constexpr float menu_play_top = 180.0f;    // first box, "Play tutorial"
constexpr float menu_play_bottom = 240.0f;
constexpr float menu_courses_top = 260.0f; // second box, "Courses"
constexpr float menu_courses_bottom = 320.0f;
constexpr float menu_quit_top = 340.0f;    // third box, "Quit"
constexpr float menu_quit_bottom = 400.0f;

// Owned here; written by the GLFW callbacks, cleared by controls_init.
extern int32_t player_running;
extern int32_t player_breaking;
extern int32_t player_strafing_left;
extern int32_t player_strafing_right;
extern int32_t player_jumping;         // also cleared by physics when a jump happens
extern int32_t player_reset;           // also set by the fall-out check and run completion
extern int32_t player_checkpoint_return; // Q, or a fall in a practice run; cleared by level_practice_update
extern int32_t player_awaiting_anykey; // set by run completion, cleared by any press
extern int32_t show_debug;
extern vector2 mouse;     // cursor in window coordinates, origin top-left, y down
extern vector2 mouse_old; // mouse at the previous mouse-look step

void controls_init(GLFWwindow* window);
void glfw_key_callback(GLFWwindow* window, int key, int scancode, int action, int mods);
void glfw_mouse_button_callback(GLFWwindow* window, int button, int action, int mods);
void glfw_mouse_cursor_callback(GLFWwindow* window, double x, double y);
int32_t inside(vector2 point, vector2 low, vector2 high);
void handle_menu_click(GLFWwindow* window, float width);
void input_mouse_look(); // one mouse-look step, called by the physics frame
