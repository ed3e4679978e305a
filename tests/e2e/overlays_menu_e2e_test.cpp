// tests/e2e/overlays_menu_e2e_test.cpp -- the real game on its own X server: debug panel, Quit box, Escape
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/test_support.h"

// The screen is exactly the game's 800 x 480 window: with no window manager the window covers it, so
// window, screen and overlay coordinates are the same, and the pointer of a fresh server starts at
// the window's centre, where the game finds it when it captures the cursor.
constexpr const char* screen_size = "800x480x24";
constexpr double tool_timeout = 20.0;    // seconds for one xdotool or import run
constexpr double appear_timeout = 60.0;  // seconds for the game to start and show a state
constexpr double exit_timeout = 20.0;    // seconds for the game to end once asked
constexpr useconds_t poll_interval = 300000; // microseconds between screenshots or exit checks
constexpr const char* xdotool = "/usr/bin/xdotool";
constexpr const char* import_tool = "/usr/bin/import"; // ImageMagick's screenshot tool

// ---- processes -----------------------------------------------------------------------------------

// An Xvfb of our own, so that pointer and keyboard belong to this test alone.
struct x_server {
    pid_t pid;
    std::string display; // ":N"
};

static x_server start_x_server() {
    int fds[2];
    if (pipe(fds) != 0) return {-1, ""};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen_size, "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    return {pid, number.empty() ? "" : ":" + number};
}

static void stop_process(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// The game in the tree's working directory, standard output to a file in the tree.
static pid_t start_game(const test_tree& tree, const std::string& out_path) {
    const std::string binary = test_binary_dir() + "/vantor";
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(tree.work.c_str()) != 0) _exit(127);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

static double seconds_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Exit status once the process ends within the timeout, -1 if it is still running.
static int wait_exit(pid_t pid, double timeout) {
    const double end = seconds_now() + timeout;
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (seconds_now() >= end) return -1;
        usleep(poll_interval);
    }
}

static bool tool(const std::vector<std::string>& argv, const test_tree& tree) {
    return test_run_process(argv, tree.root, tool_timeout).exit_status == 0;
}

// ---- screenshots ---------------------------------------------------------------------------------

struct screen {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
};

static screen take_screenshot(const test_tree& tree) {
    const std::string path = tree.root + "/screen.ppm";
    screen s;
    if (!tool({import_tool, "-window", "root", "-depth", "8", path}, tree)) return s;
    const std::string data = test_read_file(path);
    int maxval = 0, consumed = 0;
    if (std::sscanf(data.c_str(), "P6 %d %d %d%n", &s.width, &s.height, &maxval, &consumed) != 3 || maxval != 255)
        return {};
    const size_t start = static_cast<size_t>(consumed) + 1; // one whitespace byte ends the header
    const size_t size = static_cast<size_t>(s.width) * s.height * 3;
    if (data.size() < start + size) return {};
    s.rgb.assign(data.begin() + static_cast<long>(start), data.begin() + static_cast<long>(start + size));
    return s;
}

static int channel(const screen& s, int x, int y, int c) {
    return s.rgb[(static_cast<size_t>(y) * s.width + x) * 3 + c];
}

// Mean brightness of [x0, x1) x [y0, y1).
static double mean_brightness(const screen& s, int x0, int y0, int x1, int y1) {
    double sum = 0.0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) sum += channel(s, x, y, 0) + channel(s, x, y, 1) + channel(s, x, y, 2);
    return sum / (3.0 * (x1 - x0) * (y1 - y0));
}

// The red "Incomplete" box: redder than the scene behind it, just inside its top-left corner.
static bool menu_shown(const screen& s) {
    if (s.rgb.empty()) return false;
    return channel(s, 464, 264, 0) - channel(s, 464, 264, 1) > 40;
}

// The debug panel (600..780 x 20..400) darkens the strip at its right edge, past the values'
// right end at 774 and past the menu buttons' end at 760, against the strip just outside it.
static bool debug_panel_shown(const screen& s) {
    if (s.rgb.empty()) return false;
    return mean_brightness(s, 776, 20, 780, 400) < 0.8 * mean_brightness(s, 782, 20, 786, 400);
}

static bool debug_panel_hidden(const screen& s) {
    if (s.rgb.empty()) return false;
    return mean_brightness(s, 776, 20, 780, 400) > 0.95 * mean_brightness(s, 782, 20, 786, 400);
}

// The game puts the pointer back at the window's centre in the frame that reads its motion, so a
// centred pointer after a move means the game has seen the move.
static bool wait_pointer_centred(const test_tree& tree) {
    const double end = seconds_now() + appear_timeout;
    while (seconds_now() < end) {
        const test_process_result where = test_run_process({xdotool, "getmouselocation", "--shell"}, tree.root, tool_timeout);
        if (where.out.find("X=400\n") != std::string::npos && where.out.find("Y=240\n") != std::string::npos) return true;
        usleep(poll_interval);
    }
    return false;
}

static bool wait_for(const test_tree& tree, bool (*shown)(const screen&)) {
    const double end = seconds_now() + appear_timeout;
    while (seconds_now() < end) {
        if (shown(take_screenshot(tree))) return true;
        usleep(poll_interval);
    }
    return false;
}

// ---- fixture -------------------------------------------------------------------------------------

class overlays_e2e_menu : public ::testing::Test {
protected:
    test_tree tree;
    x_server server = {-1, ""};
    pid_t game = -1;
    std::string out_path;

    void SetUp() override {
        tree = test_tree_create(true);
        out_path = tree.root + "/stdout.txt";
        server = start_x_server();
        ASSERT_FALSE(server.display.empty()) << "Xvfb did not start";
        setenv("DISPLAY", server.display.c_str(), 1);
        game = start_game(tree, out_path);
        ASSERT_GT(game, 0);
        ASSERT_TRUE(wait_for(tree, menu_shown)) << test_read_file(out_path);
    }

    void TearDown() override {
        if (game > 0 && wait_exit(game, 0.0) == -1) stop_process(game);
        stop_process(server.pid);
        test_tree_destroy(&tree);
    }

    void key(const char* name) { ASSERT_TRUE(tool({xdotool, "search", "--name", "^Vantor$", "windowfocus", "key", name}, tree)); }

    // The game ends by itself with status 0 and its shutdown line.
    void expect_clean_exit() {
        const int status = wait_exit(game, exit_timeout);
        game = -1;
        EXPECT_EQ(status, 0);
        const std::string out = test_read_file(out_path);
        EXPECT_NE(out.find("Graphics shut down."), std::string::npos) << out;
    }
};

TEST_F(overlays_e2e_menu, f1_toggles_the_debug_panel_and_the_quit_box_ends_the_game) {
    ASSERT_TRUE(debug_panel_hidden(take_screenshot(tree)));
    key("F1");
    EXPECT_TRUE(wait_for(tree, debug_panel_shown));
    key("F1");
    EXPECT_TRUE(wait_for(tree, debug_panel_hidden));

    // The cursor the game sees starts at the centre (400, 240) and moves by the pointer's motion from
    // the centre, where the game puts the pointer back after every frame. First onto the red
    // "Incomplete" box, which does nothing,
    ASSERT_TRUE(tool({xdotool, "mousemove", "610", "290"}, tree));
    ASSERT_TRUE(wait_pointer_centred(tree));
    ASSERT_TRUE(tool({xdotool, "click", "1"}, tree));
    EXPECT_EQ(wait_exit(game, 1.5), -1) << "a click on the Incomplete box ended the game";
    // then 80 pixels down onto "Quit".
    ASSERT_TRUE(tool({xdotool, "mousemove_relative", "--", "0", "80"}, tree));
    ASSERT_TRUE(wait_pointer_centred(tree));
    ASSERT_TRUE(tool({xdotool, "click", "1"}, tree));
    expect_clean_exit();
}

TEST_F(overlays_e2e_menu, escape_ends_the_game) {
    key("Escape");
    expect_clean_exit();
}
