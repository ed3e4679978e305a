// tests/e2e/lab_e2e_test.cpp -- the real vantor-lab under X, driven by keys: P prints a pose line that
// reads back, G reports the check, Esc quits cleanly; a FIFO given as the scene is reported on
// screen without a hang; a wrong command line is refused with the usage
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "lab/lab_pose.h"
#include "tests/support/e2e_support.h"

namespace {

constexpr const char* floor_scene = "// a floor\nfloat scene(vec3 p) {\n    return sd_floor(p, 0.0);\n}\n";
constexpr float standing_tolerance = 0.01f; // world units

class lab_e2e : public testing::Test {
  protected:
    void SetUp() override { tree = test_tree_create(true); }
    void TearDown() override {
        if (pid > 0 && e2e_wait_exit(pid, 0.0) == -1)
            e2e_stop_process(pid);
        e2e_stop_process(x.pid);
        test_tree_destroy(&tree);
    }

    // The lab on an X server of its own, on `scene` (a path from the working directory).
    void start(const std::string& scene) {
        x = e2e_start_x_server();
        ASSERT_GT(x.pid, 0) << "Xvfb did not start";
        setenv("DISPLAY", x.display.c_str(), 1);
        out_path = tree.root + "/stdout.txt";
        pid = e2e_start_program(tree, "vantor-lab", {scene}, out_path);
        ASSERT_GT(pid, 0);
    }

    // Waits until the lab's output holds `text`; the output so far.
    std::string wait_for_output(const std::string& text) const {
        const double end = test_seconds_now() + e2e_appear_timeout;
        std::string out;
        while (test_seconds_now() < end) {
            out = test_read_file(out_path);
            if (out.find(text) != std::string::npos)
                break;
            usleep(100000);
        }
        return out;
    }

    // Esc ends the lab with status 0 and the game's last words.
    void expect_clean_quit() {
        ASSERT_TRUE(e2e_window_key(tree, "key", "Escape"));
        EXPECT_EQ(e2e_wait_exit(pid, e2e_exit_timeout), 0);
        pid = -1;
        const std::string out = test_read_file(out_path);
        EXPECT_EQ(out.substr(out.size() - std::string("Graphics shut down.").size()), "Graphics shut down.")
            << out;
    }

    test_tree tree;
    e2e_x_server x = {-1, ""};
    pid_t pid = -1;
    std::string out_path;
};

// The output with a line end before it, so that every line, the first too, follows one.
std::string output_lines(const std::string& path) {
    std::string out = test_read_file(path);
    out.insert(out.begin(), '\n');
    return out;
}

size_t count_pose_lines(const std::string& out) {
    size_t lines = 0;
    for (size_t at = out.find("\n{"); at != std::string::npos; at = out.find("\n{", at + 1))
        lines++;
    return lines;
}

// Bright text in the top-left corner: the help and the figures are drawn.
bool lab_text_shown(const e2e_screen& s) {
    return !s.rgb.empty() && e2e_mean_brightness(s, 0, 0, 400, 60) > 60.0;
}

TEST_F(lab_e2e, keys_print_the_pose_and_run_the_check_and_escape_quits) {
    test_write_file(tree.root + "/level.glsl", floor_scene);
    start("../level.glsl");
    ASSERT_TRUE(e2e_wait_for(tree, lab_text_shown)) << test_read_file(out_path);
    // The player drops from the start onto the floor: P until the printed pose stands on it.
    lab_pose pose = {};
    const double end = test_seconds_now() + e2e_appear_timeout;
    size_t lines_seen = 0;
    do {
        ASSERT_TRUE(e2e_window_key(tree, "key", "p"));
        std::string out;
        while ((out = output_lines(out_path), count_pose_lines(out)) == lines_seen &&
               test_seconds_now() < end) {
            usleep(100000);
        }
        lines_seen = count_pose_lines(out);
        const size_t at = out.rfind("\n{");
        ASSERT_NE(at, std::string::npos) << out;
        ASSERT_TRUE(lab_pose_parse(out.substr(at + 1, out.find('\n', at + 1) - at - 1).c_str(), &pose))
            << out;
    } while (std::fabs(pose.position.y) > standing_tolerance && test_seconds_now() < end);
    EXPECT_EQ(pose.position.x, 0.0f);
    EXPECT_NEAR(pose.position.y, 0.0f, standing_tolerance) << "standing on the floor";
    EXPECT_EQ(pose.position.z, -12.0f);
    ASSERT_TRUE(e2e_window_key(tree, "key", "g"));
    EXPECT_NE(wait_for_output("Agreement: ").find("(100.0 %)"), std::string::npos);
    expect_clean_quit();
}

TEST_F(lab_e2e, a_fifo_given_as_the_scene_is_reported_without_waiting_on_it) {
    ASSERT_EQ(mkfifo((tree.root + "/level.glsl").c_str(), 0644), 0);
    start("../level.glsl");
    const std::string out = wait_for_output("Cannot read");
    EXPECT_NE(out.find("Cannot read ../level.glsl: it is not a regular file (a FIFO or a device)"),
              std::string::npos)
        << out;
    ASSERT_TRUE(e2e_wait_for(tree, lab_text_shown)) << "the message is drawn, the lab runs";
    expect_clean_quit();
}

TEST(lab_command_line, a_wrong_one_is_refused_with_the_usage) {
    const test_tree tree = test_tree_create(false);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {"a.glsl", "--course", "9"}, {"a.glsl", "b.glsl"}}) {
        std::vector<std::string> argv = {test_binary_dir() + "/vantor-lab"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const test_process_result r = test_run_process(argv, tree.work, e2e_exit_timeout);
        EXPECT_EQ(r.exit_status, 2);
        EXPECT_TRUE(r.out.find("Usage: vantor-lab PATH/TO/scene.glsl [--course N]") != std::string::npos ||
                    r.out.find("No course 9") != std::string::npos)
            << r.out;
    }
    test_tree_destroy(&tree);
}

} // namespace
