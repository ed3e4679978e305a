// tests/unit/server_postgres_test.cpp -- several real vantor-scores processes sharing one real PostgreSQL
//
// Each test starts a private PostgreSQL cluster and the real server binary with --db set to its URI,
// and talks to the servers over loopback TCP with the game's own client and raw protocol bytes.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "net/network.h"
#include "tests/support/net_test_socket.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/replay_runs.h"
#include "tests/support/scores_test_table.h"
#include "tests/support/test_support.h"

namespace {

constexpr double settle_limit_s = 10.0;   // a run stored through one server shows through another within
constexpr double recover_limit_s = 15.0;  // lists answered again after PostgreSQL is back
constexpr double drain_limit_s = 60.0;    // queued runs stored after PostgreSQL is back
constexpr int load_clients = 8;           // submitting threads in the fault tests
constexpr int courses_per_client = 8;     // so no course reaches its capacity during a load
constexpr int submit_pause_ms = 20;       // between two submits of one client
constexpr int outage_ms = 2000;           // how long PostgreSQL stays down
constexpr int load_warm_up_ms = 1000;     // load before and after a fault
constexpr int startup_rounds = 3;         // simultaneous start-ups against fresh databases
constexpr int lock_hold_s = 5;            // another session holds the commit-order lock this long
constexpr double list_wait_limit_s = 1.5; // a list is answered within, whatever holds the commit
constexpr uint64_t list_after_submit_rounds = 30;
const std::string commit_lock_keys = "1447120468, 2"; // vantor-scores' commit-order advisory lock

using ranked = test_ranked;

// Submits from several threads, each to its own courses, alternating between servers; counts what
// was sent to each server whole. Runs until stop is set.
struct load {
    std::vector<std::thread> clients;
    std::atomic<bool> stop{false};
    std::array<std::atomic<int64_t>, 2> sent{}; // per server
};

void load_start(load* l, const std::vector<uint16_t>& ports) {
    for (int client = 0; client < load_clients; client++) {
        l->clients.emplace_back([l, ports, client] {
            for (uint64_t n = 0; !l->stop; n++) {
                const size_t server = (client + n) % ports.size();
                const uint32_t course = static_cast<uint32_t>(client * courses_per_client + n % courses_per_client);
                char name[score_name_size];
                std::snprintf(name, sizeof name, "s%zu-c%d-%llu", server, client, static_cast<unsigned long long>(n));
                const int fd = test_connect(ports[server]);
                if (fd >= 0 && test_send(fd, test_entry_submit_bytes(course, n + 1, name))) {
                    l->sent[server]++;
                }
                if (fd >= 0) {
                    close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(submit_pause_ms));
            }
        });
    }
}

void load_stop(load* l) {
    l->stop = true;
    for (std::thread& client : l->clients) {
        client.join();
    }
    l->clients.clear();
}

class server_postgres : public ::testing::Test {
protected:
    void SetUp() override {
        tree = test_tree_create(false);
        std::string why;
        ASSERT_TRUE(test_postgres_start(&cluster, &why)) << why;
    }
    void TearDown() override {
        load_stop(&l);
        for (test_server& server : servers) {
            test_server_stop(&server, SIGKILL);
        }
        high_score_server_port = score_server_port;
        test_postgres_destroy(&cluster);
        test_tree_destroy(&tree);
    }
    // Starts one more server on the cluster's database; its index in `servers`.
    size_t start_server(const std::string& uri) {
        test_server server = test_server_start(tree.work, {"--db", uri});
        EXPECT_GT(server.pid, 0) << server.out;
        servers.push_back(server);
        return servers.size() - 1;
    }
    // The game's client against one of the servers.
    void aim_at(size_t server) {
        high_score_server_address = "127.0.0.1";
        high_score_server_port = servers[server].port;
    }
    void submit(size_t server, uint32_t course, uint64_t time_ms, const std::string& name) {
        aim_at(server);
        network_send_score(test_entry_of(course, time_ms, name));
    }
    std::vector<ranked> listed(size_t server, uint32_t course) {
        aim_at(server);
        std::array<score_entry, score_table_size> table{};
        network_get_scores(table.data(), course);
        return test_ranked_rows(table.data());
    }
    // Lists through one server until the table has `count` rows.
    std::vector<ranked> list_until(size_t server, uint32_t course, size_t count) {
        const double deadline = test_seconds_now() + settle_limit_s;
        std::vector<ranked> rows = listed(server, course);
        while (rows.size() < count && test_seconds_now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            rows = listed(server, course);
        }
        return rows;
    }
    int64_t stored(const std::string& condition) {
        const std::string value = test_postgres_value(&cluster, "SELECT count(*) FROM scores WHERE " + condition);
        return value.empty() || value.starts_with("error") ? -1 : std::stoll(value);
    }
    // The rows matching condition, once there are `expected` of them or the drain limit has passed.
    int64_t stored_when(const std::string& condition, int64_t expected) {
        const double deadline = test_seconds_now() + drain_limit_s;
        while (stored(condition) < expected && test_seconds_now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return stored(condition);
    }
    // Runs stored more than once: a course and name the load used twice.
    std::string doubled() {
        return test_postgres_value(&cluster, "SELECT count(*) FROM (SELECT FROM scores GROUP BY course, name"
                                             " HAVING count(*) > 1) AS doubled");
    }
    // Servers 0 and 1 on the cluster's database, with the load running through both for a while.
    void start_two_under_load() {
        start_server(cluster.uri);
        start_server(cluster.uri);
        ASSERT_FALSE(HasFailure());
        load_start(&l, {servers[0].port, servers[1].port});
        std::this_thread::sleep_for(std::chrono::milliseconds(load_warm_up_ms));
    }
    test_tree tree;
    test_postgres cluster;
    std::vector<test_server> servers;
    load l;
};

TEST_F(server_postgres, two_servers_rank_runs_together_and_answer_the_same_table) {
    const size_t a = start_server(cluster.uri);
    const size_t b = start_server(cluster.uri);
    ASSERT_FALSE(HasFailure());
    testing::internal::CaptureStdout();
    submit(a, 1, 3000, "slow_on_a");
    submit(b, 1, 1000, "tie_first_on_b");
    ASSERT_EQ(2u, list_until(a, 1, 2).size()); // committed: the tie's order is now fixed
    submit(a, 1, 1000, "tie_second_on_a");
    submit(b, 1, 2000, "middle_on_b");
    submit(a, 2, 500, "other_course");
    const std::vector<ranked> expected = {
        {1000, "tie_first_on_b"}, {1000, "tie_second_on_a"}, {2000, "middle_on_b"}, {3000, "slow_on_a"}};
    EXPECT_EQ(expected, list_until(a, 1, 4));
    EXPECT_EQ(expected, list_until(b, 1, 4));
    EXPECT_EQ((std::vector<ranked>{{500, "other_course"}}), list_until(b, 2, 1));
    // The game printed no failure line against either server.
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    // Twelve runs spread over both: each answers the same best ten.
    for (uint64_t time = 100; time <= 1200; time += 100) {
        submit(time % 200 == 0 ? a : b, 3, time, test_numbered("r", time));
    }
    std::vector<ranked> best;
    for (uint64_t time = 100; time <= 1000; time += 100) {
        best.push_back({time, test_numbered("r", time)});
    }
    const double deadline = test_seconds_now() + settle_limit_s;
    while (stored("course = 3") < 12 && test_seconds_now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(best, listed(a, 3));
    EXPECT_EQ(best, listed(b, 3));
}

// A list sent right after a submit of its course shows that run (it waits for the run's commit),
// and lists of a course with nothing waiting, read beside the commits, show what is stored.
TEST_F(server_postgres, list_right_after_a_submit_of_its_course_shows_the_run) {
    const size_t a = start_server(cluster.uri);
    ASSERT_FALSE(HasFailure());
    submit(a, 7, 900, "other");
    ASSERT_EQ(1u, list_until(a, 7, 1).size());
    EXPECT_EQ(0u, test_list_after_submit_rounds(servers[a].port, 3, 7, {{900, "other"}}, list_after_submit_rounds));
}

// Behind a load balancer a run's submit and its replay's upload may reach different servers: the
// upload waits for the run the other server commits, and either server serves the replay.
TEST_F(server_postgres, two_servers_share_replays) {
    const size_t a = start_server(cluster.uri);
    const size_t b = start_server(cluster.uri);
    ASSERT_FALSE(HasFailure());
    const run_recording run = test_replay_walk(0, 600);
    const std::string bytes = test_replay_bytes(&run);
    const score_entry entry = test_replay_entry(&run, "across");
    submit(a, entry.course, entry.time_ms, "across");
    EXPECT_EQ(score_upload_stored, test_replay_upload(servers[b].port, &entry, bytes));
    for (const size_t server : {a, b}) {
        const test_download record = test_replay_download(servers[server].port, 0, 1);
        ASSERT_TRUE(record.answered && !record.none) << "server " << server;
        EXPECT_EQ(1u, record.rank);
        EXPECT_STREQ("across", record.entry.name);
        EXPECT_TRUE(record.recording == bytes) << "server " << server;
    }
    // The run has its replay: another upload of it through the other server is refused.
    EXPECT_EQ(score_upload_has_replay, test_replay_upload(servers[a].port, &entry, bytes));
}

// Another session holds the commit-order lock for 5 s: a list sent meanwhile is answered from the
// committed state well within the game's receive limit, and the run that waited behind the lock is
// stored once it is released.
TEST_F(server_postgres, a_list_is_answered_from_the_committed_state_while_the_commit_lock_is_held) {
    const size_t a = start_server(cluster.uri);
    ASSERT_FALSE(HasFailure());
    submit(a, 6, 900, "committed");
    ASSERT_EQ(1u, list_until(a, 6, 1).size());
    std::string held;
    const std::string hold_sql = "SELECT pg_advisory_xact_lock(" + commit_lock_keys + "), pg_sleep(" +
                                 std::to_string(lock_hold_s) + ")";
    const std::string granted_sql = "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND granted";
    std::thread holder([&] { held = test_postgres_value(&cluster, hold_sql); });
    const double deadline = test_seconds_now() + settle_limit_s;
    while (test_postgres_value(&cluster, granted_sql) != "1" && test_seconds_now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    submit(a, 6, 800, "behind_the_lock");
    const double begun = test_seconds_now();
    const std::vector<ranked> shown = listed(a, 6);
    const double took = test_seconds_now() - begun;
    const bool lock_still_held = test_postgres_value(&cluster, granted_sql) == "1";
    holder.join();
    EXPECT_TRUE(lock_still_held);
    EXPECT_EQ("", held);
    EXPECT_EQ((std::vector<ranked>{{900, "committed"}}), shown);
    EXPECT_LT(took, list_wait_limit_s);
    EXPECT_EQ((std::vector<ranked>{{800, "behind_the_lock"}, {900, "committed"}}), list_until(a, 6, 2));
    EXPECT_EQ(2, stored("course = 6"));
}

// Killing one server mid-load costs only what it had not committed; the other keeps storing and
// answering, and a restarted server finds everything.
TEST_F(server_postgres, one_server_killed_while_the_other_serves) {
    ASSERT_NO_FATAL_FAILURE(start_two_under_load());
    const size_t a = 0;
    const size_t b = 1;
    const std::vector<ranked> shown_by_a = list_until(a, 0, 1);
    ASSERT_FALSE(shown_by_a.empty());
    EXPECT_EQ(128 + SIGKILL, test_server_stop(&servers[a], SIGKILL));
    std::this_thread::sleep_for(std::chrono::milliseconds(load_warm_up_ms));
    load_stop(&l);
    // Every run sent to b is stored; a's sends after its death failed or were never read.
    EXPECT_EQ(l.sent[1], stored_when("name LIKE 's1-%'", l.sent[1]));
    EXPECT_EQ("0", doubled());
    // What a had shown in a list was committed, and survives its death.
    for (const ranked& row : shown_by_a) {
        EXPECT_EQ(1, stored("name = '" + row.name + "'")) << row.name;
    }
    const size_t again = start_server(cluster.uri);
    EXPECT_EQ(listed(b, 0), listed(again, 0));
}

// PostgreSQL goes away during a load and comes back: lists are refused meanwhile, every run the
// servers read is stored once it is back, none twice, and lists are answered again within seconds.
TEST_F(server_postgres, postgres_restart_during_a_load_loses_and_doubles_nothing) {
    ASSERT_NO_FATAL_FAILURE(start_two_under_load());
    const size_t a = 0;
    const size_t b = 1;
    std::string why;
    ASSERT_TRUE(test_postgres_halt(&cluster, &why)) << why;
    std::this_thread::sleep_for(std::chrono::milliseconds(outage_ms / 2));
    // Without its database a server closes a list request without a reply.
    EXPECT_EQ("", test_raw_list(servers[a].port, 0));
    EXPECT_EQ("", test_raw_list(servers[b].port, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(outage_ms / 2));
    ASSERT_TRUE(test_postgres_resume(&cluster, &why)) << why;
    const double back = test_seconds_now();
    for (size_t server : {a, b}) {
        while (test_raw_list(servers[server].port, 0).size() != score_reply_size &&
               test_seconds_now() < back + recover_limit_s) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(score_reply_size, test_raw_list(servers[server].port, 0).size()) << "server " << server;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(load_warm_up_ms));
    load_stop(&l);
    EXPECT_EQ(l.sent[0] + l.sent[1], stored_when("true", l.sent[0] + l.sent[1]));
    EXPECT_EQ(l.sent[0], stored("name LIKE 's0-%'"));
    EXPECT_EQ(l.sent[1], stored("name LIKE 's1-%'"));
    EXPECT_EQ("0", doubled());
    EXPECT_EQ(0, test_server_stop(&servers[a], SIGTERM));
    EXPECT_EQ(0, test_server_stop(&servers[b], SIGTERM));
}

// A server started while PostgreSQL is down comes up all the same, queues what it reads and stores
// it, schema and all, once PostgreSQL is there.
TEST_F(server_postgres, a_server_started_while_postgres_is_down_waits_for_it) {
    std::string why;
    ASSERT_TRUE(test_postgres_halt(&cluster, &why)) << why;
    const size_t a = start_server(cluster.uri);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ("", test_raw_list(servers[a].port, 1));
    test_raw_exchange(servers[a].port, test_entry_submit_bytes(1, 4242, "early_bird"));
    ASSERT_TRUE(test_postgres_resume(&cluster, &why)) << why;
    EXPECT_EQ((std::vector<ranked>{{4242, "early_bird"}}), list_until(a, 1, 1));
}

// Servers started at the same moment against an empty database wait for each other's schema
// transaction: both come up, with one schema and one row per version.
TEST_F(server_postgres, two_servers_starting_together_make_one_schema) {
    for (int round = 0; round < startup_rounds; round++) {
        const std::string database = "vantor_round_" + std::to_string(round);
        ASSERT_EQ("", test_postgres_value(&cluster, "CREATE DATABASE " + database));
        test_postgres fresh = cluster;
        fresh.uri.replace(fresh.uri.find("/vantor?"), std::strlen("/vantor?"), "/" + database + "?");
        std::array<test_server, 2> pair{};
        std::array<std::thread, 2> starters;
        for (size_t i = 0; i < pair.size(); i++) {
            starters[i] = std::thread([&, i] { pair[i] = test_server_start(tree.work, {"--db", fresh.uri}); });
        }
        for (std::thread& starter : starters) {
            starter.join();
        }
        for (test_server& server : pair) {
            EXPECT_GT(server.pid, 0) << server.out;
            servers.push_back(server);
        }
        ASSERT_FALSE(HasFailure());
        EXPECT_EQ("1,2", test_postgres_value(&fresh, "SELECT string_agg(version::text, ',' ORDER BY version) FROM scores_schema"));
        EXPECT_EQ("1", test_postgres_value(&fresh, "SELECT count(*) FROM pg_tables WHERE tablename = 'scores'"));
        EXPECT_EQ("1", test_postgres_value(&fresh, "SELECT count(*) FROM pg_tables WHERE tablename = 'replays'"));
        const size_t first = servers.size() - 2;
        submit(first, 4, 777, "through_first");
        EXPECT_EQ((std::vector<ranked>{{777, "through_first"}}), list_until(first + 1, 4, 1)) << "round " << round;
    }
}

// The administration commands take the same URI: they work beside running servers, backup points to
// pg_dump, and a password in the URI is never printed.
TEST_F(server_postgres, admin_commands_on_postgres_beside_a_running_server) {
    const size_t a = start_server(cluster.uri);
    ASSERT_FALSE(HasFailure());
    submit(a, 2, 300, "third");
    submit(a, 2, 100, "first");
    submit(a, 2, 200, "comma, \"quote\"");
    ASSERT_EQ(3u, list_until(a, 2, 3).size());
    const auto admin = [&](std::vector<std::string> args) {
        args.insert(args.begin(), test_binary_dir() + "/vantor-scores");
        return test_run_process(args, tree.work, 20);
    };
    const test_process_result shown = admin({"list", "--db", cluster.uri, "--course", "2", "--limit", "2"});
    ASSERT_EQ(0, shown.exit_status) << shown.err;
    EXPECT_NE(std::string::npos, shown.out.find(" first ")) << shown.out;
    EXPECT_NE(std::string::npos, shown.out.find(" comma, \"quote\" ")) << shown.out;
    EXPECT_EQ(std::string::npos, shown.out.find("third")) << shown.out;

    const test_process_result exported = admin({"export", "--db", cluster.uri});
    ASSERT_EQ(0, exported.exit_status) << exported.err;
    EXPECT_EQ(0u, exported.out.find("id,course,rank,time_ms,name,stored\n")) << exported.out;
    EXPECT_NE(std::string::npos, exported.out.find(",2,2,200,\"comma, \"\"quote\"\"\",20")) << exported.out;

    const std::string first_id = test_postgres_value(&cluster, "SELECT id FROM scores WHERE name = 'first'");
    const test_process_result removed = admin({"remove", "--db", cluster.uri, "--id", first_id});
    EXPECT_EQ(0, removed.exit_status) << removed.err;
    EXPECT_EQ("removed run " + first_id + "\n", removed.out);
    EXPECT_EQ((std::vector<ranked>{{200, "comma, \"quote\""}, {300, "third"}}), listed(a, 2));

    std::string with_password = cluster.uri;
    with_password.replace(with_password.find("postgres@"), std::strlen("postgres@"), "postgres:topsecret@");
    const std::string nowhere = "postgresql://postgres:topsecret@/vantor?host=" + cluster.root + "/absent";
    const std::string bad_uri = "postgresql://postgres:topsecret@[::1/vantor";
    struct failing_case {
        std::vector<std::string> args;
        const char* says;
    };
    const std::vector<failing_case> failures = {
        {{"remove", "--db", cluster.uri, "--id", first_id}, "no run has id"},
        {{"backup", "--db", with_password, "--to", tree.root + "/copy"}, "pg_dump"},
        {{"list", "--db", nowhere, "--course", "2"}, "cannot connect to PostgreSQL"},
        {{"export", "--db", bad_uri}, "not a PostgreSQL connection URI"},
    };
    for (const failing_case& c : failures) {
        const test_process_result result = admin(c.args);
        EXPECT_EQ(1, result.exit_status) << c.says << ": " << result.err;
        EXPECT_NE(std::string::npos, result.err.find(c.says)) << result.err;
        EXPECT_EQ(std::string::npos, result.err.find("topsecret")) << result.err;
        EXPECT_EQ("", result.out) << c.says;
    }
    EXPECT_FALSE(test_file_exists(tree.root + "/copy"));
    // A server started with a password in its URI shows it masked.
    const std::string log = tree.root + "/masked.log";
    test_server masked = test_server_start(tree.work, {"--db", with_password}, log);
    servers.push_back(masked);
    ASSERT_GT(masked.pid, 0) << masked.out;
    EXPECT_NE(std::string::npos, masked.out.find("postgres:***@")) << masked.out;
    EXPECT_EQ(std::string::npos, (masked.out + test_read_file(log)).find("topsecret"));
}

} // namespace
