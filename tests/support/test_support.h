// tests/support/test_support.h -- temporary game trees and child processes for tests
#pragma once
#include <string>
#include <vector>

// A fresh directory laid out as the game expects: <root>/src_gl3 (a copy of the repository's GLSL),
// <root>/res (empty unless asked to copy resources) and <root>/work, the working directory.
struct test_tree {
    std::string root;
    std::string work;
    std::string src_gl3;
    std::string res;
};

test_tree test_tree_create(bool copy_resources);
void test_tree_destroy(const test_tree* tree);
void test_tree_enter(const test_tree* tree); // chdir into work, so "../src_gl3/" and "../res/" resolve
void test_tree_leave();                      // back to the directory the test started in

std::string test_read_file(const std::string& path);
void test_write_file(const std::string& path, const std::string& text);
bool test_file_exists(const std::string& path);

struct test_process_result {
    int exit_status; // exit code, or 128 + signal when killed by a signal
    std::string out; // standard output
    std::string err; // standard error
};

// Runs argv[0] with its arguments in the directory `cwd`, waits at most timeout_seconds (then kills it).
test_process_result test_run_process(const std::vector<std::string>& argv, const std::string& cwd,
                                     double timeout_seconds);
// For a forked child: enters `cwd` and replaces the process with argv[0] and its arguments. Never
// returns: the child ends with status 126 when cwd cannot be entered, 127 when argv[0] cannot run.
[[noreturn]] void test_exec_in(const std::vector<std::string>& argv, const std::string& cwd);
// The exit code of a status from waitpid, or 128 + signal when the process was killed by one.
int test_exit_status(int wait_status);
double test_seconds_now(); // monotonic

std::string test_source_dir(); // the repository
std::string test_binary_dir(); // the build tree
