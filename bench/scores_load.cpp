// bench/scores_load.cpp -- vantor-scores under 32 concurrent loopback clients: throughput, reply latency, commits, nothing lost
//
// Usage: scores_load_bench [seconds] [--server PATH]... [--backend sqlite|postgresql] [--servers N]
// (default 5 s, the server built beside it). Every run first measures the ceiling: the same
// clients against a minimal server of this file on one thread that accepts, reads the whole
// message, answers a list with 488 bytes and closes, storing nothing and using no event framework.
// Each set-up after it is printed with its exchanges per second as a ratio to the ceiling's and its
// p99 list latency beside the ceiling's. Without --backend and --servers it measures, one after
// the other in one run: SQLite with one server, PostgreSQL with one server, PostgreSQL with two.
// With either, it measures that one set-up (SQLite and one server unless said otherwise).
// For each server binary named (in the order given, so two builds are measured back to back) and
// each set-up: starts the servers on free loopback ports sharing one fresh database (a SQLite file,
// or a private PostgreSQL cluster), lets every client alternate submits and list requests until
// the time is up, client i talking to server i mod N, stops the servers with SIGTERM (they store
// what they hold) and counts the stored rows against the submits that were sent. A server that
// offers --metrics also reports the commits it made; one without made one commit per submit.
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sqlite3.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "server/scores_message.h"
#include "tests/support/frame_timing.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/test_support.h"
#include "tests/support/net_test_socket.h"

constexpr int client_count = 32;
constexpr double default_seconds = 5.0;
constexpr int reply_limit_ms = 5000; // a list reply not complete by then counts as failed
constexpr double percentile = 0.99;
constexpr int ceiling_backlog = SOMAXCONN;
constexpr const char* commits_series = "\nvantor_scores_commit_duration_seconds_count ";

// ---- types

// Where the servers keep their runs, and how many servers share it.
struct setup {
    bool postgres;
    uint32_t servers;
};

constexpr std::array<setup, 3> default_setups = {{{false, 1}, {true, 1}, {true, 2}}};

// What one measured run showed, for the comparison with the ceiling.
struct figures {
    double exchanges_per_second; // submits sent and lists answered
    double p99_ms;               // list reply latency
    bool whole;                  // every submit sent was stored (the ceiling stores nothing: true)
};

// What one client did; each thread owns its own record.
struct client_tally {
    uint64_t submits_sent = 0;
    uint64_t lists_answered = 0;
    uint64_t failures = 0;           // refused connects, failed sends, wrong replies
    std::vector<double> latencies;   // milliseconds from connect to the whole reply, one per list
};

static void client_run(int id, const std::vector<uint16_t>* ports, std::chrono::steady_clock::time_point end, client_tally* tally) {
    uint64_t round = 0;
    while (std::chrono::steady_clock::now() < end) {
        round++;
        const uint32_t course = static_cast<uint32_t>((id + round) % scores_course_limit);
        const int fd = test_connect((*ports)[static_cast<size_t>(id) % ports->size()]);
        if (fd < 0) {
            tally->failures++;
            continue;
        }
        if (round % 2 == 1) {
            char name[score_name_size];
            std::snprintf(name, sizeof name, "c%d-%llu", id, static_cast<unsigned long long>(round));
            if (test_send(fd, test_entry_submit_bytes(course, 1000 + round, name))) {
                tally->submits_sent++;
            } else {
                tally->failures++;
            }
            close(fd);
            continue;
        }
        const auto start = std::chrono::steady_clock::now();
        const score_request_bytes request = score_request_encode(course);
        bool closed = false;
        const std::string reply = test_send(fd, std::string(request.begin(), request.end()))
                                      ? test_receive(fd, reply_limit_ms, &closed)
                                      : "";
        close(fd);
        if (reply.size() != score_reply_size) {
            tally->failures++;
            continue;
        }
        tally->lists_answered++;
        tally->latencies.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
}

static int64_t stored_rows(const std::string& db) {
    sqlite3* database = nullptr;
    sqlite3_stmt* statement = nullptr;
    int64_t count = -1;
    if (sqlite3_open_v2(db.c_str(), &database, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(database, "SELECT COUNT(*) FROM scores", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        count = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    sqlite3_close(database);
    return count;
}

// Commits the server reports at /metrics, -1 when it has none.
static int64_t commits_made(uint16_t metrics_port) {
    const std::string page = test_http_get(metrics_port, "/metrics");
    const size_t at = page.find(commits_series);
    return at == std::string::npos ? -1 : std::atoll(page.c_str() + at + std::strlen(commits_series));
}

static bool server_has_metrics(const std::string& binary) {
    const test_process_result help = test_run_process({binary, "--help"}, "/", 10);
    return help.out.find("--metrics") != std::string::npos;
}

// The rows stored, -1 when the database cannot be read.
static int64_t stored_count(const setup* how, const std::string& db, const test_postgres* cluster) {
    if (!how->postgres) {
        return stored_rows(db);
    }
    const std::string value = test_postgres_value(cluster, "SELECT count(*) FROM scores");
    return value.empty() || value.starts_with("error") ? -1 : std::atoll(value.c_str());
}

// Every client alternating submits and lists against ports until the time is up; elapsed (out) in seconds.
static client_tally load_run(const std::vector<uint16_t>& ports, double seconds, double* elapsed) {
    std::vector<client_tally> tallies(client_count);
    std::vector<std::thread> clients;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(seconds));
    for (int i = 0; i < client_count; i++) {
        clients.emplace_back(client_run, i, &ports, end, &tallies[i]);
    }
    for (std::thread& client : clients) {
        client.join();
    }
    *elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    client_tally total;
    for (const client_tally& t : tallies) {
        total.submits_sent += t.submits_sent;
        total.lists_answered += t.lists_answered;
        total.failures += t.failures;
        total.latencies.insert(total.latencies.end(), t.latencies.begin(), t.latencies.end());
    }
    return total;
}

// The throughput and latency lines every measured run prints; ceiling is null for the ceiling itself.
static figures tally_print(client_tally* total, double elapsed, const figures* ceiling) {
    const auto at = [&](double q) { return frame_timing_quantile(&total->latencies, q); };
    figures seen{static_cast<double>(total->submits_sent + total->lists_answered) / elapsed, at(percentile), true};
    std::printf("  submits/s:           %.0f (%llu sent)\n", total->submits_sent / elapsed,
                static_cast<unsigned long long>(total->submits_sent));
    std::printf("  list requests/s:     %.0f (%llu answered)\n", total->lists_answered / elapsed,
                static_cast<unsigned long long>(total->lists_answered));
    std::printf("  list reply latency:  p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", at(0.5), seen.p99_ms, at(1.0));
    std::printf("  failed exchanges:    %llu\n", static_cast<unsigned long long>(total->failures));
    if (ceiling != nullptr) {
        std::printf("  against the ceiling: %.2f of its exchanges/s, p99 %.2f times its p99\n",
                    seen.exchanges_per_second / ceiling->exchanges_per_second, seen.p99_ms / ceiling->p99_ms);
    } else {
        std::printf("  exchanges/s:         %.0f\n", seen.exchanges_per_second);
    }
    return seen;
}

// The ceiling's one thread: accept, read the whole message (its size follows from its type byte),
// answer a list request with a zeroed reply of the right size, close.
static void ceiling_serve(int listener, const std::atomic<bool>* stop) {
    const std::array<uint8_t, score_reply_size> reply{};
    std::array<uint8_t, score_submit_size> bytes{};
    while (!stop->load()) {
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) {
            continue; // interrupted, or the listener was shut down to stop
        }
        size_t len = 0;
        size_t want = score_request_size;
        while (len < want) {
            const ssize_t n = read(fd, bytes.data() + len, want - len);
            if (n <= 0) {
                break;
            }
            len += static_cast<size_t>(n);
            want = bytes[0] == score_type_submit ? score_submit_size : score_request_size;
        }
        if (len == want && bytes[0] == score_type_request && write(fd, reply.data(), reply.size()) < 0) {
            std::perror("scores_load_bench: ceiling reply");
        }
        close(fd);
    }
}

static figures ceiling_measure(double seconds) {
    const test_listener listener = test_listen(ceiling_backlog);
    if (listener.fd < 0) {
        std::fprintf(stderr, "scores_load_bench: the ceiling cannot listen\n");
        return {0.0, 0.0, false};
    }
    std::atomic<bool> stop{false};
    std::thread server(ceiling_serve, listener.fd, &stop);
    double elapsed = 0.0;
    client_tally total = load_run({listener.port}, seconds, &elapsed);
    stop = true;
    shutdown(listener.fd, SHUT_RDWR);
    server.join();
    close(listener.fd);
    std::printf("ceiling (accept, read, reply, close on one thread, nothing stored): %d clients for %.2f s on 127.0.0.1\n",
                client_count, elapsed);
    return tally_print(&total, elapsed, nullptr);
}

// One measured run of one set-up against one server binary.
static figures measure(const std::string& binary, const setup* how, double seconds, const figures* ceiling) {
    test_tree tree = test_tree_create(false);
    test_postgres cluster{"", 0, ""};
    std::string db = tree.root + "/scores.db";
    std::string why;
    if (how->postgres && !test_postgres_start(&cluster, &why)) {
        std::fprintf(stderr, "scores_load_bench: PostgreSQL did not start: %s\n", why.c_str());
        test_tree_destroy(&tree);
        return {0.0, 0.0, false};
    }
    if (how->postgres) {
        db = cluster.uri;
    }
    const bool metrics = server_has_metrics(binary);
    std::vector<test_server> servers;
    std::vector<uint16_t> ports;
    std::vector<uint16_t> metrics_ports;
    for (uint32_t i = 0; i < how->servers; i++) {
        std::vector<std::string> args = {"--db", db};
        if (metrics) {
            metrics_ports.push_back(test_unused_port());
            args.insert(args.end(), {"--metrics", "127.0.0.1:" + std::to_string(metrics_ports.back())});
        }
        const std::string log = tree.root + "/server-" + std::to_string(i) + ".log";
        servers.push_back(test_server_start(tree.work, args, log, binary));
        if (servers.back().pid <= 0) {
            std::fprintf(stderr, "scores_load_bench: %s did not start: %s %s\n", binary.c_str(),
                         servers.back().out.c_str(), test_read_file(log).c_str());
            for (test_server& server : servers) {
                test_server_stop(&server, SIGKILL);
            }
            test_postgres_destroy(&cluster);
            test_tree_destroy(&tree);
            return {0.0, 0.0, false};
        }
        ports.push_back(servers.back().port);
    }
    double elapsed = 0.0;
    client_tally total = load_run(ports, seconds, &elapsed);
    int64_t commits = metrics ? 0 : -1;
    for (uint16_t port : metrics_ports) {
        const int64_t made = commits_made(port);
        commits = made < 0 || commits < 0 ? -1 : commits + made;
    }
    std::string statuses;
    for (test_server& server : servers) {
        statuses += (statuses.empty() ? "" : ", ") + std::to_string(test_server_stop(&server, SIGTERM));
    }

    const int64_t stored = stored_count(how, db, &cluster);
    std::printf("server %s, %s, %u server%s: %d clients for %.2f s on 127.0.0.1 (exit status %s)\n", binary.c_str(),
                how->postgres ? "PostgreSQL" : "SQLite", how->servers, how->servers == 1 ? "" : "s", client_count,
                elapsed, statuses.c_str());
    figures seen = tally_print(&total, elapsed, ceiling);
    seen.whole = stored == static_cast<int64_t>(total.submits_sent);
    std::printf("  stored:              %lld of %llu sent (%s)\n", static_cast<long long>(stored),
                static_cast<unsigned long long>(total.submits_sent), seen.whole ? "nothing lost" : "MISMATCH");
    if (commits > 0) {
        std::printf("  commits:             %lld during the load, %.1f submits per commit\n",
                    static_cast<long long>(commits), static_cast<double>(total.submits_sent) / commits);
    } else {
        std::printf("  commits:             one per submit (no metrics)\n");
    }
    test_postgres_destroy(&cluster);
    test_tree_destroy(&tree);
    return seen;
}

int main(int argc, char** argv) {
    double seconds = default_seconds;
    std::vector<std::string> binaries;
    setup chosen = {false, 1};
    bool choose = false;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--server") == 0 && i + 1 < argc) {
            binaries.push_back(argv[++i]);
        } else if (std::strcmp(argv[i], "--backend") == 0 && i + 1 < argc) {
            const std::string backend = argv[++i];
            if (backend != "sqlite" && backend != "postgresql") {
                std::fprintf(stderr, "scores_load_bench: --backend %s is not sqlite or postgresql\n", backend.c_str());
                return 2;
            }
            chosen.postgres = backend == "postgresql";
            choose = true;
        } else if (std::strcmp(argv[i], "--servers") == 0 && i + 1 < argc) {
            chosen.servers = static_cast<uint32_t>(std::atoi(argv[++i]));
            if (chosen.servers == 0 || chosen.servers > client_count) {
                std::fprintf(stderr, "scores_load_bench: --servers %s is not 1 to %d\n", argv[i], client_count);
                return 2;
            }
            choose = true;
        } else {
            seconds = std::atof(argv[i]);
        }
    }
    if (binaries.empty()) {
        binaries.push_back(test_binary_dir() + "/vantor-scores");
    }
    const std::vector<setup> setups = choose ? std::vector<setup>{chosen}
                                             : std::vector<setup>(default_setups.begin(), default_setups.end());
    std::fflush(stdout);
    if (std::system("uptime") != 0) {
        std::puts("(uptime unavailable)");
    }
    const figures ceiling = ceiling_measure(seconds);
    std::fflush(stdout);
    bool whole = ceiling.whole;
    for (const std::string& binary : binaries) {
        for (const setup& how : setups) {
            whole = measure(binary, &how, seconds, &ceiling).whole && whole;
            std::fflush(stdout);
        }
    }
    return whole ? 0 : 1;
}
