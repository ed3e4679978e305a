// server/scores_store.h -- runs on their way to storage: a bounded queue, group commit, retries, lists
//
// One storage thread owns the engine. Submits wait in a queue and are committed together, as many
// as have arrived, in one transaction: at once when a list or a download waits for one of them,
// else once the oldest has waited a few milliseconds, so that under load many runs share a commit's
// sync. A list request is answered once no run of its course queued
// before it waits for its commit (what it shows is then on disk), or from the last committed state
// once it has waited a second for that (counted and logged). A list of a course with no run waiting
// is read at once beside the storage thread's commits: on the event loop where the engine's read
// costs no round trip (SQLite), else by a reading thread with a connection of its own (PostgreSQL),
// so most lists never wait for a commit. While storage cannot commit (full, locked,
// unreachable) the runs stay queued and are retried with back-off, and lists are answered from the
// last committed state.
//
// Replay uploads and downloads take the same order: an upload is stored in the transaction of the
// runs queued before it (or after they were committed), so it finds the run its client submitted
// just before, and a round of storage costs one sync however many uploads it holds. One that finds no
// run (its submit may be committed by another server a moment later) is tried again for a few
// seconds. Uploads on their way, from their header until storage has answered, hold their bytes
// in a budget; past it new uploads are refused.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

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

// Called on the storage thread with the bytes to write to a replay client before closing it (an
// upload's answer or a download's reply), or none when it is closed without a reply.
using scores_replay_done = void (*)(void* token, std::vector<uint8_t> reply);

// What the metrics show; every count since start-up.
struct scores_store_figures {
    uint64_t stored;       // runs committed
    uint64_t commits;      // transactions committed
    uint64_t lists;        // lists read from storage
    uint64_t queue_depth;  // runs waiting now
    std::array<uint64_t, scores_commit_buckets.size()> commit_buckets; // commits at or under each bound
    double commit_seconds; // all commits together
    uint64_t replays_stored;  // uploads stored
    uint64_t replay_bytes;    // bytes of the recordings stored
    uint64_t replays_served;  // downloads answered with a replay
    uint64_t upload_bytes_held; // bytes of uploads on their way now
};

// ---- public functions

// Starts the storage thread over an open engine; upload_budget: bytes of uploads on their way at once.
void scores_store_start(const scores_backend* backend, uint32_t queue_limit, scores_list_done done,
                        scores_replay_done replay_done, uint64_t upload_budget);
// Queues a run that was read completely; when the queue is full it is dropped and logged. peer: for the log.
void scores_store_submit(const score_entry* entry, const char* peer);
// Answers the list through the done callback: by the reading thread when there is one and no run
// of its course waits, else by the storage thread.
void scores_store_list(uint32_t course, void* token);
// Event loop: answers a list at once when no run of its course waits for storage, read from the
// committed state where the engine's read costs no round trip; entries (out): its table. False
// when it cannot: then the list goes through scores_store_list.
bool scores_store_list_now(uint32_t course, score_entry* entries);
// Takes `bytes` of the upload budget for an upload about to be read; false when they do not fit.
bool scores_store_reserve(uint64_t bytes);
// Gives back bytes of an upload that was never handed to scores_store_upload.
void scores_store_release(uint64_t bytes);
// Queues a checked replay for its run; `held` reserved bytes are given back once it is answered.
void scores_store_upload(const score_entry* entry, std::vector<uint8_t> recording, uint64_t held, const char* peer,
                         void* token);
// Queues a download: the best-ranked run of the course at `rank` or below with a replay.
void scores_store_download(uint32_t course, uint32_t rank, void* token);
// Stores what is queued, trying for at most drain_limit_ms, then ends the thread. Returns the
// number of runs that could not be stored (each logged).
uint64_t scores_store_stop(uint32_t drain_limit_ms);
scores_store_figures scores_store_read();
