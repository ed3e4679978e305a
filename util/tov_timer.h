// util/tov_timer.h -- monotonic stopwatch and millisecond sleep
#pragma once
#include <cstdint>
#include <ctime>

struct tov_timer {
    uint64_t start; // clock ticks at the last reset
    uint32_t numer; // ticks * numer / denom = nanoseconds
    uint32_t denom;
};

tov_timer* tov_timer_create();
void tov_timer_destroy(tov_timer* timer);
int32_t tov_timer_reset(tov_timer* timer);
uint64_t tov_timer_get_millis(const tov_timer* timer);
uint64_t tov_timer_get_micros(const tov_timer* timer);
uint32_t tov_sleep(uint32_t millis);

// The nanosleep request tov_sleep makes for a number of milliseconds (exposed for tests).
timespec tov__sleep_request(uint32_t millis);
