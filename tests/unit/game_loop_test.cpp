// tests/unit/game_loop_test.cpp -- frame pacing, the fixed-step level clock and its split
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/loop.h"
#include "util/tov_timer.h"

namespace {

struct pacing_case {
    const char* name;
    uint64_t span_micros;
    int32_t vsync;
    int32_t expected; // whole milliseconds, or pacing_no_sleep
};

// The budget is 33333 microseconds, and the rest is cut to whole milliseconds: a span of 334
// leaves 32999, so 32. A rest under one millisecond gives 0, which is a different answer from
// pacing_no_sleep, given once nothing is left. With vsync on, the answer is pacing_no_sleep
// whatever the span. UINT64_MAX is what an unsigned difference of -1 wraps to, and must count as
// over the budget, not as a small span.
TEST(game_loop, pacing_sleeps_the_rest_of_the_budget_in_whole_milliseconds) {
    const std::vector<pacing_case> cases = {
        {"budget used exactly", 33333, 0, pacing_no_sleep},
        {"one microsecond left", 33332, 0, 0},
        {"just under a millisecond left", 32334, 0, 0},
        {"one millisecond left", 32333, 0, 1},
        {"nothing done", 0, 0, 33},
        {"a third of a millisecond into a new one", 333, 0, 33},
        {"just past the first millisecond", 334, 0, 32},
        {"half the budget", 16666, 0, 16},
        {"over the budget", 50000, 0, pacing_no_sleep},
        {"clock reading behind the reference", UINT64_MAX, 0, pacing_no_sleep},
        {"vsync, nothing done", 0, 1, pacing_no_sleep},
        {"vsync, one microsecond left", 33332, 1, pacing_no_sleep},
        {"vsync, over the budget", 50000, 1, pacing_no_sleep},
    };
    for (const pacing_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(loop_pacing_millis(c.span_micros, c.vsync), c.expected);
    }
}

// The level clock counts frames, not real time: slow frames do not add to it.
TEST(game_loop, level_time_after_n_frames_is_n_fixed_steps) {
    const std::vector<uint64_t> frame_counts = {0, 1, 2, 60, 3600, 100000};
    for (uint64_t n : frame_counts) {
        SCOPED_TRACE(std::to_string(n) + " frames");
        level_time = 0;
        for (uint64_t i = 0; i < n; i++) {
            // One frame sleeps past its 16666 microsecond step; the total below must not show it.
            // Runs of 0 and 1 frames do not get this far.
            if (i == 1) {
                tov_sleep(20); // a frame that took longer than its step
            }
            level_tick();
        }
        // Sixty frames therefore make 999960 microseconds, slightly under a second.
        EXPECT_EQ(level_time, n * 16666);
    }
}

struct split_case {
    uint64_t micros;
    time_parts expected;
};

// Each part is cut, not rounded: 61234567 microseconds are 61234 milliseconds, or 1 minute, 1
// second and 234. There is no hours part, so 3723 seconds give 62 minutes and 3 seconds. In the
// last row 2^32 + 5 seconds cut to 32 bits leave 5, while millis_total keeps its full 64-bit
// value.
TEST(game_loop, level_time_get_splits_the_clock) {
    const std::vector<split_case> cases = {
        {0, {0, 0, 0, 0}},
        {999, {0, 0, 0, 0}},
        {61234567, {61234, 1, 1, 234}},
        {59999999, {59999, 0, 59, 999}},
        {60000000, {60000, 1, 0, 0}},
        {3723004000, {3723004, 62, 3, 4}},
        // Whole seconds are cut to 32 bits before minutes and seconds are taken.
        {(uint64_t{1} << 32) * 1000000 + 5000000, {(uint64_t{1} << 32) * 1000 + 5000, 0, 5, 0}},
    };
    for (const split_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.micros) + " microseconds");
        level_time = c.micros;
        const time_parts parts = level_time_get();
        EXPECT_EQ(parts.millis_total, c.expected.millis_total);
        EXPECT_EQ(parts.minutes, c.expected.minutes);
        EXPECT_EQ(parts.seconds, c.expected.seconds);
        EXPECT_EQ(parts.millis, c.expected.millis);
    }
    // The clock is a global, so it is put back to zero for whatever runs next.
    level_time = 0;
}

} // namespace
