// server/scores_sqlite.cpp -- the SQLite storage engine of vantor-scores: one database file in WAL mode
//
// Every statement is prepared once from constant text; client data only ever reaches SQLite as
// bound parameters. A commit is one IMMEDIATE transaction synced in full (WAL, synchronous=FULL).
// A commit gives up on another connection's write lock after a short wait so the caller can keep
// answering lists from the committed state and retry; readers in WAL mode never wait for a writer.
// The log is copied back into the database by a checkpointer thread of this file on a connection
// of its own, so commits never wait for a checkpoint; after a burst it cuts the log file back.
// A "file:" URI is opened as SQLite reads URIs; its parameter max_pages=N caps the database at N
// pages (PRAGMA max_page_count), so an operator can bound its size and commits beyond it fail as full.
//
// The schema's version is the database's user_version: 0 (no mark, as the first servers left it)
// is version 1, the runs alone; version 2 adds the replays, each tied to its run (deleted with it).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sqlite3.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>

#include "server/scores_backend.h"
#include "server/scores_sqlite_log.h"
#include "server/scores_text.h"

// ---- constants

constexpr int open_busy_wait_ms = 5000;   // creating the schema beside another process
constexpr int commit_busy_wait_ms = 100;  // then the caller queues the runs and retries
constexpr int read_busy_wait_ms = 1000;   // lists, admin commands
constexpr int wal_size_limit = 1 << 20;   // bytes; a larger log file is cut back after a checkpoint
// How often the checkpointer copies the log into the database. A page that many commits change in
// the meantime (an index's upper pages) is copied once, and the database file is synced once, per
// period: every 50 ms cost the server about a tenth more processor time per exchange under load.
constexpr std::chrono::milliseconds checkpoint_period{200};
constexpr int checkpoint_busy_wait_ms = 10; // cutting the log back waits this long for the writer
constexpr int primary_code_mask = 0xff;
constexpr const char* uri_prefix = "file:";
constexpr const char* max_pages_parameter = "max_pages";   // an extended result code keeps its primary code in the low byte
constexpr int64_t schema_version = 2; // the schema this file creates and reads
constexpr const char* partial_suffix = ".partial";
// Files SQLite keeps beside a database in use: a backup must not replace a database under them.
constexpr const char* live_suffixes[] = {"-wal", "-shm"};
constexpr mode_t partial_mode = 0600; // the copy is readable by its owner only until it is renamed

constexpr const char* schema_sql =
    "CREATE TABLE IF NOT EXISTS scores ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT," // grows in commit order: the earlier run wins a tie
    " course INTEGER NOT NULL,"
    " time_ms INTEGER NOT NULL,"
    " name BLOB NOT NULL,"
    " stored_ms INTEGER NOT NULL DEFAULT 0);" // unix milliseconds of the commit
    "CREATE INDEX IF NOT EXISTS scores_rank ON scores (course, time_ms, id);"
    // An upload finds its run by its whole entry: one look-up, however many runs of the course
    // share its time (each upload's look-up would otherwise read every one of them).
    "CREATE INDEX IF NOT EXISTS scores_entry ON scores (course, time_ms, name);";
// Version 2: the replays. Foreign keys are on in every connection of this file, so a run that is
// trimmed or removed takes its replay with it.
constexpr const char* version_sql = "PRAGMA user_version";
constexpr const char* schema_v2_sql =
    "CREATE TABLE IF NOT EXISTS replays ("
    " run_id INTEGER PRIMARY KEY REFERENCES scores (id) ON DELETE CASCADE,"
    " course INTEGER NOT NULL,"
    " recording BLOB NOT NULL);"
    "CREATE INDEX IF NOT EXISTS replays_course ON replays (course);"
    "PRAGMA user_version = 2";
// Databases made before runs carried their commit time.
constexpr const char* stored_probe_sql = "SELECT stored_ms FROM scores LIMIT 0";
constexpr const char* stored_add_sql = "ALTER TABLE scores ADD COLUMN stored_ms INTEGER NOT NULL DEFAULT 0";
constexpr const char* insert_sql = "INSERT INTO scores (course, time_ms, name, stored_ms) VALUES (?1, ?2, ?3, ?4)";
// ?2: how many runs the course holds beyond its capacity; the walk starts from its worst run.
constexpr const char* trim_sql =
    "DELETE FROM scores WHERE id IN (SELECT id FROM scores WHERE course = ?1"
    " ORDER BY time_ms DESC, id DESC LIMIT ?2)";
constexpr const char* list_sql =
    "SELECT time_ms, name FROM scores WHERE course = ?1 ORDER BY time_ms, id LIMIT ?2";
constexpr const char* rows_sql =
    "SELECT s.id, s.time_ms, s.name, s.stored_ms, r.run_id IS NOT NULL FROM scores s"
    " LEFT JOIN replays r ON r.run_id = s.id WHERE s.course = ?1 ORDER BY s.time_ms, s.id LIMIT ?2";
// A course's replays beyond its best ?2 runs go (the runs stay). Only the course's replays are
// looked at, each against its first run that keeps none (found once): a walk of ?2 runs and of the
// course's replays, however many runs it holds.
constexpr const char* replay_trim_sql =
    "DELETE FROM replays WHERE course = ?1 AND EXISTS (SELECT 1 FROM scores s WHERE s.id = replays.run_id"
    " AND (s.time_ms, s.id) >= (SELECT time_ms, id FROM scores WHERE course = ?1 ORDER BY time_ms, id LIMIT 1 OFFSET ?2))";
constexpr const char* count_sql = "SELECT count(*) FROM scores WHERE course = ?1";
// Changes when another connection (another server, an admin command) has committed since the last look.
constexpr const char* data_version_sql = "PRAGMA data_version";
constexpr const char* replay_find_sql =
    "SELECT s.id, r.run_id IS NOT NULL FROM scores s LEFT JOIN replays r ON r.run_id = s.id"
    " WHERE s.course = ?1 AND s.time_ms = ?2 AND s.name = ?3 ORDER BY s.id";
constexpr const char* rank_sql =
    "SELECT count(*) FROM scores WHERE course = ?1 AND (time_ms < ?2 OR (time_ms = ?2 AND id < ?3))";
constexpr const char* replay_insert_sql = "INSERT INTO replays (run_id, course, recording) VALUES (?1, ?2, ?3)";
constexpr const char* replay_sql =
    "SELECT ranked.position, ranked.time_ms, ranked.name, r.recording FROM"
    " (SELECT id, time_ms, name, row_number() OVER (ORDER BY time_ms, id) AS position FROM scores WHERE course = ?1)"
    " AS ranked JOIN replays r ON r.run_id = ranked.id WHERE ranked.position >= ?2 ORDER BY ranked.position LIMIT 1";
constexpr const char* replay_of_sql = "SELECT recording FROM replays WHERE run_id = ?1";
constexpr const char* remove_sql = "DELETE FROM scores WHERE id = ?1";
constexpr const char* export_sql =
    "SELECT id, course, ROW_NUMBER() OVER (PARTITION BY course ORDER BY time_ms, id), time_ms, name, stored_ms"
    " FROM scores ORDER BY course, time_ms, id";

// ---- state

// Owned by this file; set by sqlite_open, cleared by sqlite_close.
static sqlite3* database = nullptr;
static sqlite3_stmt* begin_statement = nullptr;
static sqlite3_stmt* commit_statement = nullptr;
static sqlite3_stmt* rollback_statement = nullptr;
static sqlite3_stmt* insert_statement = nullptr;
static sqlite3_stmt* trim_statement = nullptr;
static sqlite3_stmt* list_statement = nullptr;
static sqlite3_stmt* rows_statement = nullptr;
static sqlite3_stmt* remove_statement = nullptr;
static sqlite3_stmt* export_statement = nullptr;
static sqlite3_stmt* replay_trim_statement = nullptr;
static sqlite3_stmt* replay_find_statement = nullptr;
static sqlite3_stmt* rank_statement = nullptr;
static sqlite3_stmt* replay_insert_statement = nullptr;
static sqlite3_stmt* replay_statement = nullptr;
static sqlite3_stmt* replay_of_statement = nullptr;
static uint32_t replays_kept = scores_default_replays_per_course; // best runs of a course that keep replays
// Runs stored per course as this connection last knew them, so a commit trims only the courses that
// can hold more runs than are kept (each trim walks a course's runs). Forgotten whenever another
// connection has committed or a commit of this one failed; a course not known is counted again.
static std::unordered_map<uint32_t, int64_t> course_runs;
static int64_t known_data_version = -1;
static sqlite3_stmt* count_statement = nullptr;
static sqlite3_stmt* data_version_statement = nullptr;
// The checkpointer: its connection and thread live from sqlite_open to sqlite_close.
static sqlite3* checkpoint_database = nullptr;
static std::thread checkpoint_thread;
static std::mutex checkpoint_lock;
static std::condition_variable checkpoint_wake;
static bool checkpoint_stop = false; // guarded by checkpoint_lock
static std::string wal_path;         // the log file beside the database
static std::string database_path;    // the database file, for connections opened beside `database`
// The event loop's own connection for lists (sqlite_list_beside), from its first list to sqlite_close.
static sqlite3* reader_database = nullptr;
static sqlite3_stmt* reader_list_statement = nullptr;

static scores_backend_status setup(const char* path, std::string* why);
static scores_backend_status migrate(std::string* why);
static scores_backend_status attach_run(const scores_upload* upload, std::string* why);
static void bind_entry(sqlite3_stmt* statement, const score_entry* entry);
static scores_backend_status list_read(sqlite3* connection, sqlite3_stmt* statement, uint32_t course,
                                       score_entry* entries, std::string* why);
static void reader_close();
static bool course_runs_current();
static bool course_trim(uint32_t course, int64_t added);
static bool backup_target_allowed(const char* path, std::string* why);
static bool same_file_at(int fd, const char* name);
static void checkpoint_start(const char* path);
static void checkpoint_run();
static bool prepare(const char* sql, sqlite3_stmt** statement);
static bool run(sqlite3_stmt* statement);
static bool pragma_is(const char* sql, const char* expected);
static void name_copy(sqlite3_stmt* statement, int column, char* name);
static scores_backend_status fail(const char* doing, std::string* why);
static scores_backend_status status_of(int code);

// ---- the engine's table, the only name this file exports

static scores_backend_status sqlite_open(const char* db, std::string* why);
static void sqlite_close();
static scores_backend_status sqlite_commit(const score_entry* entries, size_t count, const scores_upload* uploads,
                                           size_t upload_count, scores_backend_status* results, std::string* why);
static scores_backend_status sqlite_list(uint32_t course, score_entry* entries, std::string* why);
static scores_backend_status sqlite_list_beside(uint32_t course, score_entry* entries, std::string* why);
static scores_backend_status sqlite_rows(uint32_t course, uint32_t limit, std::vector<scores_row>* rows,
                                         std::string* why);
static scores_backend_status sqlite_remove(int64_t id, std::string* why);
static scores_backend_status sqlite_export_csv(FILE* out, bool raw, std::string* why);
static scores_backend_status sqlite_backup(const char* path, std::string* why);
static void sqlite_keep_replays(uint32_t per_course);
static scores_backend_status sqlite_replay(uint32_t course, uint32_t from, scores_replay* replay, std::string* why);
static scores_backend_status sqlite_replay_of(int64_t id, std::vector<uint8_t>* recording, std::string* why);

extern const scores_backend scores_backend_sqlite = {
    "sqlite",   sqlite_open, sqlite_close,      sqlite_commit, sqlite_list, sqlite_list_beside, true,
    sqlite_rows, sqlite_remove, sqlite_export_csv, sqlite_backup,
    sqlite_keep_replays, sqlite_replay, sqlite_replay_of,
};

static scores_backend_status sqlite_open(const char* db, std::string* why) {
    const bool uri = std::strncmp(db, uri_prefix, std::strlen(uri_prefix)) == 0;
    const std::filesystem::path parent = uri ? std::filesystem::path() : std::filesystem::path(db).parent_path();
    std::error_code error;
    if (!parent.empty() && !std::filesystem::is_directory(parent, error)) {
        std::filesystem::create_directories(parent, error);
        if (error) {
            *why = "cannot create directory " + parent.string() + ": " + error.message();
            return scores_backend_status::failed;
        }
    }
    const scores_backend_status status = setup(db, why);
    if (status != scores_backend_status::ok) {
        sqlite_close();
        return status;
    }
    checkpoint_start(db);
    return status;
}

static void sqlite_close() {
    if (checkpoint_thread.joinable()) {
        {
            std::lock_guard<std::mutex> guard(checkpoint_lock);
            checkpoint_stop = true;
        }
        checkpoint_wake.notify_one();
        checkpoint_thread.join();
    }
    reader_close();
    sqlite3_close(checkpoint_database); // first, so the last connection to close leaves no log
    checkpoint_database = nullptr;
    sqlite3_stmt** statements[] = {&begin_statement, &commit_statement, &rollback_statement,
                                   &insert_statement, &trim_statement,  &list_statement,
                                   &rows_statement,   &remove_statement, &export_statement,
                                   &replay_trim_statement, &replay_find_statement, &rank_statement,
                                   &replay_insert_statement, &replay_statement, &replay_of_statement,
                                   &count_statement, &data_version_statement};
    for (sqlite3_stmt** statement : statements) {
        sqlite3_finalize(*statement);
        *statement = nullptr;
    }
    sqlite3_close(database);
    database = nullptr;
    course_runs.clear();
    known_data_version = -1;
}

static scores_backend_status sqlite_commit(const score_entry* entries, size_t count, const scores_upload* uploads,
                                           size_t upload_count, scores_backend_status* results, std::string* why) {
    if (!scores_backend_storable(entries, count, why)) {
        return scores_backend_status::failed;
    }
    sqlite3_busy_timeout(database, commit_busy_wait_ms);
    const bool begun = run(begin_statement);
    sqlite3_busy_timeout(database, read_busy_wait_ms);
    if (!begun) {
        return fail("begin storing runs", why);
    }
    const int64_t now_ms = scores_unix_ms_now();
    bool ok = true;
    for (size_t i = 0; ok && i < count; i++) {
        const score_entry* entry = &entries[i];
        bind_entry(insert_statement, entry);
        sqlite3_bind_int64(insert_statement, 4, now_ms);
        ok = run(insert_statement);
    }
    // Each course the batch touched is trimmed once, however many of its runs came.
    ok = ok && course_runs_current();
    for (size_t i = 0; ok && i < count; i++) {
        const uint32_t course = entries[i].course;
        const bool first = std::none_of(entries, entries + i, [course](const score_entry& e) { return e.course == course; });
        if (first) {
            ok = course_trim(course, std::count_if(entries + i, entries + count,
                                                   [course](const score_entry& e) { return e.course == course; }));
        }
    }
    scores_backend_status status = ok ? scores_backend_status::ok : fail("store runs", why);
    for (size_t i = 0; i < upload_count && status == scores_backend_status::ok; i++) {
        results[i] = attach_run(&uploads[i], why);
        status = scores_backend_replay_decided(results[i]) ? status : results[i];
    }
    if (status == scores_backend_status::ok && run(commit_statement)) {
        return status;
    }
    status = status == scores_backend_status::ok ? fail("commit runs and replays", why) : status;
    if (!sqlite3_get_autocommit(database)) {
        run(rollback_statement);
    }
    course_runs.clear(); // what was counted inside the transaction is gone with it
    return status;
}

static scores_backend_status sqlite_list(uint32_t course, score_entry* entries, std::string* why) {
    return list_read(database, list_statement, course, entries, why);
}

// Opened at the first call, on the caller's thread, read-only; closed by sqlite_close. A read in
// WAL mode sees the last commit synced to disk, and a writer never holds it up.
static scores_backend_status sqlite_list_beside(uint32_t course, score_entry* entries, std::string* why) {
    if (reader_database == nullptr) {
        if (sqlite3_open_v2(database_path.c_str(), &reader_database,
                            SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(reader_database, list_sql, -1, &reader_list_statement, nullptr) != SQLITE_OK) {
            *why = std::string("cannot open a reading connection: ") +
                   (reader_database != nullptr ? sqlite3_errmsg(reader_database) : "out of memory");
            reader_close();
            return scores_backend_status::failed;
        }
        sqlite3_extended_result_codes(reader_database, 1);
    }
    return list_read(reader_database, reader_list_statement, course, entries, why);
}

static scores_backend_status sqlite_rows(uint32_t course, uint32_t limit, std::vector<scores_row>* rows,
                                         std::string* why) {
    rows->clear();
    sqlite3_bind_int64(rows_statement, 1, course);
    sqlite3_bind_int64(rows_statement, 2, limit);
    int result = SQLITE_ROW;
    while ((result = sqlite3_step(rows_statement)) == SQLITE_ROW) {
        scores_row row{};
        row.id = sqlite3_column_int64(rows_statement, 0);
        row.rank = static_cast<uint32_t>(rows->size() + 1);
        row.entry.course = course;
        row.entry.time_ms = static_cast<uint64_t>(sqlite3_column_int64(rows_statement, 1));
        name_copy(rows_statement, 2, row.entry.name);
        row.stored_unix_ms = sqlite3_column_int64(rows_statement, 3);
        row.has_replay = sqlite3_column_int(rows_statement, 4) != 0;
        rows->push_back(row);
    }
    const scores_backend_status status =
        result == SQLITE_DONE ? scores_backend_status::ok : fail("read a course", why);
    sqlite3_reset(rows_statement);
    return status;
}

static scores_backend_status sqlite_remove(int64_t id, std::string* why) {
    course_runs.clear();
    sqlite3_bind_int64(remove_statement, 1, id);
    if (!run(remove_statement)) {
        return fail("remove a run", why);
    }
    if (sqlite3_changes(database) == 0) {
        *why = "no run has id " + std::to_string(id);
        return scores_backend_status::not_found;
    }
    return scores_backend_status::ok;
}

static scores_backend_status sqlite_export_csv(FILE* out, bool raw, std::string* why) {
    scores_csv_header(out);
    int result = SQLITE_ROW;
    while ((result = sqlite3_step(export_statement)) == SQLITE_ROW) {
        scores_row row{};
        row.id = sqlite3_column_int64(export_statement, 0);
        row.entry.course = static_cast<uint32_t>(sqlite3_column_int64(export_statement, 1));
        row.rank = static_cast<uint32_t>(sqlite3_column_int64(export_statement, 2));
        row.entry.time_ms = static_cast<uint64_t>(sqlite3_column_int64(export_statement, 3));
        name_copy(export_statement, 4, row.entry.name);
        row.stored_unix_ms = sqlite3_column_int64(export_statement, 5);
        scores_csv_row(out, &row, raw);
    }
    const scores_backend_status status =
        result == SQLITE_DONE ? scores_backend_status::ok : fail("export the runs", why);
    sqlite3_reset(export_statement);
    return status;
}

static void sqlite_keep_replays(uint32_t per_course) { replays_kept = per_course; }

static scores_backend_status sqlite_replay(uint32_t course, uint32_t from, scores_replay* replay, std::string* why) {
    sqlite3_bind_int64(replay_statement, 1, course);
    sqlite3_bind_int64(replay_statement, 2, from);
    const int result = sqlite3_step(replay_statement);
    scores_backend_status status = scores_backend_status::not_found;
    if (result == SQLITE_ROW) {
        *replay = {};
        replay->rank = static_cast<uint32_t>(sqlite3_column_int64(replay_statement, 0));
        replay->entry.course = course;
        replay->entry.time_ms = static_cast<uint64_t>(sqlite3_column_int64(replay_statement, 1));
        name_copy(replay_statement, 2, replay->entry.name);
        const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(replay_statement, 3));
        replay->recording.assign(bytes, bytes + sqlite3_column_bytes(replay_statement, 3));
        status = scores_backend_status::ok;
    } else if (result != SQLITE_DONE) {
        status = fail("read a replay", why);
    }
    sqlite3_reset(replay_statement);
    return status;
}

static scores_backend_status sqlite_replay_of(int64_t id, std::vector<uint8_t>* recording, std::string* why) {
    sqlite3_bind_int64(replay_of_statement, 1, id);
    const int result = sqlite3_step(replay_of_statement);
    scores_backend_status status = scores_backend_status::not_found;
    if (result == SQLITE_ROW) {
        const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(replay_of_statement, 0));
        recording->assign(bytes, bytes + sqlite3_column_bytes(replay_of_statement, 0));
        status = scores_backend_status::ok;
    } else if (result != SQLITE_DONE) {
        status = fail("read a replay", why);
    } else {
        *why = "no run with id " + std::to_string(id) + " has a replay";
    }
    sqlite3_reset(replay_of_statement);
    return status;
}

// Copies into a file beside path and renames it over path, so path is never half a database. The
// copy is made in a file this call creates itself (never one that was there, nor through a link),
// without a journal of its own, and it is still that file when it is renamed.
static scores_backend_status sqlite_backup(const char* path, std::string* why) {
    if (!backup_target_allowed(path, why)) {
        return scores_backend_status::failed;
    }
    const std::string partial = std::string(path) + partial_suffix;
    const int made =
        open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, partial_mode);
    if (made < 0) {
        *why = errno == EEXIST
                   ? partial + " already exists (left by a backup that did not finish, or another backup"
                               " is running): remove it and try again"
                   : "cannot create " + partial + ": " + std::strerror(errno);
        return scores_backend_status::failed;
    }
    sqlite3* copy = nullptr;
    scores_backend_status status = scores_backend_status::ok;
    if (sqlite3_open_v2(partial.c_str(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) !=
            SQLITE_OK ||
        sqlite3_exec(copy, "PRAGMA journal_mode=OFF", nullptr, nullptr, nullptr) != SQLITE_OK) {
        *why = "cannot open " + partial + ": " + (copy != nullptr ? sqlite3_errmsg(copy) : "out of memory");
        status = scores_backend_status::failed;
    }
    sqlite3_backup* backup = status == scores_backend_status::ok ? sqlite3_backup_init(copy, "main", database, "main")
                                                                 : nullptr;
    if (status == scores_backend_status::ok && backup == nullptr) {
        *why = std::string("cannot start the backup: ") + sqlite3_errmsg(copy);
        status = status_of(sqlite3_errcode(copy));
    }
    if (backup != nullptr) {
        // All pages in one step: one read transaction, so the copy is one committed state.
        const int result = sqlite3_backup_step(backup, -1);
        sqlite3_backup_finish(backup);
        if (result != SQLITE_DONE) {
            *why = std::string("cannot copy the database: ") + sqlite3_errstr(result);
            status = status_of(result);
        }
    }
    sqlite3_close(copy);
    const bool ours = same_file_at(made, partial.c_str());
    close(made);
    std::error_code error;
    if (status == scores_backend_status::ok && !ours) {
        *why = partial + " was replaced while the copy was written";
        return scores_backend_status::failed;
    }
    if (status == scores_backend_status::ok) {
        std::filesystem::rename(partial, path, error);
        if (error) {
            *why = "cannot rename " + partial + " to " + path + ": " + error.message();
            status = scores_backend_status::failed;
        }
    }
    if (status != scores_backend_status::ok && ours) {
        std::filesystem::remove(partial, error);
    }
    return status;
}

// ---- internal helpers

static scores_backend_status setup(const char* path, std::string* why) {
    // Each connection of this file is used by one thread at a time: SQLite's own locking is not needed.
    constexpr int open_flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    // The connection that commits syncs every commit, so its log writes may wait for the sync.
    const char* layer = scores_sqlite_log_register() ? scores_sqlite_log_vfs : nullptr;
    if (sqlite3_open_v2(path, &database, open_flags, layer) != SQLITE_OK) {
        return fail("open", why);
    }
    sqlite3_extended_result_codes(database, 1);
    database_path = sqlite3_db_filename(database, "main");
    sqlite3_busy_timeout(database, open_busy_wait_ms);
    if (!pragma_is("PRAGMA journal_mode=WAL", "wal")) {
        return fail("switch to WAL mode", why);
    }
    std::string pragmas = "PRAGMA foreign_keys=ON; PRAGMA synchronous=FULL; PRAGMA journal_size_limit=" + std::to_string(wal_size_limit) + ";";
    const sqlite3_int64 max_pages = sqlite3_uri_int64(sqlite3_db_filename(database, "main"), max_pages_parameter, 0);
    if (max_pages > 0) {
        pragmas += " PRAGMA max_page_count=" + std::to_string(max_pages) + ";"; // a number, never client text
    }
    if (sqlite3_exec(database, pragmas.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(database, schema_sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return fail("create the schema", why);
    }
    sqlite3_stmt* probe = nullptr;
    const bool has_stored = sqlite3_prepare_v2(database, stored_probe_sql, -1, &probe, nullptr) == SQLITE_OK;
    sqlite3_finalize(probe);
    if (!has_stored && sqlite3_exec(database, stored_add_sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return fail("add the stored column", why);
    }
    const scores_backend_status migrated = migrate(why);
    if (migrated != scores_backend_status::ok) {
        return migrated;
    }
    sqlite3_busy_timeout(database, read_busy_wait_ms);
    const bool prepared = prepare("BEGIN IMMEDIATE", &begin_statement) && prepare("COMMIT", &commit_statement) &&
                          prepare("ROLLBACK", &rollback_statement) && prepare(insert_sql, &insert_statement) &&
                          prepare(trim_sql, &trim_statement) && prepare(list_sql, &list_statement) &&
                          prepare(rows_sql, &rows_statement) && prepare(remove_sql, &remove_statement) &&
                          prepare(export_sql, &export_statement) && prepare(replay_trim_sql, &replay_trim_statement) &&
                          prepare(count_sql, &count_statement) &&
                          prepare(data_version_sql, &data_version_statement) &&
                          prepare(replay_find_sql, &replay_find_statement) && prepare(rank_sql, &rank_statement) &&
                          prepare(replay_insert_sql, &replay_insert_statement) &&
                          prepare(replay_sql, &replay_statement) && prepare(replay_of_sql, &replay_of_statement);
    return prepared ? scores_backend_status::ok : fail("prepare a statement", why);
}

// Brings a version-1 database (no mark) to version 2 in one transaction, beside other servers
// opening it at the same time; refuses a database newer than this server.
static scores_backend_status migrate(std::string* why) {
    if (sqlite3_exec(database, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return fail("begin the schema's migration", why);
    }
    sqlite3_stmt* statement = nullptr;
    int64_t version = -1;
    if (sqlite3_prepare_v2(database, version_sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        version = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    scores_backend_status status = scores_backend_status::ok;
    if (version < 0) {
        status = fail("read the schema version", why);
    } else if (version > schema_version) {
        *why = "the database has schema version " + std::to_string(version) + ", this server knows version " +
               std::to_string(schema_version);
        status = scores_backend_status::failed;
    } else if (version < schema_version && sqlite3_exec(database, schema_v2_sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        status = fail("add the replays to the schema", why);
    }
    if (status == scores_backend_status::ok && sqlite3_exec(database, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        status = fail("commit the schema", why);
    }
    if (status != scores_backend_status::ok && !sqlite3_get_autocommit(database)) {
        sqlite3_exec(database, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return status;
}

// Inside commit's transaction, after its runs: the run, its rank, the replay.
static scores_backend_status attach_run(const scores_upload* upload, std::string* why) {
    const score_entry* entry = &upload->entry;
    bind_entry(replay_find_statement, entry);
    int64_t run_id = 0;
    bool found = false;
    int result = SQLITE_ROW;
    while (run_id == 0 && (result = sqlite3_step(replay_find_statement)) == SQLITE_ROW) {
        found = true;
        if (sqlite3_column_int(replay_find_statement, 1) == 0) {
            run_id = sqlite3_column_int64(replay_find_statement, 0);
        }
    }
    sqlite3_reset(replay_find_statement);
    sqlite3_clear_bindings(replay_find_statement);
    if (result != SQLITE_ROW && result != SQLITE_DONE) {
        return fail("find a replay's run", why);
    }
    if (found && run_id == 0) {
        *why = "the run has a replay already";
        return scores_backend_status::duplicate;
    }
    // A run with this entry not stored (trimmed, or still to be committed by another server) would
    // rank after every stored run of its time: later commits take higher ids.
    bind_entry(rank_statement, entry);
    sqlite3_bind_int64(rank_statement, 3, found ? run_id : INT64_MAX);
    result = sqlite3_step(rank_statement);
    const int64_t better = result == SQLITE_ROW ? sqlite3_column_int64(rank_statement, 0) : -1;
    sqlite3_reset(rank_statement);
    sqlite3_clear_bindings(rank_statement);
    if (better < 0) {
        return fail("rank a replay's run", why);
    }
    const scores_backend_status decided = scores_backend_replay_rank(found, better >= replays_kept, replays_kept, why);
    if (decided != scores_backend_status::ok) {
        return decided;
    }
    sqlite3_bind_int64(replay_insert_statement, 1, run_id);
    sqlite3_bind_int64(replay_insert_statement, 2, entry->course);
    sqlite3_bind_blob(replay_insert_statement, 3, upload->recording, static_cast<int>(upload->size), SQLITE_STATIC);
    return run(replay_insert_statement) ? scores_backend_status::ok : fail("store a replay", why);
}

// Inside commit's transaction: forgets the counted runs when another connection has committed since.
static bool course_runs_current() {
    const int result = sqlite3_step(data_version_statement);
    const int64_t version = result == SQLITE_ROW ? sqlite3_column_int64(data_version_statement, 0) : -1;
    sqlite3_reset(data_version_statement);
    if (version != known_data_version) {
        course_runs.clear();
        known_data_version = version;
    }
    return result == SQLITE_ROW;
}

// Inside commit's transaction, after its `added` runs of the course are in: drops the runs beyond
// the capacity and the replays beyond the runs that keep them, where the course can have any.
static bool course_trim(uint32_t course, int64_t added) {
    auto known = course_runs.find(course);
    if (known == course_runs.end()) {
        sqlite3_bind_int64(count_statement, 1, course);
        const int result = sqlite3_step(count_statement);
        const int64_t runs = sqlite3_column_int64(count_statement, 0);
        sqlite3_reset(count_statement);
        if (result != SQLITE_ROW) {
            return false;
        }
        known = course_runs.emplace(course, runs).first;
    } else {
        known->second += added;
    }
    if (known->second > scores_course_capacity) {
        sqlite3_bind_int64(trim_statement, 1, course);
        sqlite3_bind_int64(trim_statement, 2, known->second - scores_course_capacity);
        if (!run(trim_statement)) {
            return false;
        }
        known->second -= sqlite3_changes(database);
    }
    if (known->second <= replays_kept) {
        return true;
    }
    sqlite3_bind_int64(replay_trim_statement, 1, course);
    sqlite3_bind_int64(replay_trim_statement, 2, replays_kept);
    return run(replay_trim_statement);
}

// A course's table through `statement` (list_sql, prepared on `connection`).
static scores_backend_status list_read(sqlite3* connection, sqlite3_stmt* statement, uint32_t course,
                                       score_entry* entries, std::string* why) {
    std::memset(entries, 0, score_table_size * sizeof(score_entry));
    sqlite3_bind_int64(statement, 1, course);
    sqlite3_bind_int64(statement, 2, score_table_size);
    uint32_t count = 0;
    int result = SQLITE_ROW;
    while (count < score_table_size && (result = sqlite3_step(statement)) == SQLITE_ROW) {
        score_entry* entry = &entries[count++];
        entry->course = course;
        entry->time_ms = static_cast<uint64_t>(sqlite3_column_int64(statement, 0));
        name_copy(statement, 1, entry->name);
    }
    scores_backend_status status = scores_backend_status::ok;
    if (result != SQLITE_ROW && result != SQLITE_DONE) {
        *why = std::string("cannot list a course: ") + sqlite3_errmsg(connection);
        status = status_of(sqlite3_extended_errcode(connection));
    }
    sqlite3_reset(statement); // ends the read, so the log can be checkpointed past it
    return status;
}

static void reader_close() {
    sqlite3_finalize(reader_list_statement);
    reader_list_statement = nullptr;
    sqlite3_close(reader_database);
    reader_database = nullptr;
}

// Parameters 1 to 3: course, time and name as stored (the name's bytes up to its end).
static void bind_entry(sqlite3_stmt* statement, const score_entry* entry) {
    sqlite3_bind_int64(statement, 1, entry->course);
    sqlite3_bind_int64(statement, 2, static_cast<sqlite3_int64>(entry->time_ms));
    sqlite3_bind_blob(statement, 3, entry->name, static_cast<int>(strnlen(entry->name, score_name_size)),
                      SQLITE_STATIC);
}

// A backup may not replace the database itself (by its path, a symbolic or a hard link), nor a file
// beside which SQLite's log or shared memory lies: that is a database in use. why (out): the refusal.
static bool backup_target_allowed(const char* path, std::string* why) {
    struct stat target {};
    struct stat own {};
    if (stat(path, &target) == 0 && stat(sqlite3_db_filename(database, "main"), &own) == 0 &&
        target.st_dev == own.st_dev && target.st_ino == own.st_ino) {
        *why = std::string("refusing to back up onto ") + path + ": it is the database itself";
        return false;
    }
    for (const char* suffix : live_suffixes) {
        const std::string beside = std::string(path) + suffix;
        struct stat found {};
        if (lstat(beside.c_str(), &found) == 0) {
            *why = std::string("refusing to back up onto ") + path + ": " + beside +
                   " lies beside it, so a database there is in use";
            return false;
        }
    }
    return true;
}

// Whether the name still leads to the open file fd (not a file put in its place).
static bool same_file_at(int fd, const char* name) {
    struct stat opened {};
    struct stat named {};
    return fstat(fd, &opened) == 0 && lstat(name, &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

// Without a connection of its own the checkpointer stays off and SQLite checkpoints in the commits.
static void checkpoint_start(const char* path) {
    // A connection learns that the database is in WAL mode when it first reads it; until then a
    // checkpoint does nothing.
    if (sqlite3_open_v2(path, &checkpoint_database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI, nullptr) != SQLITE_OK ||
        sqlite3_exec(checkpoint_database, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(checkpoint_database);
        checkpoint_database = nullptr;
        return;
    }
    sqlite3_busy_timeout(checkpoint_database, checkpoint_busy_wait_ms);
    wal_path = std::string(sqlite3_db_filename(database, "main")) + "-wal";
    sqlite3_exec(database, "PRAGMA wal_autocheckpoint=0", nullptr, nullptr, nullptr);
    checkpoint_stop = false;
    checkpoint_thread = std::thread(checkpoint_run);
}

// A passive checkpoint never holds up the writer; the truncating one holds the write lock while it
// cuts the file (milliseconds on a real disk, a commit's own time again), so it runs only once a
// burst is over: the passive one has copied everything and nothing was committed since the last
// look, and the burst left the log file larger than the limit. While commits keep coming the writer
// restarts the log once it is copied, and cuts the file back to the limit (journal_size_limit).
static void checkpoint_run() {
    int last_frames = -1; // frames in the log at the last look
    std::unique_lock<std::mutex> guard(checkpoint_lock);
    while (!checkpoint_wake.wait_for(guard, checkpoint_period, [] { return checkpoint_stop; })) {
        guard.unlock();
        int frames = 0;
        int copied = 0;
        sqlite3_wal_checkpoint_v2(checkpoint_database, nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied);
        std::error_code error;
        const uintmax_t size = std::filesystem::file_size(wal_path, error);
        if (frames == copied && frames == last_frames && !error && size > static_cast<uintmax_t>(wal_size_limit)) {
            sqlite3_wal_checkpoint_v2(checkpoint_database, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        }
        last_frames = frames;
        guard.lock();
    }
}

static bool prepare(const char* sql, sqlite3_stmt** statement) {
    return sqlite3_prepare_v2(database, sql, -1, statement, nullptr) == SQLITE_OK;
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

// Stored names are at most 31 bytes; a hand-edited row still cannot overrun the field.
static void name_copy(sqlite3_stmt* statement, int column, char* name) {
    const void* bytes = sqlite3_column_blob(statement, column);
    const int length = sqlite3_column_bytes(statement, column);
    if (bytes != nullptr && length > 0) {
        std::memcpy(name, bytes, std::min<size_t>(length, score_name_size - 1));
    }
}

static scores_backend_status fail(const char* doing, std::string* why) {
    *why = std::string("cannot ") + doing + ": " + (database != nullptr ? sqlite3_errmsg(database) : "out of memory");
    return database != nullptr ? status_of(sqlite3_extended_errcode(database)) : scores_backend_status::failed;
}

static scores_backend_status status_of(int code) {
    switch (code & primary_code_mask) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return scores_backend_status::busy;
    case SQLITE_FULL:
        return scores_backend_status::full;
    default:
        return scores_backend_status::failed;
    }
}
