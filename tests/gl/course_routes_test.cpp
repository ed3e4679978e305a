// tests/gl/course_routes_test.cpp -- the courses behind the course list, each played by its scripted
// route from the list to the results screen, twice, with real GPU queries and a real vantor-scores
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "courses/courses.h"
#include "game/levels.h"
#include "game/loop.h"
#include "game/transitions.h"
#include "net/network.h"
#include "tests/support/course_checks.h"
#include "tests/support/course_script.h"

namespace {

// ---- what the movement rules say, in the units the game uses ------------------------------------

constexpr float foot_probe = 0.3125f;     // the down ray's start above the feet: standing distance
constexpr float jump_rise = 2.45f;        // the most a plain jump lifts the feet
constexpr float jump_reach = 11.5f;       // the farthest a jump at full speed carries, landing 2 lower
constexpr float eye_height = 1.7f;        // eyes above the feet
constexpr float beam_fade_height = 14.0f; // the checkpoint's beam fades out over this rise
constexpr float beam_sight_step = 1.5f;   // heights up the beam tried for a line of sight
constexpr uint64_t tick_micros = 16666;   // game time of one frame
constexpr int32_t blink_travelling = 3;
constexpr const char* player_name = "tester";

// What each course's route asks of the player.
struct course_case {
    uint32_t number;     // wire number
    uint32_t blinks;     // blinks the route fires, each over more than a jump covers or up more than it rises
    uint32_t jumps;      // jumps from the ground
};

const std::array<course_case, 2> course_cases = {{
    {3, 6, 3},
    {4, 4, 5},
}};

// ---- reading a run's log ------------------------------------------------------------------------

bool standing(const course_frame& f) { return f.down > 0.0f && f.down <= foot_probe; }

// The feet where the player last stood before the blink starting at frame k, and first stands after
// its travel (travel frames cast no rays: their down answer is the one before the blink).
vector3 stood_before(const course_log& log, size_t k) {
    while (k > 0 && !standing(log.frames[k - 1])) k--;
    return log.frames[k > 0 ? k - 1 : 0].position;
}
vector3 stands_after(const course_log& log, size_t k) {
    while (k + 1 < log.frames.size() && log.frames[k].blink_state == blink_travelling) k++;
    while (k + 1 < log.frames.size() && !standing(log.frames[k])) k++;
    return log.frames[k].position;
}

// Every blink of the run carried the player where no jump could: farther than a jump's reach or
// higher than its rise, from standing to standing.
uint32_t expect_blinks_beyond_jumps(const course_log& log, size_t from, size_t to) {
    uint32_t blinks = 0;
    for (size_t k = from + 1; k <= to; k++) {
        if (log.frames[k].blink_state != blink_travelling || log.frames[k - 1].blink_state == blink_travelling) continue;
        blinks++;
        const vector3 a = stood_before(log, k);
        const vector3 b = stands_after(log, k);
        const float across = std::hypot(b.x - a.x, b.z - a.z);
        EXPECT_TRUE(across > jump_reach || b.y - a.y > jump_rise)
            << "the blink at frame " << log.frames[k].frame << " went " << across << " across and " << b.y - a.y
            << " up: a jump would have done";
    }
    return blinks;
}

uint32_t jumps_from_the_ground(const course_log& log, size_t from, size_t to) {
    uint32_t jumps = 0;
    for (size_t k = from + 1; k <= to; k++) {
        const course_frame& f = log.frames[k];
        jumps += f.last_jump_frame == f.pframe && standing(log.frames[k - 1]) ? 1 : 0;
    }
    return jumps;
}

// From where each checkpoint is collected, some part of the next one's beam is in plain sight.
void expect_next_beacons_in_sight(const course_log& log, uint32_t number) {
    const course* c = course_find(number);
    for (uint32_t i = 0; i + 1 < c->checkpoint_count; i++) {
        SCOPED_TRACE("from checkpoint " + std::to_string(i));
        const course_frame& f = log.frames[course_collected_at(log, i, c->checkpoint_count)];
        const vector3 eye = {f.position.x, f.position.y + eye_height, f.position.z};
        const vector3 next = c->checkpoints[i + 1];
        bool seen = false;
        for (float rise = beam_sight_step; rise < beam_fade_height && !seen; rise += beam_sight_step) {
            const vector3 to_beam = vsub3({next.x, next.y + rise, next.z}, eye);
            const float hit = course_query_ray(eye, to_beam, number);
            seen = hit == 0.0f || hit > vnorm3(to_beam);
        }
        EXPECT_TRUE(seen) << "solids hide the whole beam of checkpoint " << i + 1;
    }
}

class course_routes : public ::testing::Test {
protected:
    void SetUp() override {
        session = course_session_start(player_name);
        ASSERT_GT(session.server.pid, 0) << "vantor-scores did not start";
    }
    void TearDown() override { course_session_stop(&session); }

    course_session session;
};

TEST_F(course_routes, every_course_is_finished_through_its_checkpoints_in_order_and_twice_in_the_same_time) {
    for (const course_case& cc : course_cases) {
        const course* c = course_find(cc.number);
        const uint32_t level_index = level_index_tutorial + cc.number;
        SCOPED_TRACE(c->name);
        ASSERT_TRUE(course_route_ready(cc.number));

        course_log first;
        const bool reached = course_play_to_results(&first, loop_frame, 0, cc.number);
        std::printf("%s:\n%s", c->name, course_phase_summary(first).c_str());
        ASSERT_TRUE(reached);

        // Every checkpoint, in order.
        const size_t start = course_run_started_at(first, level_index);
        size_t before = start;
        for (uint32_t i = 0; i < c->checkpoint_count; i++) {
            const size_t at = course_collected_at(first, i, c->checkpoint_count);
            ASSERT_LT(at, first.frames.size()) << "checkpoint " << i << " never collected";
            EXPECT_GT(at, before) << "checkpoint " << i << " out of order";
            before = at;
        }
        const size_t end = before;
        EXPECT_EQ(expect_blinks_beyond_jumps(first, start, end), cc.blinks);
        EXPECT_EQ(jumps_from_the_ground(first, start, end), cc.jumps);
        expect_next_beacons_in_sight(first, cc.number);

        // The recorded time counts every frame from the end of the fade into the course up to and
        // including the frame of the last checkpoint, and the server holds it for this course.
        const uint64_t run_ms = (end - start) * tick_micros / 1000;
        std::printf("%s: finishing time %llu ms over %zu frames\n", c->name, static_cast<unsigned long long>(run_ms),
                    end - start);
        EXPECT_EQ(last_time.millis_total, run_ms);
        std::array<score_entry, score_table_size> stored{};
        network_get_scores(stored.data(), cc.number);
        EXPECT_EQ(stored[0].course, cc.number);
        EXPECT_EQ(stored[0].time_ms, run_ms);
        EXPECT_STREQ(stored[0].name, player_name);

        // Back to the menu, and the same course again: the same frames to the millisecond.
        const size_t first_end = first.frames.size();
        ASSERT_TRUE(course_play_back_to_menu(&first, loop_frame));
        course_log second;
        ASSERT_TRUE(course_play_to_results(&second, loop_frame, 0, cc.number));
        EXPECT_EQ(last_time.millis_total, run_ms);
        const size_t second_start = course_run_started_at(second, level_index);
        ASSERT_EQ(second.frames.size() - second_start, first_end - start);
        EXPECT_EQ(course_first_other_feet(first, start, second, second_start), first_end - start);
        ASSERT_TRUE(course_play_back_to_menu(&second, loop_frame));
    }
}

} // namespace
