// util/tov_timer.cpp -- placeholder until the timer lands
#include "util/tov_timer.h"
int32_t tov_timer_reset(tov_timer*) { return 0; }
uint64_t tov_timer_get_micros(const tov_timer*) { return 0; }
uint32_t tov_sleep(uint32_t) { return 0; }
