// tests/unit/util_timer_test.cpp -- stopwatch conversion, sleep request split and interrupted sleeps
#include "util/tov_timer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <sys/time.h>

namespace {

uint64_t clock_nanos()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

TEST(timer, create_resets_to_a_nanosecond_timebase)
{
    tov_timer* t = tov_timer_create();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->numer, 1u);
    EXPECT_EQ(t->denom, 1u);
    EXPECT_LT(t->start, clock_nanos() + 1); // taken from the same clock, not in the future
    tov_timer_destroy(t);
}

TEST(timer, micros_start_small_and_never_decrease)
{
    tov_timer t{};
    EXPECT_EQ(tov_timer_reset(&t), 0);
    uint64_t last = tov_timer_get_micros(&t);
    EXPECT_LT(last, 1000000u); // one second would mean the reset did not take
    for (int i = 0; i < 10000; ++i) {
        const uint64_t now = tov_timer_get_micros(&t);
        ASSERT_GE(now, last);
        last = now;
    }
}

// The clock keeps running, so the expected value is bracketed by clock readings taken around the call.
TEST(timer, elapsed_converts_with_the_records_timebase)
{
    struct timebase_case {
        uint32_t numer, denom;
        uint64_t ticks_ago;
    };
    const timebase_case cases[] = {
        {1, 1, 2500000},     // ticks are nanoseconds: 2 ms, 2500 us
        {125, 3, 3000000},   // 125 ms
        {3, 125, 1000000000}, // 24 ms
    };
    for (const timebase_case& c : cases) {
        tov_timer t{};
        t.numer = c.numer;
        t.denom = c.denom;
        const uint64_t before = clock_nanos();
        t.start = before - c.ticks_ago;
        const uint64_t micros = tov_timer_get_micros(&t);
        const uint64_t millis = tov_timer_get_millis(&t);
        const uint64_t after = clock_nanos();
        const uint64_t lo = c.ticks_ago * c.numer / c.denom;
        const uint64_t hi = (after - t.start) * c.numer / c.denom;
        EXPECT_GE(micros, lo / 1000) << c.numer << "/" << c.denom;
        EXPECT_LE(micros, hi / 1000) << c.numer << "/" << c.denom;
        EXPECT_GE(millis, lo / 1000000) << c.numer << "/" << c.denom;
        EXPECT_LE(millis, hi / 1000000) << c.numer << "/" << c.denom;
    }
}

TEST(timer, sleep_request_splits_millis_into_seconds_and_nanoseconds)
{
    struct split_case {
        uint32_t millis;
        time_t seconds;
        long nanos;
    };
    const split_case cases[] = {
        {0, 0, 0},         {1, 0, 1000000},     {999, 0, 999000000},
        {1000, 1, 0},      {1500, 1, 500000000}, {4294967295u, 4294967, 295000000},
    };
    for (const split_case& c : cases) {
        const timespec r = tov__sleep_request(c.millis);
        EXPECT_EQ(r.tv_sec, c.seconds) << c.millis;
        EXPECT_EQ(r.tv_nsec, c.nanos) << c.millis;
    }
}

TEST(timer, completed_sleep_returns_zero)
{
    EXPECT_EQ(tov_sleep(0), 0u);
    const uint64_t before = clock_nanos();
    EXPECT_EQ(tov_sleep(20), 0u);
    EXPECT_GE(clock_nanos() - before, 20000000u); // it did sleep at least as long as asked
}

void ignore_signal(int) {}

// A SIGALRM handler installed without SA_RESTART makes nanosleep fail with EINTR.
TEST(timer, interrupted_sleep_returns_the_millis_left)
{
    struct sigaction action{};
    struct sigaction previous{};
    action.sa_handler = ignore_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);

    itimerval alarm_at{};
    alarm_at.it_value.tv_usec = 750000; // 0.75 s into the 1 s sleep
    ASSERT_EQ(setitimer(ITIMER_REAL, &alarm_at, nullptr), 0);
    const uint32_t left = tov_sleep(1000);

    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);

    // About 250 ms were left; the slack only absorbs scheduling on a busy machine.
    EXPECT_LE(left, 250u);
    EXPECT_GE(left, 100u);
}

} // namespace
