// tests/support/test_support.cpp -- temporary game trees and child processes for tests
#include "tests/support/test_support.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

// Builds throwaway directory trees under the system's temporary directory, moves the test process
// in and out of them, and runs programs with their output captured. A tree is created, entered,
// left and then destroyed; the directory to go back to is held here, shared by enter and leave. A
// program runs in a forked child while the parent drains its two output pipes, then reaps it and
// turns its wait status into one number.
static std::string start_directory;

std::string test_source_dir() { return VANTOR_SOURCE_DIR; }
std::string test_binary_dir() { return VANTOR_BINARY_DIR; }

test_tree test_tree_create(bool copy_resources) {
    std::string pattern = (fs::temp_directory_path() / "vantor-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable copy that ends in NUL.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        std::abort();
    }
    test_tree tree;
    tree.root = name.data();
    tree.work = tree.root + "/work";
    tree.src_gl3 = tree.root + "/src_gl3";
    tree.res = tree.root + "/res";
    fs::create_directories(tree.work);
    fs::create_directories(tree.res);
    fs::copy(test_source_dir() + "/src_gl3", tree.src_gl3, fs::copy_options::recursive);
    if (copy_resources) {
        for (const auto& entry : fs::directory_iterator(test_source_dir() + "/res")) {
            const std::string file = entry.path().filename().string();
            if (file == "progress.dat" || file == "username.txt") {
                continue; // player state stays out of test trees
            }
            fs::copy(entry.path(), tree.res + "/" + file);
        }
    }
    return tree;
}

void test_tree_destroy(const test_tree* tree) {
    // With an error code passed in, a failed removal does not throw.
    std::error_code ignored;
    fs::remove_all(tree->root, ignored);
}

void test_tree_enter(const test_tree* tree) {
    // Recorded on the first entry only, so entering a second tree without leaving the first still
    // leads back to the starting directory.
    if (start_directory.empty()) {
        start_directory = fs::current_path().string();
    }
    fs::current_path(tree->work);
}

void test_tree_leave() {
    if (!start_directory.empty()) {
        fs::current_path(start_directory);
    }
}

std::string test_read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void test_write_file(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool test_file_exists(const std::string& path) { return fs::exists(path); }

double test_seconds_now() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

test_process_result test_run_process(const std::vector<std::string>& argv, const std::string& cwd,
                                     double timeout_seconds) {
    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec, so a daemon the program starts (pg_ctl's postmaster) does not hold the pipes open.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        std::abort();
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        close(out_pipe[0]);
        close(err_pipe[0]);
        test_exec_in(argv, cwd);
    }
    // The parent must drop its own write ends, or the reads below would never see end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);

    test_process_result result{-1, "", ""};
    const double deadline = test_seconds_now() + timeout_seconds;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    // Both pipes are drained in one loop: a child blocked on a full pipe could not go on to close
    // the other.
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    bool killed = false;
    while (open_count > 0) {
        const double left = deadline - test_seconds_now();
        if (left <= 0 && !killed) {
            kill(child, SIGKILL);
            killed = true;
        }
        // The added millisecond keeps a short remainder from becoming a zero timeout: 0.0004 s
        // left gives 0 + 1 = 1 ms, not a busy loop.
        const int ready = poll(fds, 2, killed ? 1000 : static_cast<int>(left * 1000) + 1);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) {
                continue;
            }
            char block[4096];
            const ssize_t n = read(fds[i].fd, block, sizeof block);
            if (n <= 0) {
                close(fds[i].fd);
                // poll skips negative descriptors, so a finished pipe drops out while the other
                // goes on.
                fds[i].fd = -1;
                open_count--;
            } else {
                sinks[i]->append(block, static_cast<size_t>(n));
            }
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    result.exit_status = test_exit_status(status);
    return result;
}

void test_exec_in(const std::vector<std::string>& argv, const std::string& cwd) {
    // This comes before execv, so a relative argv[0] is looked up from cwd; execv does not search
    // PATH.
    if (chdir(cwd.c_str()) != 0) {
        _exit(126);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) {
        // The pointers borrow from argv's strings, which outlive the execv call.
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

int test_exit_status(int wait_status) {
    // An exit code of 3 stays 3; a process killed by SIGKILL, signal 9, gives 137.
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}
