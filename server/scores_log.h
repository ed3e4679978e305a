// server/scores_log.h -- vantor-scores' log on standard error and its counts of events by reason
//
// Every line starts with an ISO 8601 UTC timestamp. The first event of a reason in a summary
// interval gets a line of its own; the rest are counted and summarised once per interval with
// the number and one sample peer, so a flood cannot flood the log. Safe from any thread.
#pragma once
#include <cstdint>

#include "server/scores_events.h"

// ---- constants

constexpr uint32_t scores_default_summary_interval_ms = 10000; // at most one summary per reason this often

// ---- public functions

// One line: the timestamp, a space, then the printf-style text.
[[gnu::format(printf, 1, 2)]] void scores_log_line(const char* format, ...);
// Counts the event and logs it (or keeps it for the summary). peer: "address:port" or "";
// detail: a few words on what happened, or "".
void scores_log_event(scores_event event, const char* peer, const char* detail);
// Writes the summary of each reason that had events beyond its first line, naming the time since
// the last summary (or start-up); the caller calls it once per summary interval and at shutdown.
void scores_log_summarise();
uint64_t scores_log_count(scores_event event); // events of that reason since start-up
