// util/tov_timer.cpp -- monotonic stopwatch on CLOCK_MONOTONIC and a millisecond sleep on nanosleep
#include "util/tov_timer.h"
#include "util/tov_units.h"

// The game builds with NDEBUG; the timer's allocation contract must still abort with the standard
// assertion report, so assertions stay on in this file.
#undef NDEBUG
#include <cassert>
#include <cstdlib>

// ---- constants ---------------------------------------------------------------------------------


// CLOCK_MONOTONIC counts nanoseconds, so one tick is one nanosecond.
constexpr uint32_t clock_numer = 1;
constexpr uint32_t clock_denom = 1;

static int read_clock(uint64_t* ticks);
static uint64_t elapsed_nanos(const tov_timer* timer);

// ---- public functions --------------------------------------------------------------------------

tov_timer* tov_timer_create()
{
    tov_timer* c = static_cast<tov_timer*>(malloc(sizeof(tov_timer)));
    assert(c != NULL);
    tov_timer_reset(c);
    return c;
}

void tov_timer_destroy(tov_timer* timer)
{
    free(timer);
}

int32_t tov_timer_reset(tov_timer* timer)
{
    const int status = read_clock(&timer->start);
    timer->numer = clock_numer;
    timer->denom = clock_denom;
    return status;
}

uint64_t tov_timer_get_millis(const tov_timer* timer)
{
    return elapsed_nanos(timer) / nanos_per_milli;
}

uint64_t tov_timer_get_micros(const tov_timer* timer)
{
    return elapsed_nanos(timer) / nanos_per_micro;
}

timespec tov__sleep_request(uint32_t millis)
{
    timespec request{};
    request.tv_sec = millis / millis_per_second;
    request.tv_nsec = static_cast<long>((millis % millis_per_second) * nanos_per_milli);
    return request;
}

// An interrupted sleep is not resumed: the caller gets the milliseconds that were left.
uint32_t tov_sleep(uint32_t millis)
{
    const timespec request = tov__sleep_request(millis);
    timespec remaining{};
    if (nanosleep(&request, &remaining) == 0)
        return 0;
    return static_cast<uint32_t>(remaining.tv_sec * millis_per_second +
                                 static_cast<uint64_t>(remaining.tv_nsec) / nanos_per_milli);
}

// ---- internal helpers --------------------------------------------------------------------------

static int read_clock(uint64_t* ticks)
{
    timespec now{};
    const int status = clock_gettime(CLOCK_MONOTONIC, &now);
    *ticks = static_cast<uint64_t>(now.tv_sec) * nanos_per_second + static_cast<uint64_t>(now.tv_nsec);
    return status;
}

// Multiply first, then truncate the division, all in unsigned 64 bits.
static uint64_t elapsed_nanos(const tov_timer* timer)
{
    uint64_t now = 0;
    read_clock(&now);
    return (now - timer->start) * timer->numer / timer->denom;
}
