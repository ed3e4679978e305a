// tests/gl/game_flow_test.cpp -- the real start-up, frames and shutdown: menu, fades, a finished
// run, the results screen's return, the fall-out restart
#include <gtest/gtest.h>

#include <epoxy/gl.h> // before GLFW, which then adds no GL header of its own

#include <GLFW/glfw3.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "game/camera.h"
#include "game/input.h"
#include "game/levels.h"
#include "game/loop.h"
#include "game/transitions.h"
#include "net/network.h"
#include "physics/physics.h"
#include "render/graphics.h"
#include "tests/support/test_support.h"

namespace {

// The fade's values in the thirteen frames after a level change, and the level shown after each.
const std::vector<float> fade_values = {0.16f, 0.33f, 0.49f, 0.66f, 0.83f, 0.99f, 0.84f,
                                        0.67f, 0.51f, 0.34f, 0.17f, 0.01f, 0.0f};
constexpr size_t fade_switch_frame = 7; // 1-based frame of the fade in which the level switches
constexpr float close_enough = 1e-5f;

// Every test starts the whole game in a temporary tree, as main does, with the score server port
// pointed at a loopback port that refuses at once.
class game_flow : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("ALSOFT_DRIVERS", "null", 1);
        tree = test_tree_create(true);
        test_write_file(tree.res + "/username.txt", "tester");
        test_tree_enter(&tree);
        refusing_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(refusing_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        getsockname(refusing_fd, reinterpret_cast<sockaddr*>(&address), &length);
        high_score_server_port = ntohs(address.sin_port);
        loop_startup();
    }
    void TearDown() override {
        close(refusing_fd);
        test_tree_leave();
        test_tree_destroy(&tree);
    }
    // Presses and releases the left button on the main menu's first box.
    static void click_play() {
        glfw_mouse_cursor_callback(gsettings.window, gsettings.framebuffer_size.x - 190, 210);
        glfw_mouse_button_callback(gsettings.window, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
        glfw_mouse_button_callback(gsettings.window, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
    }
    // Runs the thirteen frames of a fade, checking each frame's noise and the level shown.
    static void run_fade(uint32_t from, uint32_t to) {
        for (size_t i = 0; i < fade_values.size(); i++) {
            SCOPED_TRACE("fade frame " + std::to_string(i + 1));
            loop_frame();
            EXPECT_NEAR(noise_strength, fade_values[i], close_enough);
            EXPECT_EQ(current_level->index, i + 1 < fade_switch_frame ? from : to);
        }
    }
    // One frame with the feet put at `where` just before it.
    static void frame_at(vector3 where) {
        gcamera.position = where;
        player_vertical_speed = 0;
        loop_frame();
    }
    test_tree tree;
    int refusing_fd = -1;
};

TEST_F(game_flow, start_up_frames_and_shutdown) {
    EXPECT_EQ(current_level, &levels[level_index_menu]);
    EXPECT_EQ(level_next, &levels[level_index_menu]);
    EXPECT_EQ(gcamera.position.y, 2.5f);
    EXPECT_EQ(gcamera.position.z, -8.0f);
    EXPECT_EQ(gcamera.yaw, -0.3f);
    EXPECT_EQ(gcamera.pitch, -0.2f);
    EXPECT_STREQ(player_nickname, "tester");
    EXPECT_EQ(glfwGetInputMode(gsettings.window, GLFW_CURSOR), GLFW_CURSOR_DISABLED);
    EXPECT_EQ(test_read_file(tree.res + "/progress.dat"), std::string(4, '\0'));
    for (const level& l : levels) {
        SCOPED_TRACE("level " + std::to_string(l.index));
        EXPECT_EQ(glIsProgram(l.render_program), GL_TRUE);
        EXPECT_EQ(glIsProgram(l.query_program), GL_TRUE);
        EXPECT_NE(l.render_program, l.query_program);
    }
    EXPECT_EQ(level_time, 0u);

    for (int i = 0; i < 30; i++) {
        loop_frame();
        EXPECT_EQ(noise_strength, 0.0f);
    }
    EXPECT_EQ(level_time, 30u * 16666u);
    EXPECT_EQ(current_level, &levels[level_index_menu]);

    // A blink's noise shows only from a frame that ran physics, never in the menu.
    player_blink_noise = 0.7f;
    loop_frame();
    EXPECT_EQ(noise_strength, 0.0f);

    // The close flag is the loop's only way out, and it is checked before any frame.
    glfwSetWindowShouldClose(gsettings.window, GLFW_TRUE);
    loop_run();
    EXPECT_EQ(level_time, 31u * 16666u);

    std::vector<uint32_t> programs;
    for (const level& l : levels) {
        programs.push_back(l.render_program);
        programs.push_back(l.query_program);
    }
    for (uint32_t program : programs) {
        EXPECT_EQ(glIsProgram(program), GL_TRUE);
    }
    testing::internal::CaptureStdout();
    loop_shutdown();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Graphics shut down.");
    for (const level& l : levels) {
        EXPECT_EQ(l.checkpoints, nullptr) << "level " << l.index;
    }
}

TEST_F(game_flow, levels_unload_deletes_every_program_and_frees_the_course_arrays) {
    std::vector<uint32_t> programs;
    for (const level& l : levels) {
        programs.push_back(l.render_program);
        programs.push_back(l.query_program);
        EXPECT_EQ(l.checkpoints == nullptr, l.index < level_index_tutorial) << "level " << l.index;
    }
    audio_destroy();
    levels_unload();
    for (uint32_t program : programs) {
        EXPECT_EQ(glIsProgram(program), GL_FALSE) << "program " << program;
    }
    for (const level& l : levels) {
        EXPECT_EQ(l.checkpoints, nullptr) << "level " << l.index;
        EXPECT_EQ(l.checkpoint_count, 0u) << "level " << l.index;
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    graphics_destroy();
}

TEST_F(game_flow, menu_to_a_finished_run_and_back_to_the_menu) {
    click_play();
    EXPECT_EQ(level_next, &levels[level_index_tutorial]);
    run_fade(level_index_menu, level_index_tutorial);
    EXPECT_EQ(level_in_transition, 0);
    EXPECT_EQ(level_time, 0u);
    EXPECT_EQ(gcamera.position.z, -12.0f); // put at the course's start by the fade's end

    // Each checkpoint in turn, a few frames apart; the run's clock counts every frame.
    const level& course = levels[level_index_tutorial];
    uint32_t frames = 0;
    for (uint32_t c = 0; c < course.checkpoint_count; c++) {
        SCOPED_TRACE("checkpoint " + std::to_string(c));
        for (int i = 0; i < 3; i++) {
            loop_frame();
            frames++;
        }
        EXPECT_EQ(course.current_checkpoint, c);
        testing::internal::CaptureStdout();
        frame_at(course.checkpoints[c]);
        frames++;
        const std::string out = testing::internal::GetCapturedStdout();
        if (c + 1 < course.checkpoint_count) {
            EXPECT_EQ(course.current_checkpoint, c + 1);
            EXPECT_EQ(out, "");
        } else {
            EXPECT_NE(out.find("Every course is open: choose one from the course list.\n"), std::string::npos);
        }
    }
    EXPECT_EQ(last_time.millis_total, uint64_t{frames} * 16666 / 1000);
    EXPECT_EQ(last_level, 0);
    EXPECT_EQ(player_awaiting_anykey, 1);
    EXPECT_EQ(level_next, &levels[level_index_results]);
    EXPECT_EQ(last_scores[0].name[0], '\0'); // no server: an empty table

    // Into the results screen; a key in the second half of the fade releases the wait.
    for (size_t i = 0; i < fade_switch_frame + 1; i++) {
        loop_frame();
    }
    EXPECT_EQ(current_level, &levels[level_index_results]);
    glfw_key_callback(gsettings.window, GLFW_KEY_ENTER, 0, GLFW_PRESS, 0);
    EXPECT_EQ(player_awaiting_anykey, 0);
    for (size_t i = fade_switch_frame + 1; i < fade_values.size() - 1; i++) {
        loop_frame();
        EXPECT_EQ(level_next, &levels[level_index_results]);
    }
    // The frame that ends the first fade starts the one to the menu.
    loop_frame();
    EXPECT_EQ(level_next, &levels[level_index_menu]);
    EXPECT_EQ(level_in_transition, 1);
    // GLFW moves the cursor of a focused window only; another test's window on a shared display
    // may hold the focus (the centring itself is checked on a focused window in game_input_window).
    if (glfwGetWindowAttrib(gsettings.window, GLFW_FOCUSED) == GLFW_TRUE) {
        double x = 0;
        double y = 0;
        glfwGetCursorPos(gsettings.window, &x, &y);
        EXPECT_EQ(x, gsettings.framebuffer_size.x * 0.5);
        EXPECT_EQ(y, gsettings.framebuffer_size.y * 0.5);
    }
    run_fade(level_index_results, level_index_menu);
    EXPECT_EQ(level_in_transition, 0);
    loop_frame();
    EXPECT_EQ(noise_strength, 0.0f);
    EXPECT_EQ(current_level, &levels[level_index_menu]);
    loop_shutdown();
}

TEST_F(game_flow, falling_below_the_level_restarts_the_run) {
    click_play();
    run_fade(level_index_menu, level_index_tutorial);
    const level& course = levels[level_index_tutorial];
    frame_at(course.checkpoints[0]);
    EXPECT_EQ(course.current_checkpoint, 1u);

    // Just above the fall-out height nothing happens.
    frame_at({0, -49.5f, 0});
    EXPECT_EQ(player_reset, 0);
    EXPECT_EQ(course.current_checkpoint, 1u);

    frame_at({0, -60, 0});
    EXPECT_EQ(player_reset, 1);
    loop_frame(); // the next player update restarts: start pose, progress and clock cleared
    EXPECT_EQ(player_reset, 0);
    EXPECT_EQ(course.current_checkpoint, 0u);
    EXPECT_EQ(level_time, 0u);
    EXPECT_NEAR(gcamera.position.x, 0.0f, 0.1f);
    EXPECT_NEAR(gcamera.position.y, 2.0f, 0.1f);
    EXPECT_NEAR(gcamera.position.z, -12.0f, 0.1f);
    EXPECT_EQ(noise_strength, 0.0f); // restarts inside a course do not fade
    loop_shutdown();
}

TEST_F(game_flow, a_blink_in_a_course_reaches_the_screen_noise) {
    click_play();
    run_fade(level_index_menu, level_index_tutorial);
    constexpr int32_t blink_travelling = 3;
    constexpr uint64_t travel_frames = 12;
    player_blink_state = blink_travelling;
    blink_frames_remaining = travel_frames;
    player_blink_target = vadd3(gcamera.position, {0, 0, 6});
    for (uint64_t left = travel_frames - 1; left > 0; left--) {
        SCOPED_TRACE(std::to_string(left) + " travel frames left");
        loop_frame();
        const float share = static_cast<float>(left) / static_cast<float>(travel_frames);
        EXPECT_NEAR(noise_strength, share * share, close_enough);
    }
    loop_frame(); // the arrival frame
    EXPECT_EQ(noise_strength, 0.0f);
    loop_frame();
    EXPECT_EQ(noise_strength, 0.0f);
    loop_shutdown();
}

} // namespace
