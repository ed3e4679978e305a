// server/scores_main.cpp -- vantor-scores, the Vantor high-score server: start-up and shutdown
//
// The sockets are bound before the database is opened or created, so a server that cannot listen
// leaves nothing behind. Standard output carries the start-up and stop lines; everything else is
// logged on standard error.
#include <csignal>
#include <cstdio>
#include <string>

#include "server/scores_admin.h"
#include "server/scores_backend.h"
#include "server/scores_connections.h"
#include "server/scores_log.h"
#include "server/scores_metrics.h"
#include "server/scores_options.h"
#include "server/scores_store.h"

// ---- constants

constexpr uint32_t drain_limit_ms = 10000; // at shutdown, how long storage may take to store the queue

int main(int argc, char** argv) {
    // A log or output pipe whose reader has gone must not end the server.
    std::signal(SIGPIPE, SIG_IGN);
    int admin_status = 0;
    if (scores_admin_run(argc, argv, &admin_status)) {
        return admin_status;
    }
    scores_options options{};
    switch (scores_options_parse(argc, argv, &options)) {
    case scores_options_outcome::help:
        scores_options_usage(stdout);
        return 0;
    case scores_options_outcome::error:
        return 2;
    case scores_options_outcome::run:
        break;
    }
    const char* db = options.db.c_str();
    const scores_backend* storage = scores_backend_for(db);
    const std::string shown = scores_backend_shown(db); // a password in a URI is not printed
    uint16_t port = 0;
    if (!scores_connections_listen(options.listen.c_str(), options.port, &port)) {
        return 1;
    }
    const bool metrics = !options.metrics_listen.empty();
    uint16_t metrics_port = 0;
    if (metrics && !scores_metrics_start(options.metrics_listen.c_str(), options.metrics_port, &metrics_port)) {
        return 1;
    }
    std::string why;
    const scores_backend_status opened = storage->open(db, &why);
    if (opened == scores_backend_status::unavailable) {
        // A database server that is down or restarting is waited for like one lost later: lists
        // are closed, runs queue, and the engine connects (and makes its schema) when it can.
        scores_log_line("database %s is unreachable, serving and retrying: %s", shown.c_str(), why.c_str());
    } else if (opened != scores_backend_status::ok) {
        scores_log_line("vantor-scores: database %s: %s", shown.c_str(), why.c_str());
        scores_metrics_stop();
        return 1;
    }
    storage->keep_replays(options.replays_per_course);
    scores_store_start(storage, options.queue_limit, scores_connections_list_done, scores_connections_replay_done,
                       options.upload_budget_mb * scores_bytes_per_mb);
    std::printf("vantor-scores: listening on %s:%u, database %s\n", options.listen.c_str(),
                static_cast<unsigned>(port), shown.c_str());
    std::fflush(stdout);
    scores_log_line("started: listening on %s:%u, %s database %s", options.listen.c_str(),
                    static_cast<unsigned>(port), storage->name, shown.c_str());
    if (metrics) {
        scores_log_line("metrics at http://%s:%u/metrics", options.metrics_listen.c_str(),
                        static_cast<unsigned>(metrics_port));
    }
    const scores_admission admission = {options.max_connections, options.per_address, options.message_limit_ms,
                                        options.idle_limit_ms, options.summary_interval_ms};
    scores_connections_run(&admission);
    const uint64_t lost = scores_store_stop(drain_limit_ms);
    scores_metrics_stop();
    storage->close();
    std::puts("vantor-scores: stopped");
    std::fflush(stdout);
    scores_log_line("stopped");
    return lost == 0 ? 0 : 1;
}
