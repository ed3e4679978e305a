// server/scores_log.cpp -- vantor-scores' log on standard error and its counts of events by reason
#include "server/scores_log.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "server/scores_text.h"

// ---- constants

constexpr size_t line_capacity = 1024;    // bytes of one log line; longer text is cut
constexpr size_t peer_capacity = 64;      // bytes of a sample peer's "address:port"
// The first word of an event's line, by scores_event_family.
constexpr const char* family_words[] = {"refused", "evicted", "storage", "dropped", "unanswered", "answered"};

// ---- types

struct reason_state {
    bool logged;              // this interval's first event had its line
    uint64_t held;            // events since then, for the summary
    char sample[peer_capacity]; // the last of them came from here
};

// ---- state

// Owned by this file for the life of the process; counts never reset.
static std::atomic<uint64_t> counts[scores_event_count];
// Guarded by `lock`; reset by each summary.
static reason_state reasons[scores_event_count];
static std::mutex lock;
// When the events now held for the summary began to be counted: start-up, then the last summary.
static std::chrono::steady_clock::time_point interval_start = std::chrono::steady_clock::now();

static void write_line(const char* text);

// ---- public functions

void scores_log_line(const char* format, ...) {
    char text[line_capacity];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    write_line(text);
}

void scores_log_event(scores_event event, const char* peer, const char* detail) {
    const size_t index = static_cast<size_t>(event);
    counts[index].fetch_add(1, std::memory_order_relaxed);
    const scores_event_info& info = scores_event_table[index];
    std::lock_guard<std::mutex> guard(lock);
    reason_state* reason = &reasons[index];
    if (reason->logged) {
        reason->held++;
        std::snprintf(reason->sample, sizeof reason->sample, "%s", peer);
        return;
    }
    reason->logged = true;
    const char* family = family_words[static_cast<size_t>(info.family)];
    scores_log_line("%s %s%s%s%s%s", family, info.name, peer[0] != '\0' ? " from " : "", peer,
                    detail[0] != '\0' ? ": " : "", detail);
}

void scores_log_summarise() {
    std::lock_guard<std::mutex> guard(lock);
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - interval_start).count();
    interval_start = now;
    for (size_t i = 0; i < scores_event_count; i++) {
        reason_state* reason = &reasons[i];
        if (reason->held > 0) {
            scores_log_line("summary %s: %llu more in the last %.1f s%s%s", scores_event_table[i].name,
                            static_cast<unsigned long long>(reason->held),
                            seconds,
                            reason->sample[0] != '\0' ? ", the last from " : "", reason->sample);
        }
        *reason = reason_state{};
    }
}

uint64_t scores_log_count(scores_event event) {
    return counts[static_cast<size_t>(event)].load(std::memory_order_relaxed);
}

// ---- internal helpers

// One write per line, so lines from two threads never interleave.
static void write_line(const char* text) {
    char stamp[scores_time_text_size];
    scores_time_text(scores_unix_ms_now(), stamp);
    const std::string line = std::string(stamp) + " " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}
