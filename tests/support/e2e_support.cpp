// tests/support/e2e_support.cpp -- the real game on an X server of its own: processes, xdotool, screenshots
#include "tests/support/e2e_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

// ---- constants ---------------------------------------------------------------------------------

constexpr const char* screen_size = "800x480x24";   // the game's window, no more
constexpr double tool_timeout = 20.0;               // seconds for one xdotool or import run
constexpr useconds_t poll_interval = 300000;        // microseconds between screenshots or exit checks
constexpr const char* xdotool = "/usr/bin/xdotool";
constexpr const char* import_tool = "/usr/bin/import"; // ImageMagick's screenshot tool
constexpr const char* game_window_name = "^Vantor$";
constexpr int courses_box_x = 464;                   // pixels just inside the "Courses" box
constexpr int courses_box_y = 264;
// The comparison is strict: red 120 over green 70 passes with 50, while a difference of exactly 40
// does not.
constexpr int menu_red_margin = 40;                  // red over green there, 0..255

// ---- public functions --------------------------------------------------------------------------

e2e_x_server e2e_start_x_server() {
    // Xvfb picks a free display and writes its number and a newline to the descriptor given with
    // -displayfd. The pipe brings that back, so "7\n" becomes ":7".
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
    // If the parent kept this write end open, the read below would wait forever when Xvfb dies
    // without writing, instead of seeing end of file.
    close(fds[1]);
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
        e2e_stop_process(pid);
        return {-1, ""};
    }
    return {pid, ":" + number};
}

// The guard matters because kill takes 0 as the caller's process group and -1 as every process it
// may signal. waitpid has no time limit here, so the call lasts until the process has ended.
void e2e_stop_process(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// The directory change and the redirection happen in the child, so the test keeps its own. A
// failed chdir or exec does not show in the returned pid but later, as exit status 127.
pid_t e2e_start_game(const test_tree& tree, const std::string& out_path) {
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

// On an error return, whatever did start stays recorded in *game, so e2e_game_stop can still end
// it.
std::string e2e_game_start(const test_tree& tree, e2e_game* game) {
    game->out_path = tree.root + "/stdout.txt";
    game->x = e2e_start_x_server();
    if (game->x.pid <= 0) return "Xvfb did not start";
    // Set in the test process before the fork, so that the game inherits it and the later xdotool
    // and import runs find the same server.
    setenv("DISPLAY", game->x.display.c_str(), 1);
    game->pid = e2e_start_game(tree, game->out_path);
    if (game->pid <= 0) return "the game could not be started";
    if (!e2e_wait_for(tree, e2e_menu_shown)) return "no menu on the screen; the game said:\n" + test_read_file(game->out_path);
    return "";
}

void e2e_game_stop(const e2e_game* game) {
    // A zero timeout makes one check, which also reaps a game that has just ended, so that its old
    // pid gets no signal.
    if (game->pid > 0 && e2e_wait_exit(game->pid, 0.0) == -1) e2e_stop_process(game->pid);
    e2e_stop_process(game->x.pid);
}

int e2e_wait_exit(pid_t pid, double timeout) {
    const double end = test_seconds_now() + timeout;
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return test_exit_status(status);
        if (test_seconds_now() >= end) return -1;
        usleep(poll_interval);
    }
}

bool e2e_tool(const std::vector<std::string>& argv, const test_tree& tree) {
    return test_run_process(argv, tree.root, tool_timeout).exit_status == 0;
}

bool e2e_window_key(const test_tree& tree, const std::string& action, const std::string& key) {
    return e2e_tool({xdotool, "search", "--name", game_window_name, "windowfocus", action, key}, tree);
}

bool e2e_pointer_move(const test_tree& tree, int dx, int dy) {
    // The -- keeps a negative offset such as -30 from being read as an option.
    return e2e_tool({xdotool, "mousemove_relative", "--", std::to_string(dx), std::to_string(dy)}, tree);
}

bool e2e_mouse(const test_tree& tree, const std::string& action, int button) {
    return e2e_tool({xdotool, action, std::to_string(button)}, tree);
}

// An unmoved pointer is already at the centre and gives true at once, so the result means
// something only after a move.
bool e2e_wait_pointer_centred(const test_tree& tree) {
    const double end = test_seconds_now() + e2e_appear_timeout;
    while (test_seconds_now() < end) {
        const test_process_result where = test_run_process({xdotool, "getmouselocation", "--shell"}, tree.root, tool_timeout);
        if (where.out.find("X=400\n") != std::string::npos && where.out.find("Y=240\n") != std::string::npos) return true;
        usleep(poll_interval);
    }
    return false;
}

e2e_screen e2e_screenshot(const test_tree& tree) {
    const std::string path = tree.root + "/screen.ppm";
    e2e_screen s;
    if (!e2e_tool({import_tool, "-window", "root", "-depth", "8", path}, tree)) return s;
    const std::string data = test_read_file(path);
    int maxval = 0;
    int consumed = 0;
    // %n is not counted in sscanf's result, hence 3. The header "P6\n800 480\n255\n" sets consumed
    // to 14, so the pixels start at byte 15. A maximum of 255 means one byte per channel, which
    // the size below relies on.
    if (std::sscanf(data.c_str(), "P6 %d %d %d%n", &s.width, &s.height, &maxval, &consumed) != 3 || maxval != 255)
        return {};
    const size_t start = static_cast<size_t>(consumed) + 1; // one whitespace byte ends the header
    const size_t size = static_cast<size_t>(s.width) * s.height * 3;
    if (data.size() < start + size) return {};
    s.rgb.assign(data.begin() + static_cast<long>(start), data.begin() + static_cast<long>(start + size));
    return s;
}

int e2e_channel(const e2e_screen& s, int x, int y, int c) {
    // Needs a point inside a non-empty screen. In an 800-pixel-wide one, (464, 264) starts at (264
    // * 800 + 464) * 3 = 634992.
    return s.rgb[(static_cast<size_t>(y) * s.width + x) * 3 + c];
}

// The mean over all three channels, 0 to 255: one black and one white pixel give 765 / 6 = 127.5.
// The rectangle must not be empty, as its area is the divisor.
double e2e_mean_brightness(const e2e_screen& s, int x0, int y0, int x1, int y1) {
    double sum = 0.0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) sum += e2e_channel(s, x, y, 0) + e2e_channel(s, x, y, 1) + e2e_channel(s, x, y, 2);
    return sum / (3.0 * (x1 - x0) * (y1 - y0));
}

bool e2e_wait_for(const test_tree& tree, const std::function<bool(const e2e_screen&)>& shown) {
    const double end = test_seconds_now() + e2e_appear_timeout;
    while (test_seconds_now() < end) {
        // A failed screenshot reaches `shown` as a screen without pixels, so each predicate has to
        // check for that before it looks at one.
        if (shown(e2e_screenshot(tree))) return true;
        usleep(poll_interval);
    }
    return false;
}

bool e2e_menu_shown(const e2e_screen& s) {
    if (s.rgb.empty()) return false;
    return e2e_channel(s, courses_box_x, courses_box_y, 0) - e2e_channel(s, courses_box_x, courses_box_y, 1) >
           menu_red_margin;
}
