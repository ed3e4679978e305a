// server/scores_options.cpp -- the command line of vantor-scores
#include "server/scores_options.h"

#include <arpa/inet.h>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "server/scores_log.h"
#include "server/scores_store.h"
#include "util/tov_units.h"

// ---- constants

constexpr uint32_t idle_limit_max = 3600000;    // milliseconds; beyond an hour is a typo
// The bound also keeps the result in range: 3600 s is 3,600,000 ms, well within the uint32_t that
// seconds_parse casts to.
constexpr double seconds_max = 3600.0;          // for the limits given in seconds
constexpr uint32_t count_max = 100000000;       // connections, queue entries

// ---- types

enum class value_kind : uint8_t { address, port, path, milliseconds, seconds, count, endpoint };

// One row of the command line. `number` is a pointer to member, so a row can name its field
// without an options object; value_parse joins the two with `options->*spec->number`.
struct option_spec {
    const char* flag;
    value_kind kind;
    // Must not be null for those three kinds, since value_parse writes through it unchecked. The
    // other kinds have a fixed field in the switch and leave it null.
    uint32_t scores_options::*number; // where a milliseconds, seconds or count value goes
};

// Every option here takes exactly one value; --help takes none and is matched before the table is
// searched. A new option of an existing kind needs a row here, a default in scores_options_parse
// and a line in the usage text.
constexpr option_spec option_table[] = {
    {"--listen", value_kind::address, nullptr},
    {"--port", value_kind::port, nullptr},
    {"--db", value_kind::path, nullptr},
    {"--idle-limit", value_kind::milliseconds, &scores_options::idle_limit_ms},
    {"--message-limit", value_kind::seconds, &scores_options::message_limit_ms},
    {"--max-connections", value_kind::count, &scores_options::max_connections},
    {"--per-address", value_kind::count, &scores_options::per_address},
    {"--queue", value_kind::count, &scores_options::queue_limit},
    {"--replays-per-course", value_kind::count, &scores_options::replays_per_course},
    {"--upload-budget", value_kind::count, &scores_options::upload_budget_mb},
    {"--log-summary", value_kind::seconds, &scores_options::summary_interval_ms},
    {"--metrics", value_kind::endpoint, nullptr},
};

static bool value_parse(const option_spec* spec, const char* value, scores_options* options);
static bool seconds_parse(const char* text, uint32_t* ms);

// ---- public functions

scores_options_outcome scores_options_parse(int argc, char** argv, scores_options* options) {
    *options = scores_options{};
    // Defaults go in before any flag is read, so a flag overrides only its own field. The metrics
    // fields get no default here: the value initialisation above leaves the address empty, which
    // means off.
    options->listen = scores_default_listen;
    options->port = score_server_port;
    options->db = scores_default_db;
    options->idle_limit_ms = scores_default_idle_limit;
    options->message_limit_ms = scores_default_message_limit;
    options->max_connections = scores_default_max_connections;
    options->per_address = scores_default_per_address;
    options->queue_limit = scores_default_queue_limit;
    options->replays_per_course = scores_default_replays_per_course;
    options->upload_budget_mb = scores_default_upload_budget_mb;
    options->summary_interval_ms = scores_default_summary_interval_ms;
    for (int i = 1; i < argc; i++) {
        const char* flag = argv[i];
        // Seen only where a flag is expected: `--db --help` takes "--help" as the database path,
        // and a bad option earlier on the line ends in an error first.
        if (std::strcmp(flag, "--help") == 0 || std::strcmp(flag, "-h") == 0) {
            return scores_options_outcome::help;
        }
        const option_spec* spec = nullptr;
        for (const option_spec& candidate : option_table) {
            // The whole argument has to match, so the joined form `--port=80` is an unknown
            // option.
            if (std::strcmp(flag, candidate.flag) == 0) {
                spec = &candidate;
            }
        }
        if (spec == nullptr) {
            std::fprintf(stderr, "vantor-scores: unknown option %s (try --help)\n", flag);
            return scores_options_outcome::error;
        }
        // Checked before the `++i` below, which would otherwise step past the last argument. With
        // `--port` alone, argc is 2 and i is 1, so 2 >= 2 reports the missing value.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "vantor-scores: %s needs a value (try --help)\n", flag);
            return scores_options_outcome::error;
        }
        // Consumes the value, so the loop's own step lands on the next flag. A repeated flag
        // overwrites the earlier one. value_parse has already printed the reason when it fails;
        // fields set by earlier flags then keep their new values.
        if (!value_parse(spec, argv[++i], options)) {
            return scores_options_outcome::error;
        }
    }
    return scores_options_outcome::run;
}

// The defaults are printed from the constants the parser uses. The arguments must stay in the
// order of the conversions in the text; the two limits given in seconds are held in milliseconds
// and divided for display, 2000 showing as 2.
void scores_options_usage(FILE* out) {
    std::fprintf(
        out,
        "Usage: vantor-scores [--listen ADDR] [--port N] [--db DB] [options]\n"
        "       vantor-scores list|remove|export|backup|replay --db DB ...   (vantor-scores list --help)\n"
        "The Vantor high-score server: stores finished runs and answers each course's top ten.\n"
        "  --listen ADDR          IPv4 address to listen on (default %s)\n"
        "  --port N               TCP port, 0 for any free one (default %u)\n"
        "  --db DB                SQLite database path, created with its directory if missing, or a\n"
        "                         postgresql:// URI (default %s)\n"
        "  --idle-limit MS        close a connection that has not finished after MS milliseconds (default %u)\n"
        "  --message-limit S      close a connection that has not sent a whole message after S seconds\n"
        "                         (default %g)\n"
        "  --max-connections N    clients served at once, within the descriptor limit (default %u)\n"
        "  --per-address N        open connections from one IPv4 address (default %u)\n"
        "  --queue N              runs kept in memory while storage cannot take them (default %u)\n"
        "  --replays-per-course N keep uploaded replays for the best N runs of each course (default %u)\n"
        "  --upload-budget MB     megabytes of replay uploads read or waiting for storage at once;\n"
        "                         further uploads are refused (default %u)\n"
        "  --log-summary S        summarise repeated log events every S seconds (default %g)\n"
        "  --metrics ADDR:PORT    serve Prometheus metrics at http://ADDR:PORT/metrics (default off)\n"
        "  --help                 show this text\n",
        scores_default_listen, static_cast<unsigned>(score_server_port), scores_default_db, scores_default_idle_limit,
        static_cast<double>(scores_default_message_limit) / millis_per_second, scores_default_max_connections,
        scores_default_per_address, scores_default_queue_limit, scores_default_replays_per_course,
        scores_default_upload_budget_mb,
        static_cast<double>(scores_default_summary_interval_ms) / millis_per_second);
}

bool scores_number_parse(const char* text, uint32_t max, uint32_t* value) {
    const char* end = text + std::strlen(text);
    uint64_t parsed = 0;
    const std::from_chars_result result = std::from_chars(text, end, parsed);
    // from_chars skips no spaces and takes no sign for an unsigned type. Stopping early rejects
    // "80x", and a number too long for 64 bits sets ec. "65536" parses but exceeds a max of 65535.
    // `*value` is untouched on failure.
    if (text == end || result.ec != std::errc() || result.ptr != end || parsed > max) {
        return false;
    }
    *value = static_cast<uint32_t>(parsed);
    return true;
}

// ---- internal helpers

static bool value_parse(const option_spec* spec, const char* value, scores_options* options) {
    const char* flag = spec->flag;
    uint32_t number = 0;
    in_addr address{};
    // Each case stores into options only after its value has passed, so a rejected value changes
    // nothing.
    switch (spec->kind) {
    case value_kind::address:
        // Only dotted-decimal text passes; host names and IPv6 do not. The binary address is
        // discarded and the text is kept.
        if (inet_pton(AF_INET, value, &address) != 1) {
            std::fprintf(stderr, "vantor-scores: %s %s is not an IPv4 address\n", flag, value);
            return false;
        }
        options->listen = value;
        return true;
    case value_kind::port:
        if (!scores_number_parse(value, UINT16_MAX, &number)) {
            std::fprintf(stderr, "vantor-scores: %s %s is not a port number (0 to 65535)\n", flag, value);
            return false;
        }
        options->port = static_cast<uint16_t>(number);
        return true;
    case value_kind::path:
        if (value[0] == '\0') {
            std::fprintf(stderr, "vantor-scores: %s needs a file path or a postgresql:// URI\n", flag);
            return false;
        }
        options->db = value;
        return true;
    case value_kind::milliseconds:
        // The parser accepts 0, so kinds that need at least one refuse it themselves.
        if (!scores_number_parse(value, idle_limit_max, &number) || number == 0) {
            std::fprintf(stderr, "vantor-scores: %s %s is not a time in milliseconds (1 to %u)\n", flag, value,
                         idle_limit_max);
            return false;
        }
        options->*spec->number = number;
        return true;
    case value_kind::seconds:
        // `number` comes back in milliseconds: "0.5" stores 500.
        if (!seconds_parse(value, &number)) {
            std::fprintf(stderr, "vantor-scores: %s %s is not a time in seconds (0.001 to %g)\n", flag, value,
                         seconds_max);
            return false;
        }
        options->*spec->number = number;
        return true;
    case value_kind::count:
        if (!scores_number_parse(value, count_max, &number) || number == 0) {
            std::fprintf(stderr, "vantor-scores: %s %s is not a count (1 to %u)\n", flag, value, count_max);
            return false;
        }
        options->*spec->number = number;
        return true;
    case value_kind::endpoint: {
        const char* colon = std::strrchr(value, ':');
        const std::string host = colon != nullptr ? std::string(value, colon) : "";
        if (colon == nullptr || inet_pton(AF_INET, host.c_str(), &address) != 1 ||
            !scores_number_parse(colon + 1, UINT16_MAX, &number)) {
            std::fprintf(stderr, "vantor-scores: %s %s is not an IPv4 ADDR:PORT\n", flag, value);
            return false;
        }
        options->metrics_listen = host;
        options->metrics_port = static_cast<uint16_t>(number);
        return true;
    }
    }
    return false;
}

// Seconds with an optional fraction ("2", "0.5"), to whole milliseconds of at least one.
static bool seconds_parse(const char* text, uint32_t* ms) {
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    // NaN compares false with the maximum, so only isfinite stops it. Trailing text such as "2s"
    // leaves `*end` at the "s".
    if (end == text || *end != '\0' || !std::isfinite(seconds) || seconds > seconds_max) {
        return false;
    }
    // Rounding comes before the lower bound: 0.0006 becomes 1 ms and passes, 0.0004 becomes 0 and
    // fails. Negative values fail here too.
    const double millis = std::round(seconds * millis_per_second);
    if (millis < 1.0) {
        return false;
    }
    *ms = static_cast<uint32_t>(millis);
    return true;
}
