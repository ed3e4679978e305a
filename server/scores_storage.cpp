// server/scores_storage.cpp -- the scores kept by vantor-scores, in one SQLite database
//
// Every statement is prepared once from constant text; client data only ever reaches SQLite as
// bound parameters. Each submit is its own transaction, committed with a full sync in WAL mode,
// so a submit is on disk before the server reads anything else.
#include "server/scores_storage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sqlite3.h>
#include <system_error>

// ---- constants

constexpr int busy_timeout_ms = 5000; // another process holding the database

constexpr const char* schema_sql =
    "CREATE TABLE IF NOT EXISTS scores ("
    " id INTEGER PRIMARY KEY," // grows with every submit: the earlier submission wins a tie
    " course INTEGER NOT NULL,"
    " time_ms INTEGER NOT NULL,"
    " name BLOB NOT NULL);"
    "CREATE INDEX IF NOT EXISTS scores_rank ON scores (course, time_ms, id);";
constexpr const char* insert_sql = "INSERT INTO scores (course, time_ms, name) VALUES (?1, ?2, ?3)";
constexpr const char* prune_sql =
    "DELETE FROM scores WHERE id IN (SELECT id FROM scores WHERE course = ?1"
    " ORDER BY time_ms, id LIMIT -1 OFFSET ?2)";
constexpr const char* list_sql =
    "SELECT time_ms, name FROM scores WHERE course = ?1 ORDER BY time_ms, id LIMIT ?2";

// ---- state

// Owned by this file; set by scores_storage_open, cleared by scores_storage_close.
static sqlite3* database = nullptr;
static sqlite3_stmt* begin_statement = nullptr;
static sqlite3_stmt* commit_statement = nullptr;
static sqlite3_stmt* rollback_statement = nullptr;
static sqlite3_stmt* insert_statement = nullptr;
static sqlite3_stmt* prune_statement = nullptr;
static sqlite3_stmt* list_statement = nullptr;
static const char* database_path = ""; // for messages; points at the caller's text

static bool setup(const char* path);
static bool prepare(const char* sql, sqlite3_stmt** statement);
static bool run(sqlite3_stmt* statement);
static bool pragma_is(const char* sql, const char* expected);
static void report(const char* doing);

// ---- public functions

bool scores_storage_open(const char* path) {
    database_path = path;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    std::error_code error;
    if (!parent.empty() && !std::filesystem::is_directory(parent, error)) {
        std::filesystem::create_directories(parent, error);
        if (error) {
            std::fprintf(stderr, "vantor-scores: cannot create directory %s for database %s: %s\n",
                         parent.c_str(), path, error.message().c_str());
            return false;
        }
    }
    if (!setup(path)) {
        scores_storage_close();
        return false;
    }
    return true;
}

void scores_storage_close() {
    sqlite3_stmt** statements[] = {&begin_statement, &commit_statement, &rollback_statement,
                                   &insert_statement, &prune_statement, &list_statement};
    for (sqlite3_stmt** statement : statements) {
        sqlite3_finalize(*statement);
        *statement = nullptr;
    }
    sqlite3_close(database);
    database = nullptr;
}

bool scores_storage_submit(const score_entry* entry) {
    if (!run(begin_statement)) {
        report("begin a submit");
        return false;
    }
    const size_t name_length = strnlen(entry->name, score_name_size);
    sqlite3_bind_int64(insert_statement, 1, entry->course);
    sqlite3_bind_int64(insert_statement, 2, static_cast<sqlite3_int64>(entry->time_ms));
    sqlite3_bind_blob(insert_statement, 3, entry->name, static_cast<int>(name_length), SQLITE_TRANSIENT);
    sqlite3_bind_int64(prune_statement, 1, entry->course);
    sqlite3_bind_int64(prune_statement, 2, scores_course_capacity);
    if (!run(insert_statement) || !run(prune_statement) || !run(commit_statement)) {
        report("store a submit");
        run(rollback_statement);
        return false;
    }
    return true;
}

bool scores_storage_list(uint32_t course, score_entry* entries) {
    std::memset(entries, 0, score_table_size * sizeof(score_entry));
    sqlite3_bind_int64(list_statement, 1, course);
    sqlite3_bind_int64(list_statement, 2, score_table_size);
    uint32_t count = 0;
    int result = SQLITE_ROW;
    while (count < score_table_size && (result = sqlite3_step(list_statement)) == SQLITE_ROW) {
        score_entry* entry = &entries[count++];
        entry->course = course;
        entry->time_ms = static_cast<uint64_t>(sqlite3_column_int64(list_statement, 0));
        const void* name = sqlite3_column_blob(list_statement, 1);
        const int name_length = sqlite3_column_bytes(list_statement, 1);
        // Stored names are at most 31 bytes; a hand-edited row still cannot overrun the field.
        if (name != nullptr && name_length > 0) {
            std::memcpy(entry->name, name, std::min<size_t>(name_length, score_name_size - 1));
        }
    }
    const bool ok = result == SQLITE_ROW || result == SQLITE_DONE;
    if (!ok) {
        report("list a course");
    }
    sqlite3_reset(list_statement);
    return ok;
}

// ---- internal helpers

static bool setup(const char* path) {
    if (sqlite3_open_v2(path, &database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        report("open");
        return false;
    }
    sqlite3_extended_result_codes(database, 1);
    sqlite3_busy_timeout(database, busy_timeout_ms);
    if (!pragma_is("PRAGMA journal_mode=WAL", "wal")) {
        report("switch to WAL mode");
        return false;
    }
    if (sqlite3_exec(database, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(database, schema_sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        report("create the schema");
        return false;
    }
    return prepare("BEGIN IMMEDIATE", &begin_statement) && prepare("COMMIT", &commit_statement) &&
           prepare("ROLLBACK", &rollback_statement) && prepare(insert_sql, &insert_statement) &&
           prepare(prune_sql, &prune_statement) && prepare(list_sql, &list_statement);
}

static bool prepare(const char* sql, sqlite3_stmt** statement) {
    if (sqlite3_prepare_v2(database, sql, -1, statement, nullptr) != SQLITE_OK) {
        report("prepare a statement");
        return false;
    }
    return true;
}

// Steps a statement that returns no rows and makes it ready for the next use.
static bool run(sqlite3_stmt* statement) {
    const int result = sqlite3_step(statement);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return result == SQLITE_DONE;
}

// Runs a pragma that answers with one text row and checks the answer.
static bool pragma_is(const char* sql, const char* expected) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(database, sql, -1, &statement, nullptr) != SQLITE_OK) {
        return false;
    }
    bool ok = false;
    if (sqlite3_step(statement) == SQLITE_ROW) {
        const unsigned char* answer = sqlite3_column_text(statement, 0);
        ok = answer != nullptr && std::strcmp(reinterpret_cast<const char*>(answer), expected) == 0;
    }
    sqlite3_finalize(statement);
    return ok;
}

static void report(const char* doing) {
    std::fprintf(stderr, "vantor-scores: database %s: cannot %s: %s\n", database_path, doing,
                 database != nullptr ? sqlite3_errmsg(database) : "out of memory");
}
