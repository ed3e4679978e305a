// server/scores_connections.h -- vantor-scores' clients: admission, reading, answering, time limits
#pragma once
#include <cstdint>
#include <vector>

#include "net/score_protocol.h"

// ---- types

struct scores_admission {
    uint32_t max_connections;  // open clients at once; the descriptor limit may lower it
    uint32_t per_address;      // open clients from one IPv4 address
    uint32_t message_limit_ms; // from accept until the whole message has arrived
    uint32_t idle_limit_ms;    // from accept until the exchange is over
    uint32_t summary_interval_ms; // how often repeated events are summarised in the log
};

// ---- public functions

// Binds and listens (before any database is touched) and catches SIGINT and SIGTERM; bound_port
// (out) is the port in use. Logs why on standard error when it cannot.
bool scores_connections_listen(const char* address, uint16_t port, uint16_t* bound_port);
// Sizes the pool (raising the descriptor limit) and serves until SIGINT or SIGTERM, then lets the
// open exchanges finish. Submits and lists go through scores_store, which must be started.
void scores_connections_run(const scores_admission* admission);
// Where scores_store hands the answer of a list request (any thread): entries, score_table_size of
// them, or nullptr when storage could not read the course.
void scores_connections_list_done(void* token, uint32_t course, const score_entry* entries);
// Where scores_store hands the bytes for a replay client (any thread): written, then the client is
// closed; none: closed at once.
void scores_connections_replay_done(void* token, std::vector<uint8_t> reply);
uint64_t scores_connections_open();     // clients connected now
uint64_t scores_connections_answered(); // list replies written since start-up
