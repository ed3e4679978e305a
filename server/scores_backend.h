// server/scores_backend.h -- what one storage engine gives vantor-scores: SQLite or PostgreSQL
//
// The server never talks to an engine directly: it holds the table of the engine chosen by --db
// (a file path means SQLite, a "postgresql://" URI means PostgreSQL) and calls through it. Both
// engines keep the same rules: ranking by time, then by the order the database committed the runs;
// the best scores_course_capacity runs per course kept; statements prepared once from constant
// text, client values only ever bound as parameters. Every function but list_beside is called from
// one thread at a time; the functions do not print: what went wrong is written into `why`.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "net/score_protocol.h"

// ---- constants

constexpr uint32_t scores_course_capacity = 1000; // runs kept per course; the best stay
constexpr uint32_t scores_default_replays_per_course = 100; // the best runs of a course that keep their replays
constexpr const char* scores_postgres_prefix = "postgresql://";

// ---- types

enum class scores_backend_status : uint8_t {
    ok,
    busy,        // another connection holds the write lock; nothing was changed, try again later
    full,        // the database or its disk is full; nothing was changed, try again later
    unavailable, // the engine cannot be reached (connection lost, server restarting); try again later
    not_found,   // remove: no run has that id; replays: no such run, no such replay
    duplicate,   // a replay: every run with that entry has a replay already
    outside,     // a replay: the run ranks below the runs that keep replays
    unsupported, // the engine does not offer this (backup on PostgreSQL)
    failed,      // anything else; nothing was changed
};

// One stored run as the administration commands show it.
struct scores_row {
    int64_t id;               // the engine's id of the run, growing in commit order
    uint32_t rank;            // 1 for the best run of its course
    score_entry entry;        // course, time and name as the game sent them (name cut to 31 bytes)
    int64_t stored_unix_ms;   // when the run was committed, milliseconds since 1970 UTC
    bool has_replay;          // a replay of the run is stored
};

// A replay on its way to its run.
struct scores_upload {
    score_entry entry;          // the run it belongs to
    const uint8_t* recording;   // the recorded run's bytes
    size_t size;
};

// A stored replay as a download serves it.
struct scores_replay {
    uint32_t rank;                  // the run's rank in its course, 1 for the best
    score_entry entry;              // the run
    std::vector<uint8_t> recording; // the recorded run's bytes as they were uploaded
};

// The engine's functions. open and close pair up; the rest need an open engine.
struct scores_backend {
    const char* name; // "sqlite" or "postgresql", for logs and metrics

    // Opens (and creates when absent: directory, file or schema) the database named by db.
    scores_backend_status (*open)(const char* db, std::string* why);
    void (*close)();
    // One durable transaction, so a storage round costs one sync: stores count runs, drops each
    // touched course's runs beyond the capacity, then stores each of upload_count replays with the
    // best-ranked run that has its entry and no replay yet (runs of this call included); results
    // (out), one per upload: ok, or not_found (no run has the entry), duplicate (each such run has
    // one), outside (the run ranks, or with no run stored would rank, below the runs that keep
    // replays: see scores_backend_replay_rank). All or nothing: on any status
    // but ok neither a run nor a replay was stored.
    scores_backend_status (*commit)(const score_entry* entries, size_t count, const scores_upload* uploads,
                                    size_t upload_count, scores_backend_status* results, std::string* why);
    // entries (out): score_table_size runs of the course, best first, empty (zeroed) ones last.
    scores_backend_status (*list)(uint32_t course, score_entry* entries, std::string* why);
    // The same as list, from the committed state, on a connection of its own that only the one
    // other thread calling this uses, beside the thread that calls the rest. Never waits for a
    // writer. Null where the engine offers none.
    scores_backend_status (*list_beside)(uint32_t course, score_entry* entries, std::string* why);
    // list_beside costs no round trip to another process, so the event loop may call it itself;
    // otherwise a thread of its own does.
    bool list_beside_at_once;
    // rows (out): up to limit runs of the course, best first.
    scores_backend_status (*rows)(uint32_t course, uint32_t limit, std::vector<scores_row>* rows, std::string* why);
    scores_backend_status (*remove)(int64_t id, std::string* why);
    // Writes every run of every course as CSV: a header line, then id,course,rank,time_ms,name,stored;
    // names as scores_csv_row writes them (raw: byte for byte).
    scores_backend_status (*export_csv)(FILE* out, bool raw, std::string* why);
    // A consistent copy of the whole database at path, safe while servers write to it.
    scores_backend_status (*backup)(const char* path, std::string* why);
    // Replays are kept for the best per_course runs of each course (scores_default_replays_per_course
    // until set); commit drops the replays of runs that leave that range, remove the run's replay.
    void (*keep_replays)(uint32_t per_course);
    // replay (out): the best-ranked run of the course at rank `from` or below that has a replay;
    // not_found when there is none.
    scores_backend_status (*replay)(uint32_t course, uint32_t from, scores_replay* replay, std::string* why);
    // recording (out): the replay of the run with this id; not_found when it has none.
    scores_backend_status (*replay_of)(int64_t id, std::vector<uint8_t>* recording, std::string* why);
};

// ---- public functions

// What every engine's commit checks first: false, with why (out) naming the refusal, when any of
// the runs may not be stored (the server refuses such submits; no other caller may store them).
bool scores_backend_storable(const score_entry* entries, size_t count, std::string* why);
// Whether a replay's status is its own answer (ok, not_found, duplicate, outside) rather than a
// failure of the transaction it was tried in.
bool scores_backend_replay_decided(scores_backend_status status);
// Where an upload's run stands, given whether a run with its entry and no replay is stored (found)
// and whether `kept` or more stored runs of its course rank before it (below; for a run not found,
// every one of its time or less counts, since a later commit takes a higher id): ok to store the
// replay; outside when it ranks below the `kept` runs that keep replays, so a run not found would
// not keep one either whenever it came; not_found when a run that may still come could keep one.
// why (out): the refusal.
scores_backend_status scores_backend_replay_rank(bool found, bool below, uint32_t kept, std::string* why);
// The engine that serves db: PostgreSQL for a "postgresql://" URI, SQLite for anything else.
const scores_backend* scores_backend_for(const char* db);
// db as logs and messages show it: a password in a URI (user:password@ or password=) is masked.
std::string scores_backend_shown(const char* db);
