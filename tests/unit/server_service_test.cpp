// tests/unit/server_service_test.cpp -- vantor-scores as a service: admission, faults, shutdown, metrics, administration
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <poll.h>
#include <regex>
#include <set>
#include <sys/resource.h>
#include <sys/wait.h>

#include "tests/support/replay_runs.h"
#include "tests/unit/server_fixture.h"

namespace {

constexpr int player_limit_ms = 1000;      // a player's exchange behind a flood must finish within
constexpr int fault_limit_ms = 10000;      // storage trouble must show in the metrics within
constexpr int flood_sources = 20;          // 127.0.1.1 to 127.0.1.20
constexpr int flood_idle = 1000;           // connections that send nothing
constexpr int flood_slow = 50;             // connections that send one byte a second
constexpr double flood_seconds = 4.0;      // how long the flood runs before the players come
constexpr int flood_hold_check_ms = 3000;   // the flood is seen holding the pool within this time
constexpr uint64_t sigkill_runs_per_course = 900; // fewer than a course keeps
constexpr int default_per_address = 64;    // the server's --per-address when none is given
const std::vector<std::string> quick_log = {"--log-summary", "1"};

std::string request_bytes(uint32_t course) {
    const score_request_bytes bytes = score_request_encode(course);
    return std::string(bytes.begin(), bytes.end());
}

// The list reply on an open connection, waiting at most timeout_ms.
std::string list_on(int fd, uint32_t course, int timeout_ms) {
    test_send(fd, request_bytes(course));
    bool closed = false;
    return test_receive(fd, timeout_ms, &closed);
}

bool closed_within(int fd, int timeout_ms) {
    bool closed = false;
    test_receive(fd, timeout_ms, &closed);
    return closed;
}

// Waits until the condition holds or limit_ms passes; returns whether it held.
template <typename condition>
bool eventually(int limit_ms, condition holds) {
    const double end = test_seconds_now() + limit_ms / 1000.0;
    while (!holds()) {
        if (test_seconds_now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A connection of the test's own to the server's database.
struct sqlite_session {
    sqlite3* database = nullptr;
    explicit sqlite_session(const std::string& path) { sqlite3_open(path.c_str(), &database); }
    ~sqlite_session() { sqlite3_close(database); }
    bool run(const std::string& sql) { return sqlite3_exec(database, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }
    std::string text(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        std::string answer;
        if (sqlite3_prepare_v2(database, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr) {
            answer = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        }
        sqlite3_finalize(statement);
        return answer;
    }
    std::set<std::string> names() {
        sqlite3_stmt* statement = nullptr;
        std::set<std::string> all;
        sqlite3_prepare_v2(database, "SELECT name FROM scores", -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            all.emplace(static_cast<const char*>(sqlite3_column_blob(statement, 0)),
                        static_cast<size_t>(sqlite3_column_bytes(statement, 0)));
        }
        sqlite3_finalize(statement);
        return all;
    }
};

void descriptors_raise() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// ---- admission

// Idle connections renewed as fast as the server closes them, and slow senders, from many addresses.
struct flood {
    std::atomic<bool> stop{false};
    std::atomic<int> open{0};
    std::thread thread;
};

void flood_run(uint16_t port, flood* f) {
    const int total = flood_idle + flood_slow;
    std::vector<int> fds(total, -1);
    std::vector<size_t> sent(total, 0);
    std::vector<double> next_byte(total, 0.0);
    const std::string slow_bytes = test_entry_submit_bytes(0, 1, "slowpoke");
    std::vector<pollfd> waits(total);
    while (!f->stop) {
        int open = 0;
        for (int i = 0; i < total && !f->stop; i++) {
            if (fds[i] < 0) {
                const std::string source = "127.0.1." + std::to_string(1 + i % flood_sources);
                fds[i] = test_connect_from(port, source.c_str());
                sent[i] = 0;
                next_byte[i] = test_seconds_now();
            }
            if (i >= flood_idle && fds[i] >= 0 && test_seconds_now() >= next_byte[i] && sent[i] < slow_bytes.size()) {
                test_send(fds[i], slow_bytes.substr(sent[i]++, 1));
                next_byte[i] += 1.0;
            }
            waits[i] = {fds[i], POLLIN, 0};
            open += fds[i] >= 0 ? 1 : 0;
        }
        f->open = open;
        if (poll(waits.data(), waits.size(), 50) > 0) {
            for (int i = 0; i < total; i++) {
                if (waits[i].revents != 0 && fds[i] >= 0) {
                    close(fds[i]); // closed by the server: come back at once
                    fds[i] = -1;
                }
            }
        }
    }
    test_close_all(&fds);
}

// A player submits a run of course 9 and asks for its table, on two connections: whether the table
// came within player_limit_ms of the submit's connect.
bool player_gets_through(uint16_t port, uint64_t player) {
    const double begun = test_seconds_now();
    const int submit_fd = test_connect(port);
    const bool sent = test_send(submit_fd, test_entry_submit_bytes(9, 5000 - player, test_numbered("player", player)));
    close(submit_fd);
    const int list_fd = test_connect(port);
    const int left_ms = player_limit_ms - static_cast<int>((test_seconds_now() - begun) * 1000.0);
    const std::vector<ranked> rows = reply_rows(list_on(list_fd, 9, left_ms));
    close(list_fd);
    return sent && !rows.empty();
}

TEST_F(server_binary, flood_of_idle_and_slow_connections_does_not_keep_a_player_out) {
    descriptors_raise();
    std::vector<std::string> options = quick_log;
    start_with_metrics(options);
    flood f;
    f.thread = std::thread(flood_run, server.port, &f);
    ASSERT_TRUE(eventually(20000, [&] { return f.open >= flood_idle + flood_slow - flood_sources; }));
    std::this_thread::sleep_for(std::chrono::duration<double>(flood_seconds));
    // Some are always being renewed, all at once when their message deadline passes together.
    EXPECT_TRUE(eventually(flood_hold_check_ms, [&] { return metric("vantor_scores_open_connections") >= flood_idle / 2; }));
    for (uint64_t player = 1; player <= 5; player++) {
        ASSERT_TRUE(player_gets_through(server.port, player))
            << "player " << player << " got no table within " << player_limit_ms << " ms";
        // The submit came in first on its own connection; it shows once the server has read it.
        EXPECT_TRUE(eventually(settle_limit_ms, [&] { return list_until(9, player).size() == player; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    f.stop = true;
    f.thread.join();
    EXPECT_GT(metric("vantor_scores_evictions_total{reason=\"message_deadline\"}"), flood_slow);
    EXPECT_TRUE(eventually(3000, [&] { return log_lines_with("summary message_deadline:") > 0; }));
    // Thousands of evictions, a few lines: one per reason and interval and the summaries.
    EXPECT_LT(log_lines_with("\n"), 100u) << test_read_file(log_path);
    EXPECT_EQ(5, stored_value("COUNT(*)", 9));
}

// Uploaders sending replays slowly but steadily, each after submitting its run; counts the uploads stored.
struct uploaders {
    std::vector<std::thread> threads;
    std::atomic<bool> stop{false};
    std::atomic<int> stored{0};
    std::atomic<int> refused{0};
};

constexpr int uploader_count = 5;
constexpr size_t upload_chunk = 1024;       // bytes an uploader sends at a time
constexpr int upload_chunk_pause_ms = 50;   // between them: 20 KiB/s, above the minimum rate
constexpr int upload_answer_ms = 10000;     // an upload is answered within this

void uploaders_start(uploaders* u, uint16_t port) {
    for (int t = 0; t < uploader_count; t++) {
        u->threads.emplace_back([u, port, t] {
            const run_recording run = test_replay_walk(0, 600);
            const std::string recording = test_replay_bytes(&run);
            for (uint64_t n = 0; !u->stop; n++) {
                const score_entry entry = test_replay_entry(&run, "up" + std::to_string(t) + "-" + std::to_string(n));
                test_raw_exchange(port, test_entry_submit_bytes(entry.course, entry.time_ms, entry.name));
                const std::string message = test_replay_upload_bytes(&entry, recording);
                const int fd = test_connect(port);
                for (size_t sent = 0; sent < message.size(); sent += upload_chunk) {
                    test_send(fd, message.substr(sent, upload_chunk));
                    std::this_thread::sleep_for(std::chrono::milliseconds(upload_chunk_pause_ms));
                }
                bool closed = false;
                const std::string answer = test_receive(fd, upload_answer_ms, &closed);
                close(fd);
                const bool stored = answer.size() == score_upload_answer_size && answer[score_upload_result_offset] == 0;
                (stored ? u->stored : u->refused)++;
            }
        });
    }
}

TEST_F(server_binary, flood_and_slow_uploads_do_not_keep_a_player_out) {
    descriptors_raise();
    start_with_metrics(quick_log);
    flood f;
    f.thread = std::thread(flood_run, server.port, &f);
    uploaders u;
    uploaders_start(&u, server.port);
    ASSERT_TRUE(eventually(20000, [&] { return f.open >= flood_idle + flood_slow - flood_sources; }));
    std::this_thread::sleep_for(std::chrono::duration<double>(flood_seconds));
    for (uint64_t player = 1; player <= 5; player++) {
        ASSERT_TRUE(player_gets_through(server.port, player))
            << "player " << player << " got no table within " << player_limit_ms << " ms";
        EXPECT_TRUE(eventually(settle_limit_ms, [&] { return list_until(9, player).size() == player; }));
    }
    u.stop = true;
    for (std::thread& t : u.threads) t.join();
    f.stop = true;
    f.thread.join();
    EXPECT_GT(u.stored, 5);
    EXPECT_EQ(0, u.refused);
    EXPECT_EQ(static_cast<double>(u.stored), metric("vantor_scores_replays_stored_total"));
    EXPECT_EQ(0.0, metric("vantor_scores_evictions_total{reason=\"upload_too_slow\"}"));
    EXPECT_EQ(5, stored_value("COUNT(*)", 9));
}

// Players behind one NAT share an address with whoever holds its connections open: at the
// address's limit its oldest connection without a whole message makes room for the newcomer.
TEST_F(server_binary, per_address_limit_closes_that_address_oldest_incomplete_connection) {
    start_with_metrics(); // the default limit: 64 from one address
    std::vector<int> held;
    for (int i = 0; i < default_per_address; i++) {
        held.push_back(test_connect(server.port));
    }
    ASSERT_TRUE(eventually(settle_limit_ms,
                           [&] { return metric("vantor_scores_open_connections") == default_per_address; }));
    const double begun = test_seconds_now();
    const int submit_fd = test_connect(server.port);
    ASSERT_TRUE(test_send(submit_fd, test_entry_submit_bytes(4, 4321, "neighbour")));
    close(submit_fd);
    const int list_fd = test_connect(server.port);
    const std::string reply = list_on(list_fd, 4, player_limit_ms);
    close(list_fd);
    EXPECT_EQ(score_reply_size, reply.size());
    EXPECT_LT(test_seconds_now() - begun, player_limit_ms / 1000.0);
    EXPECT_TRUE(eventually(settle_limit_ms, [&] { return stored_value("COUNT(*)", 4) == 1; }));
    EXPECT_TRUE(closed_within(held[0], refusal_limit_ms));
    // The submit may have left before the list came; if not, the second oldest made room for it.
    for (size_t later = 2; later < held.size(); later++) {
        EXPECT_TRUE(test_still_open(held[later])) << "connection " << later;
    }
    test_close_all(&held);
    EXPECT_GE(metric("vantor_scores_evictions_total{reason=\"oldest_from_address\"}"), 1);
    EXPECT_EQ(0, metric("vantor_scores_refusals_total{reason=\"per_address\"}"));
    EXPECT_GE(log_lines_with("evicted oldest_from_address from 127.0.0.1:"), 1u);
}

// The game sends its submit on one connection, closes it and sends its list on the next at once.
// Here the submit's connection was accepted before its bytes came, and the server wakes (it was
// stopped meanwhile) to find the list's connection in the listen queue behind another newcomer,
// so it takes the listener first: the list must still show the run sent before it. A submit that
// has not all come yet does not hold the list back; it is stored once its rest comes.
TEST_F(server_binary, a_list_shows_the_run_its_address_sent_before_it_on_an_older_connection) {
    constexpr uint32_t course = 6;
    constexpr uint64_t first_time_ms = 5000; // each case's run is a millisecond better
    constexpr size_t part = 20;              // bytes of a submit that has not all come
    struct sent_before {
        const char* what;
        bool whole; // the whole submit came (and its connection closed) before the list
    };
    const std::vector<sent_before> cases = {{"whole", true}, {"part", false}, {"whole again", true}};
    start_with_metrics();
    int64_t stored = 0;
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].what);
        const int earlier = test_connect(server.port);
        ASSERT_TRUE(eventually(settle_limit_ms, [&] { return metric("vantor_scores_open_connections") == 1; }));
        ASSERT_EQ(0, kill(server.pid, SIGSTOP));
        const int newcomer = test_connect(server.port); // makes the listener ready before the submit's bytes
        const ranked run = {first_time_ms - i, test_numbered("sent_before", i)};
        const std::string submit = test_entry_submit_bytes(course, run.time_ms, run.name);
        const bool sent = test_send(earlier, cases[i].whole ? submit : submit.substr(0, part));
        if (cases[i].whole) {
            close(earlier);
        }
        const int list_fd = test_connect(server.port);
        const bool asked = test_send(list_fd, request_bytes(course));
        const double asked_at = test_seconds_now();
        ASSERT_EQ(0, kill(server.pid, SIGCONT));
        ASSERT_TRUE(sent && asked);
        bool closed = false;
        const std::vector<ranked> rows = reply_rows(test_receive(list_fd, settle_limit_ms, &closed));
        EXPECT_LT(test_seconds_now() - asked_at, player_limit_ms / 1000.0);
        close(list_fd);
        close(newcomer);
        stored += cases[i].whole ? 1 : 0;
        ASSERT_EQ(static_cast<size_t>(stored), rows.size());
        EXPECT_EQ(cases[i].whole, rows[0] == run);
        if (!cases[i].whole) {
            ASSERT_TRUE(test_send(earlier, submit.substr(part)));
            close(earlier);
            stored++;
            ASSERT_TRUE(eventually(settle_limit_ms, [&] { return stored_value("COUNT(*)", course) == stored; }));
        }
        ASSERT_TRUE(eventually(settle_limit_ms, [&] { return metric("vantor_scores_open_connections") == 0; }));
    }
}

// Messages that arrive in pieces are put together: the submit is stored, the list answered.
TEST_F(server_binary, messages_that_arrive_in_pieces_are_served) {
    start();
    const auto send_in_pieces = [](int fd, const std::string& bytes, const std::vector<size_t>& cuts) {
        size_t from = 0;
        for (size_t cut : cuts) {
            ASSERT_TRUE(test_send(fd, bytes.substr(from, cut - from)));
            from = cut;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(test_send(fd, bytes.substr(from)));
    };
    const int submit_fd = test_connect(server.port);
    send_in_pieces(submit_fd, test_entry_submit_bytes(7, 700, "pieces"), {1, 30});
    close(submit_fd);
    ASSERT_TRUE(eventually(settle_limit_ms, [&] { return stored_value("COUNT(*)", 7) == 1; }));
    const int list_fd = test_connect(server.port);
    send_in_pieces(list_fd, request_bytes(7), {3});
    bool closed = false;
    EXPECT_EQ((std::vector<ranked>{{700, "pieces"}}),
              reply_rows(test_receive(list_fd, settle_limit_ms, &closed)));
    EXPECT_TRUE(closed);
    close(list_fd);
}

TEST_F(server_binary, message_deadline_closes_a_connection_without_a_whole_message) {
    start({"--message-limit", "0.5"});
    const int silent = test_connect(server.port);
    const int partial = test_connect(server.port);
    test_send(partial, test_entry_submit_bytes(0, 10, "partial").substr(0, 20));
    const double begun = test_seconds_now();
    EXPECT_TRUE(closed_within(silent, 3000));
    EXPECT_TRUE(closed_within(partial, 3000));
    EXPECT_GE(test_seconds_now() - begun, 0.3);
    close(silent);
    close(partial);
    EXPECT_EQ(1u, log_lines_with("evicted message_deadline from 127.0.0.1:"));
    EXPECT_EQ(0, stored_value("COUNT(*)", 0));
}

TEST_F(server_binary, full_pool_evicts_the_oldest_incomplete_connection_for_a_newcomer) {
    start_with_metrics({"--max-connections", "4"});
    std::vector<int> idle;
    for (int round = 0; round < 2; round++) {
        while (idle.size() < 4u + round) { // the pool full again, in a known order of arrival
            idle.push_back(test_connect(server.port));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const int newcomer = test_connect(server.port);
        EXPECT_EQ(score_reply_size, list_on(newcomer, 0, settle_limit_ms).size()) << "round " << round;
        close(newcomer);
        EXPECT_TRUE(closed_within(idle[round], refusal_limit_ms)) << "round " << round;
        for (size_t later = round + 1; later < idle.size(); later++) {
            EXPECT_TRUE(test_still_open(idle[later])) << "round " << round << ", connection " << later;
        }
    }
    test_close_all(&idle);
    EXPECT_EQ(2, metric("vantor_scores_evictions_total{reason=\"oldest_incomplete\"}"));
    EXPECT_GE(log_lines_with("evicted oldest_incomplete from 127.0.0.1:"), 1u);
}

// ---- nothing lost silently

struct refusal_case {
    const char* reason;
    std::string bytes;
};

TEST_F(server_binary, each_refusal_is_counted_and_logged_once_per_summary) {
    std::vector<std::string> options = quick_log;
    start_with_metrics(options);
    const std::vector<refusal_case> cases = {
        {"unknown_type", std::string(8, '\x09')},
        {"bad_length", request_bytes(1) + "x"},
        {"empty_name", test_entry_submit_bytes(1, 100, "")},
        {"bad_time", test_entry_submit_bytes(1, 0, "zero")},
        {"bad_course", test_entry_submit_bytes(300, 100, "far")},
        {"incomplete", test_entry_submit_bytes(1, 100, "cut").substr(0, 30)},
    };
    constexpr int repeats = 7;
    for (int i = 0; i < repeats; i++) {
        for (const refusal_case& c : cases) {
            test_raw_exchange(server.port, c.bytes);
        }
    }
    for (const refusal_case& c : cases) {
        const std::string series = std::string("vantor_scores_refusals_total{reason=\"") + c.reason + "\"}";
        EXPECT_TRUE(eventually(settle_limit_ms, [&] { return metric(series) == repeats; })) << c.reason;
        // Each interval has at most one line of its own per reason; the summaries account for the rest.
        const std::regex summary(std::string("summary ") + c.reason + ": ([0-9]+) more");
        const auto logged = [&] {
            const std::string log = test_read_file(log_path);
            size_t total = log_lines_with(std::string("refused ") + c.reason + " from 127.0.0.1:");
            for (std::sregex_iterator it(log.begin(), log.end(), summary), end; it != end; ++it) {
                total += std::stoul((*it)[1]);
            }
            return total;
        };
        EXPECT_TRUE(eventually(3000, [&] { return logged() == repeats; })) << c.reason << ": " << logged();
        EXPECT_LE(log_lines_with(std::string("refused ") + c.reason + " from "), 2u) << c.reason;
    }
    EXPECT_EQ(0, stored_value("COUNT(*)", 1));
}

// The summary written at shutdown covers only the time since the last one, and says so.
TEST_F(server_binary, last_summary_at_shutdown_names_the_time_it_covers) {
    const double begun = test_seconds_now();
    start(); // summaries every 10 s
    for (int i = 0; i < 3; i++) {
        test_raw_exchange(server.port, std::string(score_request_size, '\x09'));
    }
    ASSERT_TRUE(eventually(settle_limit_ms, [&] { return log_lines_with("refused unknown_type") == 1; }));
    EXPECT_EQ(0, test_server_stop(&server, SIGTERM));
    const double covered = test_seconds_now() - begun;
    const std::string log = test_read_file(log_path);
    std::smatch summary;
    ASSERT_TRUE(
        std::regex_search(log, summary, std::regex("summary unknown_type: 2 more in the last ([0-9.]+) s")))
        << log;
    EXPECT_LE(std::stod(summary[1]), covered + 0.05) << log;
}

// Space runs out: lists go on, runs wait in the queue and are stored once space returns, no restart.
TEST_F(server_binary, full_database_keeps_answering_and_stores_the_queue_once_space_returns) {
    start();
    EXPECT_EQ(0, test_server_stop(&server, SIGTERM));
    std::string pages;
    {
        sqlite_session filler(db);
        ASSERT_TRUE(filler.run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                               "INSERT INTO scores (course, time_ms, name) SELECT 100 + i % 3, i, 'filler' FROM n"));
        ASSERT_TRUE(filler.run("VACUUM"));
        pages = filler.text("PRAGMA page_count");
    }
    std::vector<std::string> options = {"--db", "file:" + db + "?max_pages=" + pages};
    start_with_metrics(options);
    constexpr uint64_t runs = 30; // the first may still fit in the pages' free space
    for (uint64_t i = 1; i <= runs; i++) {
        submit(0, 100 * i, test_numbered("full", i));
    }
    ASSERT_TRUE(eventually(fault_limit_ms, [&] { return metric("vantor_scores_storage_errors_total{status=\"full\"}") >= 1; }));
    EXPECT_GT(metric("vantor_scores_queue_depth"), 0);
    EXPECT_GE(log_lines_with("storage full: cannot store runs: database or disk is full"), 1u);
    EXPECT_EQ(score_reply_size, test_raw_list(server.port, 0).size());
    EXPECT_EQ(10u, reply_rows(test_raw_list(server.port, 100)).size());
    {
        sqlite_session cleaner(db);
        ASSERT_TRUE(cleaner.run("DELETE FROM scores WHERE course = 101"));
    }
    ASSERT_TRUE(eventually(fault_limit_ms, [&] { return stored_value("COUNT(*)", 0) == runs; }));
    EXPECT_EQ(10u, reply_rows(test_raw_list(server.port, 0)).size());
    EXPECT_EQ(0, metric("vantor_scores_queue_depth"));
    EXPECT_EQ(1u, log_lines_with("storage recovered after "));
}

TEST_F(server_binary, write_lock_of_another_process_neither_stalls_lists_nor_loses_runs) {
    start_with_metrics();
    submit(2, 500, "before");
    ASSERT_EQ(1u, list_until(2, 1).size());
    sqlite_session locker(db);
    ASSERT_TRUE(locker.run("BEGIN IMMEDIATE"));
    for (uint64_t i = 1; i <= 4; i++) {
        submit(2, 1000 * i, test_numbered("locked", i));
    }
    ASSERT_TRUE(eventually(fault_limit_ms, [&] { return metric("vantor_scores_storage_errors_total{status=\"busy\"}") >= 1; }));
    for (int i = 0; i < 3; i++) {
        const int fd = test_connect(server.port);
        EXPECT_EQ((std::vector<ranked>{{500, "before"}}), reply_rows(list_on(fd, 2, player_limit_ms)));
        close(fd);
    }
    EXPECT_EQ(4, metric("vantor_scores_queue_depth"));
    ASSERT_TRUE(locker.run("ROLLBACK"));
    EXPECT_EQ(5u, list_until(2, 5).size());
    EXPECT_GE(log_lines_with("storage busy: cannot begin storing runs: database is locked"), 1u);
}

// A database that cannot read a course: the list is closed unanswered, never served empty; runs
// wait until the table is back.
TEST_F(server_binary, storage_that_cannot_answer_closes_lists_and_keeps_runs) {
    start_with_metrics();
    submit(5, 700, "kept");
    ASSERT_EQ(1u, list_until(5, 1).size());
    sqlite_session vandal(db);
    ASSERT_TRUE(vandal.run("ALTER TABLE scores RENAME TO scores_away"));
    const int fd = test_connect(server.port);
    test_send(fd, request_bytes(5));
    bool closed = false;
    EXPECT_EQ("", test_receive(fd, settle_limit_ms, &closed));
    EXPECT_TRUE(closed);
    close(fd);
    EXPECT_EQ(1, metric("vantor_scores_lists_unanswered_total"));
    submit(5, 600, "waiting");
    ASSERT_TRUE(eventually(fault_limit_ms, [&] { return metric("vantor_scores_storage_errors_total{status=\"failed\"}") >= 1; }));
    ASSERT_TRUE(vandal.run("ALTER TABLE scores_away RENAME TO scores"));
    EXPECT_EQ((std::vector<ranked>{{600, "waiting"}, {700, "kept"}}), list_until(5, 2));
    EXPECT_GE(log_lines_with("unanswered list_unanswered: cannot list a course: no such table: scores"), 1u);
}

// The runs waiting for a locked database at SIGTERM are stored before the server exits 0, even
// with nobody reading its standard output any more.
TEST_F(server_binary, sigterm_with_stdout_closed_stores_the_queue_and_exits_0) {
    start();
    close(server.out_fd);
    server.out_fd = -1;
    sqlite_session locker(db);
    ASSERT_TRUE(locker.run("BEGIN IMMEDIATE"));
    for (uint64_t i = 1; i <= 3; i++) {
        submit(3, 1000 * i, test_numbered("queued", i));
    }
    ASSERT_TRUE(eventually(fault_limit_ms, [&] { return log_lines_with("storage busy") > 0; }));
    kill(server.pid, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(locker.run("ROLLBACK"));
    EXPECT_EQ(0, test_server_stop(&server, 0));
    EXPECT_EQ(3, stored_value("COUNT(*)", 3));
    EXPECT_EQ(1u, log_lines_with("stopped"));
}

// Every run a list has shown was committed, so it survives kill -9 in the middle of a load.
TEST_F(server_binary, sigkill_under_load_keeps_every_committed_run) {
    start();
    constexpr int writers = 4;
    std::vector<std::vector<std::string>> shown(writers);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; w++) {
        threads.emplace_back([&, w] {
            char prefix[8];
            std::snprintf(prefix, sizeof prefix, "w%d-", w); // not string +, which GCC 12's -Wrestrict misreads
            for (uint64_t i = 1; !stop; i++) {
                // Each run is better than the last, so a course past its capacity would trim shown
                // runs: move to a fresh course before that.
                const uint32_t course = 20 + w + writers * static_cast<uint32_t>(i / sigkill_runs_per_course);
                const std::string name = test_numbered(prefix, i);
                test_raw_exchange(server.port, test_entry_submit_bytes(course, 1000000 - i, name));
                // A whole reply may come before the server has read the submit, sent on a connection
                // of its own: the run is then not shown yet, but the server is still there.
                const std::string reply = test_raw_list(server.port, course);
                if (reply.empty()) {
                    return; // the server is gone
                }
                for (const ranked& row : reply_rows(reply)) {
                    if (row.name == name) {
                        shown[w].push_back(name);
                    }
                }
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(128 + SIGKILL, test_server_stop(&server, SIGKILL));
    stop = true;
    for (std::thread& t : threads) {
        t.join();
    }
    start();
    sqlite_session check(db);
    EXPECT_EQ("ok", check.text("PRAGMA integrity_check"));
    const std::set<std::string> stored = check.names();
    size_t total = 0;
    for (int w = 0; w < writers; w++) {
        EXPECT_FALSE(shown[w].empty()) << "writer " << w;
        for (const std::string& name : shown[w]) {
            EXPECT_EQ(1u, stored.count(name)) << name << " of " << stored.size() << " stored";
        }
        total += shown[w].size();
    }
    EXPECT_GT(total, 10u);
}

// Thousands of commits leave a small write-ahead log: it is checkpointed as the server goes.
TEST_F(server_binary, write_ahead_log_stays_small) {
    start();
    constexpr uint64_t runs = 3000;
    for (uint64_t i = 1; i <= runs; i++) {
        submit(static_cast<uint32_t>(i % 50), i, test_numbered("wal", i));
    }
    sqlite_session check(db);
    ASSERT_TRUE(eventually(flood_limit_ms, [&] { return check.text("SELECT COUNT(*) FROM scores") == std::to_string(runs); }));
    // Checkpoints run beside the commits; once a burst is over the log file is cut back.
    EXPECT_TRUE(eventually(settle_limit_ms, [&] { return std::filesystem::file_size(db + "-wal") <= 1u << 20; }))
        << std::filesystem::file_size(db + "-wal");
}

// ---- operations

TEST(server_binary_cli, failed_bind_leaves_no_database_behind) {
    test_tree tree = test_tree_create(false);
    const std::string binary = test_binary_dir() + "/vantor-scores";
    test_listener taken = test_listen(4);
    const std::string db = tree.root + "/fresh/scores.db";
    const std::vector<std::vector<std::string>> cases = {
        {"--port", std::to_string(taken.port)},
        {"--port", "0", "--metrics", "127.0.0.1:" + std::to_string(taken.port)},
    };
    for (const std::vector<std::string>& c : cases) {
        std::vector<std::string> argv = {binary, "--listen", "127.0.0.1", "--db", db};
        argv.insert(argv.end(), c.begin(), c.end());
        const test_process_result result = test_run_process(argv, tree.work, 10);
        EXPECT_EQ(1, result.exit_status) << result.err;
        EXPECT_NE(std::string::npos, result.err.find("cannot ")) << result.err;
        EXPECT_FALSE(test_file_exists(tree.root + "/fresh")) << c.back();
    }
    close(taken.fd);
    test_tree_destroy(&tree);
}

TEST_F(server_binary, metrics_over_http_count_what_happened) {
    start_with_metrics();
    for (uint64_t i = 1; i <= 3; i++) {
        submit(4, 100 * i, test_numbered("m", i));
    }
    test_raw_exchange(server.port, test_entry_submit_bytes(4, 100, ""));
    test_raw_exchange(server.port, request_bytes(4) + "xx");
    ASSERT_TRUE(eventually(settle_limit_ms, [&] { return stored_value("COUNT(*)", 4) == 3; }));
    EXPECT_EQ(3u, reply_rows(test_raw_list(server.port, 4)).size());
    EXPECT_EQ(3u, reply_rows(test_raw_list(server.port, 4)).size());
    const std::string page = test_http_get(metrics_port, "/metrics");
    EXPECT_EQ(0u, page.find("HTTP/1.1 200 OK\r\n")) << page;
    EXPECT_NE(std::string::npos, page.find("Content-Type: text/plain; version=0.0.4")) << page;
    EXPECT_EQ(3, metric("vantor_scores_submits_stored_total"));
    EXPECT_EQ(2, metric("vantor_scores_lists_answered_total"));
    EXPECT_EQ(1, metric("vantor_scores_refusals_total{reason=\"empty_name\"}"));
    EXPECT_EQ(1, metric("vantor_scores_refusals_total{reason=\"bad_length\"}"));
    EXPECT_EQ(0, metric("vantor_scores_refusals_total{reason=\"per_address\"}"));
    EXPECT_EQ(0, metric("vantor_scores_evictions_total{reason=\"oldest_incomplete\"}"));
    EXPECT_EQ(0, metric("vantor_scores_storage_errors_total{status=\"full\"}"));
    EXPECT_EQ(0, metric("vantor_scores_runs_dropped_total"));
    EXPECT_EQ(0, metric("vantor_scores_queue_depth"));
    EXPECT_EQ(0, metric("vantor_scores_open_connections")); // every game exchange has ended
    const double commits = metric("vantor_scores_commit_duration_seconds_count");
    EXPECT_GE(commits, 1);
    EXPECT_LE(commits, 3);
    EXPECT_EQ(commits, metric("vantor_scores_commit_duration_seconds_bucket{le=\"+Inf\"}"));
    EXPECT_EQ(0u, test_http_get(metrics_port, "/other").find("HTTP/1.1 404"));
}

// ---- administration

TEST_F(server_binary, admin_commands_work_on_the_database_of_a_running_server) {
    start();
    submit(2, 300, "third");
    submit(2, 100, "first");
    submit(2, 200, "comma, \"quote\"");
    submit(6, 50, "=1+1");
    ASSERT_EQ(3u, list_until(2, 3).size());
    ASSERT_EQ(1u, list_until(6, 1).size());
    const std::string binary = test_binary_dir() + "/vantor-scores";
    const auto admin = [&](std::vector<std::string> args) {
        args.insert(args.begin(), binary);
        return test_run_process(args, tree.work, 20);
    };
    const test_process_result listed = admin({"list", "--db", db, "--course", "2"});
    ASSERT_EQ(0, listed.exit_status) << listed.err;
    const std::regex row("\n([0-9]+) +([0-9]+) +([0-9]+) +(.*?) +(20[0-9-]+T[0-9:.]+Z)");
    std::vector<std::smatch> rows;
    for (std::sregex_iterator it(listed.out.begin(), listed.out.end(), row), end; it != end; ++it) {
        rows.push_back(*it);
    }
    ASSERT_EQ(3u, rows.size()) << listed.out;
    EXPECT_EQ("1", rows[0][2].str());
    EXPECT_EQ("100", rows[0][3].str());
    EXPECT_EQ("first", rows[0][4].str());
    EXPECT_EQ("comma, \"quote\"", rows[1][4].str());
    EXPECT_EQ("third", rows[2][4].str());
    const std::string best = admin({"list", "--db", db, "--course", "2", "--limit", "1"}).out;
    EXPECT_EQ(2, std::count(best.begin(), best.end(), '\n')) << best; // the header and the best run

    const test_process_result exported = admin({"export", "--db", db});
    ASSERT_EQ(0, exported.exit_status) << exported.err;
    EXPECT_EQ(0u, exported.out.find("id,course,rank,time_ms,name,stored\n"));
    EXPECT_NE(std::string::npos, exported.out.find(",2,2,200,\"comma, \"\"quote\"\"\",20")) << exported.out;
    EXPECT_NE(std::string::npos, exported.out.find(",6,1,50,\"'=1+1\",20")) << exported.out;
    const test_process_result raw = admin({"export", "--db", db, "--raw"});
    ASSERT_EQ(0, raw.exit_status) << raw.err;
    EXPECT_NE(std::string::npos, raw.out.find(",6,1,50,\"=1+1\",20")) << raw.out;

    const std::string copy = tree.root + "/backup.db";
    const test_process_result backed = admin({"backup", "--db", db, "--to", copy});
    ASSERT_EQ(0, backed.exit_status) << backed.err;
    {
        sqlite_session check(copy);
        EXPECT_EQ("ok", check.text("PRAGMA integrity_check"));
        EXPECT_EQ("4", check.text("SELECT COUNT(*) FROM scores"));
    }

    const std::string first_id = rows[0][1].str();
    const test_process_result removed = admin({"remove", "--db", db, "--id", first_id});
    EXPECT_EQ(0, removed.exit_status) << removed.err;
    EXPECT_EQ("removed run " + first_id + "\n", removed.out);
    EXPECT_EQ((std::vector<ranked>{{200, "comma, \"quote\""}, {300, "third"}}), reply_rows(test_raw_list(server.port, 2)));

    struct failing_case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    const std::vector<failing_case> failures = {
        {{"remove", "--db", db, "--id", first_id}, 1, "no run has id"},
        {{"remove", "--db", db, "--id", "abc"}, 2, "--id abc is not a run id"},
        {{"list", "--db", tree.root + "/missing.db", "--course", "0"}, 1, "no database at"},
        {{"export", "--db", tree.root + "/missing.db"}, 1, "no database at"},
        {{"list", "--db", db}, 2, "--course is needed"},
        {{"list", "--course", "1"}, 2, "--db is needed"},
        {{"backup", "--db", db}, 2, "--to is needed"},
        {{"backup", "--db", db, "--to", tree.root + "/no/such/dir/copy.db"}, 1, "cannot create"},
        {{"list", "--db", db, "--course", "x"}, 2, "--course x is not a whole number"},
        {{"export", "--db", db, "--course", "1"}, 2, "unknown option --course"},
        {{"list", "--db", db, "--raw", "--course", "1"}, 2, "unknown option --raw"},
        {{"remove", "--db", db, "--id"}, 2, "--id needs a value"},
    };
    for (const failing_case& c : failures) {
        const test_process_result result = admin(c.args);
        EXPECT_EQ(c.status, result.exit_status) << c.says << ": " << result.err;
        EXPECT_NE(std::string::npos, result.err.find(c.says)) << result.err;
        EXPECT_EQ("", result.out) << c.says;
    }
    EXPECT_FALSE(test_file_exists(tree.root + "/missing.db"));
}

// A backup cannot destroy the live database nor write through a planted link: the database under
// any name, a file beside a live log, a planted link or a stale file at the partial name are
// refused; the database stays as it was and the server goes on storing.
TEST_F(server_binary, backup_refuses_its_own_database_and_planted_files) {
    start();
    submit(3, 300, "kept");
    ASSERT_EQ(1u, list_until(3, 1).size());
    const std::string victim = tree.root + "/victim.txt";
    const std::string symlinked = tree.root + "/link.db";
    const std::string hard = tree.root + "/data/hard.db";
    const std::string live = tree.root + "/live.db";
    const std::string planted = tree.root + "/planted.db";
    const std::string stale = tree.root + "/stale.db";
    test_write_file(victim, "victim");
    test_write_file(live, "live");
    test_write_file(live + "-wal", "log");
    test_write_file(stale + ".partial", "old");
    std::filesystem::create_symlink(db, symlinked);
    std::filesystem::create_hard_link(db, hard);
    std::filesystem::create_symlink(victim, planted + ".partial");
    struct backup_case {
        std::string to;
        const char* says;
    };
    const std::vector<backup_case> cases = {
        {db, "it is the database itself"},
        {symlinked, "it is the database itself"},
        {hard, "it is the database itself"},
        {live, "live.db-wal lies beside it"},
        {planted, "planted.db.partial already exists"},
        {stale, "stale.db.partial already exists"},
    };
    const std::string binary = test_binary_dir() + "/vantor-scores";
    for (const backup_case& c : cases) {
        const test_process_result result =
            test_run_process({binary, "backup", "--db", db, "--to", c.to}, tree.work, 20);
        EXPECT_EQ(1, result.exit_status) << c.to << ": " << result.out;
        EXPECT_NE(std::string::npos, result.err.find(c.says)) << c.to << ": " << result.err;
        EXPECT_EQ("", result.out) << c.to;
    }
    EXPECT_EQ("victim", test_read_file(victim));
    EXPECT_TRUE(std::filesystem::is_symlink(planted + ".partial"));
    EXPECT_EQ("old", test_read_file(stale + ".partial"));
    EXPECT_EQ("live", test_read_file(live));
    EXPECT_FALSE(test_file_exists(symlinked + ".partial"));
    {
        sqlite_session check(db);
        EXPECT_EQ("ok", check.text("PRAGMA integrity_check"));
        EXPECT_EQ("1", check.text("SELECT COUNT(*) FROM scores"));
    }
    submit(3, 200, "after");
    EXPECT_EQ((std::vector<ranked>{{200, "after"}, {300, "kept"}}), list_until(3, 2));
}

} // namespace
