// util/tov_units.h -- time unit conversions, each defined once, in one type, for every module
#pragma once
#include <cstdint>

// Whole counts; a caller whose arithmetic is signed or floating converts at the use.
constexpr uint64_t nanos_per_micro = 1000;
constexpr uint64_t nanos_per_milli = 1000000;
constexpr uint64_t nanos_per_second = 1000000000;
constexpr uint64_t micros_per_milli = 1000;
constexpr uint64_t micros_per_second = 1000000;
constexpr uint64_t millis_per_second = 1000;
constexpr uint64_t seconds_per_minute = 60;
