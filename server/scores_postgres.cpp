// server/scores_postgres.cpp -- the scores kept by vantor-scores in PostgreSQL, shared by any number of servers
//
// Every statement that carries a client value is prepared once per connection from constant text;
// values travel as binary parameters (names as bytea, byte for byte). Only constant text (the
// schema, session settings, transaction control) is sent as plain SQL.
//
// Ties rank by commit order across servers. An identity value is taken when a row is inserted, not
// when its transaction commits, so two servers committing at once could commit in the opposite
// order of their ids. Every batch therefore takes one transaction-scoped advisory lock before its
// first insert; the lock is held until the commit is done, so batches take ids in the order they
// commit. The cost is that commits from all servers are serialised, which group commit makes cheap:
// one lock per batch, not per run.
//
// A lost connection makes every call report `unavailable`; the next call connects afresh. Attempts
// that fail are spaced out, from first_reconnect_wait doubling to longest_reconnect_wait, so a flood
// of requests during an outage is not a flood of connection attempts, each of which may take up to
// the connect timeout against a host that does not answer.
//
// When the connection is lost after COMMIT was sent, nobody knows whether the batch was stored: its
// transaction id is kept, and the next commit asks PostgreSQL for that transaction's fate
// (pg_xact_status) before storing anything, dropping from its batch the runs that turn out to be
// stored already, so a retried batch is never stored twice.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <libpq-fe.h>
#include <set>
#include <string>
#include <vector>

#include "server/scores_backend.h"
#include "server/scores_text.h"

// ---- constants

constexpr int32_t lock_class = 0x56414e54;  // "VANT": the first key of vantor-scores' advisory locks
constexpr int32_t schema_lock = 1;          // second key: creating or migrating the schema
constexpr int32_t commit_order_lock = 2;    // second key: taking ids in commit order
constexpr int32_t schema_version = 2;       // the schema this file creates and reads
constexpr std::chrono::milliseconds first_reconnect_wait{250};
constexpr std::chrono::milliseconds longest_reconnect_wait{4000};
constexpr size_t name_limit = score_name_size - 1; // bytes of a stored name

// PostgreSQL's fixed type ids of the parameters we bind.
constexpr Oid int4_type = 23;
constexpr Oid int8_type = 20;
constexpr Oid bytea_type = 17;
constexpr Oid text_type = 25;
constexpr Oid int4_array_type = 1007;
constexpr Oid int8_array_type = 1016;
constexpr Oid bytea_array_type = 1001;

constexpr int binary_format = 1;
constexpr int text_format = 0;

// Connection settings that the URI may override: it comes after them. A database host that
// vanishes without closing the connection (a network partition) is noticed within about a minute:
// keepalives while idle, the TCP user timeout while an answer is awaited (both TCP only).
constexpr std::array<const char*, 7> connect_keywords = {"connect_timeout", "application_name", "keepalives_idle",
                                                          "keepalives_interval", "keepalives_count",
                                                          "tcp_user_timeout", "dbname"};
constexpr std::array<const char*, 6> connect_defaults = {"5", "vantor-scores", "30", "10", "3", "60000"};

// Runs once on every new connection. synchronous_commit is forced on: a run is durable (and on a
// synchronous standby when one is configured) before a list read after it is answered. The time
// limits keep one stuck server from blocking the others' commits forever. A batch waits for the
// commit-order lock only briefly: the storage thread answers lists between attempts, so a lock
// held elsewhere makes the batch wait in the queue (busy, retried) rather than the players.
constexpr const char* session_sql =
    "SET client_min_messages = warning;" // no notices on the server's log
    "SET synchronous_commit = on;"
    "SET lock_timeout = '500ms';"
    "SET idle_in_transaction_session_timeout = '30s'";
// Creating the schema beside another server that is creating it waits for that one to finish.
constexpr const char* schema_lock_wait_sql = "SET LOCAL lock_timeout = '10s'";

// The transaction id comes with the lock, to ask about a batch's fate when COMMIT's answer is lost.
constexpr const char* lock_sql = "SELECT pg_advisory_xact_lock($1, $2)::text, pg_current_xact_id()::text";
constexpr const char* version_table_sql = "CREATE TABLE IF NOT EXISTS scores_schema (version integer NOT NULL)";
constexpr const char* version_sql = "SELECT coalesce(max(version), 0) FROM scores_schema";
// Version 1. The checks repeat what the server refuses, so no other writer can store a run that
// would end a table early (empty name) or could not be ranked (time 0).
constexpr const char* schema_v1_sql =
    "CREATE TABLE scores ("
    " id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY," // commit order: the earlier wins a tie
    " course integer NOT NULL CHECK (course >= 0),"
    " time_ms bigint NOT NULL CHECK (time_ms > 0),"
    " name bytea NOT NULL CHECK (octet_length(name) BETWEEN 1 AND 31 AND position('\\x00'::bytea IN name) = 0),"
    " stored_ms bigint NOT NULL DEFAULT (extract(epoch FROM clock_timestamp()) * 1000)::bigint);"
    "CREATE INDEX scores_rank ON scores (course, time_ms, id);"
    "INSERT INTO scores_schema (version) VALUES (1)";
// Version 2: the replays, each tied to its run (deleted with it).
// Made when missing, whatever the version: an upload finds its run by its whole entry in one
// look-up, however many runs of the course share its time. Looked for first, since creating an
// index (even one that exists) locks out other servers' commits for a moment.
constexpr const char* entry_index_sql =
    "DO $$ BEGIN IF to_regclass('scores_entry') IS NULL THEN"
    " CREATE INDEX scores_entry ON scores (course, time_ms, name); END IF; END $$";
// Each course's number of runs, kept by triggers in the transaction of every insert, delete or
// truncate whoever makes it (any server, an administration command, an operator's SQL), so a commit
// trims a course and finds the runs that keep replays from the end of its table instead of walking
// every run before them. Made (and filled from the runs) when the insert trigger is missing: a new
// database, one made before the counts, or a table of runs put back by hand.
constexpr const char* course_runs_sql =
    "DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_trigger WHERE tgrelid = 'scores'::regclass"
    " AND tgname = 'scores_counted_insert') THEN"
    " DROP TABLE IF EXISTS scores_course_runs;"
    " CREATE TABLE scores_course_runs (course integer PRIMARY KEY, runs bigint NOT NULL);"
    " INSERT INTO scores_course_runs SELECT course, count(*) FROM scores GROUP BY course;"
    " CREATE OR REPLACE FUNCTION scores_count_added() RETURNS trigger LANGUAGE plpgsql AS $f$ BEGIN"
    " INSERT INTO scores_course_runs AS c SELECT course, count(*) FROM added GROUP BY course"
    " ON CONFLICT (course) DO UPDATE SET runs = c.runs + excluded.runs; RETURN NULL; END $f$;"
    " CREATE OR REPLACE FUNCTION scores_count_removed() RETURNS trigger LANGUAGE plpgsql AS $f$ BEGIN"
    " UPDATE scores_course_runs AS c SET runs = c.runs - r.n FROM (SELECT course, count(*) AS n FROM removed"
    " GROUP BY course) AS r WHERE c.course = r.course; RETURN NULL; END $f$;"
    " CREATE OR REPLACE FUNCTION scores_count_emptied() RETURNS trigger LANGUAGE plpgsql AS $f$ BEGIN"
    " DELETE FROM scores_course_runs; RETURN NULL; END $f$;"
    " DROP TRIGGER IF EXISTS scores_counted_delete ON scores;"
    " DROP TRIGGER IF EXISTS scores_counted_truncate ON scores;"
    " CREATE TRIGGER scores_counted_insert AFTER INSERT ON scores REFERENCING NEW TABLE AS added"
    " FOR EACH STATEMENT EXECUTE FUNCTION scores_count_added();"
    " CREATE TRIGGER scores_counted_delete AFTER DELETE ON scores REFERENCING OLD TABLE AS removed"
    " FOR EACH STATEMENT EXECUTE FUNCTION scores_count_removed();"
    " CREATE TRIGGER scores_counted_truncate AFTER TRUNCATE ON scores"
    " FOR EACH STATEMENT EXECUTE FUNCTION scores_count_emptied();"
    " END IF; END $$";
// Recordings are compressed with lz4 rather than the default pglz, which costs a commit of ten
// replays several times as much. Set once (the check spares later starts the table's lock); a
// server that cannot (before PostgreSQL 14, or one built without lz4) keeps the default.
constexpr const char* replay_compression_sql =
    "DO $$ BEGIN IF (SELECT attcompression FROM pg_attribute WHERE attrelid = 'replays'::regclass"
    " AND attname = 'recording') IS DISTINCT FROM 'l' THEN"
    " ALTER TABLE replays ALTER COLUMN recording SET COMPRESSION lz4; END IF;"
    " EXCEPTION WHEN OTHERS THEN NULL; END $$";
constexpr const char* schema_v2_sql =
    "CREATE TABLE replays ("
    " run_id bigint PRIMARY KEY REFERENCES scores (id) ON DELETE CASCADE,"
    " course integer NOT NULL,"
    " recording bytea NOT NULL);"
    "CREATE INDEX replays_course ON replays (course);"
    "INSERT INTO scores_schema (version) VALUES (2)";

// name, text, parameter count, parameter types
struct statement_text {
    const char* name;
    const char* sql;
    int parameter_count;
    std::array<Oid, 4> types;
};

enum statement_id : uint8_t { insert_runs, trim_courses, rows_course, remove_run,
                              export_all, xact_status, trim_replays, find_runs, insert_replays,
                              replay_ranked, replay_by_id, statement_count };

constexpr std::array<statement_text, statement_count> statements = {{
    // The whole batch in one statement, ids taken in the batch's order.
    {"insert_runs",
     "INSERT INTO scores (course, time_ms, name) SELECT course, time_ms, name"
     " FROM unnest($1::integer[], $2::bigint[], $3::bytea[]) WITH ORDINALITY AS run(course, time_ms, name, position)"
     " ORDER BY position",
     3, {int4_array_type, int8_array_type, bytea_array_type}},
    // Each course the batch touched keeps its best $2 runs: a course holding more loses its worst,
    // found from the end of its index, as many as it holds beyond them.
    {"trim_courses",
     "DELETE FROM scores WHERE id IN (SELECT beyond.id FROM scores_course_runs AS c"
     " CROSS JOIN LATERAL (SELECT id FROM scores WHERE scores.course = c.course"
     " ORDER BY time_ms DESC, id DESC LIMIT c.runs - $2) AS beyond WHERE c.course = ANY ($1::integer[]) AND c.runs > $2)",
     2, {int4_array_type, int8_type}},
    {"rows_course",
     "SELECT s.id, s.time_ms, s.name, s.stored_ms, r.run_id IS NOT NULL FROM scores s"
     " LEFT JOIN replays r ON r.run_id = s.id WHERE s.course = $1 ORDER BY s.time_ms, s.id LIMIT $2", 2,
     {int4_type, int8_type}},
    {"remove_run", "DELETE FROM scores WHERE id = $1", 1, {int8_type}},
    {"export_all",
     "SELECT id, course, row_number() OVER (PARTITION BY course ORDER BY time_ms, id), time_ms, name, stored_ms"
     " FROM scores ORDER BY course, time_ms, id",
     0, {}},
    {"xact_status", "SELECT pg_xact_status($1::xid8)", 1, {text_type}},
    // Each touched course's replays beyond its best $2 runs go (the runs stay): only a course that
    // has a replay and more runs than keep one is walked, from its end, as far as those runs.
    {"trim_replays",
     "DELETE FROM replays WHERE run_id IN (SELECT beyond.id FROM scores_course_runs AS c"
     " CROSS JOIN LATERAL (SELECT id FROM scores WHERE scores.course = c.course"
     " ORDER BY time_ms DESC, id DESC LIMIT c.runs - $2) AS beyond WHERE c.course = ANY ($1::integer[]) AND c.runs > $2"
     " AND EXISTS (SELECT 1 FROM replays WHERE replays.course = c.course))",
     2, {int4_array_type, int8_type}},
    // Every upload of a batch in one statement: each run with the upload's entry (a row without a
    // run when none has it), whether it has a replay, and whether it ranks below the course's last
    // run that keeps one ($4 runs before that one; found once per course, however many uploads:
    // materialised, or the planner walks to it again for every upload; from whichever end of the
    // course's runs is nearer, by its count).
    // A run not stored would rank after every stored run of its time: a later commit takes a higher id.
    // Each upload's runs and their replays are looked up one by one through the indexes: the plan
    // PostgreSQL keeps for the prepared statement is made while the tables may still be small, and a
    // join it chose then would scan every run for each batch once they are not.
    {"find_runs",
     "WITH u AS (SELECT * FROM unnest($1::integer[], $2::bigint[], $3::bytea[]) WITH ORDINALITY"
     " AS u(course, time_ms, name, position)),"
     " edge AS MATERIALIZED (SELECT c.course, e.time_ms, e.id FROM (SELECT DISTINCT course FROM u) AS c"
     " LEFT JOIN scores_course_runs AS n ON n.course = c.course"
     " LEFT JOIN LATERAL ((SELECT time_ms, id FROM scores WHERE scores.course = c.course AND n.runs > $4"
     " AND n.runs - $4 - 1 < $4 ORDER BY time_ms DESC, id DESC OFFSET greatest(n.runs - $4 - 1, 0) LIMIT 1)"
     " UNION ALL (SELECT time_ms, id FROM scores WHERE scores.course = c.course AND n.runs > $4"
     " AND n.runs - $4 - 1 >= $4 ORDER BY time_ms, id OFFSET $4 LIMIT 1)) AS e ON true)"
     " SELECT u.position, s.id, s.id IS NOT NULL AND EXISTS (SELECT 1 FROM replays WHERE replays.run_id = s.id),"
     " edge.id IS NOT NULL AND (u.time_ms, coalesce(s.id, 9223372036854775807)) > (edge.time_ms, edge.id)"
     " FROM u JOIN edge ON edge.course = u.course"
     " LEFT JOIN LATERAL (SELECT id FROM scores WHERE scores.course = u.course AND scores.time_ms = u.time_ms"
     " AND scores.name = u.name) AS s ON true ORDER BY u.position, s.id",
     4, {int4_array_type, int8_array_type, bytea_array_type, int8_type}},
    // The batch's replays in one statement; the runs that took one come back.
    {"insert_replays",
     "INSERT INTO replays (run_id, course, recording)"
     " SELECT * FROM unnest($1::bigint[], $2::integer[], $3::bytea[]) ON CONFLICT (run_id) DO NOTHING RETURNING run_id",
     3, {int8_array_type, int4_array_type, bytea_array_type}},
    {"replay_ranked",
     "SELECT ranked.position, ranked.time_ms, ranked.name, r.recording FROM"
     " (SELECT id, time_ms, name, row_number() OVER (ORDER BY time_ms, id) AS position FROM scores WHERE course = $1)"
     " AS ranked JOIN replays r ON r.run_id = ranked.id WHERE ranked.position >= $2 ORDER BY ranked.position LIMIT 1",
     2, {int4_type, int8_type}},
    {"replay_by_id", "SELECT recording FROM replays WHERE run_id = $1", 1, {int8_type}},
}};

// ---- types

// Up to four parameters of one statement, kept in the byte order PostgreSQL's binary format wants.
struct parameters {
    std::array<const char*, 4> values{};
    std::array<int, 4> lengths{};
    std::array<int, 4> formats{};
    std::array<std::string, 4> held{}; // bytes behind values that the record owns
    int count = 0;
};

// ---- state

// Owned by this file; set by postgres_open, cleared by postgres_close.
static PGconn* connection = nullptr;
static std::string connection_uri;       // --db as given
static bool connection_ready = false;    // connected, schema checked, statements prepared
static std::chrono::steady_clock::time_point last_attempt{}; // of a connection
static std::chrono::milliseconds reconnect_wait{0};           // before the next attempt; 0 once connected
// The batch whose COMMIT lost its answer: its transaction id (empty: none) and its runs.
static std::string undecided_xact;
static std::vector<score_entry> undecided_runs;
static uint32_t replays_kept = scores_default_replays_per_course; // best runs of a course that keep replays
// The connection of postgres_list_beside, used by its one thread only; closed by postgres_close.
static PGconn* reader = nullptr;
static std::chrono::steady_clock::time_point reader_last_attempt{};
static std::chrono::milliseconds reader_wait{0}; // before the next attempt; 0 once connected

static scores_backend_status postgres_open(const char* db, std::string* why);
static void postgres_close();
static scores_backend_status postgres_commit(const score_entry* entries, size_t count, const scores_upload* uploads,
                                             size_t upload_count, scores_backend_status* results, std::string* why);
static scores_backend_status postgres_list(uint32_t course, score_entry* entries, std::string* why);
static scores_backend_status postgres_list_beside(uint32_t course, score_entry* entries, std::string* why);
static scores_backend_status postgres_rows(uint32_t course, uint32_t limit, std::vector<scores_row>* rows,
                                           std::string* why);
static scores_backend_status postgres_remove(int64_t id, std::string* why);
static scores_backend_status postgres_export_csv(FILE* out, bool raw, std::string* why);
static scores_backend_status postgres_backup(const char* path, std::string* why);
static void postgres_keep_replays(uint32_t per_course);
static scores_backend_status postgres_replay(uint32_t course, uint32_t from, scores_replay* replay, std::string* why);
static scores_backend_status postgres_replay_of(int64_t id, std::vector<uint8_t>* recording, std::string* why);

static scores_backend_status attach_runs(const scores_upload* uploads, size_t count, scores_backend_status* results,
                                         std::string* why);
static scores_backend_status connect(std::string* why);
static PGconn* connection_open();
static void rows_read(const PGresult* result, uint32_t course, std::vector<scores_row>* rows);
static scores_backend_status session_setup(std::string* why);
static scores_backend_status schema_setup(std::string* why);
static scores_backend_status settle_undecided(std::vector<score_entry>* batch, std::string* why);
static scores_backend_status store(const std::vector<score_entry>& batch, const scores_upload* uploads,
                                   size_t upload_count, scores_backend_status* results, std::string* why);
static scores_backend_status begin_locked(int32_t key, std::string* xact, std::string* why);
static scores_backend_status end(scores_backend_status status, const char* doing, std::string* why);
static PGresult* execute(statement_id id, const parameters* values);
static scores_backend_status run_plain(const char* sql, const char* doing, std::string* why);
static scores_backend_status failure(PGresult* result, const char* doing, std::string* why);
static void add_int4(parameters* values, int32_t value);
static void add_int8(parameters* values, int64_t value);
static void add_bytes(parameters* values, const char* bytes, size_t length, int format);
static void add_held(parameters* values, std::string bytes);
static int64_t column_int8(const PGresult* result, int row, int column);
static std::string big_endian(uint64_t value, size_t bytes);
template <typename item_of> static std::string array_of(Oid element, size_t count, item_of item);
static void column_name(const PGresult* result, int row, int column, char* name);
static std::string one_line(const std::string& text);
static void ignore_notice(void*, const char*);

// ---- public functions

extern const scores_backend scores_backend_postgres = {
    "postgresql",      postgres_open,  postgres_close,      postgres_commit, postgres_list,
    postgres_list_beside, false, // a round trip to the database server: not on the event loop
    postgres_rows,     postgres_remove, postgres_export_csv, postgres_backup,
    postgres_keep_replays, postgres_replay, postgres_replay_of,
};

// ---- internal helpers

static scores_backend_status postgres_open(const char* db, std::string* why) {
    postgres_close();
    connection_uri = db;
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(db, &error);
    if (options == nullptr) {
        *why = one_line(std::string("not a PostgreSQL connection URI: ") + (error != nullptr ? error : "out of memory"));
        PQfreemem(error);
        return scores_backend_status::failed;
    }
    PQconninfoFree(options);
    return connect(why);
}

static void postgres_close() {
    PQfinish(reader);
    reader = nullptr;
    reader_last_attempt = {};
    reader_wait = std::chrono::milliseconds(0);
    PQfinish(connection);
    connection = nullptr;
    connection_ready = false;
    last_attempt = {};
    reconnect_wait = std::chrono::milliseconds(0);
    undecided_xact.clear();
    undecided_runs.clear();
}

static scores_backend_status postgres_commit(const score_entry* entries, size_t count, const scores_upload* uploads,
                                             size_t upload_count, scores_backend_status* results, std::string* why) {
    if (!scores_backend_storable(entries, count, why)) {
        return scores_backend_status::failed;
    }
    scores_backend_status status = connect(why);
    std::vector<score_entry> batch(entries, entries + count);
    if (status == scores_backend_status::ok) {
        status = settle_undecided(&batch, why);
    }
    if (status != scores_backend_status::ok || (batch.empty() && upload_count == 0)) {
        return status;
    }
    return store(batch, uploads, upload_count, results, why);
}

static scores_backend_status postgres_list(uint32_t course, score_entry* entries, std::string* why) {
    std::memset(entries, 0, score_table_size * sizeof(score_entry));
    std::vector<scores_row> rows;
    const scores_backend_status status = postgres_rows(course, score_table_size, &rows, why);
    for (size_t i = 0; i < rows.size(); i++) {
        entries[i] = rows[i].entry;
    }
    return status;
}

// Connects at the first call and after a lost connection, waiting between attempts as connect does;
// prepares only the statement it runs. A read sees every commit that has returned.
static scores_backend_status postgres_list_beside(uint32_t course, score_entry* entries, std::string* why) {
    std::memset(entries, 0, score_table_size * sizeof(score_entry));
    if (reader == nullptr) {
        const auto now = std::chrono::steady_clock::now();
        if (now - reader_last_attempt < reader_wait) {
            *why = "the reading connection is not connected; waiting before the next attempt";
            return scores_backend_status::unavailable;
        }
        reader_last_attempt = now;
        reader_wait = std::clamp(reader_wait * 2, first_reconnect_wait, longest_reconnect_wait);
        reader = connection_open();
        const statement_text& s = statements[rows_course];
        PGresult* prepared = PQstatus(reader) == CONNECTION_OK
                                 ? PQprepare(reader, s.name, s.sql, s.parameter_count, s.types.data())
                                 : nullptr;
        const bool ready = PQresultStatus(prepared) == PGRES_COMMAND_OK;
        PQclear(prepared);
        if (!ready) {
            *why = one_line(std::string("cannot open a reading connection: ") + PQerrorMessage(reader));
            PQfinish(reader);
            reader = nullptr;
            return scores_backend_status::unavailable;
        }
        reader_wait = std::chrono::milliseconds(0);
    }
    if (course > INT32_MAX) {
        return scores_backend_status::ok; // no such course can be stored
    }
    parameters values;
    add_int4(&values, static_cast<int32_t>(course));
    add_int8(&values, score_table_size);
    const statement_text& s = statements[rows_course];
    PGresult* result = PQexecPrepared(reader, s.name, s.parameter_count, values.values.data(), values.lengths.data(),
                                      values.formats.data(), binary_format);
    if (PQresultStatus(result) != PGRES_TUPLES_OK) {
        *why = one_line(std::string("cannot list a course: ") + PQresultErrorMessage(result));
        PQclear(result);
        if (PQstatus(reader) != CONNECTION_OK) {
            PQfinish(reader);
            reader = nullptr;
        }
        return scores_backend_status::failed;
    }
    std::vector<scores_row> rows;
    rows_read(result, course, &rows);
    PQclear(result);
    for (size_t i = 0; i < rows.size() && i < score_table_size; i++) {
        entries[i] = rows[i].entry;
    }
    return scores_backend_status::ok;
}

static scores_backend_status postgres_rows(uint32_t course, uint32_t limit, std::vector<scores_row>* rows,
                                           std::string* why) {
    rows->clear();
    scores_backend_status status = connect(why);
    if (status != scores_backend_status::ok) {
        return status;
    }
    if (course > INT32_MAX) {
        return scores_backend_status::ok; // no such course can be stored
    }
    parameters values;
    add_int4(&values, static_cast<int32_t>(course));
    add_int8(&values, limit);
    PGresult* result = execute(rows_course, &values);
    if (PQresultStatus(result) != PGRES_TUPLES_OK) {
        return failure(result, "list a course", why);
    }
    rows_read(result, course, rows);
    PQclear(result);
    return status;
}

static scores_backend_status postgres_remove(int64_t id, std::string* why) {
    scores_backend_status status = connect(why);
    if (status != scores_backend_status::ok) {
        return status;
    }
    parameters values;
    add_int8(&values, id);
    PGresult* result = execute(remove_run, &values);
    if (PQresultStatus(result) != PGRES_COMMAND_OK) {
        return failure(result, "remove a run", why);
    }
    if (std::strcmp(PQcmdTuples(result), "0") == 0) {
        *why = "no run has id " + std::to_string(id);
        status = scores_backend_status::not_found;
    }
    PQclear(result);
    return status;
}

static scores_backend_status postgres_export_csv(FILE* out, bool raw, std::string* why) {
    scores_backend_status status = connect(why);
    if (status != scores_backend_status::ok) {
        return status;
    }
    PGresult* result = execute(export_all, nullptr);
    if (PQresultStatus(result) != PGRES_TUPLES_OK) {
        return failure(result, "export the runs", why);
    }
    scores_csv_header(out);
    for (int row = 0; row < PQntuples(result); row++) {
        scores_row stored{};
        stored.id = column_int8(result, row, 0);
        stored.entry.course = static_cast<uint32_t>(column_int8(result, row, 1));
        stored.rank = static_cast<uint32_t>(column_int8(result, row, 2));
        stored.entry.time_ms = static_cast<uint64_t>(column_int8(result, row, 3));
        column_name(result, row, 4, stored.entry.name);
        stored.stored_unix_ms = column_int8(result, row, 5);
        scores_csv_row(out, &stored, raw);
    }
    PQclear(result);
    return status;
}

static scores_backend_status postgres_backup(const char*, std::string* why) {
    *why = "a PostgreSQL database is backed up with pg_dump (for example pg_dump --format=custom "
           "--file=scores.dump followed by the same connection URI)";
    return scores_backend_status::unsupported;
}

static void postgres_keep_replays(uint32_t per_course) { replays_kept = per_course; }

static scores_backend_status postgres_replay(uint32_t course, uint32_t from, scores_replay* replay, std::string* why) {
    scores_backend_status status = connect(why);
    if (status != scores_backend_status::ok) {
        return status;
    }
    if (course > INT32_MAX) {
        return scores_backend_status::not_found;
    }
    parameters values;
    add_int4(&values, static_cast<int32_t>(course));
    add_int8(&values, from);
    PGresult* result = execute(replay_ranked, &values);
    if (PQresultStatus(result) != PGRES_TUPLES_OK) {
        return failure(result, "read a replay", why);
    }
    if (PQntuples(result) == 0) {
        status = scores_backend_status::not_found;
    } else {
        *replay = {};
        replay->rank = static_cast<uint32_t>(column_int8(result, 0, 0));
        replay->entry.course = course;
        replay->entry.time_ms = static_cast<uint64_t>(column_int8(result, 0, 1));
        column_name(result, 0, 2, replay->entry.name);
        const auto* bytes = reinterpret_cast<const uint8_t*>(PQgetvalue(result, 0, 3));
        replay->recording.assign(bytes, bytes + PQgetlength(result, 0, 3));
    }
    PQclear(result);
    return status;
}

static scores_backend_status postgres_replay_of(int64_t id, std::vector<uint8_t>* recording, std::string* why) {
    scores_backend_status status = connect(why);
    if (status != scores_backend_status::ok) {
        return status;
    }
    parameters values;
    add_int8(&values, id);
    PGresult* result = execute(replay_by_id, &values);
    if (PQresultStatus(result) != PGRES_TUPLES_OK) {
        return failure(result, "read a replay", why);
    }
    if (PQntuples(result) == 0) {
        *why = "no run with id " + std::to_string(id) + " has a replay";
        status = scores_backend_status::not_found;
    } else {
        const auto* bytes = reinterpret_cast<const uint8_t*>(PQgetvalue(result, 0, 0));
        recording->assign(bytes, bytes + PQgetlength(result, 0, 0));
    }
    PQclear(result);
    return status;
}

// Inside store's transaction, after its runs and under the commit-order lock (so each run's rank is
// that of the committed runs): each upload's run and rank, then its replay, for all of them in two
// statements however many there are. Uploads take runs in their order, each the best-ranked run with
// its entry that has no replay and that no upload before it took.
static scores_backend_status attach_runs(const scores_upload* uploads, size_t count, scores_backend_status* results,
                                         std::string* why) {
    if (count == 0) {
        return scores_backend_status::ok;
    }
    // A course beyond int4 goes as -1, which no stored run has (the table checks course >= 0).
    const auto course_of = [&](size_t i) {
        return uploads[i].entry.course > INT32_MAX ? UINT32_MAX : uploads[i].entry.course;
    };
    parameters find;
    add_held(&find, array_of(int4_type, count, [&](size_t i) { return big_endian(course_of(i), 4); }));
    add_held(&find, array_of(int8_type, count, [&](size_t i) { return big_endian(uploads[i].entry.time_ms, 8); }));
    add_held(&find, array_of(bytea_type, count, [&](size_t i) {
        return std::string(uploads[i].entry.name, strnlen(uploads[i].entry.name, name_limit));
    }));
    add_int8(&find, std::max(replays_kept, uint32_t{1}) - 1);
    PGresult* result = execute(find_runs, &find);
    if (PQresultStatus(result) != PGRES_TUPLES_OK) {
        return failure(result, "find the replays' runs", why);
    }
    std::vector<int64_t> taken;     // runs given a replay by this batch, in the uploads' order
    std::vector<size_t> given;      // and the upload each went to
    const int rows = PQntuples(result);
    int row = 0;
    for (size_t i = 0; i < count; i++) {
        int64_t run_id = 0;
        bool below = false;
        bool found = false;
        // This upload's rows: ordinality counts from 1; runs by id, which ranks equal times.
        for (; row < rows && column_int8(result, row, 0) == static_cast<int64_t>(i + 1); row++) {
            const bool row_below = PQgetvalue(result, row, 3)[0] != 0;
            if (PQgetisnull(result, row, 1)) {
                below = row_below;
                continue;
            }
            found = true;
            const int64_t id = column_int8(result, row, 1);
            const bool free =
                PQgetvalue(result, row, 2)[0] == 0 && std::find(taken.begin(), taken.end(), id) == taken.end();
            if (free && run_id == 0) {
                run_id = id;
                below = row_below;
            }
        }
        if (found && run_id == 0) {
            *why = "the run has a replay already";
            results[i] = scores_backend_status::duplicate;
            continue;
        }
        results[i] = scores_backend_replay_rank(run_id != 0, below, replays_kept, why);
        if (results[i] == scores_backend_status::ok) {
            taken.push_back(run_id);
            given.push_back(i);
        }
    }
    PQclear(result);
    if (taken.empty()) {
        return scores_backend_status::ok;
    }
    parameters insert;
    add_held(&insert, array_of(int8_type, taken.size(), [&](size_t k) { return big_endian(taken[k], 8); }));
    add_held(&insert, array_of(int4_type, taken.size(), [&](size_t k) { return big_endian(course_of(given[k]), 4); }));
    add_held(&insert, array_of(bytea_type, taken.size(), [&](size_t k) {
        const scores_upload* upload = &uploads[given[k]];
        return std::string(reinterpret_cast<const char*>(upload->recording), upload->size);
    }));
    result = execute(insert_replays, &insert);
    if (PQresultStatus(result) != PGRES_TUPLES_OK) {
        return failure(result, "store the replays", why);
    }
    // Under the lock no other server stores one meanwhile; the conflict clause keeps the batch's
    // transaction alive should one do so all the same.
    std::vector<int64_t> stored;
    for (int k = 0; k < PQntuples(result); k++) {
        stored.push_back(column_int8(result, k, 0));
    }
    PQclear(result);
    for (size_t k = 0; k < taken.size(); k++) {
        if (std::find(stored.begin(), stored.end(), taken[k]) == stored.end()) {
            *why = "the run has a replay already";
            results[given[k]] = scores_backend_status::duplicate;
        }
    }
    return scores_backend_status::ok;
}

// Makes sure there is a connection ready for statements: reuses a good one, otherwise connects
// afresh, unless the last attempt was too recent.
static scores_backend_status connect(std::string* why) {
    if (connection_ready && PQstatus(connection) == CONNECTION_OK) {
        return scores_backend_status::ok;
    }
    connection_ready = false;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_attempt < reconnect_wait) {
        *why = "not connected to PostgreSQL; waiting before the next attempt";
        return scores_backend_status::unavailable;
    }
    last_attempt = now;
    reconnect_wait = std::clamp(reconnect_wait * 2, first_reconnect_wait, longest_reconnect_wait);
    PQfinish(connection);
    connection = connection_open();
    if (PQstatus(connection) != CONNECTION_OK) {
        *why = one_line(std::string("cannot connect to PostgreSQL: ") + PQerrorMessage(connection));
        return scores_backend_status::unavailable;
    }
    scores_backend_status status = session_setup(why);
    if (status == scores_backend_status::ok) {
        status = schema_setup(why);
    }
    for (size_t i = 0; i < statements.size() && status == scores_backend_status::ok; i++) {
        const statement_text& s = statements[i];
        PGresult* result = PQprepare(connection, s.name, s.sql, s.parameter_count, s.types.data());
        if (PQresultStatus(result) != PGRES_COMMAND_OK) {
            return failure(result, "prepare a statement", why);
        }
        PQclear(result);
    }
    connection_ready = status == scores_backend_status::ok;
    if (connection_ready) {
        reconnect_wait = std::chrono::milliseconds(0);
    }
    return status;
}

// A new connection to --db with this file's settings; its status tells whether it is up.
static PGconn* connection_open() {
    std::array<const char*, connect_keywords.size() + 1> keywords{};
    std::array<const char*, connect_keywords.size() + 1> values{};
    std::copy(connect_keywords.begin(), connect_keywords.end(), keywords.begin());
    std::copy(connect_defaults.begin(), connect_defaults.end(), values.begin());
    values[connect_defaults.size()] = connection_uri.c_str();
    PGconn* opened = PQconnectdbParams(keywords.data(), values.data(), 1);
    // What matters arrives with the results; a notice (or the FATAL that comes with a shutdown)
    // would otherwise be printed by libpq on its own, outside the server's log format.
    PQsetNoticeProcessor(opened, ignore_notice, nullptr);
    return opened;
}

// The rows of rows_course's result, best first.
static void rows_read(const PGresult* result, uint32_t course, std::vector<scores_row>* rows) {
    for (int row = 0; row < PQntuples(result); row++) {
        scores_row stored{};
        stored.id = column_int8(result, row, 0);
        stored.rank = static_cast<uint32_t>(row + 1);
        stored.entry.course = course;
        stored.entry.time_ms = static_cast<uint64_t>(column_int8(result, row, 1));
        column_name(result, row, 2, stored.entry.name);
        stored.stored_unix_ms = column_int8(result, row, 3);
        stored.has_replay = PQgetvalue(result, row, 4)[0] != 0; // a binary boolean is one byte
        rows->push_back(stored);
    }
}

static scores_backend_status session_setup(std::string* why) {
    return run_plain(session_sql, "set up the session", why);
}

// Creates the schema when absent and brings version 1 to version 2, in one transaction under an
// advisory lock, so servers that start together wait for each other and the first one does it.
static scores_backend_status schema_setup(std::string* why) {
    std::string xact;
    scores_backend_status status = begin_locked(schema_lock, &xact, why);
    if (status == scores_backend_status::ok) {
        status = run_plain(version_table_sql, "create the schema version table", why);
    }
    int32_t version = 0;
    if (status == scores_backend_status::ok) {
        PGresult* result = PQexec(connection, version_sql);
        if (PQresultStatus(result) != PGRES_TUPLES_OK) {
            status = failure(result, "read the schema version", why);
        } else {
            version = static_cast<int32_t>(std::strtol(PQgetvalue(result, 0, 0), nullptr, 10));
            PQclear(result);
        }
    }
    if (status == scores_backend_status::ok && version == 0) {
        status = run_plain(schema_v1_sql, "create the schema", why);
        version = 1;
    }
    if (status == scores_backend_status::ok && version == 1) {
        status = run_plain(schema_v2_sql, "add the replays to the schema", why);
    } else if (status == scores_backend_status::ok && version != schema_version) {
        *why = "the database has schema version " + std::to_string(version) + ", this server knows version " +
               std::to_string(schema_version);
        status = scores_backend_status::failed;
    }
    if (status == scores_backend_status::ok) {
        status = run_plain(entry_index_sql, "index the runs by their entry", why);
    }
    if (status == scores_backend_status::ok) {
        status = run_plain(course_runs_sql, "count the runs of each course", why);
    }
    if (status == scores_backend_status::ok) {
        status = run_plain(replay_compression_sql, "choose the replays' compression", why);
    }
    return end(status, "commit the schema", why);
}

// A batch whose COMMIT lost its answer is decided before anything else is stored: if it was
// committed, its runs are taken out of this batch (the caller retries what it was told was not
// stored); if PostgreSQL has not decided yet, nothing is stored now.
static scores_backend_status settle_undecided(std::vector<score_entry>* batch, std::string* why) {
    if (undecided_xact.empty()) {
        return scores_backend_status::ok;
    }
    parameters values;
    add_bytes(&values, undecided_xact.c_str(), undecided_xact.size(), text_format);
    PGresult* result = execute(xact_status, &values);
    if (PQresultStatus(result) != PGRES_TUPLES_OK) {
        return failure(result, "ask whether the last batch was committed", why);
    }
    const std::string fate = PQgetisnull(result, 0, 0) ? "" : PQgetvalue(result, 0, 0);
    PQclear(result);
    if (fate == "in progress") {
        *why = "the batch sent before the connection was lost is still being committed";
        return scores_backend_status::unavailable;
    }
    if (fate == "committed") {
        for (const score_entry& stored : undecided_runs) {
            const auto same = std::find_if(batch->begin(), batch->end(), [&](const score_entry& run) {
                return std::memcmp(&run, &stored, sizeof run) == 0;
            });
            if (same != batch->end()) {
                batch->erase(same);
            }
        }
    }
    undecided_xact.clear();
    undecided_runs.clear();
    return scores_backend_status::ok;
}

// One transaction: the commit-order lock, every run, each touched course cut to capacity, then the
// replays.
static scores_backend_status store(const std::vector<score_entry>& batch, const scores_upload* uploads,
                                   size_t upload_count, scores_backend_status* results, std::string* why) {
    std::string xact;
    scores_backend_status status = begin_locked(commit_order_lock, &xact, why);
    std::set<uint32_t> touched;
    for (const score_entry& run : batch) {
        touched.insert(run.course);
    }
    if (status == scores_backend_status::ok && !batch.empty()) {
        parameters values;
        add_held(&values, array_of(int4_type, batch.size(), [&](size_t i) { return big_endian(batch[i].course, 4); }));
        add_held(&values, array_of(int8_type, batch.size(), [&](size_t i) { return big_endian(batch[i].time_ms, 8); }));
        add_held(&values, array_of(bytea_type, batch.size(), [&](size_t i) {
            return std::string(batch[i].name, strnlen(batch[i].name, name_limit));
        }));
        PGresult* result = execute(insert_runs, &values);
        if (PQresultStatus(result) != PGRES_COMMAND_OK) {
            status = failure(result, "store the runs", why);
        } else {
            PQclear(result);
        }
    }
    if (status == scores_backend_status::ok && !batch.empty()) {
        const std::vector<uint32_t> courses(touched.begin(), touched.end());
        parameters values;
        add_held(&values, array_of(int4_type, courses.size(), [&](size_t i) { return big_endian(courses[i], 4); }));
        add_int8(&values, scores_course_capacity);
        PGresult* result = execute(trim_courses, &values);
        if (PQresultStatus(result) != PGRES_COMMAND_OK) {
            status = failure(result, "keep the best runs of each course", why);
        } else {
            PQclear(result);
            values.count = 1; // the touched courses again, with the replays' bound
            add_int8(&values, replays_kept);
            result = execute(trim_replays, &values);
            if (PQresultStatus(result) != PGRES_COMMAND_OK) {
                status = failure(result, "keep the replays of the best runs", why);
            } else {
                PQclear(result);
            }
        }
    }
    if (status == scores_backend_status::ok) {
        status = attach_runs(uploads, upload_count, results, why);
    }
    if (status != scores_backend_status::ok) {
        return end(status, "", why);
    }
    status = end(status, "commit a batch", why);
    // A COMMIT lost with the connection may or may not have happened: keep what to ask about.
    if (status != scores_backend_status::ok && PQstatus(connection) != CONNECTION_OK) {
        undecided_xact = xact;
        undecided_runs = batch;
    }
    return status;
}

// BEGIN, then the advisory lock `key` held until the transaction ends; xact (out): its id.
static scores_backend_status begin_locked(int32_t key, std::string* xact, std::string* why) {
    scores_backend_status status = run_plain("BEGIN", "begin a transaction", why);
    if (status == scores_backend_status::ok && key == schema_lock) {
        status = run_plain(schema_lock_wait_sql, "set the schema lock's wait", why);
    }
    if (status != scores_backend_status::ok) {
        return status;
    }
    parameters lock;
    add_int4(&lock, lock_class);
    add_int4(&lock, key);
    PGresult* result = PQexecParams(connection, lock_sql, lock.count, nullptr, lock.values.data(),
                                    lock.lengths.data(), lock.formats.data(), text_format);
    if (PQresultStatus(result) != PGRES_TUPLES_OK) {
        return failure(result, "take an advisory lock", why);
    }
    *xact = PQgetvalue(result, 0, 1);
    PQclear(result);
    return status;
}

// Ends the transaction: COMMIT when all went well, else ROLLBACK and the status of what failed.
static scores_backend_status end(scores_backend_status status, const char* doing, std::string* why) {
    if (status != scores_backend_status::ok) {
        std::string ignored;
        run_plain("ROLLBACK", "roll back", &ignored);
        return status;
    }
    return run_plain("COMMIT", doing, why);
}

static PGresult* execute(statement_id id, const parameters* values) {
    const statement_text& s = statements[id];
    return PQexecPrepared(connection, s.name, s.parameter_count, values != nullptr ? values->values.data() : nullptr,
                          values != nullptr ? values->lengths.data() : nullptr,
                          values != nullptr ? values->formats.data() : nullptr, binary_format);
}

// Sends constant SQL text without parameters (session settings, schema, transaction control).
static scores_backend_status run_plain(const char* sql, const char* doing, std::string* why) {
    PGresult* result = PQexec(connection, sql);
    if (PQresultStatus(result) != PGRES_COMMAND_OK) {
        return failure(result, doing, why);
    }
    PQclear(result);
    return scores_backend_status::ok;
}

// Names what went wrong, frees the result and says what the caller may do about it. A lost
// connection is `unavailable` and makes the next call connect afresh.
static scores_backend_status failure(PGresult* result, const char* doing, std::string* why) {
    const char* message = result != nullptr ? PQresultErrorMessage(result) : "";
    *why = one_line(std::string("cannot ") + doing + ": " + (message[0] != '\0' ? message : PQerrorMessage(connection)));
    const char* field = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const std::string state = field != nullptr ? field : "";
    PQclear(result);
    const bool lost = PQstatus(connection) != CONNECTION_OK || state.empty() || state.starts_with("08") ||
                      state.starts_with("57P") || state == "25006" || state == "53300";
    if (lost) {
        // Shut down, restarting, out of connections, or a standby that cannot write: reconnect.
        connection_ready = false;
        PQfinish(connection);
        connection = nullptr;
        return scores_backend_status::unavailable;
    }
    if (state == "53100") {
        return scores_backend_status::full;
    }
    if (state == "40001" || state == "40P01" || state == "55P03") {
        return scores_backend_status::busy;
    }
    return scores_backend_status::failed;
}

static void add_int4(parameters* values, int32_t value) {
    add_held(values, big_endian(static_cast<uint32_t>(value), sizeof value));
}

static void add_int8(parameters* values, int64_t value) {
    add_held(values, big_endian(static_cast<uint64_t>(value), sizeof value));
}

// A binary parameter whose bytes the record keeps.
static void add_held(parameters* values, std::string bytes) {
    values->held[values->count] = std::move(bytes);
    const std::string& held = values->held[values->count];
    add_bytes(values, held.data(), held.size(), binary_format);
}

static void add_bytes(parameters* values, const char* bytes, size_t length, int format) {
    const int i = values->count++;
    values->values[i] = bytes;
    values->lengths[i] = static_cast<int>(length);
    values->formats[i] = format;
}

static std::string big_endian(uint64_t value, size_t bytes) {
    std::string text(bytes, '\0');
    for (size_t i = 0; i < bytes; i++) {
        text[bytes - 1 - i] = static_cast<char>(value >> (8 * i));
    }
    return text;
}

// A one-dimensional array without nulls in PostgreSQL's binary format: dimensions, whether it has
// nulls, element type, length and lower bound, then each item's length and bytes.
template <typename item_of> static std::string array_of(Oid element, size_t count, item_of item) {
    constexpr size_t word = sizeof(int32_t);
    std::string bytes = big_endian(1, word) + big_endian(0, word) + big_endian(element, word) +
                        big_endian(count, word) + big_endian(1, word);
    for (size_t i = 0; i < count; i++) {
        const std::string value = item(i);
        bytes += big_endian(value.size(), word) + value;
    }
    return bytes;
}

// Integer columns of any width arrive in binary as big-endian bytes.
static int64_t column_int8(const PGresult* result, int row, int column) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(PQgetvalue(result, row, column));
    uint64_t value = 0;
    for (int i = 0; i < PQgetlength(result, row, column); i++) {
        value = value << 8 | bytes[i];
    }
    const int width = PQgetlength(result, row, column) * 8;
    if (width > 0 && width < 64 && (value >> (width - 1)) != 0) {
        value |= ~uint64_t{0} << width; // sign-extend a negative int4
    }
    return static_cast<int64_t>(value);
}

// A stored name is at most 31 bytes; a longer one written by another tool still cannot overrun the field.
static void column_name(const PGresult* result, int row, int column, char* name) {
    std::memset(name, 0, score_name_size);
    const int length = PQgetlength(result, row, column);
    std::memcpy(name, PQgetvalue(result, row, column), std::min<size_t>(static_cast<size_t>(length), name_limit));
}


// libpq's messages span lines ("...\n\tThis probably means..."); a log line holds one. Some quote
// the URI, which is shown with its password masked.
static std::string one_line(const std::string& text) {
    std::string masked = text;
    const std::string shown = scores_backend_shown(connection_uri.c_str());
    for (size_t at = masked.find(connection_uri); !connection_uri.empty() && at != std::string::npos;
         at = masked.find(connection_uri, at + shown.size())) {
        masked.replace(at, connection_uri.size(), shown);
    }
    std::string line;
    for (const char c : masked) {
        if (c != '\n' && c != '\t') {
            line += c;
        } else if (!line.empty() && line.back() != ' ') {
            line += ' ';
        }
    }
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    return line;
}

static void ignore_notice(void*, const char*) {}
