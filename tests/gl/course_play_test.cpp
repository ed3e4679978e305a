// tests/gl/course_play_test.cpp -- each course behind the course list played by its scripted route from
// the list to the results screen, twice, with real GPU queries, the shipped scene and a real
// vantor-scores: every checkpoint in order, nothing fallen, the skills the course is about used (blinks
// only where no jump would do), the next beacon in sight from each checkpoint, and the same frames and
// finishing time both times; and a jump off a wall that lands on its ledge however late it comes
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>

#include "courses/courses.h"
#include "game/levels.h"
#include "game/loop.h"
#include "game/transitions.h"
#include "net/network.h"
#include "tests/support/course_checks.h"
#include "tests/support/course_script.h"

namespace {

// ---- what the movement rules say ----------------------------------------------------------------

constexpr float foot_probe = 0.3125f;        // the down ray's start above the feet: standing distance
constexpr float gravity_step = 0.48900002f;  // vertical speed lost per airborne frame
constexpr float wall_lift_step = 0.16350001f; // given back per frame while running along a wall
constexpr float top_speed = 12.0f;           // units per second on the ground
constexpr float speed_tolerance = 1e-3f;     // units per second
constexpr uint64_t tick_micros = 16666;      // game time of one frame
constexpr float half_view_width = 0.70f;     // radians: the screen's half width is about 46 degrees
constexpr float jump_rise = 2.45f;           // the most a plain jump lifts the feet
constexpr float jump_reach = 11.5f;          // the farthest a jump at full speed carries, landing 2 lower
constexpr float eye_height = 1.7f;           // eyes above the feet
constexpr float beam_fade_height = 14.0f;    // the checkpoint's beam fades out over this rise
constexpr float beam_sight_step = 1.5f;      // heights up the beam tried for a line of sight
constexpr int32_t blink_travelling = 3;

constexpr const char* player_name = "tester";

// ---- the courses --------------------------------------------------------------------------------

// What a course asks of its route, and what a good run of it takes.
struct designed_course {
    uint32_t number;           // on the wire
    uint64_t good_run_min_ms;  // the scripted run, a good one, lies within these
    uint64_t good_run_max_ms;
    float lowest_top;          // feet below this have fallen off the course
    uint32_t least_full_speed_jumps; // jumps from the ground at top speed
    uint32_t least_wall_run_frames;  // airborne frames held up by a wall
    uint32_t least_wall_jumps;       // jumps off a wall
    uint32_t blinks;                 // blinks the route fires, each where a jump would not do
    bool next_beacon_ahead;          // the next beam lies within the view where a checkpoint is collected
};

const designed_course designed_courses[] = {
    {1, 25000, 40000, 10.0f, 10, 0, 0, 0, true},   // "flow": running and jumping at speed
    {2, 15000, 40000, 4.0f, 0, 100, 4, 0, true},   // "ascent": wall runs and wall jumps, climbing
    {3, 10000, 40000, 8.0f, 0, 0, 0, 6, false},    // "Spires": blinks over gaps and up faces
    {4, 60000, 90000, 15.0f, 15, 400, 3, 12, false}, // "Gauntlet": everything in turn, three times
};

void PrintTo(const designed_course& d, std::ostream* out) { *out << "course " << d.number; }

// ---- reading a run's log ------------------------------------------------------------------------

bool standing(const course_frame& f) { return f.down > 0.0f && f.down <= foot_probe; }

// How the route moved between the start of the run's clock and its end.
struct skills_used {
    uint32_t full_speed_jumps = 0;
    uint32_t wall_run_frames = 0;
    uint32_t wall_jumps = 0;
};

skills_used skills_between(const course_log& log, size_t from, size_t to) {
    skills_used used;
    for (size_t k = from + 1; k <= to; k++) {
        const course_frame& before = log.frames[k - 1];
        const course_frame& f = log.frames[k];
        if (f.last_jump_frame != before.last_jump_frame) {
            if (standing(before) && f.move_speed >= top_speed - speed_tolerance) used.full_speed_jumps++;
            if (!standing(before)) used.wall_jumps++;
        } else if (!standing(f) && !standing(before) && before.vertical_speed != 0.0f &&
                   std::fabs(before.vertical_speed - f.vertical_speed - (gravity_step - wall_lift_step)) <
                       speed_tolerance) {
            used.wall_run_frames++;
        }
    }
    return used;
}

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

// From where checkpoint i is collected (frame f), some part of the next one's beam is in plain sight.
void expect_next_beacon_in_sight(const course_frame& f, uint32_t number, uint32_t i) {
    const vector3 eye = {f.position.x, f.position.y + eye_height, f.position.z};
    const vector3 next = course_find(number)->checkpoints[i + 1];
    bool seen = false;
    for (float rise = beam_sight_step; rise < beam_fade_height && !seen; rise += beam_sight_step) {
        const vector3 to_beam = vsub3({next.x, next.y + rise, next.z}, eye);
        const float hit = course_query_ray(eye, to_beam, number);
        seen = hit == 0.0f || hit > vnorm3(to_beam);
    }
    EXPECT_TRUE(seen) << "solids hide the whole beam of checkpoint " << i + 1;
}

// A game and a vantor-scores for each case.
template <typename parameter> class with_session : public ::testing::TestWithParam<parameter> {
protected:
    void SetUp() override {
        session = course_session_start(player_name);
        ASSERT_GT(session.server.pid, 0) << "vantor-scores did not start";
    }
    void TearDown() override { course_session_stop(&session); }

    course_session session;
};

class course_play : public with_session<designed_course> {
protected:
    void play_to_results(course_log* log) {
        const bool reached = course_play_to_results(log, loop_frame, 0, GetParam().number);
        std::printf("%s", course_phase_summary(*log).c_str());
        ASSERT_TRUE(reached);
    }
};

TEST_P(course_play, the_route_collects_every_checkpoint_in_order_and_two_runs_finish_in_the_same_time) {
    const designed_course& d = GetParam();
    const course* c = course_find(d.number);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(course_route_ready(d.number));
    const uint32_t level_index = level_index_tutorial + d.number;
    const uint32_t count = c->checkpoint_count;

    course_log first;
    ASSERT_NO_FATAL_FAILURE(play_to_results(&first));
    const size_t start = course_run_started_at(first, level_index);
    const size_t end = course_collected_at(first, count - 1, count);
    ASSERT_LT(end, first.frames.size());

    // In order, each once, and nothing fallen or restarted on the way.
    size_t previous = start;
    for (uint32_t i = 0; i < count; i++) {
        const size_t at = course_collected_at(first, i, count);
        EXPECT_GT(at, previous) << "checkpoint " << i;
        previous = at;
    }
    for (size_t k = start + 1; k < end; k++) {
        const course_frame& f = first.frames[k];
        ASSERT_GE(f.checkpoint, first.frames[k - 1].checkpoint) << "frame " << f.frame;
        ASSERT_GE(f.position.y, d.lowest_top) << "frame " << f.frame << " fell";
    }

    // The skills the course is about.
    const skills_used used = skills_between(first, start, end);
    std::printf("full-speed jumps %u, wall-run frames %u, wall jumps %u\n", used.full_speed_jumps,
                used.wall_run_frames, used.wall_jumps);
    EXPECT_GE(used.full_speed_jumps, d.least_full_speed_jumps);
    EXPECT_GE(used.wall_run_frames, d.least_wall_run_frames);
    EXPECT_GE(used.wall_jumps, d.least_wall_jumps);

    // Blinks only where a jump would not do.
    EXPECT_EQ(expect_blinks_beyond_jumps(first, start, end), d.blinks);

    // From where each checkpoint is collected, the next one's beam is in plain sight (within the view
    // where the course leads straight on to it).
    for (uint32_t i = 0; i + 1 < count; i++) {
        SCOPED_TRACE("from checkpoint " + std::to_string(i));
        const course_frame& f = first.frames[course_collected_at(first, i, count)];
        expect_next_beacon_in_sight(f, d.number, i);
        if (!d.next_beacon_ahead) continue;
        const course_beacon_sight sight = course_next_beacon_sight(f, c->checkpoints[i + 1], d.number);
        EXPECT_EQ(sight.hidden_at, 0.0f) << "a solid hides the beam";
        EXPECT_LT(sight.off_view, half_view_width) << "the beam is off the view";
    }

    // The finishing time counts the frames of the run; the server holds it for this course.
    const uint64_t run_ms = (end - start) * tick_micros / 1000;
    std::printf("course %u \"%s\": finishing time %llu ms over %zu frames\n", d.number, c->name,
                static_cast<unsigned long long>(run_ms), end - start);
    EXPECT_EQ(last_time.millis_total, run_ms);
    EXPECT_EQ(last_level, static_cast<int32_t>(d.number));
    EXPECT_GE(run_ms, d.good_run_min_ms);
    EXPECT_LE(run_ms, d.good_run_max_ms);
    std::array<score_entry, score_table_size> stored{};
    network_get_scores(stored.data(), d.number);
    EXPECT_EQ(stored[0].course, d.number);
    EXPECT_EQ(stored[0].time_ms, run_ms);

    // The second run plays the same course frames and finishes in the same time.
    const size_t first_end = first.frames.size();
    ASSERT_TRUE(course_play_back_to_menu(&first, loop_frame));
    course_log second;
    ASSERT_NO_FATAL_FAILURE(play_to_results(&second));
    EXPECT_EQ(last_time.millis_total, run_ms);
    const size_t second_start = course_run_started_at(second, level_index);
    ASSERT_EQ(second.frames.size() - second_start, first_end - start);
    for (size_t k = 0; k + second_start < second.frames.size(); k++) {
        const course_frame& a = first.frames[start + k];
        const course_frame& b = second.frames[second_start + k];
        ASSERT_TRUE(a.position.x == b.position.x && a.position.y == b.position.y && a.position.z == b.position.z &&
                    a.yaw == b.yaw)
            << "course frame " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(designed, course_play, ::testing::ValuesIn(designed_courses),
                         [](const ::testing::TestParamInfo<designed_course>& info) {
                             return std::string(course_find(info.param.number)->name);
                         });

// ---- a jump off a wall, early or late ----------------------------------------------------------

// ascent's first climb as its route takes it: a jump, then a jump off the wall some frames later. A
// player takes that second jump anywhere from early in the first one to its top and past it, and the
// throw off the wall carries the farther the later it comes: each must land on the ledge (the
// route's goal for the phase) rather than fly over it into the haze.
constexpr uint32_t ascent = 2;

class wall_jump_landing : public with_session<uint64_t> {
protected:
    void TearDown() override {
        course_route_2_wall_jump_delay = route_delay;
        with_session::TearDown();
    }

    const uint64_t route_delay = course_route_2_wall_jump_delay;
};

TEST_P(wall_jump_landing, a_jump_off_ascents_first_wall_lands_on_its_ledge_however_late_in_the_jump) {
    course_route_2_wall_jump_delay = GetParam();
    course_log log;
    const bool landed = course_play_through(&log, loop_frame, "jump off the first wall", ascent);
    std::printf("%s", course_phase_summary(log).c_str());
    ASSERT_FALSE(log.frames.empty());
    const vector3 at = log.frames.back().position;
    EXPECT_TRUE(landed) << "stands at (" << at.x << ", " << at.y << ", " << at.z << "): fell";
}

// Early in the jump (the route's own), at its top, and on the way down.
INSTANTIATE_TEST_SUITE_P(off_wall_frames, wall_jump_landing, ::testing::Values(10u, 24u, 36u));

} // namespace
