// tests/unit/server_binary_test.cpp -- the real vantor-scores binary on a loopback port, with the game's client
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "net/network.h"
#include "server/scores_backend.h"
#include "tests/unit/server_fixture.h"

namespace {

// Runs the real server as a child process and talks to it over loopback, partly with hand-made
// protocol bytes and partly through the game's own client functions. The fixture tests call
// start() before anything else, because the port they connect to is known only then. A submit's
// effect is not assumed to be visible at once, so tests poll with list_until or a deadline loop
// before they judge the rows. Some also read the database through stored_value, for facts a
// ten-row reply cannot show. The command-line tests do without the fixture and check exit status
// and printed text.
constexpr uint64_t list_after_submit_rounds = 30;

TEST_F(server_binary, ranks_by_time_then_by_earlier_submission) {
    start();
    submit(1, 3000, "slow");
    submit(1, 1000, "tie_first");
    list_until(1, 2); // so the tie's order of arrival is known
    submit(1, 2000, "middle");
    submit(1, 1000, "tie_second");
    // A time of 500 would lead course 1 if the courses were mixed, so the exact comparison below
    // also proves they are kept apart.
    submit(2, 500, "other_course");
    const std::vector<ranked> expected = {{1000, "tie_first"}, {1000, "tie_second"}, {2000, "middle"}, {3000, "slow"}};
    EXPECT_EQ(expected, list_until(1, 4));
    EXPECT_EQ((std::vector<ranked>{{500, "other_course"}}), list_until(2, 1));
}

// A list sent right after a submit of its course shows that run (it waits for the run's commit),
// and lists of a course with nothing waiting, answered at once, show what is stored.
TEST_F(server_binary, list_right_after_a_submit_of_its_course_shows_the_run) {
    start();
    submit(7, 900, "other");
    // The rounds helper is told what the course already holds, so this row must be stored before
    // the rounds begin.
    ASSERT_EQ(1u, list_until(7, 1).size());
    EXPECT_EQ(0u, test_list_after_submit_rounds(server.port, 3, 7, {{900, "other"}}, list_after_submit_rounds));
}

// The size is an 8-byte header plus ten entries of 48 bytes: 8 + 10 * 48 = 488. Each entry is 8
// bytes of course, 8 of time and 32 of name.
TEST_F(server_binary, reply_is_488_bytes_with_header_ten_entries_and_empty_tail) {
    start();
    submit(5, 4321, "solo");
    list_until(5, 1);
    const std::string reply = test_raw_list(server.port, 5);
    ASSERT_EQ(score_reply_size, reply.size());
    // Message type 4, then course 5, low byte first. The bytes go in as an initializer list
    // because a string literal would end at its first zero.
    EXPECT_EQ(std::string({4, 0, 0, 0, 5, 0, 0, 0}), reply.substr(0, score_reply_header_size));
    // Course 5 in eight bytes, then the time: 4321 is 0x10E1, so E1 comes before 10.
    std::string first = {5, 0, 0, 0, 0, 0, 0, 0, '\xE1', '\x10', 0, 0, 0, 0, 0, 0};
    first += "solo" + std::string(score_name_size - 4, '\0');
    EXPECT_EQ(first, reply.substr(score_reply_header_size, score_entry_size));
    const size_t tail = score_reply_header_size + score_entry_size;
    EXPECT_EQ(std::string(score_reply_size - tail, '\0'), reply.substr(tail));
    // A course nobody ran: a whole reply of empty entries.
    const std::string none = test_raw_list(server.port, 77);
    ASSERT_EQ(score_reply_size, none.size());
    EXPECT_EQ(std::string(score_reply_size - score_reply_header_size, '\0'), none.substr(score_reply_header_size));
}

TEST_F(server_binary, course_with_more_than_ten_entries_returns_the_best_ten) {
    start();
    // Twelve shuffled times, 100 to 1200: with ten places, 1100 and 1200 must be the ones left
    // out.
    const std::vector<uint64_t> times = {900, 100, 1200, 300, 1100, 500, 700, 200, 1000, 400, 800, 600};
    for (uint64_t time : times) {
        submit(0, time, test_numbered("r", time));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(settle_limit_ms);
    // Counts rows in the database because a full list proves too little: ten rows could be
    // showing, 1200 among them, while 400 is still on its way. If the deadline passes, the loop
    // just ends and the comparison below reports the difference.
    while (stored_value("COUNT(*)", 0) < static_cast<int64_t>(times.size()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<ranked> expected;
    for (uint64_t time = 100; time <= 1000; time += 100) {
        expected.push_back({time, test_numbered("r", time)});
    }
    EXPECT_EQ(expected, list_until(0, 10));
}

// With capacity C, the fillers take times 2 to C+1 and fill every place. The run at C+50 finds no
// room, and the run at 1 pushes out C+1. Times 1 to C remain, so both the largest time and the row
// count must equal C.
TEST_F(server_binary, keeps_only_the_best_entries_of_a_full_course) {
    start();
    // The course fills with times 2..capacity+1, then one worse and one better than all arrive.
    for (uint64_t time = 2; time <= scores_course_capacity + 1; time++) {
        submit(3, time, "filler");
    }
    submit(3, scores_course_capacity + 50, "worst");
    submit(3, 1, "best");
    // Every submit has been handled once the best leads and the worst kept is capacity (1 .. capacity).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(flood_limit_ms);
    // Lives outside the loop because the loop's condition reads it. That condition tests for an
    // empty list before it looks at top[0], as an early reply may hold no rows yet.
    std::vector<ranked> top;
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        top = reply_rows(test_raw_list(server.port, 3));
    } while ((top.empty() || top[0].name != "best" || stored_value("MAX(time_ms)", 3) != scores_course_capacity) &&
             std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(10u, top.size());
    EXPECT_EQ((ranked{1, "best"}), top[0]);
    // The old leader must have moved down one place, not been overwritten by the new best.
    EXPECT_EQ((ranked{2, "filler"}), top[1]);
    EXPECT_EQ(static_cast<int64_t>(scores_course_capacity), stored_value("MAX(time_ms)", 3));
    EXPECT_EQ(static_cast<int64_t>(scores_course_capacity), stored_value("COUNT(*)", 3));
}

TEST_F(server_binary, restart_keeps_the_scores) {
    start();
    submit(0, 2500, "before_restart");
    // Waits for the run to show, so that the stop below cannot overtake the submit.
    ASSERT_EQ(1u, list_until(0, 1).size());
    EXPECT_EQ(0, test_server_stop(&server, SIGTERM));
    EXPECT_NE(std::string::npos, server.out.find("vantor-scores: stopped\n")) << server.out;
    start();
    EXPECT_EQ((std::vector<ranked>{{2500, "before_restart"}}), list_until(0, 1));
}

// Whatever the server has read and shown survives kill -9: it was committed before the list was served.
TEST_F(server_binary, kill_9_right_after_submits_loses_nothing) {
    start();
    for (uint64_t i = 1; i <= 10; i++) {
        submit(4, 1000 * i, test_numbered("k", i));
    }
    const std::vector<ranked> shown = list_until(4, 10);
    ASSERT_EQ(10u, shown.size());
    // A death by signal is reported as 128 plus the signal's number, here 128 + 9 = 137, so this
    // also proves the server did not exit by itself first.
    EXPECT_EQ(128 + SIGKILL, test_server_stop(&server, SIGKILL));
    start();
    // Asks once, without polling: the rows must be there in the first reply after the restart.
    EXPECT_EQ(shown, reply_rows(test_raw_list(server.port, 4)));
}

// Bad clients are closed without a reply and store nothing.
struct refused_case {
    const char* what;
    std::string bytes;
};

// The fixture is already a test class, so the parameter comes in through WithParamInterface rather
// than TestWithParam.
class server_binary_refuses : public server_binary, public ::testing::WithParamInterface<refused_case> {};

TEST_P(server_binary_refuses, closes_the_connection_without_reply_and_stores_nothing) {
    start();
    const int fd = test_connect(server.port);
    ASSERT_TRUE(test_send(fd, GetParam().bytes));
    bool closed = false;
    // An empty reply alone could also mean that the wait ran out; the closed flag tells the two
    // apart.
    const std::string reply = test_receive(fd, refusal_limit_ms, &closed);
    close(fd);
    EXPECT_TRUE(closed);
    EXPECT_EQ("", reply);
    submit(6, 99999, "marker"); // served after the bad client: once it shows, the bad one was decided
    // The refused submits name course 6 with times 0 or 5, so a stored one would appear here ahead
    // of the marker.
    EXPECT_EQ((std::vector<ranked>{{99999, "marker"}}), list_until(6, 1));
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// refused_case.
void PrintTo(const refused_case& c, std::ostream* out) { *out << c.what; }

// A valid list request for course 6 with one byte too many.
std::string request_with_extra() {
    const score_request_bytes bytes = score_request_encode(6);
    return std::string(bytes.begin(), bytes.end()) + "x";
}

INSTANTIATE_TEST_SUITE_P(
    clients, server_binary_refuses,
    ::testing::Values(refused_case{"unknown_type", std::string(8, '\x09')},
                      refused_case{"reply_type", std::string(score_reply_size, '\x04')},
                      refused_case{"request_with_extra_byte", request_with_extra()},
                      refused_case{"submit_with_extra_byte", test_entry_submit_bytes(6, 5, "extra") + "x"},
                      refused_case{"submit_time_zero", test_entry_submit_bytes(6, 0, "zero")},
                      refused_case{"submit_empty_name", test_entry_submit_bytes(6, 5, "")}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(server_binary, name_without_zero_byte_is_stored_cut_to_31_bytes) {
    start();
    // The name fills all 32 bytes of its field and leaves no terminator; the stored name gives up
    // its last byte for one.
    submit(7, 1234, std::string(score_name_size, 'N'));
    EXPECT_EQ((std::vector<ranked>{{1234, std::string(31, 'N')}}), list_until(7, 1));
}

TEST_F(server_binary, idle_and_half_connections_do_not_hold_up_a_good_client) {
    start(short_idle);
    std::vector<int> stalled;
    for (int i = 0; i < 8; i++) {
        stalled.push_back(test_connect(server.port)); // sends nothing
    }
    const std::string submit_bytes = test_entry_submit_bytes(0, 777, "half");
    for (int i = 0; i < 8; i++) {
        const int fd = test_connect(server.port);
        // Even turns send the first 30 bytes of a submit, odd turns only three bytes, so messages
        // break off at two different depths.
        test_send(fd, i % 2 == 0 ? submit_bytes.substr(0, 30) : std::string({3, 0, 0}));
        stalled.push_back(fd);
    }
    // Were a connection already gone, the client below would not be competing with it and the test
    // would prove less.
    for (int fd : stalled) {
        ASSERT_TRUE(test_still_open(fd));
    }
    // The game's client, with its own 2000 ms limits, is served while all of them hang.
    score_entry entry{};
    entry.time_ms = 4242;
    std::strcpy(entry.name, "patient");
    std::array<score_entry, score_table_size> table{};
    testing::internal::CaptureStdout();
    network_send_score(entry);
    network_get_scores(table.data(), 0);
    // No return value is read from the two client calls; the check is that neither printed
    // anything.
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    // Checked again after the client was served, so its success cannot come from a stalled
    // connection having been dropped meanwhile.
    for (int fd : stalled) {
        EXPECT_TRUE(test_still_open(fd));
    }
    EXPECT_EQ((std::vector<ranked>{{4242, "patient"}}), list_until(0, 1));
    // Then the idle limit closes every stalled connection, and the half submit was not stored.
    for (int fd : stalled) {
        bool closed = false;
        EXPECT_EQ("", test_receive(fd, 3 * 1500, &closed));
        EXPECT_TRUE(closed);
        close(fd);
    }
    // The half submit was for course 0 as well, so one row means only the patient client's run was
    // kept.
    EXPECT_EQ(1u, reply_rows(test_raw_list(server.port, 0)).size());
}

TEST_F(server_binary, game_client_submits_and_fetches_for_real) {
    start();
    score_entry entry{};
    entry.course = 0;
    entry.time_ms = 83456;
    // The newline is part of the name and must come back unchanged.
    std::strcpy(entry.name, "runner\n");
    testing::internal::CaptureStdout();
    network_send_score(entry);
    std::array<score_entry, score_table_size> table{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(settle_limit_ms);
    // The table starts zeroed, so an empty first name means that no run has arrived yet.
    while (table[0].name[0] == '\0' && std::chrono::steady_clock::now() < deadline) {
        network_get_scores(table.data(), 0);
    }
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ(0u, table[0].course);
    EXPECT_EQ(83456u, table[0].time_ms);
    EXPECT_STREQ("runner\n", table[0].name);
    EXPECT_EQ('\0', table[1].name[0]);
}

// ---- the command line

TEST(server_binary_cli, help_and_bad_options) {
    const std::string binary = test_binary_dir() + "/vantor-scores";
    const test_process_result help = test_run_process({binary, "--help"}, "/", 10);
    EXPECT_EQ(0, help.exit_status);
    EXPECT_NE(std::string::npos, help.out.find("--listen ADDR"));
    struct bad_case {
        std::vector<std::string> args;
        const char* says;
    };
    // Includes values just outside a range, such as 65536 when the highest port is 65535, and
    // "2s", which a lenient number parser would read as 2.
    const std::vector<bad_case> cases = {
        {{"--port", "65536"}, "--port 65536"},
        {{"--port", "-1"}, "--port -1"},
        {{"--port"}, "needs a value"},
        {{"--listen", "localhost"}, "not an IPv4 address"},
        {{"--idle-limit", "0"}, "--idle-limit 0"},
        {{"--message-limit", "0"}, "--message-limit 0"},
        {{"--message-limit", "2s"}, "--message-limit 2s"},
        {{"--max-connections", "0"}, "--max-connections 0"},
        {{"--per-address", "-3"}, "--per-address -3"},
        {{"--queue", "lots"}, "--queue lots"},
        {{"--metrics", "localhost:9000"}, "--metrics localhost:9000"},
        {{"--metrics", "127.0.0.1"}, "--metrics 127.0.0.1"},
        {{"--verbose"}, "unknown option --verbose"},
    };
    for (const bad_case& c : cases) {
        std::vector<std::string> argv = {binary};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const test_process_result result = test_run_process(argv, "/", 10);
        EXPECT_NE(0, result.exit_status) << c.says;
        EXPECT_NE(std::string::npos, result.err.find(c.says)) << result.err;
        EXPECT_EQ("", result.out);
    }
}

TEST(server_binary_cli, cannot_listen_or_open_the_database) {
    test_tree tree = test_tree_create(false);
    const std::string binary = test_binary_dir() + "/vantor-scores";
    // Holds its port until the loop is over, so the first case cannot bind it.
    test_listener taken = test_listen(4);
    test_write_file(tree.root + "/not-a-database.db", std::string(4096, 'x'));
    struct failing_case {
        std::vector<std::string> args;
        const char* says;
    };
    // Each case breaks one thing only: the taken port comes with a usable database path, and the
    // bad paths come with port 0, which lets the system pick a free port. The last path needs a
    // directory where a regular file stands.
    const std::vector<failing_case> cases = {
        {{"--port", std::to_string(taken.port), "--db", tree.root + "/ok.db"}, "cannot listen on 127.0.0.1:"},
        {{"--port", "0", "--db", tree.root + "/not-a-database.db"}, "not a database"},
        {{"--port", "0", "--db", tree.root}, "cannot open"},
        {{"--port", "0", "--db", tree.root + "/not-a-database.db/inside.db"}, "cannot create directory"},
    };
    for (const failing_case& c : cases) {
        std::vector<std::string> argv = {binary, "--listen", "127.0.0.1"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const test_process_result result = test_run_process(argv, tree.work, 10);
        EXPECT_NE(0, result.exit_status) << c.says;
        EXPECT_NE(std::string::npos, result.err.find(c.says)) << result.err;
        EXPECT_EQ("", result.out);
    }
    close(taken.fd);
    test_tree_destroy(&tree);
}

// Without --db it keeps its scores in data/scores.db under the working directory, made when missing.
TEST(server_binary_cli, default_database_lives_under_a_data_directory) {
    test_tree tree = test_tree_create(false);
    test_server server = test_server_start(tree.work, {});
    ASSERT_GT(server.pid, 0) << server.out;
    EXPECT_NE(std::string::npos, server.out.find("vantor-scores: listening on 127.0.0.1:" + std::to_string(server.port) +
                                                 ", database data/scores.db\n"))
        << server.out;
    EXPECT_TRUE(test_file_exists(tree.work + "/data/scores.db"));
    // An interrupt must end the server as cleanly as SIGTERM does in the restart test.
    EXPECT_EQ(0, test_server_stop(&server, SIGINT));
    test_tree_destroy(&tree);
}

} // namespace
