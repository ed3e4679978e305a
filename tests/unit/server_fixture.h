// tests/unit/server_fixture.h -- the real vantor-scores binary on a loopback port: start, talk, read its database and log
#pragma once
#include <array>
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
#include "net/score_protocol.h"
#include "tests/support/net_test_socket.h"
#include "tests/support/scores_test_table.h"
#include "tests/support/test_support.h"


inline constexpr int settle_limit_ms = 5000;    // how long a submit may take to show in the list
inline constexpr int flood_limit_ms = 60000;    // how long a thousand submits may take on a busy machine
inline constexpr int refusal_limit_ms = 2000;   // a refused connection must be closed within
inline const std::vector<std::string> short_idle = {"--idle-limit", "1500"};

struct ranked {
    uint64_t time_ms;
    std::string name;
};

// The ten entries of a whole reply, up to the first empty one.
inline std::vector<ranked> reply_rows(const std::string& reply) {
    std::vector<ranked> rows;
    if (reply.size() != score_reply_size) {
        return rows;
    }
    std::array<score_entry, score_table_size> entries{};
    score_reply_decode(reinterpret_cast<const uint8_t*>(reply.data()), entries.data());
    for (const score_entry& entry : entries) {
        if (entry.name[0] == '\0') {
            break;
        }
        rows.push_back({entry.time_ms, std::string(entry.name, strnlen(entry.name, score_name_size))});
    }
    return rows;
}

inline bool operator==(const ranked& a, const ranked& b) { return a.time_ms == b.time_ms && a.name == b.name; }

inline void PrintTo(const ranked& row, std::ostream* out) { *out << row.name << "@" << row.time_ms; }

class server_binary : public ::testing::Test {
protected:
    void SetUp() override {
        tree = test_tree_create(false);
        db = tree.root + "/data/scores.db";
        log_path = tree.root + "/server.log";
    }
    void TearDown() override {
        test_server_stop(&server, SIGKILL);
        high_score_server_port = score_server_port;
        test_tree_destroy(&tree);
    }
    void start(std::vector<std::string> extra = {}) {
        extra.insert(extra.begin(), {"--db", db});
        server = test_server_start(tree.work, extra, log_path);
        ASSERT_GT(server.pid, 0) << server.out;
        high_score_server_address = "127.0.0.1";
        high_score_server_port = server.port;
    }
    void submit(uint32_t course, uint64_t time_ms, const std::string& name) {
        test_raw_exchange(server.port, test_entry_submit_bytes(course, time_ms, name));
    }
    // Lists the course until it has `count` rows (submits are read by the server in their own time).
    std::vector<ranked> list_until(uint32_t course, size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(settle_limit_ms);
        std::vector<ranked> rows = reply_rows(test_raw_list(server.port, course));
        while (rows.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            rows = reply_rows(test_raw_list(server.port, course));
        }
        return rows;
    }
    // One aggregate over a course's stored rows, read from the database file itself; -1 when unreadable.
    int64_t stored_value(const std::string& aggregate, uint32_t course) {
        const std::string sql = "SELECT " + aggregate + " FROM scores WHERE course = ?1";
        sqlite3* database = nullptr;
        int64_t value = -1;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_open_v2(db.c_str(), &database, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(database, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
            sqlite3_bind_int64(statement, 1, course);
            if (sqlite3_step(statement) == SQLITE_ROW) {
                value = sqlite3_column_int64(statement, 0);
            }
        }
        sqlite3_finalize(statement);
        sqlite3_close(database);
        return value;
    }
    // Starts with metrics on a free loopback port.
    void start_with_metrics(std::vector<std::string> extra = {}) {
        metrics_port = test_unused_port();
        extra.insert(extra.end(), {"--metrics", "127.0.0.1:" + std::to_string(metrics_port)});
        start(extra);
    }
    // One series of GET /metrics ("name" or "name{label=\"value\"}"), -1 when it is not there.
    double metric(const std::string& series) {
        const std::string page = test_http_get(metrics_port, "/metrics");
        const size_t at = page.find("\n" + series + " ");
        return at == std::string::npos ? -1.0 : std::stod(page.substr(at + series.size() + 2));
    }
    // Lines of the server's log that contain text.
    size_t log_lines_with(const std::string& text) {
        const std::string log = test_read_file(log_path);
        size_t count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            count++;
        }
        return count;
    }
    test_tree tree;
    std::string db;
    std::string log_path;       // the server's standard error
    uint16_t metrics_port = 0;  // set by start_with_metrics
    test_server server{-1, 0, -1, ""};
};

