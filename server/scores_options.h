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

// ---- types

enum class scores_options_outcome : uint8_t {
    run,   // options are valid: serve
    help,  // --help was asked for
    error, // a line saying what is wrong was printed on standard error
};

struct scores_options {
    std::string listen;     // IPv4 address in dotted-decimal form
    uint16_t port;          // TCP port; 0 lets the system choose (the start-up line names it)
    std::string db;         // path of the SQLite database
    uint32_t idle_limit_ms; // a connection that has not finished by then is closed
};

// ---- public functions

scores_options_outcome scores_options_parse(int argc, char** argv, scores_options* options);
void scores_options_usage(FILE* out);
