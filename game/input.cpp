// game/input.cpp -- placeholder until input lands
#include "game/input.h"
int32_t player_running, player_breaking, player_strafing_left, player_strafing_right, player_jumping,
    player_reset, player_awaiting_anykey, show_debug;
vector2 mouse, mouse_old;
void controls_init(GLFWwindow*) {}
void glfw_key_callback(GLFWwindow*, int, int, int, int) {}
void glfw_mouse_button_callback(GLFWwindow*, int, int, int) {}
void glfw_mouse_cursor_callback(GLFWwindow*, double, double) {}
int32_t inside(vector2, vector2, vector2) { return 0; }
void handle_menu_click(GLFWwindow*, float) {}
void input_mouse_look() {}
