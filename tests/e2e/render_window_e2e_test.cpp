// tests/e2e/render_window_e2e_test.cpp -- the real game under Xvfb: an 800 x 480 window titled
// "Vantor" that a window manager's close request ends cleanly, leaving a fresh progress file
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/test_support.h"

constexpr double window_wait_seconds = 60.0; // start-up compiles every level's shaders
constexpr double exit_wait_seconds = 30.0;

static double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Starts the game in `cwd` with its standard output going to `out_path`.
static pid_t start_game(const std::string& cwd, const std::string& out_path) {
    const pid_t child = fork();
    if (child == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || chdir(cwd.c_str()) != 0) {
            _exit(126);
        }
        dup2(out, STDOUT_FILENO);
        const std::string binary = test_binary_dir() + "/vantor";
        execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

// Standard output of a shell command, trailing newline removed.
static std::string command_output(const std::string& command) {
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return text;
    }
    char block[256];
    while (fgets(block, sizeof block, pipe) != nullptr) {
        text += block;
    }
    pclose(pipe);
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

// The game's window named exactly "Vantor", or 0 when none appears in time. Other tests may run
// their own game on the same display, so the window must belong to this process.
static unsigned long wait_for_window(pid_t game) {
    const auto start = std::chrono::steady_clock::now();
    const std::string search = "xdotool search --all --pid " + std::to_string(game) + " --name '^Vantor$' 2>/dev/null";
    while (seconds_since(start) < window_wait_seconds && waitpid(game, nullptr, WNOHANG) == 0) {
        const std::string ids = command_output(search);
        if (!ids.empty()) {
            return std::stoul(ids.substr(0, ids.find('\n')));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return 0;
}

// What a window manager sends when the user closes a window.
static void send_delete_window(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
}

// Exit status of the game, or -1 after killing it when it does not end in time.
static int wait_for_exit(pid_t game) {
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    while (seconds_since(start) < exit_wait_seconds) {
        if (waitpid(game, &status, WNOHANG) == game) {
            return test_exit_status(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(game, SIGKILL);
    waitpid(game, &status, 0);
    return -1;
}

TEST(window_e2e, opens_800_by_480_titled_vantor_and_a_close_request_ends_the_game_cleanly) {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "run under Xvfb (./test.sh does)";
    const test_tree tree = test_tree_create(true);
    const std::string out_path = tree.root + "/stdout.txt";
    const pid_t game = start_game(tree.work, out_path);

    const unsigned long window = wait_for_window(game);
    if (window == 0) {
        kill(game, SIGKILL);
        waitpid(game, nullptr, 0);
        FAIL() << "no window named Vantor; the game printed: " << test_read_file(out_path);
    }
    const std::string id = std::to_string(window);
    EXPECT_EQ(command_output("xdotool getwindowname " + id), "Vantor");
    const std::string info = command_output("xwininfo -id " + id);
    EXPECT_NE(info.find("Width: 800\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 480\n"), std::string::npos) << info;

    // A few frames run before the request, as a player would see the menu first.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    send_delete_window(window);
    EXPECT_EQ(wait_for_exit(game), 0);

    const std::string out = test_read_file(out_path);
    const std::string closing = "Graphics shut down.";
    ASSERT_GE(out.size(), closing.size()) << out;
    EXPECT_EQ(out.substr(out.size() - closing.size()), closing) << out;
    EXPECT_EQ(test_read_file(tree.res + "/progress.dat"), std::string(4, '\0'));
    test_tree_destroy(&tree);
}
