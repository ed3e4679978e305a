// tests/gl/course_run_test.cpp -- the tutorial played from the menu click through every skill to the
// results screen and back, twice, with real GPU queries, the shipped course and a real vantor-scores
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "game/best_run.h"
#include "game/levels.h"
#include "game/loop.h"
#include "game/transitions.h"
#include "net/network.h"
#include "physics/physics.h"
#include "render/canvas.h"
#include "render/graphics.h"
#include "tests/support/course_checks.h"
#include "tests/support/course_script.h"

namespace {

// ---- what the movement rules say, in the units the game uses ------------------------------------

constexpr float foot_probe = 0.3125f;        // the down ray's start above the feet: standing distance
constexpr float jump_distance = 0.3325f;     // down answers below this allow a jump from the ground
constexpr float jump_speed = 12.0f;          // vertical speed a ground jump gives
constexpr float gravity_step = 0.48900002f;  // vertical speed lost per airborne frame
constexpr float wall_lift_step = 0.16350001f; // given back per frame while running along a wall
constexpr float wall_jump_lowest = 10.0f;    // vertical speed range a wall jump gives
constexpr float wall_jump_highest = 14.0f;
constexpr float wall_run_reach = 1.0f;       // feet within this of a side wall keep a wall run going
constexpr float blink_cost = 0.5f;           // energy of one blink of up to 18 units
constexpr uint64_t tick_micros = 16666;      // game time of one frame
constexpr float speed_tolerance = 1e-4f;     // units per second
constexpr float half_view_width = 0.70f;     // radians: the screen's half width is about 46 degrees

// ---- where the course's skills are (the layout of scenes/tutorial.glsl) -------------------------

constexpr float runway_top = 2.0f;           // deck and square
constexpr float step_top = 4.0f;             // the step, the landing and the corridor
constexpr float ledge_top = 7.2f;
constexpr float gap_wall_run_low_x = -25.0f; // the wall-run gap between the step and the landing
constexpr float gap_wall_run_high_x = -13.0f;
constexpr float gap_blink_low_z = 3.0f;      // the blink gap between the ledge and the last tower
constexpr float gap_blink_high_z = 19.0f;
constexpr uint64_t min_wall_run_frames = 50; // 12 units at 12 units per second take 60 frames
constexpr uint32_t signposted_checkpoint = 2; // from here a board points the way to the next one

constexpr const char* player_name = "tester";
constexpr uint32_t checkpoint_total = 5;

// ---- reading a run's log ------------------------------------------------------------------------

bool standing(const course_frame& f) { return f.down > 0.0f && f.down <= foot_probe; }
bool airborne(const course_frame& f) { return f.down == 0.0f || f.down > foot_probe; }

// Distance from the foot probe to the nearest solid across the direction of travel, either side;
// infinity when neither side has one.
float side_wall_distance(vector3 feet, vector3 travel) {
    const vector3 across = {-travel.z, 0.0f, travel.x};
    const vector3 probe = {feet.x, feet.y + foot_probe, feet.z};
    float nearest = std::numeric_limits<float>::infinity();
    for (float side : {1.0f, -1.0f}) {
        const float d = course_query_ray(probe, vmuls3(across, side));
        if (d > 0.0f) nearest = std::min(nearest, d);
    }
    return nearest;
}

bool same_color(canvas_color a, canvas_color b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

class course_run : public ::testing::Test {
protected:
    void SetUp() override {
        session = course_session_start(player_name);
        ASSERT_GT(session.server.pid, 0) << "vantor-scores did not start";
    }
    void TearDown() override { course_session_stop(&session); }

    // Plays from the menu to the results screen, printing the phases and the frames they took.
    void play_to_results(course_log* log) {
        const bool reached = course_play_to_results(log, loop_frame);
        std::printf("%s", course_phase_summary(*log).c_str());
        ASSERT_TRUE(reached);
    }

    course_session session;
};

// ---- the checks of one run, one per checkpoint and skill ----------------------------------------

// Running: the first checkpoint is collected with the feet on the deck, moving.
void expect_first_by_running(const course_log& log) {
    const course_frame& f = log.frames[course_collected_at(log, 0, checkpoint_total)];
    EXPECT_TRUE(standing(f)) << "down " << f.down;
    EXPECT_EQ(f.position.y, runway_top);
    EXPECT_GT(f.move_speed, 0.0f);
}

// A jump up: a jump from the ground between the first two checkpoints, and the second one collected
// with the feet at the step's height, out of reach from the deck without it.
void expect_second_by_jumping_up(const course_log& log) {
    const size_t from = course_collected_at(log, 0, checkpoint_total);
    const size_t to = course_collected_at(log, 1, checkpoint_total);
    ASSERT_LT(to, log.frames.size());
    bool jumped = false;
    for (size_t k = from + 1; k <= to; k++) {
        const course_frame& f = log.frames[k];
        jumped = jumped || (f.last_jump_frame == f.pframe && f.vertical_speed == jump_speed &&
                            log.frames[k - 1].down < jump_distance);
    }
    EXPECT_TRUE(jumped);
    EXPECT_GT(log.frames[to].position.y, step_top - 0.5f);
}

// Wall running: every frame over the gap is airborne, with the wall's lift applied (the vertical
// speed falls by gravity less the lift) and a side wall within reach; no blink helps.
void expect_third_by_wall_running(const course_log& log) {
    const size_t from = course_collected_at(log, 1, checkpoint_total);
    const size_t to = course_collected_at(log, 2, checkpoint_total);
    ASSERT_LT(to, log.frames.size());
    uint64_t over_gap = 0;
    for (size_t k = from + 1; k <= to; k++) {
        const course_frame& before = log.frames[k - 1];
        const course_frame& f = log.frames[k];
        if (f.position.x <= gap_wall_run_low_x || f.position.x >= gap_wall_run_high_x) continue;
        SCOPED_TRACE("frame " + std::to_string(f.frame));
        over_gap++;
        EXPECT_TRUE(airborne(f));
        EXPECT_EQ(f.blink_state, 0);
        EXPECT_NEAR(f.vertical_speed - before.vertical_speed, wall_lift_step - gravity_step, speed_tolerance);
        EXPECT_LT(side_wall_distance(before.position, before.direction), wall_run_reach);
    }
    EXPECT_GE(over_gap, min_wall_run_frames);
    EXPECT_EQ(log.frames[to].position.y, step_top) << "lands on the far side";
}

// Jumping off a wall: a jump starts in the air (a wall jump: upward speed of 10 to 14 and travel
// turned away from the wall, toward -x) before the fourth checkpoint, which lies on the ledge.
void expect_fourth_by_wall_jump(const course_log& log) {
    const size_t from = course_collected_at(log, 2, checkpoint_total);
    const size_t to = course_collected_at(log, 3, checkpoint_total);
    ASSERT_LT(to, log.frames.size());
    uint64_t wall_jumps = 0;
    for (size_t k = from + 1; k <= to; k++) {
        const course_frame& f = log.frames[k];
        EXPECT_EQ(f.blink_state, 0);
        if (f.last_jump_frame != f.pframe || !airborne(log.frames[k - 1])) continue;
        wall_jumps++;
        EXPECT_GE(f.vertical_speed, wall_jump_lowest);
        EXPECT_LE(f.vertical_speed, wall_jump_highest);
        EXPECT_LT(f.direction.x, -0.99f);
    }
    EXPECT_EQ(wall_jumps, 1u);
    EXPECT_GT(log.frames[to].position.y, ledge_top - 0.5f);
}

// Blinking: every frame over the last gap is a blink's travel frame, and the blink cost half the bar.
void expect_fifth_by_blinking(const course_log& log) {
    const size_t from = course_collected_at(log, 3, checkpoint_total);
    const size_t to = course_collected_at(log, 4, checkpoint_total);
    ASSERT_LT(to, log.frames.size());
    uint64_t over_gap = 0;
    for (size_t k = from + 1; k <= to; k++) {
        const course_frame& f = log.frames[k];
        if (f.position.z <= gap_blink_low_z || f.position.z >= gap_blink_high_z) continue;
        over_gap++;
        EXPECT_EQ(f.blink_state, 3) << "frame " << f.frame;
        EXPECT_NEAR(f.energy, 1.0f - blink_cost, speed_tolerance) << "frame " << f.frame;
    }
    EXPECT_GT(over_gap, 0u);
}

// The route reads from the player's eyes: from where each checkpoint is collected, nothing solid
// hides the next one's beam, and it lies within the view (except past the board that points the way).
void expect_next_beacons_in_sight(const course_log& log) {
    const level& course = levels[level_index_tutorial];
    for (uint32_t i = 0; i + 1 < checkpoint_total; i++) {
        SCOPED_TRACE("from checkpoint " + std::to_string(i));
        const course_frame& f = log.frames[course_collected_at(log, i, checkpoint_total)];
        const course_beacon_sight sight = course_next_beacon_sight(f, course.checkpoints[i + 1], course_tutorial);
        EXPECT_EQ(sight.hidden_at, 0.0f) << "a solid hides the beam";
        if (i == signposted_checkpoint) continue;
        EXPECT_LT(sight.off_view, half_view_width) << "the beam is off the view";
    }
}

TEST_F(course_run, every_skill_collects_its_checkpoint_and_two_runs_finish_in_the_same_time) {
    course_log first;
    ASSERT_NO_FATAL_FAILURE(play_to_results(&first));
    expect_first_by_running(first);
    expect_second_by_jumping_up(first);
    expect_third_by_wall_running(first);
    expect_fourth_by_wall_jump(first);
    expect_fifth_by_blinking(first);
    expect_next_beacons_in_sight(first);

    // The recorded time counts every frame from the end of the fade into the course up to and
    // including the frame of the last checkpoint.
    const size_t start = course_run_started_at(first, level_index_tutorial);
    const size_t end = course_collected_at(first, checkpoint_total - 1, checkpoint_total);
    ASSERT_LT(end, first.frames.size());
    const uint64_t run_ms = (end - start) * tick_micros / 1000;
    std::printf("finishing time %llu ms over %zu frames\n", static_cast<unsigned long long>(run_ms), end - start);
    EXPECT_EQ(last_time.millis_total, run_ms);
    EXPECT_EQ(last_level, 0);

    // The server holds the run for course 0, as a fresh request shows.
    std::array<score_entry, score_table_size> stored{};
    network_get_scores(stored.data(), 0);
    EXPECT_EQ(stored[0].course, 0u);
    EXPECT_EQ(stored[0].time_ms, run_ms);
    EXPECT_STREQ(stored[0].name, player_name);
    EXPECT_EQ(stored[1].name[0], '\0');
    EXPECT_EQ(last_scores[0].time_ms, run_ms);

    // The results screen's table shows it in the highlight colour: its time and its name.
    const std::vector<canvas_item> texts = course_frame_texts();
    const canvas_color highlight = {128, 0, 0, 128};
    char row[32];
    std::snprintf(row, sizeof row, "1.\t%02llu:%02llu:%03llu", static_cast<unsigned long long>(run_ms / 60000),
                  static_cast<unsigned long long>(run_ms / 1000 % 60), static_cast<unsigned long long>(run_ms % 1000));
    auto shown = [&](const std::string& text) {
        return std::any_of(texts.begin(), texts.end(),
                           [&](const canvas_item& t) { return t.text == text && same_color(t.color, highlight); });
    };
    EXPECT_TRUE(shown(row)) << row;
    EXPECT_TRUE(shown(player_name));

    // Any key returns to the menu.
    const size_t first_end = first.frames.size();
    ASSERT_TRUE(course_play_back_to_menu(&first, loop_frame));
    EXPECT_EQ(current_level, &levels[level_index_menu]);

    // The second run, from the same menu, plays the same course frames to the millisecond (its
    // fade into the course runs twice over: the first run's completion left a restart pending).
    course_log second;
    ASSERT_NO_FATAL_FAILURE(play_to_results(&second));
    EXPECT_EQ(last_time.millis_total, run_ms);
    const size_t second_start = course_run_started_at(second, level_index_tutorial);
    ASSERT_EQ(second.frames.size() - second_start, first_end - start);
    EXPECT_EQ(course_first_other_feet(first, start, second, second_start), first_end - start);
    network_get_scores(stored.data(), 0);
    EXPECT_EQ(stored[1].time_ms, run_ms);
    EXPECT_STREQ(stored[1].name, player_name);
}

// ---- racing the personal best --------------------------------------------------------------------

constexpr uint64_t second_run_delay = 5;    // frames the second run stands at the start
constexpr uint64_t split_frames = 120;      // a split shows for 2 s of game time
constexpr float split_size = 36.0f;         // the split's text size on the HUD
constexpr canvas_color behind_color = {220, 0, 0, 200};

// What the HUD showed of the split in one frame, if anything.
struct split_seen {
    std::string text;
    canvas_color color;
};

// The split text for a difference in whole milliseconds, as the HUD writes it.
std::string split_text(int64_t delta_ms) {
    char text[32];
    const int64_t m = delta_ms < 0 ? -delta_ms : delta_ms;
    std::snprintf(text, sizeof text, "%s%lld.%03lld", delta_ms < 0 ? "-" : delta_ms > 0 ? "+" : "",
                  static_cast<long long>(m / 1000), static_cast<long long>(m % 1000));
    return text;
}

TEST_F(course_run, the_second_run_races_the_first_with_splits_and_its_ghost) {
    const std::string best_path = session.tree.res + "/best-0.dat";
    EXPECT_FALSE(test_file_exists(best_path));

    // The first run becomes the best: its time, its checkpoint times and every frame, in the file.
    course_log first;
    ASSERT_NO_FATAL_FAILURE(play_to_results(&first));
    const size_t start = course_run_started_at(first, level_index_tutorial);
    const size_t end = course_collected_at(first, checkpoint_total - 1, checkpoint_total);
    ASSERT_LT(end, first.frames.size());
    best_run saved{};
    ASSERT_TRUE(best_run_file_read(best_path.c_str(), 0, checkpoint_total, &saved));
    EXPECT_EQ(saved.finish_micros, (end - start) * tick_micros);
    std::vector<uint64_t> first_times; // game time of each checkpoint in the first run
    for (uint32_t i = 0; i < checkpoint_total; i++) {
        first_times.push_back((course_collected_at(first, i, checkpoint_total) - start) * tick_micros);
        EXPECT_EQ(saved.checkpoint_micros[i], first_times[i]) << "checkpoint " << i;
    }
    ASSERT_EQ(saved.frames.size(), end - start + 1);
    for (size_t k = 0; k < saved.frames.size(); k++) {
        const course_frame& f = first.frames[start + k];
        ASSERT_TRUE(saved.frames[k].position.x == f.position.x && saved.frames[k].position.y == f.position.y &&
                    saved.frames[k].position.z == f.position.z && saved.frames[k].yaw == f.yaw)
            << "course frame " << k;
    }
    const std::string best_bytes = test_read_file(best_path);
    ASSERT_TRUE(course_play_back_to_menu(&first, loop_frame));

    // The second run stands still for a few frames, then plays the same route: every frame's HUD
    // goes through the recording canvas, and the ghost's place is read as the scene pass gets it.
    canvas_shutdown();
    canvas_init_recording(canvas_font_path);
    std::vector<std::optional<split_seen>> splits;
    std::vector<render_uniform_data> uniforms;
    const course_frame_function watched = [&] {
        loop_frame();
        std::optional<split_seen> seen;
        for (const canvas_item& item : canvas_recorded())
            if (item.kind == canvas_item_text && item.size == split_size) seen = split_seen{item.text, item.color};
        splits.push_back(seen);
        uniforms.push_back(graphics_uniforms());
    };
    course_log second;
    const bool reached = course_play_to_results(&second, watched, second_run_delay);
    std::printf("%s", course_phase_summary(second).c_str());
    const std::vector<canvas_item> results = canvas_recorded();
    canvas_shutdown();
    canvas_init(canvas_font_path);
    ASSERT_TRUE(reached);
    ASSERT_EQ(splits.size(), second.frames.size());

    // The same route, started later: every checkpoint comes the delay later.
    const size_t second_start = course_run_started_at(second, level_index_tutorial);
    std::vector<size_t> second_at;
    for (uint32_t i = 0; i < checkpoint_total; i++) {
        second_at.push_back(course_collected_at(second, i, checkpoint_total));
        ASSERT_EQ((second_at[i] - second_start) * tick_micros, first_times[i] + second_run_delay * tick_micros)
            << "checkpoint " << i;
    }

    // At each checkpoint the HUD shows, in red, how far behind the best the run is, from that frame
    // for 2 s or until the next one; before the first checkpoint it shows none.
    const size_t second_end = second_at[checkpoint_total - 1];
    for (size_t k = second_start; k <= second_end; k++) {
        std::optional<std::string> expected;
        for (uint32_t i = 0; i < checkpoint_total; i++) {
            if (k < second_at[i] || k >= second_at[i] + split_frames) continue;
            const uint64_t mine = first_times[i] + second_run_delay * tick_micros;
            expected = split_text(static_cast<int64_t>(mine / 1000) - static_cast<int64_t>(first_times[i] / 1000));
        }
        SCOPED_TRACE("frame " + std::to_string(k) + (expected ? " expects " + *expected : " expects none"));
        ASSERT_EQ(splits[k].has_value(), expected.has_value());
        if (!expected) continue;
        EXPECT_EQ(splits[k]->text, *expected);
        EXPECT_TRUE(same_color(splits[k]->color, behind_color));
    }
    for (uint32_t i = 0; i < checkpoint_total; i++) EXPECT_TRUE(splits[second_at[i]].has_value()) << i;

    // The ghost runs the first run's frames in step with this run's clock and waits at the finish.
    for (size_t k = second_start; k < second_end; k++) {
        const size_t course_frame_index = std::min(k - second_start, end - start);
        const course_frame& f = first.frames[start + course_frame_index];
        const render_uniform_data& u = uniforms[k];
        SCOPED_TRACE("course frame " + std::to_string(k - second_start));
        ASSERT_EQ(u.ghost_enabled, 1.0f);
        ASSERT_TRUE(u.ghost_position.x == f.position.x && u.ghost_position.y == f.position.y &&
                    u.ghost_position.z == f.position.z);
    }
    EXPECT_EQ(uniforms[second_start - 1].ghost_enabled, 0.0f) << "not during the fade into the course";
    EXPECT_EQ(uniforms.back().ghost_enabled, 0.0f) << "not on the results screen";

    // Slower than the best: the file stays as it was, and the results screen names the best.
    EXPECT_EQ(test_read_file(best_path), best_bytes);
    const uint64_t best_ms = (end - start) * tick_micros / 1000;
    char best_line[64];
    std::snprintf(best_line, sizeof best_line, "Personal best %02llu:%02llu:%03llu",
                  static_cast<unsigned long long>(best_ms / 60000), static_cast<unsigned long long>(best_ms / 1000 % 60),
                  static_cast<unsigned long long>(best_ms % 1000));
    auto shown = [&](const std::string& text) {
        return std::any_of(results.begin(), results.end(), [&](const canvas_item& t) { return t.text == text; });
    };
    EXPECT_TRUE(shown(best_line)) << best_line;
    EXPECT_FALSE(shown("New personal best"));
}

} // namespace
