// tests/unit/server_storage_test.cpp -- the storage rules, one table of cases run against SQLite and PostgreSQL
//
// Every case goes through the engine's scores_backend functions on a real database: a fresh SQLite
// file in a temporary directory, or a private PostgreSQL cluster started for the case.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "server/scores_backend.h"
#include "server/scores_text.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/scores_test_table.h"
#include "tests/support/test_support.h"

extern const scores_backend scores_backend_postgres;
extern const scores_backend scores_backend_sqlite;

namespace {

constexpr int recover_limit_ms = 10000; // how long PostgreSQL may take to come back after a restart
constexpr int lock_hold_ms = 300;       // how long another writer holds the commit-order lock
constexpr int proxy_poll_ms = 50;       // how often the proxy looks at its stop flag

using ranked = test_ranked;

struct engine_case {
    const char* name;
    const scores_backend* backend;
    bool postgres;
};

void PrintTo(const engine_case& c, std::ostream* out) { *out << c.name; }

class server_storage : public ::testing::TestWithParam<engine_case> {
protected:
    void SetUp() override {
        tree = test_tree_create(false);
        if (GetParam().postgres) {
            std::string why;
            ASSERT_TRUE(test_postgres_start(&cluster, &why)) << why;
            db = cluster.uri;
        } else {
            db = tree.root + "/data/scores.db";
        }
        open();
        engine->keep_replays(scores_default_replays_per_course);
    }
    void TearDown() override {
        engine->close();
        test_postgres_destroy(&cluster);
        test_tree_destroy(&tree);
    }
    void open() {
        std::string why;
        ASSERT_EQ(scores_backend_status::ok, engine->open(db.c_str(), &why)) << why;
    }
    scores_backend_status commit(const std::vector<score_entry>& runs) {
        std::string why;
        return engine->commit(runs.data(), runs.size(), nullptr, 0, nullptr, &why);
    }
    std::vector<ranked> listed(uint32_t course) {
        std::array<score_entry, score_table_size> table{};
        std::string why;
        EXPECT_EQ(scores_backend_status::ok, engine->list(course, table.data(), &why)) << why;
        return test_ranked_rows(table.data());
    }
    std::vector<ranked> listed_beside(uint32_t course) {
        std::array<score_entry, score_table_size> table{};
        std::string why;
        EXPECT_EQ(scores_backend_status::ok, engine->list_beside(course, table.data(), &why)) << why;
        return test_ranked_rows(table.data());
    }
    // Every run as the engine exports it.
    std::string exported(bool raw) {
        FILE* out = std::tmpfile();
        std::string why;
        EXPECT_EQ(scores_backend_status::ok, engine->export_csv(out, raw, &why)) << why;
        std::rewind(out);
        std::string csv;
        for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) {
            csv += static_cast<char>(c);
        }
        std::fclose(out);
        return csv;
    }
    std::vector<scores_row> rows(uint32_t course, uint32_t limit) {
        std::vector<scores_row> result;
        std::string why;
        EXPECT_EQ(scores_backend_status::ok, engine->rows(course, limit, &result, &why)) << why;
        return result;
    }
    // One upload in a transaction of its own: its result, or the transaction's status when it failed.
    scores_backend_status attach(uint32_t course, uint64_t time_ms, const std::string& name, const std::string& bytes) {
        const scores_upload upload = {test_entry_of(course, time_ms, name), reinterpret_cast<const uint8_t*>(bytes.data()),
                                      bytes.size()};
        scores_backend_status result = scores_backend_status::failed;
        std::string why;
        const scores_backend_status status = engine->commit(nullptr, 0, &upload, 1, &result, &why);
        return status == scores_backend_status::ok ? result : status;
    }
    // Which of the course's runs, best first, have a replay.
    std::vector<bool> with_replays(uint32_t course) {
        std::vector<bool> flags;
        for (const scores_row& row : rows(course, scores_course_capacity)) flags.push_back(row.has_replay);
        return flags;
    }
    // Runs sql on a connection of its own, as another server or an operator would.
    void run_elsewhere(const std::string& sql) {
        if (GetParam().postgres) {
            EXPECT_EQ("", test_postgres_value(&cluster, sql));
            return;
        }
        sqlite3* database = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(db.c_str(), &database));
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(database, sql.c_str(), nullptr, nullptr, nullptr)) << sqlite3_errmsg(database);
        sqlite3_close(database);
    }
    const scores_backend* engine = GetParam().backend;
    test_tree tree;
    test_postgres cluster;
    std::string db;
};

TEST_P(server_storage, ranks_by_time_then_by_commit_order) {
    ASSERT_EQ(scores_backend_status::ok, commit({test_entry_of(1, 3000, "slow"), test_entry_of(1, 1000, "tie_first")}));
    ASSERT_EQ(scores_backend_status::ok,
              commit({test_entry_of(1, 2000, "middle"), test_entry_of(1, 1000, "tie_second"), test_entry_of(2, 500, "other_course"),
                      test_entry_of(1, 1000, "tie_third")}));
    const std::vector<ranked> expected = {
        {1000, "tie_first"}, {1000, "tie_second"}, {1000, "tie_third"}, {2000, "middle"}, {3000, "slow"}};
    EXPECT_EQ(expected, listed(1));
    EXPECT_EQ((std::vector<ranked>{{500, "other_course"}}), listed(2));
}

// The list fills the reply's entries: course and time set, names byte for byte and zero after their
// end, empty entries all zero.
TEST_P(server_storage, list_fills_entries_and_zeroes_the_rest) {
    const std::string odd_name = "\xff\x01 ,\"quoted\"\n\xc3\xa9";
    const std::string longest(score_name_size - 1, 'L');
    ASSERT_EQ(scores_backend_status::ok, commit({test_entry_of(5, 4321, odd_name), test_entry_of(5, 4322, longest)}));
    std::array<score_entry, score_table_size> table;
    std::memset(table.data(), 0xAA, sizeof table); // whatever was there before
    std::string why;
    ASSERT_EQ(scores_backend_status::ok, engine->list(5, table.data(), &why)) << why;
    const score_entry first = test_entry_of(5, 4321, odd_name);
    const score_entry second = test_entry_of(5, 4322, longest);
    EXPECT_EQ(0, std::memcmp(&first, &table[0], sizeof first));
    EXPECT_EQ(0, std::memcmp(&second, &table[1], sizeof second));
    const score_entry empty{};
    for (uint32_t i = 2; i < score_table_size; i++) {
        EXPECT_EQ(0, std::memcmp(&empty, &table[i], sizeof empty)) << "entry " << i;
    }
    // A course nobody ran, and one beyond any stored course number.
    EXPECT_EQ(std::vector<ranked>{}, listed(77));
    EXPECT_EQ(std::vector<ranked>{}, listed(UINT32_MAX));
}

TEST_P(server_storage, list_gives_the_best_ten_of_more) {
    const std::vector<uint64_t> times = {900, 100, 1200, 300, 1100, 500, 700, 200, 1000, 400, 800, 600};
    std::vector<score_entry> runs;
    for (uint64_t time : times) {
        runs.push_back(test_entry_of(0, time, test_numbered("r", time)));
    }
    ASSERT_EQ(scores_backend_status::ok, commit(runs));
    std::vector<ranked> expected;
    for (uint64_t time = 100; time <= 1000; time += 100) {
        expected.push_back({time, test_numbered("r", time)});
    }
    EXPECT_EQ(expected, listed(0));
}

// A full course keeps its best runs: a worse run is dropped at once, a better one pushes out the worst.
TEST_P(server_storage, keeps_only_the_best_runs_of_a_full_course) {
    std::vector<score_entry> runs;
    for (uint64_t time = 2; time <= scores_course_capacity + 1; time++) {
        runs.push_back(test_entry_of(3, time, "filler"));
    }
    ASSERT_EQ(scores_backend_status::ok, commit(runs));
    ASSERT_EQ(scores_backend_status::ok, commit({test_entry_of(3, scores_course_capacity + 50, "worst")}));
    ASSERT_EQ(scores_backend_status::ok, commit({test_entry_of(3, 1, "best"), test_entry_of(4, 7, "elsewhere")}));
    const std::vector<scores_row> kept = rows(3, scores_course_capacity + 10);
    ASSERT_EQ(scores_course_capacity, kept.size());
    EXPECT_EQ(1u, kept.front().entry.time_ms);
    EXPECT_STREQ("best", kept.front().entry.name);
    EXPECT_EQ(scores_course_capacity, kept.back().entry.time_ms);
    EXPECT_EQ((std::vector<ranked>{{7, "elsewhere"}}), listed(4));
}

// Runs another connection stored (another server on the same database) count toward the capacity
// of a course this engine has stored runs of before: its next commit keeps the best runs only.
TEST_P(server_storage, runs_stored_by_another_connection_count_toward_the_capacity) {
    ASSERT_EQ(scores_backend_status::ok, commit({test_entry_of(3, 5000, "ours")}));
    run_elsewhere("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                  std::to_string(scores_course_capacity) + ") INSERT INTO scores (course, time_ms, name) SELECT 3, i + 1, 'theirs' FROM n");
    ASSERT_EQ(scores_backend_status::ok, commit({test_entry_of(3, 1, "ours again")}));
    const std::vector<scores_row> kept = rows(3, scores_course_capacity + 10);
    ASSERT_EQ(scores_course_capacity, kept.size());
    EXPECT_STREQ("ours again", kept.front().entry.name);
    EXPECT_EQ(scores_course_capacity, kept.back().entry.time_ms);
}

// Runs removed from a full course (by the engine or by another connection) leave room: the next
// commit keeps the runs that fill it again and trims only what goes beyond the capacity.
TEST_P(server_storage, runs_removed_from_a_full_course_leave_room) {
    constexpr uint32_t removed = 10;
    struct removal {
        const char* how;
        bool elsewhere;
    };
    const std::array<removal, 2> removals = {{{"by the engine", false}, {"by another connection", true}}};
    uint32_t course = 6;
    for (const removal& r : removals) {
        SCOPED_TRACE(r.how);
        std::vector<score_entry> runs;
        for (uint64_t time = 1; time <= scores_course_capacity; time++) runs.push_back(test_entry_of(course, time, "filler"));
        ASSERT_EQ(scores_backend_status::ok, commit(runs));
        const std::vector<scores_row> full = rows(course, scores_course_capacity);
        ASSERT_EQ(scores_course_capacity, full.size());
        for (size_t i = full.size() - removed; i < full.size(); i++) {
            std::string why;
            if (r.elsewhere) {
                run_elsewhere("DELETE FROM scores WHERE id = " + std::to_string(full[i].id));
            } else {
                ASSERT_EQ(scores_backend_status::ok, engine->remove(full[i].id, &why)) << why;
            }
        }
        runs.clear();
        for (uint64_t i = 1; i <= removed; i++) runs.push_back(test_entry_of(course, 5000 + i, test_numbered("late", i)));
        ASSERT_EQ(scores_backend_status::ok, commit(runs));
        std::vector<scores_row> kept = rows(course, scores_course_capacity + 10);
        ASSERT_EQ(scores_course_capacity, kept.size());
        EXPECT_EQ(test_numbered("late", removed), std::string(kept.back().entry.name));
        ASSERT_EQ(scores_backend_status::ok, commit({test_entry_of(course, 9000, "beyond")}));
        kept = rows(course, scores_course_capacity + 10);
        ASSERT_EQ(scores_course_capacity, kept.size());
        EXPECT_EQ(test_numbered("late", removed), std::string(kept.back().entry.name));
        course++;
    }
}

// One commit spread over many courses, its log far larger than what is written to the file at once,
// is stored whole and read whole beside it.
TEST_P(server_storage, a_batch_over_many_courses_is_stored_whole) {
    constexpr uint32_t courses = 200;
    constexpr uint32_t runs_per_course = 15;
    constexpr uint32_t first_course = 20;
    std::vector<score_entry> runs;
    for (uint32_t n = 0; n < runs_per_course; n++) {
        for (uint32_t c = first_course; c < first_course + courses; c++) {
            runs.push_back(test_entry_of(c, 100 + n, test_numbered("spread", n)));
        }
    }
    ASSERT_EQ(scores_backend_status::ok, commit(runs));
    for (uint32_t c = first_course; c < first_course + courses; c++) {
        ASSERT_EQ(runs_per_course, rows(c, scores_course_capacity).size()) << "course " << c;
        const std::vector<ranked> table = listed_beside(c);
        ASSERT_EQ(score_table_size, table.size()) << "course " << c;
        EXPECT_EQ((ranked{100, test_numbered("spread", 0)}), table.front()) << "course " << c;
    }
}

// A list read on the connection beside the engine's own shows each commit once it has returned,
// the engine's and another connection's: no read keeps an older state for the next.
TEST_P(server_storage, a_list_read_beside_shows_every_commit_that_returned) {
    EXPECT_EQ(std::vector<ranked>{}, listed_beside(5));
    std::vector<score_entry> fillers; // more than a table, so a read stops before the course's end
    for (uint64_t i = 1; i <= score_table_size + 1; i++) fillers.push_back(test_entry_of(5, 2000 + i, "filler"));
    ASSERT_EQ(scores_backend_status::ok, commit(fillers));
    for (uint64_t i = 1; i <= 3; i++) {
        ASSERT_EQ(scores_backend_status::ok, commit({test_entry_of(5, 1000 - i, test_numbered("run", i))}));
        const std::vector<ranked> rows = listed_beside(5);
        ASSERT_EQ(score_table_size, rows.size());
        EXPECT_EQ(test_numbered("run", i), rows[0].name);
    }
    run_elsewhere("INSERT INTO scores (course, time_ms, name) VALUES (5, 1, 'elsewhere')");
    EXPECT_EQ(listed(5), listed_beside(5));
    EXPECT_EQ((ranked{1, "elsewhere"}), listed_beside(5).front());
}

// A batch holding one run the server would refuse is refused whole: nothing of it is stored.
TEST_P(server_storage, refuses_a_batch_with_a_run_that_may_not_be_stored) {
    struct refusal {
        const char* what;
        score_entry run;
    };
    const std::vector<refusal> refusals = {
        {"time 0", test_entry_of(6, 0, "zero")},
        {"time beyond a signed 64-bit integer", test_entry_of(6, uint64_t{1} << 63, "huge")},
        {"empty name", test_entry_of(6, 5, "")},
        {"course out of range", test_entry_of(256, 5, "far")},
    };
    for (const refusal& r : refusals) {
        std::string why;
        const std::vector<score_entry> batch = {test_entry_of(6, 10, "good"), r.run};
        EXPECT_EQ(scores_backend_status::failed, engine->commit(batch.data(), batch.size(), nullptr, 0, nullptr, &why))
            << r.what;
        EXPECT_FALSE(why.empty()) << r.what;
        EXPECT_EQ(std::vector<ranked>{}, listed(6)) << r.what;
        EXPECT_EQ(std::vector<ranked>{}, listed(256)) << r.what;
    }
    // The engine is still usable after the refusals.
    ASSERT_EQ(scores_backend_status::ok, commit({test_entry_of(6, 10, "good")}));
    EXPECT_EQ((std::vector<ranked>{{10, "good"}}), listed(6));
}

// What the administration commands see: ids, ranks, commit times; removing by id; the CSV export.
TEST_P(server_storage, rows_remove_and_export) {
    const int64_t before_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch()).count();
    ASSERT_EQ(scores_backend_status::ok,
              commit({test_entry_of(8, 300, "third"), test_entry_of(8, 100, "first"), test_entry_of(8, 200, "say \"hi\", ok")}));
    const int64_t after_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch()).count();
    std::vector<scores_row> all = rows(8, 10);
    ASSERT_EQ(3u, all.size());
    for (uint32_t i = 0; i < all.size(); i++) {
        EXPECT_EQ(i + 1, all[i].rank);
        EXPECT_GE(all[i].stored_unix_ms, before_ms - 1000);
        EXPECT_LE(all[i].stored_unix_ms, after_ms + 1000);
    }
    EXPECT_STREQ("first", all[0].entry.name);
    EXPECT_LT(all[2].id, all[0].id); // ids grow in the order the runs were stored
    EXPECT_EQ(2u, rows(8, 2).size());

    std::string why;
    ASSERT_EQ(scores_backend_status::ok, engine->remove(all[0].id, &why)) << why;
    EXPECT_EQ((std::vector<ranked>{{200, "say \"hi\", ok"}, {300, "third"}}), listed(8));
    EXPECT_EQ(scores_backend_status::not_found, engine->remove(all[0].id, &why));
    EXPECT_NE(std::string::npos, why.find(std::to_string(all[0].id))) << why;

    const std::string csv = exported(false);
    char stored_second[scores_time_text_size];
    char stored_third[scores_time_text_size];
    scores_time_text(all[1].stored_unix_ms, stored_second);
    scores_time_text(all[2].stored_unix_ms, stored_third);
    const std::string expected = "id,course,rank,time_ms,name,stored\n" + std::to_string(all[1].id) +
                                 ",8,1,200,\"say \"\"hi\"\", ok\"," + stored_second + "\n" +
                                 std::to_string(all[2].id) + ",8,2,300,\"third\"," + stored_third + "\n";
    EXPECT_EQ(expected, csv);
}

// A name a spreadsheet would take for a formula is exported behind an apostrophe inside its
// quotes; the raw export keeps every byte.
TEST_P(server_storage, export_guards_names_that_would_start_a_formula) {
    struct name_case {
        const char* name;
        const char* guarded; // the quoted field
    };
    const std::vector<name_case> cases = {
        {"=1+1", "\"'=1+1\""},         {"+1", "\"'+1\""},       {"-1", "\"'-1\""},
        {"@SUM(A1)", "\"'@SUM(A1)\""}, {"\tTAB", "\"'\tTAB\""}, {"\rCR", "\"'\rCR\""},
        {"plain=1", "\"plain=1\""},    {"a-b", "\"a-b\""},
    };
    std::vector<score_entry> runs;
    for (size_t i = 0; i < cases.size(); i++) {
        runs.push_back(test_entry_of(11, 100 + i, cases[i].name));
    }
    ASSERT_EQ(scores_backend_status::ok, commit(runs));
    const std::string guarded = exported(false);
    const std::string raw = exported(true);
    for (const name_case& c : cases) {
        EXPECT_NE(std::string::npos, guarded.find(std::string(",") + c.guarded + ",")) << c.name << "\n"
                                                                                       << guarded;
        EXPECT_NE(std::string::npos, raw.find(std::string(",\"") + c.name + "\",")) << c.name << "\n" << raw;
    }
}

TEST_P(server_storage, runs_survive_closing_and_opening_again) {
    ASSERT_EQ(scores_backend_status::ok, commit({test_entry_of(9, 2500, "before_close")}));
    engine->close();
    open();
    EXPECT_EQ((std::vector<ranked>{{2500, "before_close"}}), listed(9));
    ASSERT_EQ(scores_backend_status::ok, commit({test_entry_of(9, 2500, "after_open")}));
    EXPECT_EQ((std::vector<ranked>{{2500, "before_close"}, {2500, "after_open"}}), listed(9));
}

// SQLite copies itself to a file that opens as a database of its own; PostgreSQL has pg_dump for that.
TEST_P(server_storage, backup_copies_the_runs_or_points_to_pg_dump) {
    ASSERT_EQ(scores_backend_status::ok, commit({test_entry_of(9, 1500, "kept")}));
    const std::string copy = tree.root + "/copy.db";
    std::string why;
    if (GetParam().postgres) {
        EXPECT_EQ(scores_backend_status::unsupported, engine->backup(copy.c_str(), &why));
        EXPECT_NE(std::string::npos, why.find("pg_dump")) << why;
        EXPECT_FALSE(test_file_exists(copy));
        return;
    }
    ASSERT_EQ(scores_backend_status::ok, engine->backup(copy.c_str(), &why)) << why;
    engine->close();
    db = copy;
    open();
    EXPECT_EQ((std::vector<ranked>{{1500, "kept"}}), listed(9));
}

// A replay joins the best-ranked run with its entry that has none; a download finds the best-ranked
// run at or below the asked rank that has one; the bytes come back as they went in.
TEST_P(server_storage, replays_join_their_runs_and_come_back_byte_for_byte) {
    ASSERT_EQ(scores_backend_status::ok, commit({test_entry_of(6, 100, "alone"), test_entry_of(6, 200, "twin"),
                                                 test_entry_of(6, 200, "twin")}));
    std::string bytes;
    for (int i = 0; i < 70000; i++) bytes += static_cast<char>(i * 7 % 256); // every byte value, zero included
    const std::string other = bytes.substr(1000) + "tail";
    EXPECT_EQ(scores_backend_status::ok, attach(6, 200, "twin", bytes));
    EXPECT_EQ(scores_backend_status::ok, attach(6, 200, "twin", other));
    EXPECT_EQ(scores_backend_status::duplicate, attach(6, 200, "twin", bytes));
    EXPECT_EQ(scores_backend_status::not_found, attach(6, 300, "twin", bytes));
    EXPECT_EQ(scores_backend_status::not_found, attach(7, 200, "twin", bytes));
    EXPECT_EQ(scores_backend_status::not_found, attach(UINT32_MAX, 200, "twin", bytes));
    EXPECT_EQ((std::vector<bool>{false, true, true}), with_replays(6));

    // Several in one transaction: each decided on its own, twins joining one run after the other.
    ASSERT_EQ(scores_backend_status::ok, commit({test_entry_of(11, 250, "pair"), test_entry_of(11, 250, "pair")}));
    const std::vector<scores_upload> batch = {{test_entry_of(11, 250, "pair"), reinterpret_cast<const uint8_t*>("p1"), 2},
                                              {test_entry_of(11, 999, "nobody"), reinterpret_cast<const uint8_t*>("n"), 1},
                                              {test_entry_of(11, 250, "pair"), reinterpret_cast<const uint8_t*>("p2"), 2},
                                              {test_entry_of(11, 250, "pair"), reinterpret_cast<const uint8_t*>("p3"), 2}};
    std::vector<scores_backend_status> results(batch.size());
    std::string batch_why;
    ASSERT_EQ(scores_backend_status::ok,
              engine->commit(nullptr, 0, batch.data(), batch.size(), results.data(), &batch_why))
        << batch_why;
    EXPECT_EQ((std::vector<scores_backend_status>{scores_backend_status::ok, scores_backend_status::not_found,
                                                  scores_backend_status::ok, scores_backend_status::duplicate}),
              results);
    EXPECT_EQ((std::vector<bool>{true, true}), with_replays(11));

    struct asked {
        uint32_t course, from;
        scores_backend_status status;
        uint32_t rank;
        const std::string* recording;
    };
    const std::vector<asked> cases = {{6, 1, scores_backend_status::ok, 2, &bytes}, {6, 0, scores_backend_status::ok, 2, &bytes},
                                      {6, 3, scores_backend_status::ok, 3, &other}, {6, 4, scores_backend_status::not_found, 0, nullptr},
                                      {5, 1, scores_backend_status::not_found, 0, nullptr},
                                      {UINT32_MAX, 1, scores_backend_status::not_found, 0, nullptr}};
    for (const asked& a : cases) {
        SCOPED_TRACE("course " + std::to_string(a.course) + " from " + std::to_string(a.from));
        scores_replay found{};
        std::string why;
        ASSERT_EQ(a.status, engine->replay(a.course, a.from, &found, &why)) << why;
        if (a.recording == nullptr) continue;
        EXPECT_EQ(a.rank, found.rank);
        const score_entry expected = test_entry_of(6, 200, "twin");
        EXPECT_EQ(0, std::memcmp(&expected, &found.entry, sizeof expected));
        EXPECT_TRUE(std::string(found.recording.begin(), found.recording.end()) == *a.recording);
    }
    const std::vector<scores_row> all = rows(6, 10);
    std::vector<uint8_t> by_id;
    std::string why;
    ASSERT_EQ(scores_backend_status::ok, engine->replay_of(all[1].id, &by_id, &why)) << why;
    EXPECT_TRUE(std::string(by_id.begin(), by_id.end()) == bytes);
    EXPECT_EQ(scores_backend_status::not_found, engine->replay_of(all[0].id, &by_id, &why));
}

// Replays are kept for the best runs only: one for a run below them is refused, a run pushed out of
// them by a better one loses its replay, and a run trimmed by the course's capacity or removed
// takes its replay with it.
TEST_P(server_storage, replays_stay_with_the_best_runs_and_go_with_their_runs) {
    engine->keep_replays(2);
    ASSERT_EQ(scores_backend_status::ok,
              commit({test_entry_of(6, 200, "b"), test_entry_of(6, 300, "c"), test_entry_of(6, 400, "d")}));
    EXPECT_EQ(scores_backend_status::ok, attach(6, 200, "b", "replay b"));
    EXPECT_EQ(scores_backend_status::ok, attach(6, 300, "c", "replay c"));
    EXPECT_EQ(scores_backend_status::outside, attach(6, 400, "d", "replay d"));
    // A run not stored would rank after every stored run of its time or less: beyond the best two
    // it is refused as outside whenever it came; a run that could still rank among them may come.
    const std::vector<std::pair<uint64_t, scores_backend_status>> unseen = {
        {500, scores_backend_status::outside}, {300, scores_backend_status::outside},
        {250, scores_backend_status::not_found}, {100, scores_backend_status::not_found}};
    for (const auto& [time, status] : unseen) {
        EXPECT_EQ(status, attach(6, time, "unseen", "replay")) << time;
    }
    ASSERT_EQ(scores_backend_status::ok, commit({test_entry_of(6, 100, "a")}));
    EXPECT_EQ((std::vector<bool>{false, true, false, false}), with_replays(6));
    std::string why;
    ASSERT_EQ(scores_backend_status::ok, engine->remove(rows(6, 10)[1].id, &why)) << why;
    scores_replay found{};
    EXPECT_EQ(scores_backend_status::not_found, engine->replay(6, 1, &found, &why));

    engine->keep_replays(scores_course_capacity);
    std::vector<score_entry> runs;
    for (uint64_t time = 1; time <= scores_course_capacity; time++) runs.push_back(test_entry_of(3, time, "filler"));
    ASSERT_EQ(scores_backend_status::ok, commit(runs));
    ASSERT_EQ(scores_backend_status::ok, attach(3, scores_course_capacity, "filler", "the last one's"));
    const int64_t last_id = rows(3, scores_course_capacity).back().id;
    ASSERT_EQ(scores_backend_status::ok, commit({test_entry_of(3, 1, "newcomer")}));
    std::vector<uint8_t> gone;
    EXPECT_EQ(scores_backend_status::not_found, engine->replay_of(last_id, &gone, &why));
    EXPECT_EQ(scores_backend_status::not_found, engine->replay(3, 1, &found, &why));
    // The trimmed run's upload is refused as outside, not left to wait for a run that cannot stay.
    EXPECT_EQ(scores_backend_status::outside, attach(3, scores_course_capacity, "filler", "too late"));
}

// A storage round stores its runs and the replays of those runs in one transaction: the replays
// find runs of the same round, and when the transaction fails after the runs went in (here a
// trigger refuses every replay) neither the runs nor the replays are stored.
TEST_P(server_storage, runs_and_their_replays_are_stored_together_or_not_at_all) {
    const std::vector<score_entry> runs = {test_entry_of(8, 400, "first"), test_entry_of(8, 300, "second")};
    const std::vector<scores_upload> uploads = {
        {runs[1], reinterpret_cast<const uint8_t*>("two"), 3},
        {test_entry_of(8, 999, "nobody"), reinterpret_cast<const uint8_t*>("none"), 4},
        {runs[0], reinterpret_cast<const uint8_t*>("one"), 3}};
    std::vector<scores_backend_status> results(uploads.size());
    std::string why;
    const std::string refuse_replays =
        GetParam().postgres
            ? "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'refused'; END $$;"
              "CREATE TRIGGER refuse BEFORE INSERT ON replays FOR EACH ROW EXECUTE FUNCTION refuse()"
            : "CREATE TRIGGER refuse BEFORE INSERT ON replays BEGIN SELECT RAISE(ABORT, 'refused'); END";
    const std::string allow_replays = GetParam().postgres ? "DROP TRIGGER refuse ON replays" : "DROP TRIGGER refuse";
    run_elsewhere(refuse_replays);
    EXPECT_NE(scores_backend_status::ok,
              engine->commit(runs.data(), runs.size(), uploads.data(), uploads.size(), results.data(), &why));
    EXPECT_EQ(std::vector<ranked>{}, listed(8));
    run_elsewhere(allow_replays);

    ASSERT_EQ(scores_backend_status::ok,
              engine->commit(runs.data(), runs.size(), uploads.data(), uploads.size(), results.data(), &why))
        << why;
    EXPECT_EQ((std::vector<scores_backend_status>{scores_backend_status::ok, scores_backend_status::not_found,
                                                  scores_backend_status::ok}),
              results);
    EXPECT_EQ((std::vector<ranked>{{300, "second"}, {400, "first"}}), listed(8));
    EXPECT_EQ((std::vector<bool>{true, true}), with_replays(8));
    scores_replay found{};
    ASSERT_EQ(scores_backend_status::ok, engine->replay(8, 2, &found, &why)) << why;
    EXPECT_EQ("one", std::string(found.recording.begin(), found.recording.end()));
}

// A database made by the first servers (schema version 1: runs only; SQLite without a version mark)
// is brought to version 2 in place when opened, every run kept, and takes replays.
TEST_P(server_storage, a_version_1_database_migrates_keeping_every_run) {
    engine->close();
    const std::string runs_v1 = "INSERT INTO scores (course, time_ms, name) VALUES (2, 700, 'old one'), (2, 300, 'old two'),"
                                " (4, 900, 'elsewhere')";
    if (GetParam().postgres) {
        const std::string v1 =
            "DROP TABLE replays; DROP TABLE scores; DELETE FROM scores_schema;"
            "CREATE TABLE scores ("
            " id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
            " course integer NOT NULL CHECK (course >= 0),"
            " time_ms bigint NOT NULL CHECK (time_ms > 0),"
            " name bytea NOT NULL CHECK (octet_length(name) BETWEEN 1 AND 31 AND position('\\x00'::bytea IN name) = 0),"
            " stored_ms bigint NOT NULL DEFAULT (extract(epoch FROM clock_timestamp()) * 1000)::bigint);"
            "CREATE INDEX scores_rank ON scores (course, time_ms, id);"
            "INSERT INTO scores_schema (version) VALUES (1);";
        ASSERT_EQ("", test_postgres_value(&cluster, v1 + runs_v1));
    } else {
        std::remove(db.c_str());
        std::remove((db + "-wal").c_str());
        std::remove((db + "-shm").c_str());
        sqlite3* database = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(db.c_str(), &database));
        const std::string v1 = "PRAGMA journal_mode=WAL;"
                               "CREATE TABLE scores ("
                               " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                               " course INTEGER NOT NULL,"
                               " time_ms INTEGER NOT NULL,"
                               " name BLOB NOT NULL,"
                               " stored_ms INTEGER NOT NULL DEFAULT 0);"
                               "CREATE INDEX scores_rank ON scores (course, time_ms, id);" +
                               runs_v1 + ";";
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(database, v1.c_str(), nullptr, nullptr, nullptr)) << sqlite3_errmsg(database);
        sqlite3_close(database);
    }
    open();
    // The names were written as text by hand; stored runs compare as the server binds names (bytes).
    const std::vector<scores_row> course_2 = rows(2, 10);
    ASSERT_EQ(2u, course_2.size());
    EXPECT_EQ(300u, course_2[0].entry.time_ms);
    EXPECT_EQ(700u, course_2[1].entry.time_ms);
    EXPECT_EQ(1u, rows(4, 10).size());
    ASSERT_EQ(scores_backend_status::ok, commit({test_entry_of(2, 500, "new one")}));
    EXPECT_EQ(scores_backend_status::ok, attach(2, 500, "new one", "a replay"));
    EXPECT_EQ((std::vector<bool>{false, true, false}), with_replays(2));
    if (GetParam().postgres) {
        EXPECT_EQ("1,2", test_postgres_value(&cluster, "SELECT string_agg(version::text, ',' ORDER BY version) FROM scores_schema"));
    } else {
        sqlite3* database = nullptr;
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(db.c_str(), &database, SQLITE_OPEN_READONLY, nullptr));
        ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(database, "PRAGMA user_version", -1, &statement, nullptr));
        ASSERT_EQ(SQLITE_ROW, sqlite3_step(statement));
        EXPECT_EQ(2, sqlite3_column_int(statement, 0)); // the version is marked from now on
        sqlite3_finalize(statement);
        sqlite3_close(database);
    }
    // Opened again, it is left as it is.
    engine->close();
    open();
    EXPECT_EQ(3u, rows(2, 10).size());
    EXPECT_EQ((std::vector<bool>{false, true, false}), with_replays(2));
}

INSTANTIATE_TEST_SUITE_P(engines, server_storage,
                         ::testing::Values(engine_case{"sqlite", &scores_backend_sqlite, false},
                                           engine_case{"postgresql", &scores_backend_postgres, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- choosing the engine and showing --db

TEST(server_storage_db, engine_by_prefix_and_password_masked_when_shown) {
    EXPECT_EQ(&scores_backend_postgres, scores_backend_for("postgresql://scores@db.example/vantor"));
    EXPECT_EQ(&scores_backend_sqlite, scores_backend_for("data/scores.db"));
    EXPECT_EQ(&scores_backend_sqlite, scores_backend_for("file:scores.db?max_pages=8"));
    struct shown_case {
        const char* db;
        const char* shown;
    };
    const std::vector<shown_case> cases = {
        {"data/scores.db", "data/scores.db"},
        {"postgresql://scores@db.example:5432/vantor", "postgresql://scores@db.example:5432/vantor"},
        {"postgresql://scores:s3cr%40t@db.example/vantor", "postgresql://scores:***@db.example/vantor"},
        {"postgresql://scores:pw@", "postgresql://scores:***@"},
        {"postgresql:///vantor?host=/run/pg&password=pw&sslmode=require",
         "postgresql:///vantor?host=/run/pg&password=***&sslmode=require"},
        {"postgresql://db.example:5432/vantor?password=pw", "postgresql://db.example:5432/vantor?password=***"},
    };
    for (const shown_case& c : cases) {
        EXPECT_EQ(c.shown, scores_backend_shown(c.db));
    }
}

// ---- PostgreSQL alone

class server_storage_postgres : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(test_postgres_start(&cluster, &why)) << why;
        ASSERT_EQ(scores_backend_status::ok, engine->open(cluster.uri.c_str(), &why)) << why;
    }
    void TearDown() override {
        engine->close();
        test_postgres_destroy(&cluster);
    }
    // Calls fn until it answers ok; false when it did not within the limit.
    template <typename call> bool until_ok(call fn) {
        const double deadline = test_seconds_now() + recover_limit_ms / 1000.0;
        std::string why;
        while (fn(&why) != scores_backend_status::ok) {
            if (test_seconds_now() > deadline) {
                ADD_FAILURE() << why;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }
    const scores_backend* engine = &scores_backend_postgres;
    test_postgres cluster;
};

// A Unix-socket relay in front of the cluster that can lose the answer to a COMMIT: it passes the
// COMMIT on, waits for PostgreSQL's answer, and then cuts the connection instead of passing it back.
struct commit_cutter {
    std::string dir;                 // holds the relay's socket, named as PostgreSQL names its own
    std::string upstream;            // the cluster's socket
    int listener = -1;
    std::atomic<bool> armed{false};  // cut at the next COMMIT, then pass everything
    std::atomic<bool> stop{false};
    std::thread relay;
};

int unix_socket(const std::string& path, bool listen_on) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const auto* any = reinterpret_cast<const sockaddr*>(&address);
    const bool ok = listen_on ? bind(fd, any, sizeof address) == 0 && listen(fd, 4) == 0
                              : connect(fd, any, sizeof address) == 0;
    if (!ok) {
        close(fd);
        return -1;
    }
    return fd;
}

void cutter_serve(commit_cutter* cutter, int client) {
    const int server = unix_socket(cutter->upstream, false);
    const std::string commit = std::string("Q") + std::string("\0\0\0\x0b", 4) + "COMMIT" + std::string(1, '\0');
    std::string seen; // what the client sent since the relay was armed
    bool cut = false;
    while (!cutter->stop && !cut && server >= 0) {
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (poll(fds, 2, proxy_poll_ms) <= 0) {
            continue;
        }
        char block[8192];
        if (fds[0].revents != 0) {
            const ssize_t n = read(client, block, sizeof block);
            if (n <= 0 || write(server, block, static_cast<size_t>(n)) != n) {
                break;
            }
            if (cutter->armed) {
                seen.append(block, static_cast<size_t>(n));
                if (seen.find(commit) != std::string::npos) {
                    // PostgreSQL has the COMMIT: wait for its answer and drop it with the connection.
                    pollfd answer{server, POLLIN, 0};
                    poll(&answer, 1, recover_limit_ms);
                    cutter->armed = false;
                    cut = true;
                }
            }
        }
        if (fds[1].revents != 0 && !cut) {
            const ssize_t n = read(server, block, sizeof block);
            if (n <= 0 || write(client, block, static_cast<size_t>(n)) != n) {
                break;
            }
        }
    }
    close(server);
    close(client);
}

void cutter_start(commit_cutter* cutter, const test_postgres* cluster) {
    const std::string name = "/.s.PGSQL." + std::to_string(cluster->port);
    cutter->dir = cluster->root + "/relay";
    cutter->upstream = cluster->root + name;
    mkdir(cutter->dir.c_str(), 0700);
    cutter->listener = unix_socket(cutter->dir + name, true);
    cutter->relay = std::thread([cutter] {
        while (!cutter->stop) {
            pollfd wait{cutter->listener, POLLIN, 0};
            if (poll(&wait, 1, proxy_poll_ms) > 0) {
                cutter_serve(cutter, accept(cutter->listener, nullptr, nullptr));
            }
        }
    });
}

void cutter_stop(commit_cutter* cutter) {
    cutter->stop = true;
    if (cutter->relay.joinable()) {
        cutter->relay.join();
    }
    close(cutter->listener);
}

TEST_F(server_storage_postgres, the_schema_is_made_once_with_its_version) {
    const std::string versions = "SELECT string_agg(version::text, ',' ORDER BY version) FROM scores_schema";
    EXPECT_EQ("1,2", test_postgres_value(&cluster, versions));
    engine->close();
    std::string why;
    ASSERT_EQ(scores_backend_status::ok, engine->open(cluster.uri.c_str(), &why)) << why;
    EXPECT_EQ("1,2", test_postgres_value(&cluster, versions));
    // A database made by a later server is not touched.
    engine->close();
    EXPECT_EQ("", test_postgres_value(&cluster, "INSERT INTO scores_schema (version) VALUES (3)"));
    EXPECT_EQ(scores_backend_status::failed, engine->open(cluster.uri.c_str(), &why));
    EXPECT_NE(std::string::npos, why.find("schema version 3")) << why;
}

// Recordings are compressed with lz4 (the default pglz costs a commit of replays several times as
// much); a database whose column was set otherwise is set again when opened.
TEST_F(server_storage_postgres, recordings_are_compressed_with_lz4) {
    const std::string compression =
        "SELECT attcompression FROM pg_attribute WHERE attrelid = 'replays'::regclass AND attname = 'recording'";
    EXPECT_EQ("l", test_postgres_value(&cluster, compression));
    engine->close();
    EXPECT_EQ("", test_postgres_value(&cluster, "ALTER TABLE replays ALTER COLUMN recording SET COMPRESSION pglz"));
    std::string why;
    ASSERT_EQ(scores_backend_status::ok, engine->open(cluster.uri.c_str(), &why)) << why;
    EXPECT_EQ("l", test_postgres_value(&cluster, compression));
}

TEST_F(server_storage_postgres, bad_uri_and_unreachable_server_are_told_apart) {
    engine->close();
    std::string why;
    EXPECT_EQ(scores_backend_status::failed, engine->open("postgresql://[::1", &why));
    EXPECT_NE(std::string::npos, why.find("URI")) << why;
    const std::string nowhere = "postgresql://postgres@/vantor?host=" + cluster.root + "/absent&port=1";
    EXPECT_EQ(scores_backend_status::unavailable, engine->open(nowhere.c_str(), &why));
    EXPECT_NE(std::string::npos, why.find("cannot connect")) << why;
}

// A restart cuts the connection: calls say unavailable until PostgreSQL is back, then the engine
// connects again by itself and finds everything committed before.
TEST_F(server_storage_postgres, reconnects_after_postgres_restarts) {
    const score_entry first = test_entry_of(1, 100, "before");
    std::string why;
    ASSERT_EQ(scores_backend_status::ok, engine->commit(&first, 1, nullptr, 0, nullptr, &why)) << why;
    ASSERT_TRUE(test_postgres_halt(&cluster, &why)) << why;
    const score_entry second = test_entry_of(1, 200, "during");
    std::array<score_entry, score_table_size> table{};
    EXPECT_EQ(scores_backend_status::unavailable, engine->commit(&second, 1, nullptr, 0, nullptr, &why));
    EXPECT_EQ(scores_backend_status::unavailable, engine->list(1, table.data(), &why));
    ASSERT_TRUE(test_postgres_resume(&cluster, &why)) << why;
    ASSERT_TRUE(until_ok([&](std::string* w) { return engine->commit(&second, 1, nullptr, 0, nullptr, w); }));
    ASSERT_TRUE(until_ok([&](std::string* w) { return engine->list(1, table.data(), w); }));
    EXPECT_STREQ("before", table[0].name);
    EXPECT_STREQ("during", table[1].name);
    EXPECT_EQ('\0', table[2].name[0]);
    // A restart while idle: the old connection is dead, the next calls find a new one.
    ASSERT_TRUE(test_postgres_restart(&cluster, &why)) << why;
    ASSERT_TRUE(until_ok([&](std::string* w) { return engine->list(1, table.data(), w); }));
    EXPECT_STREQ("during", table[1].name);
}

// Ids follow commit order across writers: a batch waits for the commit-order lock that another
// server's batch holds, so the batch that committed first wins the tie.
TEST_F(server_storage_postgres, a_tie_goes_to_the_batch_committed_first_across_writers) {
    PGconn* other = PQconnectdb(cluster.uri.c_str());
    ASSERT_EQ(CONNECTION_OK, PQstatus(other)) << PQerrorMessage(other);
    auto exec = [&](const char* sql) {
        PGresult* result = PQexec(other, sql);
        const ExecStatusType status = PQresultStatus(result);
        EXPECT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) << PQresultErrorMessage(result);
        PQclear(result);
    };
    // Another server's batch: lock, insert, and the commit still to come.
    exec("BEGIN");
    exec("SELECT pg_advisory_xact_lock(1447120468, 2)");
    exec("INSERT INTO scores (course, time_ms, name) VALUES (2, 1000, 'other_server')");
    std::atomic<bool> committed{false};
    std::thread ours([&] {
        const score_entry run = test_entry_of(2, 1000, "this_server");
        std::string why;
        EXPECT_EQ(scores_backend_status::ok, engine->commit(&run, 1, nullptr, 0, nullptr, &why)) << why;
        committed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(lock_hold_ms));
    const bool ours_committed_first = committed;
    exec("COMMIT");
    ours.join();
    PQfinish(other);
    EXPECT_FALSE(ours_committed_first);
    std::array<score_entry, score_table_size> table{};
    std::string why;
    ASSERT_EQ(scores_backend_status::ok, engine->list(2, table.data(), &why)) << why;
    EXPECT_STREQ(ours_committed_first ? "this_server" : "other_server", table[0].name);
    EXPECT_STREQ(ours_committed_first ? "other_server" : "this_server", table[1].name);
}


// The batch is committed but its answer is lost: the engine says unavailable, and when the server
// retries the same runs with new ones, the lost batch's runs are not stored a second time.
TEST_F(server_storage_postgres, a_batch_whose_commit_answer_was_lost_is_not_stored_twice) {
    commit_cutter cutter;
    cutter_start(&cutter, &cluster);
    ASSERT_GE(cutter.listener, 0);
    std::string relayed = cluster.uri;
    relayed.replace(relayed.find(cluster.root), cluster.root.size(), cutter.dir);
    engine->close();
    std::string why;
    ASSERT_EQ(scores_backend_status::ok, engine->open(relayed.c_str(), &why)) << why;
    cutter.armed = true;
    const std::vector<score_entry> lost = {test_entry_of(1, 100, "lost_answer"), test_entry_of(1, 100, "lost_too")};
    EXPECT_EQ(scores_backend_status::unavailable, engine->commit(lost.data(), lost.size(), nullptr, 0, nullptr, &why));
    EXPECT_FALSE(cutter.armed);
    EXPECT_EQ("2", test_postgres_value(&cluster, "SELECT count(*) FROM scores")); // it was committed
    const std::vector<score_entry> retried = {lost[0], lost[1], test_entry_of(1, 100, "after")};
    ASSERT_TRUE(until_ok([&](std::string* w) { return engine->commit(retried.data(), retried.size(), nullptr, 0, nullptr, w); }));
    std::array<score_entry, score_table_size> table{};
    ASSERT_EQ(scores_backend_status::ok, engine->list(1, table.data(), &why)) << why;
    EXPECT_EQ((std::vector<test_ranked>{{100, "lost_answer"}, {100, "lost_too"}, {100, "after"}}),
              test_ranked_rows(table.data()));
    // A batch that failed for sure is stored whole when retried.
    const std::vector<score_entry> again = {test_entry_of(2, 5, "plain")};
    ASSERT_EQ(scores_backend_status::ok, engine->commit(again.data(), again.size(), nullptr, 0, nullptr, &why)) << why;
    engine->close();
    cutter_stop(&cutter);
}

} // namespace
