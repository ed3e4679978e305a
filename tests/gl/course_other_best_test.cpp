// tests/gl/course_other_best_test.cpp -- personal best, splits and the ghost on a course other than
// the tutorial: a short course of its own in course 1's slot, laid over the tutorial's deck, chosen
// from the course list and played twice with real GPU queries and a real vantor-scores
#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "courses/courses.h"
#include "game/best_run.h"
#include "game/camera.h"
#include "game/course_list.h"
#include "game/levels.h"
#include "game/loop.h"
#include "game/transitions.h"
#include "render/graphics.h"
#include "tests/support/course_script.h"

namespace {

constexpr uint32_t test_course = 1;          // wire number of the slot the test's course takes
constexpr uint32_t test_slot = level_index_tutorial + test_course;
constexpr uint64_t tick_micros = 16666;      // game time of one frame
constexpr uint64_t second_run_delay = 30;    // frames the second run stands at the start
constexpr float straight_ahead = 10.0f;      // units ahead of the feet the route aims
// Two checkpoints along the tutorial's deck, straight ahead of its start.
std::array<vector3, 2> deck_checkpoints = {{{0.0f, 2.0f, 8.0f}, {0.0f, 2.5f, 22.0f}}};

void run_along_the_deck(uint64_t n) {
    if (n == 0) course_key(GLFW_KEY_W, GLFW_PRESS);
    course_steer_toward({0.0f, gcamera.position.z + straight_ahead});
}
const course_phase_step deck_phases[] = {
    {"run along the deck to the finish", run_along_the_deck, course_finished},
};
const course_route deck_route = {deck_phases, std::size(deck_phases)};

// The test's course in course 1's slot, drawn and asked by the tutorial's programs; the slot's own
// table entry is put back before the game shuts down.
class course_other_best : public ::testing::Test {
protected:
    void SetUp() override {
        session = course_session_start("other");
        ASSERT_GT(session.server.pid, 0) << "vantor-scores did not start";
        saved = levels[test_slot];
        level& slot = levels[test_slot];
        const level& tutorial = levels[level_index_tutorial];
        slot.render_program = tutorial.render_program;
        slot.query_program = tutorial.query_program;
        slot.checkpoints = deck_checkpoints.data();
        slot.checkpoint_count = static_cast<uint32_t>(deck_checkpoints.size());
        slot.start_position = tutorial.start_position;
        slot.start_yaw = tutorial.start_yaw;
        slot.start_pitch = tutorial.start_pitch;
    }
    void TearDown() override {
        levels[test_slot] = saved;
        course_session_stop(&session);
    }
    course_session session;
    level saved{};
};

// Feet after each frame of the course's run, by the frame's clock (the last frame seen at a clock
// reading wins, as a restart at the start begins the clock again). The finishing frame, whose
// clock the fade to the results screen has already set back, is the one after the last.
std::map<uint64_t, vector3> feet_by_clock(const course_log& log) {
    std::map<uint64_t, vector3> feet;
    uint64_t last = 0;
    for (const course_frame& f : log.frames) {
        if (f.level != test_slot) continue;
        if (f.awaiting_anykey == 1) {
            feet[last + 1] = f.position;
            break;
        }
        if (f.in_transition == 0) feet[last = f.level_time / tick_micros] = f.position;
    }
    return feet;
}

// Whole milliseconds of the clock when checkpoint i was collected; the last one's is the finish.
int64_t collected_millis(const course_log& log, uint32_t i, uint64_t finish_millis) {
    if (i + 1 == deck_checkpoints.size()) return static_cast<int64_t>(finish_millis);
    for (const course_frame& f : log.frames)
        if (f.level == test_slot && f.checkpoint > i) return static_cast<int64_t>(f.level_time / 1000);
    return -1;
}

bool shows(const std::vector<canvas_item>& texts, const std::string& text) {
    return std::any_of(texts.begin(), texts.end(), [&](const canvas_item& t) { return t.text == text; });
}

TEST_F(course_other_best, the_best_split_and_ghost_work_on_a_course_other_than_the_tutorial) {
    const std::string best_path = session.tree.res + "/best-1.dat";
    const std::string tutorial_best_path = session.tree.res + "/best-0.dat";

    // The first run, chosen from the course list, becomes the course's best in its own file.
    course_log first;
    ASSERT_TRUE(course_play_to_results(&first, loop_frame, 0, test_course, &deck_route)) << course_phase_summary(first);
    std::printf("%s", course_phase_summary(first).c_str());
    EXPECT_EQ(last_level, static_cast<int32_t>(test_course));
    best_run saved_best{};
    ASSERT_TRUE(best_run_file_read(best_path.c_str(), test_course, 2, &saved_best));
    EXPECT_FALSE(test_file_exists(tutorial_best_path));
    const uint64_t first_ms = last_time.millis_total;
    EXPECT_EQ(saved_best.finish_micros / 1000, first_ms);
    const std::vector<canvas_item> first_texts = course_frame_texts();
    EXPECT_TRUE(shows(first_texts, course_find(test_course)->name)) << "the heading names the course";
    EXPECT_TRUE(shows(first_texts, "New personal best"));
    ASSERT_TRUE(course_play_back_to_menu(&first, loop_frame));

    // The second run stands a while first: each split is that much behind, and the ghost runs the
    // first run's frames by the clock.
    std::vector<int64_t> split_deltas;
    std::map<uint64_t, vector3> ghost_by_clock;
    const course_frame_function watched = [&] {
        const uint32_t shown_before = best_run_shown.frames_left;
        loop_frame();
        if (best_run_shown.frames_left > shown_before) split_deltas.push_back(best_run_shown.delta_millis);
        const render_uniform_data u = graphics_uniforms();
        if (current_level->index == test_slot && level_in_transition == 0 && u.ghost_enabled == 1.0f)
            ghost_by_clock[level_time / tick_micros] = u.ghost_position;
    };
    course_log second;
    ASSERT_TRUE(course_play_to_results(&second, watched, second_run_delay, test_course, &deck_route))
        << course_phase_summary(second);
    EXPECT_EQ(course_list_best_millis[test_course], first_ms) << "the course list's row shows the best";
    EXPECT_EQ(course_list_best_millis[course_tutorial], 0u);

    ASSERT_EQ(split_deltas.size(), deck_checkpoints.size());
    for (uint32_t i = 0; i < deck_checkpoints.size(); i++) {
        const int64_t expected = collected_millis(second, i, last_time.millis_total) -
                                 collected_millis(first, i, first_ms);
        EXPECT_EQ(split_deltas[i], expected) << "checkpoint " << i;
        EXPECT_GT(split_deltas[i], 0) << "checkpoint " << i;
    }

    const std::map<uint64_t, vector3> first_feet = feet_by_clock(first);
    ASSERT_FALSE(ghost_by_clock.empty());
    const uint64_t last_first = first_feet.rbegin()->first;
    for (const auto& [k, ghost] : ghost_by_clock) {
        const vector3 f = first_feet.at(std::min(k, last_first));
        ASSERT_TRUE(ghost.x == f.x && ghost.y == f.y && ghost.z == f.z) << "course frame " << k;
    }

    // Slower than the best: the best stays, and the results screen shows it.
    best_run kept{};
    ASSERT_TRUE(best_run_file_read(best_path.c_str(), test_course, 2, &kept));
    EXPECT_EQ(kept.finish_micros, saved_best.finish_micros);
    const std::vector<canvas_item> second_texts = course_frame_texts();
    char best_line[64];
    std::snprintf(best_line, sizeof best_line, "Personal best %02llu:%02llu:%03llu",
                  static_cast<unsigned long long>(first_ms / 60000), static_cast<unsigned long long>(first_ms / 1000 % 60),
                  static_cast<unsigned long long>(first_ms % 1000));
    EXPECT_TRUE(shows(second_texts, best_line)) << best_line;
    EXPECT_FALSE(shows(second_texts, "New personal best"));
}

} // namespace
