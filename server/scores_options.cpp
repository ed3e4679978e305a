// server/scores_options.cpp -- the command line of vantor-scores
#include "server/scores_options.h"

#include <arpa/inet.h>
#include <charconv>
#include <cstring>

// ---- constants

constexpr uint32_t idle_limit_max = 3600000; // milliseconds; beyond an hour is a typo

static bool number_parse(const char* text, uint32_t max, uint32_t* value);

// ---- public functions

scores_options_outcome scores_options_parse(int argc, char** argv, scores_options* options) {
    options->listen = scores_default_listen;
    options->port = score_server_port;
    options->db = scores_default_db;
    options->idle_limit_ms = scores_default_idle_limit;
    for (int i = 1; i < argc; i++) {
        const char* flag = argv[i];
        if (std::strcmp(flag, "--help") == 0 || std::strcmp(flag, "-h") == 0) {
            return scores_options_outcome::help;
        }
        const bool takes_value = std::strcmp(flag, "--listen") == 0 || std::strcmp(flag, "--port") == 0 ||
                                 std::strcmp(flag, "--db") == 0 || std::strcmp(flag, "--idle-limit") == 0;
        if (!takes_value) {
            std::fprintf(stderr, "vantor-scores: unknown option %s (try --help)\n", flag);
            return scores_options_outcome::error;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "vantor-scores: %s needs a value (try --help)\n", flag);
            return scores_options_outcome::error;
        }
        const char* value = argv[++i];
        uint32_t number = 0;
        in_addr address{};
        if (std::strcmp(flag, "--listen") == 0) {
            if (inet_pton(AF_INET, value, &address) != 1) {
                std::fprintf(stderr, "vantor-scores: --listen %s is not an IPv4 address\n", value);
                return scores_options_outcome::error;
            }
            options->listen = value;
        } else if (std::strcmp(flag, "--port") == 0) {
            if (!number_parse(value, UINT16_MAX, &number)) {
                std::fprintf(stderr, "vantor-scores: --port %s is not a port number (0 to 65535)\n", value);
                return scores_options_outcome::error;
            }
            options->port = static_cast<uint16_t>(number);
        } else if (std::strcmp(flag, "--db") == 0) {
            if (value[0] == '\0') {
                std::fprintf(stderr, "vantor-scores: --db needs a file path\n");
                return scores_options_outcome::error;
            }
            options->db = value;
        } else {
            if (!number_parse(value, idle_limit_max, &number) || number == 0) {
                std::fprintf(stderr, "vantor-scores: --idle-limit %s is not a time in milliseconds (1 to %u)\n",
                             value, idle_limit_max);
                return scores_options_outcome::error;
            }
            options->idle_limit_ms = number;
        }
    }
    return scores_options_outcome::run;
}

void scores_options_usage(FILE* out) {
    std::fprintf(out,
                 "Usage: vantor-scores [--listen ADDR] [--port N] [--db PATH] [--idle-limit MS]\n"
                 "The Vantor high-score server: stores finished runs and answers each course's top ten.\n"
                 "  --listen ADDR      IPv4 address to listen on (default %s)\n"
                 "  --port N           TCP port, 0 for any free one (default %u)\n"
                 "  --db PATH          SQLite database, created with its directory if missing (default %s)\n"
                 "  --idle-limit MS    close a connection that has not finished after MS milliseconds"
                 " (default %u)\n"
                 "  --help             show this text\n",
                 scores_default_listen, static_cast<unsigned>(score_server_port), scores_default_db,
                 scores_default_idle_limit);
}

// ---- internal helpers

// Whole decimal number, digits only, at most max.
static bool number_parse(const char* text, uint32_t max, uint32_t* value) {
    const char* end = text + std::strlen(text);
    uint64_t parsed = 0;
    const std::from_chars_result result = std::from_chars(text, end, parsed);
    if (text == end || result.ec != std::errc() || result.ptr != end || parsed > max) {
        return false;
    }
    *value = static_cast<uint32_t>(parsed);
    return true;
}
