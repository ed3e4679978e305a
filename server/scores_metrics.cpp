// server/scores_metrics.cpp -- vantor-scores' counters in Prometheus text format at GET /metrics
#include "server/scores_metrics.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <microhttpd.h>

#include "server/scores_connections.h"
#include "server/scores_events.h"
#include "server/scores_log.h"
#include "server/scores_store.h"

// ---- constants

constexpr unsigned metrics_connection_limit = 16;  // scrapers at once
constexpr unsigned metrics_timeout_seconds = 10;   // a scraper that says nothing is dropped
// The limit applies to each line_add call, not to each line of the page. The longest piece is the
// replay block in scores_metrics_text: twelve lines in one call, roughly 750 bytes when all four
// numbers have 20 digits. Lines added to that block use up what is left.
constexpr size_t line_capacity = 1024; // bytes of one formatted piece of the page
constexpr const char* metrics_content_type = "text/plain; version=0.0.4; charset=utf-8";

// select() could not watch the descriptor numbers a server with thousands of clients hands out,
// so the daemon polls with epoll or poll (MHD_USE_AUTO_INTERNAL_THREAD).

// ---- state

// Owned by this file; set by scores_metrics_start, cleared by scores_metrics_stop.
static MHD_Daemon* daemon_handle = nullptr;

// libmicrohttpd calls this on the daemon's own thread, so whatever the page reads must be readable
// while the connection and storage code is running. The response is queued on the first call for a
// request, so nothing has to be kept in the per-request state.
static MHD_Result answer(void* context, MHD_Connection* connection, const char* url, const char* method,
                         const char* version, const char* upload, size_t* upload_size, void** state);
static void family_write(std::string* page, const char* metric, const char* help, const char* label,
                         scores_event_family family);
// Appends one printf-style piece to the page; the caller supplies the newlines.
static void line_add(std::string* page, const char* format, ...);

// ---- public functions

bool scores_metrics_start(const char* address, uint16_t port, uint16_t* bound_port) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    inet_pton(AF_INET, address, &where.sin_addr);
    // MHD_OPTION_SOCK_ADDR decides the address and port that are bound, overriding the port
    // argument. The option list is variadic and must end with MHD_OPTION_END. Requests can arrive
    // as soon as this returns, and main calls it before it opens the database and starts the
    // store, so scores_store_read has to cope with a scrape that early.
    daemon_handle = MHD_start_daemon(MHD_USE_AUTO_INTERNAL_THREAD, port, nullptr, nullptr, &answer, nullptr,
                                     MHD_OPTION_SOCK_ADDR, &where, MHD_OPTION_CONNECTION_LIMIT,
                                     metrics_connection_limit, MHD_OPTION_CONNECTION_TIMEOUT,
                                     metrics_timeout_seconds, MHD_OPTION_END);
    if (daemon_handle == nullptr) {
        scores_log_line("vantor-scores: cannot serve metrics on %s:%u: %s", address, static_cast<unsigned>(port),
                        std::strerror(errno));
        return false;
    }
    // With port 0 the system picks a free port, and only the daemon can say which one. If it
    // cannot tell, the requested number is reported.
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_handle, MHD_DAEMON_INFO_BIND_PORT);
    *bound_port = info != nullptr ? info->port : port;
    return true;
}

void scores_metrics_stop() {
    // main calls this on its way out whether or not metrics were configured, so a daemon that was
    // never started is passed over. Clearing the handle makes a second call harmless too.
    if (daemon_handle != nullptr) {
        // Waits for the daemon's thread to end, so no page is being built once this returns. main
        // relies on that order: it closes storage only afterwards.
        MHD_stop_daemon(daemon_handle);
        daemon_handle = nullptr;
    }
}

std::string scores_metrics_text() {
    // Read once, so the storage figures on a page come from the same call. The event and
    // connection counts are fetched separately further down and may be slightly newer.
    const scores_store_figures store = scores_store_read();
    std::string page;
    line_add(&page, "# HELP vantor_scores_submits_stored_total Runs committed to storage.\n"
                    "# TYPE vantor_scores_submits_stored_total counter\n"
                    "vantor_scores_submits_stored_total %llu\n",
             static_cast<unsigned long long>(store.stored));
    line_add(&page, "# HELP vantor_scores_lists_answered_total List replies sent.\n"
                    "# TYPE vantor_scores_lists_answered_total counter\n"
                    "vantor_scores_lists_answered_total %llu\n",
             static_cast<unsigned long long>(scores_connections_answered()));
    line_add(&page, "# HELP vantor_scores_replays_stored_total Replay uploads stored.\n"
                    "# TYPE vantor_scores_replays_stored_total counter\n"
                    "vantor_scores_replays_stored_total %llu\n"
                    "# HELP vantor_scores_replay_bytes_stored_total Bytes of the recordings stored.\n"
                    "# TYPE vantor_scores_replay_bytes_stored_total counter\n"
                    "vantor_scores_replay_bytes_stored_total %llu\n"
                    "# HELP vantor_scores_replays_served_total Downloads answered with a replay.\n"
                    "# TYPE vantor_scores_replays_served_total counter\n"
                    "vantor_scores_replays_served_total %llu\n"
                    "# HELP vantor_scores_upload_bytes_held Bytes of replay uploads being read or waiting for storage.\n"
                    "# TYPE vantor_scores_upload_bytes_held gauge\n"
                    "vantor_scores_upload_bytes_held %llu\n",
             static_cast<unsigned long long>(store.replays_stored), static_cast<unsigned long long>(store.replay_bytes),
             static_cast<unsigned long long>(store.replays_served),
             static_cast<unsigned long long>(store.upload_bytes_held));
    family_write(&page, "vantor_scores_replays_refused_total", "Replay uploads not stored, by reason.", "reason",
                 scores_event_family::replay_refusal);
    family_write(&page, "vantor_scores_refusals_total", "Messages and connections not served, by reason.",
                 "reason", scores_event_family::refusal);
    family_write(&page, "vantor_scores_evictions_total", "Connections closed before a whole message, by reason.",
                 "reason", scores_event_family::eviction);
    // The label here is "status", so a busy database shows up as
    // vantor_scores_storage_errors_total{status="busy"}.
    family_write(&page, "vantor_scores_storage_errors_total", "Failed commits, by engine status.", "status",
                 scores_event_family::storage_error);
    // The empty label is possible only while the family has a single event in scores_event_table.
    // A second one would produce two samples with the same name and no label to tell them apart,
    // which Prometheus does not accept. The same holds for the next two families.
    family_write(&page, "vantor_scores_runs_dropped_total", "Runs lost because the retry queue was full.", "",
                 scores_event_family::dropped);
    family_write(&page, "vantor_scores_lists_unanswered_total", "List requests closed because storage could not read.",
                 "", scores_event_family::unanswered);
    family_write(&page, "vantor_scores_lists_before_commit_total",
                 "Lists answered from the committed state before the runs of their course read ahead of them were committed.",
                 "", scores_event_family::before_commit);
    line_add(&page, "# HELP vantor_scores_open_connections Clients connected now.\n"
                    "# TYPE vantor_scores_open_connections gauge\n"
                    "vantor_scores_open_connections %llu\n",
             static_cast<unsigned long long>(scores_connections_open()));
    line_add(&page, "# HELP vantor_scores_queue_depth Runs waiting for storage.\n"
                    "# TYPE vantor_scores_queue_depth gauge\n"
                    "vantor_scores_queue_depth %llu\n",
             static_cast<unsigned long long>(store.queue_depth));
    line_add(&page, "# HELP vantor_scores_commit_duration_seconds Time of one storage transaction.\n"
                    "# TYPE vantor_scores_commit_duration_seconds histogram\n");
    // Prometheus expects cumulative buckets, each counting the commits at or below its bound. No
    // running sum is made here, so store.commit_buckets must already hold cumulative counts.
    for (size_t i = 0; i < scores_commit_buckets.size(); i++) {
        line_add(&page, "vantor_scores_commit_duration_seconds_bucket{le=\"%g\"} %llu\n", scores_commit_buckets[i],
                 static_cast<unsigned long long>(store.commit_buckets[i]));
    }
    // The +Inf bucket must equal the count, so both are printed from store.commits.
    line_add(&page,
             "vantor_scores_commit_duration_seconds_bucket{le=\"+Inf\"} %llu\n"
             "vantor_scores_commit_duration_seconds_sum %.6f\n"
             "vantor_scores_commit_duration_seconds_count %llu\n",
             static_cast<unsigned long long>(store.commits), store.commit_seconds,
             static_cast<unsigned long long>(store.commits));
    return page;
}

// ---- internal helpers

static MHD_Result answer(void*, MHD_Connection* connection, const char* url, const char* method, const char*,
                         const char*, size_t*, void**) {
    // The match is exact: /metrics/ is not found. The library strips the query string first, so
    // /metrics?x=1 still matches.
    const bool found = std::strcmp(url, "/metrics") == 0;
    const bool get = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0 || std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
    // The path is judged before the method: a POST to /other gets 404, a POST to /metrics gets
    // 405. The status below tests in the same order and must stay in step with the text chosen
    // here.
    const std::string page = !found ? "not found: the metrics are at /metrics\n"
                             : !get ? "only GET is served here\n"
                                    : scores_metrics_text();
    // The body is sent after this function has returned and page is gone, so the library must take
    // its own copy.
    MHD_Response* response =
        MHD_create_response_from_buffer(page.size(), const_cast<char*>(page.data()), MHD_RESPMEM_MUST_COPY);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, metrics_content_type);
    const unsigned status = !found ? MHD_HTTP_NOT_FOUND : !get ? MHD_HTTP_METHOD_NOT_ALLOWED : MHD_HTTP_OK;
    const MHD_Result result = MHD_queue_response(connection, status, response);
    // Queuing takes its own reference to the response, so this only gives up ours; it has to come
    // after the queue call.
    MHD_destroy_response(response);
    return result;
}

// One counter per event of the family, labelled with the event's name (no label for one-event families).
static void family_write(std::string* page, const char* metric, const char* help, const char* label,
                         scores_event_family family) {
    // Written even when nothing has happened yet, and events with a count of 0 get their sample
    // too, so a series exists before its first event.
    line_add(page, "# HELP %s %s\n# TYPE %s counter\n", metric, help, metric);
    for (size_t i = 0; i < scores_event_count; i++) {
        if (scores_event_table[i].family != family) {
            continue;
        }
        // The table is in the order of the enum, so the index is also the event: i = 9 is
        // message_deadline, printed as vantor_scores_evictions_total{reason="message_deadline"}
        // and its count.
        const unsigned long long count = scores_log_count(static_cast<scores_event>(i));
        if (label[0] == '\0') {
            line_add(page, "%s %llu\n", metric, count);
        } else {
            line_add(page, "%s{%s=\"%s\"} %llu\n", metric, label, scores_event_table[i].name, count);
        }
    }
}

static void line_add(std::string* page, const char* format, ...) {
    char text[line_capacity];
    va_list arguments;
    va_start(arguments, format);
    // Text beyond 1023 bytes is cut and still terminated. A cut piece would lose its last newline
    // and run into the next one, spoiling the page for the scraper.
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    *page += text;
}
