// server/scores_options.h -- the command line of vantor-scores
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "net/score_protocol.h"

// ---- constants

constexpr const char* scores_default_listen = "127.0.0.1";
constexpr const char* scores_default_db = "data/scores.db"; // relative to the working directory
constexpr uint32_t scores_default_idle_limit = 5000;        // milliseconds a connection may last
constexpr uint32_t scores_default_message_limit = 2000;     // milliseconds to send a whole message
constexpr uint32_t scores_default_max_connections = 4096;   // 1000 idle ones leave room for players
constexpr uint32_t scores_default_per_address = 64;         // open connections from one IPv4 address
constexpr uint32_t scores_default_upload_budget_mb = 64;     // megabytes of replay uploads on their way
constexpr uint64_t scores_bytes_per_mb = 1ull << 20;

// ---- types

enum class scores_options_outcome : uint8_t {
    run,   // options are valid: serve
    help,  // --help was asked for
    error, // a line saying what is wrong was printed on standard error
};

struct scores_options {
    std::string listen;           // IPv4 address in dotted-decimal form
    uint16_t port;                // TCP port; 0 lets the system choose (the start-up line names it)
    std::string db;               // SQLite database path or postgresql:// URI
    uint32_t idle_limit_ms;       // a connection that has not finished by then is closed
    uint32_t message_limit_ms;    // a connection without a whole message by then is closed
    uint32_t max_connections;     // open clients at once
    uint32_t per_address;         // open clients from one IPv4 address
    uint32_t queue_limit;         // runs waiting for storage before new ones are dropped
    uint32_t replays_per_course;  // the best runs of each course that keep their replays
    uint32_t upload_budget_mb;    // megabytes of replay uploads on their way at once
    uint32_t summary_interval_ms; // repeated log events are summarised this often
    std::string metrics_listen;   // IPv4 address of the metrics endpoint; "" when off
    uint16_t metrics_port;        // its TCP port; 0 lets the system choose (logged)
};

// ---- public functions

scores_options_outcome scores_options_parse(int argc, char** argv, scores_options* options);
void scores_options_usage(FILE* out);
// Whole decimal number, digits only, at most max.
bool scores_number_parse(const char* text, uint32_t max, uint32_t* value);
