// server/scores_admin.cpp -- vantor-scores' administration commands: list, remove, export, backup, replay
//
// Each opens the database itself through the storage engine, so it works beside a running server:
// SQLite lets them read and write while the server does, and the backup is SQLite's online copy.
#include "server/scores_admin.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "server/scores_backend.h"
#include "server/scores_options.h"
#include "server/scores_text.h"

// ---- constants

constexpr int exit_ok = 0;
constexpr int exit_failed = 1; // the database could not do it
// Returned when the arguments are refused, before an engine is chosen or opened, so a script that
// sees 2 knows the database was not touched.
constexpr int exit_usage = 2;  // the command line is wrong

// ---- types

enum class command_kind : uint8_t { list, remove, export_csv, backup, replay };

struct command_spec {
    const char* name;
    command_kind kind;
    const char* usage; // the arguments after the name
};

// A new command needs more than a row here: arguments_parse must allow its options and demand the
// required ones, and command_run needs a case for its kind.
constexpr command_spec command_table[] = {
    {"list", command_kind::list, "--db DB --course N [--limit K]   runs of a course, best first"},
    {"remove", command_kind::remove, "--db DB --id ID                 delete one run"},
    {"export", command_kind::export_csv, "--db DB                         every run as CSV on standard output"},
    {"backup", command_kind::backup, "--db DB --to PATH               a consistent copy, safe while the server runs"},
    {"replay", command_kind::replay, "--db DB --id ID > run.dat       a run's replay as a personal best file"},
};

// An empty db or to stands for an option not given; course and id have flags of their own for
// that.
struct command_line {
    std::string db;
    std::string to;
    uint32_t course = 0;
    // As many runs as a course keeps, so a list without --limit shows the whole course.
    uint32_t limit = scores_course_capacity;
    int64_t id = 0;
    // Needed because 0 parses as a course number, so the value alone cannot tell "--course 0" from
    // no --course.
    bool has_course = false;
    bool has_id = false;
};

static void usage(FILE* out);
static bool arguments_parse(const command_spec* command, int argc, char** argv, command_line* line);
static int command_run(const command_spec* command, const command_line* line);
static void rows_print(const std::vector<scores_row>& rows);

// ---- public functions

bool scores_admin_run(int argc, char** argv, int* status) {
    if (argc < 2) {
        return false;
    }
    const command_spec* command = nullptr;
    for (const command_spec& candidate : command_table) {
        if (std::strcmp(argv[1], candidate.name) == 0) {
            command = &candidate;
        }
    }
    if (command == nullptr) {
        // Nothing is printed and *status stays as it was, so the caller can go on with the
        // arguments itself.
        return false;
    }
    // Has to come before arguments_parse, which takes options in pairs and would refuse a lone
    // --help for lacking a value.
    if (argc == 3 && (std::strcmp(argv[2], "--help") == 0 || std::strcmp(argv[2], "-h") == 0)) {
        usage(stdout);
        *status = exit_ok;
        return true;
    }
    command_line line;
    *status = arguments_parse(command, argc, argv, &line) ? command_run(command, &line) : exit_usage;
    // True for a usage error or a failed command as well: the word named a command, and *status
    // carries the outcome.
    return true;
}

// ---- internal helpers

static void usage(FILE* out) {
    std::fputs("Administration, on the database directly (a running server may keep serving):\n", out);
    for (const command_spec& command : command_table) {
        std::fprintf(out, "  vantor-scores %-7s %s\n", command.name, command.usage);
    }
}

static bool arguments_parse(const command_spec* command, int argc, char** argv, command_line* line) {
    for (int i = 2; i < argc; i += 2) {
        const char* flag = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "vantor-scores %s: %s needs a value\n", command->name, flag);
            return false;
        }
        const char* value = argv[i + 1];
        // Settles by command which flags may appear, so the branches below need not look at the
        // kind again: "export --limit 5" is refused as an unknown option.
        const bool allowed = std::strcmp(flag, "--db") == 0 ||
                             (command->kind == command_kind::list &&
                              (std::strcmp(flag, "--course") == 0 || std::strcmp(flag, "--limit") == 0)) ||
                             ((command->kind == command_kind::remove || command->kind == command_kind::replay) &&
                              std::strcmp(flag, "--id") == 0) ||
                             (command->kind == command_kind::backup && std::strcmp(flag, "--to") == 0);
        uint32_t number = 0;
        char* end = nullptr;
        if (!allowed) {
            std::fprintf(stderr, "vantor-scores %s: unknown option %s\n", command->name, flag);
            return false;
        } else if (std::strcmp(flag, "--db") == 0) {
            line->db = value;
        } else if (std::strcmp(flag, "--to") == 0) {
            line->to = value;
        } else if (std::strcmp(flag, "--id") == 0) {
            line->id = std::strtoll(value, &end, 10);
            line->has_id = true;
            // Parsing stops at the first character that is no digit, so "12x" leaves end at the x
            // and is refused, while "0" and "-3" fail the last test.
            if (value[0] == '\0' || *end != '\0' || line->id <= 0) {
                std::fprintf(stderr, "vantor-scores %s: --id %s is not a run id (a whole number above 0)\n",
                             command->name, value);
                return false;
            }
        } else if (!scores_number_parse(value, UINT32_MAX, &number)) {
            // Only --course and --limit can get here: the other options were taken above.
            std::fprintf(stderr, "vantor-scores %s: %s %s is not a whole number\n", command->name, flag, value);
            return false;
        } else if (std::strcmp(flag, "--course") == 0) {
            line->course = number;
            line->has_course = true;
        } else {
            line->limit = number;
        }
    }
    // Picks the first missing option, --db before the command's own; export needs nothing else. An
    // option given as an empty string, such as --to "", counts as missing.
    const char* missing = line->db.empty()                                               ? "--db"
                          : command->kind == command_kind::list && !line->has_course    ? "--course"
                          : (command->kind == command_kind::remove || command->kind == command_kind::replay) &&
                                    !line->has_id                                        ? "--id"
                          : command->kind == command_kind::backup && line->to.empty()   ? "--to"
                                                                                         : nullptr;
    if (missing != nullptr) {
        std::fprintf(stderr, "vantor-scores %s: %s is needed (usage: vantor-scores %s %s)\n", command->name, missing,
                     command->name, command->usage);
        return false;
    }
    return true;
}

// Makes one storage call between open and close. A failure in it sets status and why and is
// reported after the close, on stderr, so redirected CSV or replay bytes stay free of messages.
static int command_run(const command_spec* command, const command_line* line) {
    const char* db = line->db.c_str();
    const scores_backend* storage = scores_backend_for(db);
    const std::string shown = scores_backend_shown(db); // a password in a URI is not printed
    // The engine creates what is missing; an administrator naming a wrong path wants to hear so.
    std::error_code error;
    // A "file:" name is an SQLite URI rather than a plain path, so the file test does not apply
    // and it goes straight to open. Passing error selects the overload that returns false instead
    // of throwing, so a missing file and a directory end in the same message.
    if (std::strcmp(storage->name, "sqlite") == 0 && std::strncmp(db, "file:", std::strlen("file:")) != 0 &&
        !std::filesystem::is_regular_file(db, error)) {
        std::fprintf(stderr, "vantor-scores %s: no database at %s\n", command->name, db);
        return exit_failed;
    }
    std::string why;
    scores_backend_status status = storage->open(db, &why);
    if (status != scores_backend_status::ok) {
        std::fprintf(stderr, "vantor-scores %s: database %s: %s\n", command->name, shown.c_str(), why.c_str());
        return exit_failed;
    }
    std::vector<scores_row> rows;
    std::vector<uint8_t> recording;
    switch (command->kind) {
    case command_kind::list:
        status = storage->rows(line->course, line->limit, &rows, &why);
        if (status == scores_backend_status::ok) {
            rows_print(rows);
        }
        break;
    case command_kind::remove:
        status = storage->remove(line->id, &why);
        if (status == scores_backend_status::ok) {
            std::printf("removed run %lld\n", static_cast<long long>(line->id));
        }
        break;
    case command_kind::export_csv:
        status = storage->export_csv(stdout, &why);
        break;
    case command_kind::backup:
        status = storage->backup(line->to.c_str(), &why);
        if (status == scores_backend_status::ok) {
            std::printf("backed up %s to %s\n", db, line->to.c_str());
        }
        break;
    case command_kind::replay:
        // The stored bytes are the personal best file's, written as they are.
        status = storage->replay_of(line->id, &recording, &why);
        // A short write, as on a full disk, becomes a failed status so that the shared report
        // after the close covers it.
        if (status == scores_backend_status::ok && std::fwrite(recording.data(), 1, recording.size(), stdout) != recording.size()) {
            why = "cannot write the replay to standard output";
            status = scores_backend_status::failed;
        }
        break;
    }
    // Comes before the status is looked at, so the engine is closed after success and failure
    // alike.
    storage->close();
    if (status != scores_backend_status::ok) {
        std::fprintf(stderr, "vantor-scores %s: database %s: %s\n", command->name, shown.c_str(), why.c_str());
        return exit_failed;
    }
    // stdout may be buffered, so a write error can first show at the flush; the exit status then
    // reports failure although storage succeeded.
    return std::fflush(stdout) == 0 ? exit_ok : exit_failed;
}

// A table for people: bytes a terminal would act on are shown as \xNN.
static void rows_print(const std::vector<scores_row>& rows) {
    // These column widths have to match the row format at the end of the loop.
    std::printf("%-10s %-5s %-12s %-32s %-24s %s\n", "id", "rank", "time_ms", "name", "stored", "replay");
    for (const scores_row& row : rows) {
        std::string name;
        // The bound ends the read for a name that fills its array without a terminating zero.
        for (size_t i = 0; i < strnlen(row.entry.name, score_name_size); i++) {
            // isprint is undefined for negative values other than EOF, which a plain char can hold
            // for bytes from 0x80 up.
            const unsigned char byte = static_cast<unsigned char>(row.entry.name[i]);
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            // The backslash is escaped too, as \x5C, so a name holding the literal text \x1B
            // cannot pass for an escaped byte. An escape takes four columns, and %-32s pads but
            // does not cut, so a long escaped name pushes the later columns right.
            name += std::isprint(byte) && byte != '\\' ? std::string(1, static_cast<char>(byte)) : escaped;
        }
        char stored[scores_time_text_size];
        scores_stored_text(row.stored_unix_ms, stored);
        std::printf("%-10lld %-5u %-12llu %-32s %-24s %s\n", static_cast<long long>(row.id), row.rank,
                    static_cast<unsigned long long>(row.entry.time_ms), name.c_str(), stored,
                    row.has_replay ? "yes" : "no");
    }
}
