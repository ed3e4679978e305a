// tests/gl/course_practice_test.cpp -- practice on the tutorial with real GPU queries and a real
// vantor-scores: Q back to the last checkpoint, a practice finish that submits and keeps nothing,
// a fall that returns to the checkpoint, and R that makes the run ranked again
#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "game/camera.h"
#include "game/input.h"
#include "game/levels.h"
#include "game/loop.h"
#include "game/transitions.h"
#include "net/network.h"
#include "physics/physics.h"
#include "tests/support/course_script.h"

namespace {

constexpr const char* player_name = "practiser";
constexpr uint64_t start_delay = 30;    // frames the player stands at the start before the route
constexpr uint64_t practice_frame = 5;  // frame of the start on which Q is pressed
constexpr uint64_t restart_frame = 15;  // frame of the start on which R is pressed, in the ranked case
constexpr float below_the_world = -60.0f; // world units: feet here have fallen out
constexpr float feet_tolerance = 0.05f;   // world units the feet may settle in the frame after a return

class course_practice : public ::testing::Test {
protected:
    void SetUp() override {
        session = course_session_start(player_name);
        ASSERT_GT(session.server.pid, 0) << "vantor-scores did not start";
    }
    void TearDown() override { course_session_stop(&session); }

    // The table the server holds for the tutorial now.
    static std::array<score_entry, score_table_size> stored_scores() {
        std::array<score_entry, score_table_size> stored{};
        network_get_scores(stored.data(), course_tutorial);
        return stored;
    }

    course_session session;
};

// A key held down for one frame, as the shortest press a hand gives.
void press_for_a_frame(int key) {
    course_key(key, GLFW_PRESS);
    loop_frame();
    course_key(key, GLFW_RELEASE);
}

// A frame function that holds each given key down for the given frame of the course being shown (no
// fade running), and notes whether the run was a practice run when it finished.
struct start_keys {
    std::array<std::pair<uint64_t, int>, 2> presses; // (course frame, key); key 0 for none
    uint64_t course_frames = 0;
    bool practice_at_finish = false;
    void operator()() {
        if (current_level->index == level_index_tutorial && level_in_transition == 0) {
            course_frames++;
            for (const auto& [frame, key] : presses) {
                if (key != 0 && frame == course_frames) course_key(key, GLFW_PRESS);
                if (key != 0 && frame + 1 == course_frames) course_key(key, GLFW_RELEASE);
            }
        }
        const bool practice = level_practice_run;
        loop_frame();
        if (level_next->index == level_index_results && practice_at_finish == false) practice_at_finish = practice;
    }
};

bool shows(const std::vector<canvas_item>& texts, const std::string& text) {
    return std::any_of(texts.begin(), texts.end(), [&](const canvas_item& t) { return t.text == text; });
}

TEST_F(course_practice, a_practice_finish_keeps_nothing_and_a_restart_makes_the_run_ranked_again) {
    const std::string best_path = session.tree.res + "/best-0.dat";

    // Q while standing at the start: the whole route is then played as a practice run.
    start_keys practice{{{{practice_frame, GLFW_KEY_Q}, {0, 0}}}};
    course_log first;
    const bool finished = course_play_to_results(&first, std::ref(practice), start_delay);
    std::printf("%s", course_phase_summary(first).c_str());
    ASSERT_TRUE(finished);
    EXPECT_TRUE(practice.practice_at_finish);
    EXPECT_TRUE(last_practice);
    EXPECT_FALSE(level_practice_run) << "the results screen is no run";
    EXPECT_FALSE(test_file_exists(best_path)) << "a practice finish wrote a personal best";
    EXPECT_EQ(stored_scores()[0].name[0], '\0') << "the server got a practice run";
    const std::vector<canvas_item> practice_texts = course_frame_texts();
    EXPECT_TRUE(shows(practice_texts, "Practice run"));
    EXPECT_TRUE(shows(practice_texts, "Tutorial"));
    const uint64_t practice_ms = last_time.millis_total;
    ASSERT_TRUE(course_play_back_to_menu(&first, loop_frame));

    // Q, then R before the route starts: the run is ranked again, submitted and kept as the best.
    start_keys ranked{{{{practice_frame, GLFW_KEY_Q}, {restart_frame, GLFW_KEY_R}}}};
    course_log second;
    ASSERT_TRUE(course_play_to_results(&second, std::ref(ranked), start_delay)) << course_phase_summary(second);
    EXPECT_FALSE(ranked.practice_at_finish);
    EXPECT_FALSE(last_practice);
    EXPECT_TRUE(test_file_exists(best_path));
    const std::array<score_entry, score_table_size> stored = stored_scores();
    EXPECT_STREQ(stored[0].name, player_name);
    EXPECT_EQ(stored[0].time_ms, last_time.millis_total);
    EXPECT_EQ(stored[1].name[0], '\0') << "one run stored: the practice run was never sent";
    EXPECT_FALSE(shows(course_frame_texts(), "Practice run"));
    std::printf("practice finish %llu ms, ranked finish %llu ms\n", static_cast<unsigned long long>(practice_ms),
                static_cast<unsigned long long>(last_time.millis_total));
}

TEST_F(course_practice, q_and_a_practice_fall_return_to_the_last_checkpoint_and_r_to_the_start) {
    course_log log;
    ASSERT_TRUE(course_play_through(&log, loop_frame, "jump up onto the step")) << course_phase_summary(log);
    const level& tutorial = levels[level_index_tutorial];
    ASSERT_EQ(tutorial.current_checkpoint, 2u);
    // The clock when the second checkpoint was collected: the frame in which the count reached 2.
    uint64_t reached_at = 0;
    for (const course_frame& f : log.frames)
        if (f.checkpoint == 2 && f.level == level_index_tutorial) {
            reached_at = f.level_time;
            break;
        }
    ASSERT_GT(reached_at, 0u);
    course_key(GLFW_KEY_W, GLFW_RELEASE);
    for (int i = 0; i < 20; i++) loop_frame(); // on along the step, the clock running on

    const vector3 at = tutorial.checkpoints[1];
    const vector3 next = tutorial.checkpoints[2];
    const float facing = std::atan2(next.x - at.x, next.z - at.z);
    auto expect_back_at_checkpoint = [&](const char* how) {
        SCOPED_TRACE(how);
        EXPECT_TRUE(level_practice_run);
        EXPECT_EQ(tutorial.current_checkpoint, 2u);
        EXPECT_NEAR(gcamera.position.x, at.x, feet_tolerance);
        EXPECT_NEAR(gcamera.position.y, at.y, feet_tolerance);
        EXPECT_NEAR(gcamera.position.z, at.z, feet_tolerance);
        EXPECT_NEAR(gcamera.yaw, facing, 1e-4f);
        EXPECT_EQ(player_move_speed, 0.0f);
        EXPECT_EQ(player_strafe_speed, 0.0f);
        EXPECT_EQ(level_time, reached_at);
    };

    press_for_a_frame(GLFW_KEY_Q);
    expect_back_at_checkpoint("after Q");

    // A fall in a practice run: back at the checkpoint, the run still a practice run.
    for (int i = 0; i < 10; i++) loop_frame();
    gcamera.position.y = below_the_world;
    loop_frame(); // the fall is seen
    loop_frame(); // and answered
    expect_back_at_checkpoint("after a fall");

    // R: the start, the clock at 0, no checkpoint, a ranked run.
    press_for_a_frame(GLFW_KEY_R);
    EXPECT_FALSE(level_practice_run);
    EXPECT_EQ(tutorial.current_checkpoint, 0u);
    EXPECT_EQ(level_time, 0u);
    EXPECT_NEAR(gcamera.position.z, tutorial.start_position.z, feet_tolerance);
    EXPECT_NEAR(gcamera.position.x, tutorial.start_position.x, feet_tolerance);
}

} // namespace
