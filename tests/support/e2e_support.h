// tests/support/e2e_support.h -- the real game on an X server of its own: processes, xdotool, screenshots
//
// The screen is exactly the game's 800 x 480 window: with no window manager the window covers it, so
// window, screen and overlay coordinates are the same, and the pointer of a fresh server starts at
// the window's centre, where the game finds it when it captures the cursor. Moving the pointer
// relative to the centre and waiting for the game to put it back (e2e_wait_pointer_centred) is how
// a test clicks the menu and turns the view.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

constexpr double e2e_appear_timeout = 60.0; // seconds for the game to start and show a state
constexpr double e2e_exit_timeout = 20.0;   // seconds for the game to end once asked

// An Xvfb of our own, so that pointer and keyboard belong to one test alone.
struct e2e_x_server {
    pid_t pid;           // -1 when it did not start
    std::string display; // ":N"
};

// One screenshot of the whole screen, 8-bit RGB rows from the top.
struct e2e_screen {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb; // empty when the screenshot failed
};

e2e_x_server e2e_start_x_server();
void e2e_stop_process(pid_t pid); // SIGTERM and wait; nothing for pid <= 0
// The game in the tree's working directory, standard output and error to out_path.
pid_t e2e_start_game(const test_tree& tree, const std::string& out_path);
// Exit status once the process ends within the timeout, -1 if it is still running.
int e2e_wait_exit(pid_t pid, double timeout);

// The game in a tree on an X server of its own, as every end-to-end test starts it.
struct e2e_game {
    e2e_x_server x = {-1, ""};
    pid_t pid = -1;
    std::string out_path; // the game's standard output and error
};
// Starts an X server, points DISPLAY at it and starts the game there, then waits for its menu.
// Returns "" once the menu shows, else what went wrong (with the game's output).
std::string e2e_game_start(const test_tree& tree, e2e_game* game);
// Stops the game if it still runs, then its X server.
void e2e_game_stop(const e2e_game* game);

// Runs a tool (xdotool, import) from the tree's root; true when it exited with status 0.
bool e2e_tool(const std::vector<std::string>& argv, const test_tree& tree);
// xdotool on the game's window: focus it, then `action` with its arguments ("key F1", "keydown w").
bool e2e_window_key(const test_tree& tree, const std::string& action, const std::string& key);
bool e2e_pointer_move(const test_tree& tree, int dx, int dy); // relative to where the pointer is
// xdotool's "click", "mousedown" or "mouseup" with a button (1 left, 3 right).
bool e2e_mouse(const test_tree& tree, const std::string& action, int button);
// True once the game has read the pointer's motion (it centres a captured pointer every frame).
bool e2e_wait_pointer_centred(const test_tree& tree);

e2e_screen e2e_screenshot(const test_tree& tree);
int e2e_channel(const e2e_screen& s, int x, int y, int c); // c: 0 red, 1 green, 2 blue
double e2e_mean_brightness(const e2e_screen& s, int x0, int y0, int x1, int y1); // over [x0, x1) x [y0, y1)
// Takes screenshots until one satisfies `shown` or e2e_appear_timeout passes.
bool e2e_wait_for(const test_tree& tree, const std::function<bool(const e2e_screen&)>& shown);

// The main menu: its red "Courses" box, redder than the scene behind it.
bool e2e_menu_shown(const e2e_screen& s);
