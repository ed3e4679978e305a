// server/scores_store.h -- runs on their way to storage: a bounded queue, group commit, retries, lists
//
// One storage thread owns the engine. Submits wait in a queue and are committed together, as many
// as have arrived, in one transaction. A list request is answered after every run queued before it
// is committed, or from the last committed state once it has waited a second for that (counted and
// logged); while storage cannot commit (full, locked, unreachable) the runs stay queued and are
// retried with back-off, and lists are answered from the last committed state.
#pragma once
#include <array>
#include <cstdint>

#include "net/score_protocol.h"
#include "server/scores_backend.h"

// ---- constants

constexpr uint32_t scores_default_queue_limit = 100000; // runs waiting for storage before new ones are dropped
// Upper bounds of the commit duration histogram, in seconds.
constexpr std::array<double, 11> scores_commit_buckets = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                          0.05,   0.1,   0.25,   1.0,   5.0};

// ---- types

// Called on the storage thread: entries (score_table_size) when answered, nullptr when storage
// could not read the course.
using scores_list_done = void (*)(void* token, uint32_t course, const score_entry* entries);

// What the metrics show; every count since start-up.
struct scores_store_figures {
    uint64_t stored;       // runs committed
    uint64_t commits;      // transactions committed
    uint64_t lists;        // lists read from storage
    uint64_t queue_depth;  // runs waiting now
    std::array<uint64_t, scores_commit_buckets.size()> commit_buckets; // commits at or under each bound
    double commit_seconds; // all commits together
};

// ---- public functions

// Starts the storage thread over an open engine.
void scores_store_start(const scores_backend* backend, uint32_t queue_limit, scores_list_done done);
// Queues a run that was read completely; when the queue is full it is dropped and logged. peer: for the log.
void scores_store_submit(const score_entry* entry, const char* peer);
void scores_store_list(uint32_t course, void* token);
// Stores what is queued, trying for at most drain_limit_ms, then ends the thread. Returns the
// number of runs that could not be stored (each logged).
uint64_t scores_store_stop(uint32_t drain_limit_ms);
scores_store_figures scores_store_read();
