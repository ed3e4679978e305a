// bench/scores_load.cpp -- vantor-scores under 32 concurrent loopback clients: throughput, reply latency, commits, nothing lost
//
// Usage: scores_load_bench [seconds] [--server PATH]... [--backend sqlite|postgresql] [--servers N] [--uploads]
// (default 5 s, the server built beside it). Every run first measures the ceiling: the same
// clients against a minimal server of this file on one thread that accepts, reads the whole
// message, answers a list with 488 bytes and closes, storing nothing and using no event framework.
// Each set-up after it is printed with its exchanges per second as a ratio to the ceiling's, its
// p99 list latency beside the ceiling's, and the processor time the server spent per exchange
// beside the ceiling's (a figure that shared load disturbs far less than throughput), and the
// processor time this program's clients spent per exchange, uploads included: on a machine shared
// with the server, what the clients take is not there for it.
// Without --backend, --servers and --uploads it measures, one after the other in one run: SQLite
// with one server without and with uploads, PostgreSQL with one server without and with uploads,
// PostgreSQL with two. With any of them it measures that one set-up (SQLite, one server, no
// uploads unless said otherwise).
// For each server binary named (in the order given, so two builds are measured back to back) and
// each set-up: starts the servers on free loopback ports sharing one fresh database (a SQLite file,
// or a private PostgreSQL cluster), lets every client alternate submits and list requests until
// the time is up, client i talking to server i mod N, stops the servers with SIGTERM (they store
// what they hold) and counts the stored rows against the submits that were sent. A server that
// offers --metrics also reports the commits it made and their mean time; one without made one
// commit per submit.
// The set-ups with uploads follow one submit in ten with the upload of that run's 600-frame replay
// on a connection of its own, in the background of the client's exchanges as the game does it (sent
// by an upload thread of the client's, one upload after the other; the runs with replays go to the
// courses 0 to 4 that a walk of that length finishes; the other submits to the courses above them)
// and print submits/s and the p99 list latency against the same set-up
// without uploads, the replays stored against those uploaded, and the bytes stored per replay.
// Throughput is counted over the time the clients exchange; uploads still waiting for their answer
// then are awaited before the servers stop, and count for what is checked, not for the time.
// "Nothing lost" is checked against what the server's rules keep: the best scores_course_capacity
// runs of each course (every run with a replay takes the same time on its course, so the first of
// them committed stay and later ones are trimmed at once) and the replays of the kept runs; an
// upload whose run was trimmed must be refused as not kept (at once) or as having no run (after the
// server's retries, as earlier servers answer it); any other refusal is a loss.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <ctime>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

#include "courses/courses.h"
#include "server/scores_backend.h"
#include "server/scores_message.h"
#include "render/frame_timing.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/test_support.h"
#include "tests/support/net_test_socket.h"
#include "tests/support/replay_runs.h"
#include "util/tov_units.h"

constexpr int client_count = 32;
constexpr double default_seconds = 5.0;
constexpr int reply_limit_ms = 5000; // a list reply not complete by then counts as failed
constexpr double percentile = 0.99;
constexpr int ceiling_backlog = SOMAXCONN;
constexpr int stat_utime_field = 14; // in /proc/PID/stat, user and system time in clock ticks
constexpr int stat_stime_field = 15;
constexpr const char* commits_series = "\nvantor_scores_commit_duration_seconds_count ";
constexpr const char* commit_seconds_series = "\nvantor_scores_commit_duration_seconds_sum ";
constexpr const char* replay_bytes_series = "\nvantor_scores_replay_bytes_stored_total ";
constexpr uint32_t upload_every = 10;     // submits per upload in the set-ups with uploads
constexpr uint32_t replay_frames = 600;   // frames of each uploaded replay
// Runs with replays all take the same time, so ties rank them by commit: every one of them may keep
// its replay as long as its course holds them.
constexpr uint32_t replays_kept = scores_course_capacity;

// ---- types

// Where the servers keep their runs, and how many servers share it.
struct setup {
    bool postgres;
    uint32_t servers;
    bool uploads; // one submit in upload_every is followed by its replay's upload
};

constexpr std::array<setup, 5> default_setups = {
    {{false, 1, false}, {false, 1, true}, {true, 1, false}, {true, 1, true}, {true, 2, false}}};

// What one measured run showed, for the comparison with the ceiling.
struct figures {
    double exchanges_per_second; // submits sent and lists answered
    double p99_ms;               // list reply latency
    double cpu_us_per_exchange;  // processor time of the server (all its threads), microseconds
    bool whole;                  // every submit sent was stored (the ceiling stores nothing: true)
    double submits_per_second;
};

// What one client did; each thread owns its own record.
struct client_tally {
    std::chrono::steady_clock::time_point exchanges_end; // when the client's last exchange was over
    std::array<uint64_t, scores_course_limit> sent_by_course{}; // submits sent, by course
    std::array<uint64_t, scores_course_limit> uploads_by_course{}; // uploads sent, by course
    uint64_t submits_sent = 0;
    uint64_t lists_answered = 0;
    uint64_t failures = 0;           // refused connects, failed sends, wrong replies
    std::vector<double> latencies;   // milliseconds from connect to the whole reply, one per list
    uint64_t uploads_stored = 0;
    uint64_t uploads_trimmed = 0;    // refused: the run is not stored (trimmed by the course's capacity)
    uint64_t uploads_failed = 0;     // refused otherwise, or no whole answer
};

// The replays the clients upload, one run per course that has checkpoints; empty when not uploading.
constexpr const char* uploads_per_address = "4096"; // connections from the one loopback address
static std::vector<run_recording> replay_runs;
static std::vector<std::string> replay_bytes;

// A client's uploads on their way: its upload thread sends them one after the other, beside the
// client's exchanges, as the game uploads in the background. A thread per client rather than per
// upload, so that the figures do not carry the cost of starting a thread for every upload.
struct upload_line {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::pair<score_entry, size_t>> waiting; // the run and its replay's index
    bool last = false;                                   // no more uploads will come
};

// Sends the line's uploads until the last has gone, counting their answers into the tally (whose
// upload answers only this thread writes).
static void upload_run(uint16_t port, upload_line* line, client_tally* tally) {
    std::unique_lock<std::mutex> guard(line->lock);
    for (;;) {
        line->wake.wait(guard, [line] { return line->last || !line->waiting.empty(); });
        if (line->waiting.empty()) {
            return;
        }
        const auto [entry, which] = line->waiting.front();
        line->waiting.pop_front();
        guard.unlock();
        const int result = test_replay_upload(port, &entry, replay_bytes[which]);
        guard.lock();
        (result == score_upload_stored                                      ? tally->uploads_stored
         : result == score_upload_not_kept || result == score_upload_no_run ? tally->uploads_trimmed
                                                                            : tally->uploads_failed)++;
    }
}

static void client_run(int id, const std::vector<uint16_t>* ports, std::chrono::steady_clock::time_point end, client_tally* tally) {
    uint64_t round = 0;
    const uint16_t port = (*ports)[static_cast<size_t>(id) % ports->size()];
    upload_line line;
    std::thread uploads;
    if (!replay_runs.empty()) {
        uploads = std::thread(upload_run, port, &line, tally);
    }

    while (std::chrono::steady_clock::now() < end) {
        round++;
        const uint32_t course = static_cast<uint32_t>(course_count + (id + round) % (scores_course_limit - course_count));
        const bool upload = !replay_runs.empty() && round % (2 * upload_every) == 1;
        const int fd = test_connect(port);
        if (fd < 0) {
            tally->failures++;
            continue;
        }
        if (round % 2 == 1) {
            char name[score_name_size];
            std::snprintf(name, sizeof name, "c%d-%llu", id, static_cast<unsigned long long>(round));
            const size_t which = upload ? static_cast<size_t>(id + round) % replay_runs.size() : 0;
            const score_entry entry = upload ? test_replay_entry(&replay_runs[which], name) : score_entry{};
            const std::string submit = upload ? test_entry_submit_bytes(entry.course, entry.time_ms, name)
                                              : test_entry_submit_bytes(course, 1000 + round, name);
            if (test_send(fd, submit)) {
                tally->submits_sent++;
                tally->sent_by_course[upload ? entry.course : course]++;
            } else {
                tally->failures++;
            }
            close(fd);
            if (upload) {
                tally->uploads_by_course[entry.course]++;
                std::lock_guard<std::mutex> guard(line.lock);
                line.waiting.emplace_back(entry, which);
                line.wake.notify_one();
            }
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
    tally->exchanges_end = std::chrono::steady_clock::now();
    if (uploads.joinable()) {
        {
            std::lock_guard<std::mutex> guard(line.lock);
            line.last = true;
        }
        line.wake.notify_one();
        uploads.join();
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

// A figure the server reports at /metrics, -1 when it has none.
static double figure_of(uint16_t metrics_port, const char* series) {
    const std::string page = test_http_get(metrics_port, "/metrics");
    const size_t at = page.find(series);
    return at == std::string::npos ? -1.0 : std::atof(page.c_str() + at + std::strlen(series));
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

// Processor time of a process so far (user and system, all threads), in seconds; 0 when unreadable.
static double process_cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t name_end = line.rfind(')'); // the command name may hold spaces
    if (name_end == std::string::npos) {
        return 0.0;
    }
    std::istringstream fields(line.substr(name_end + 2));
    std::string field;
    double ticks = 0.0;
    for (int i = 3; i <= stat_stime_field && fields >> field; i++) {
        if (i >= stat_utime_field) {
            ticks += std::atof(field.c_str());
        }
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Processor time so far of this program (CLOCK_PROCESS_CPUTIME_ID) or the calling thread, in seconds.
static double own_cpu_seconds(clockid_t clock) {
    timespec used{};
    clock_gettime(clock, &used);
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / nanos_per_second;
}

// Every client alternating submits and lists against ports until the time is up; elapsed (out): seconds
// until the last client's exchanges were over.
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
    client_tally total;
    total.exchanges_end = start;
    for (const client_tally& t : tallies) {
        total.exchanges_end = std::max(total.exchanges_end, t.exchanges_end);
        for (uint32_t course = 0; course < scores_course_limit; course++) {
            total.sent_by_course[course] += t.sent_by_course[course];
            total.uploads_by_course[course] += t.uploads_by_course[course];
        }
        total.submits_sent += t.submits_sent;
        total.lists_answered += t.lists_answered;
        total.failures += t.failures;
        total.uploads_stored += t.uploads_stored;
        total.uploads_trimmed += t.uploads_trimmed;
        total.uploads_failed += t.uploads_failed;
        total.latencies.insert(total.latencies.end(), t.latencies.begin(), t.latencies.end());
    }
    *elapsed = std::chrono::duration<double>(total.exchanges_end - start).count();
    return total;
}

// The throughput and latency lines every measured run prints; ceiling is null for the ceiling itself.
// cpu_seconds: the server's processor time during the run.
static figures tally_print(client_tally* total, double elapsed, double cpu_seconds, const figures* ceiling) {
    const auto at = [&](double q) { return frame_timing_quantile(&total->latencies, q); };
    const double exchanges = static_cast<double>(total->submits_sent + total->lists_answered);
    figures seen{exchanges / elapsed, at(percentile),
                 exchanges > 0 ? cpu_seconds * micros_per_second / exchanges : 0.0, true,
                 static_cast<double>(total->submits_sent) / elapsed};
    std::printf("  submits/s:           %.0f (%llu sent)\n", total->submits_sent / elapsed,
                static_cast<unsigned long long>(total->submits_sent));
    std::printf("  list requests/s:     %.0f (%llu answered)\n", total->lists_answered / elapsed,
                static_cast<unsigned long long>(total->lists_answered));
    std::printf("  list reply latency:  p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", at(0.5), seen.p99_ms,
                at(1.0));
    std::printf("  failed exchanges:    %llu\n", static_cast<unsigned long long>(total->failures));
    std::printf("  exchanges/s:         %.0f\n", seen.exchanges_per_second);
    std::printf("  server CPU:          %.1f us per exchange (%.2f s in all)\n", seen.cpu_us_per_exchange,
                cpu_seconds);
    if (ceiling != nullptr) {
        std::printf("  against the ceiling: %.2f of its exchanges/s, p99 %.2f times its p99, %.2f times its "
                    "CPU per exchange\n",
                    seen.exchanges_per_second / ceiling->exchanges_per_second, seen.p99_ms / ceiling->p99_ms,
                    seen.cpu_us_per_exchange / ceiling->cpu_us_per_exchange);
    }
    return seen;
}

// The ceiling's one thread: accept, read the whole message (its size follows from its type byte),
// answer a list request with a zeroed reply of the right size, close.
// cpu_seconds (out): the thread's processor time when it stops.
static void ceiling_serve(int listener, const std::atomic<bool>* stop, double* cpu_seconds) {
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
    *cpu_seconds = own_cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
}

static figures ceiling_measure(double seconds) {
    const test_listener listener = test_listen(ceiling_backlog);
    if (listener.fd < 0) {
        std::fprintf(stderr, "scores_load_bench: the ceiling cannot listen\n");
        return {0.0, 0.0, 0.0, false, 0.0};
    }
    std::atomic<bool> stop{false};
    double cpu_seconds = 0.0;
    std::thread server(ceiling_serve, listener.fd, &stop, &cpu_seconds);
    double elapsed = 0.0;
    client_tally total = load_run({listener.port}, seconds, &elapsed);
    stop = true;
    shutdown(listener.fd, SHUT_RDWR);
    server.join();
    close(listener.fd);
    std::printf("ceiling (accept, read, reply, close on one thread, nothing stored): %d clients for %.2f s "
                "on 127.0.0.1\n",
                client_count, elapsed);
    return tally_print(&total, elapsed, cpu_seconds, nullptr);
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
        return {0.0, 0.0, 0.0, false, 0.0};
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
        if (how->uploads) {
            // Every client shares the loopback address, and uploads hold their connections for a
            // while: the per-address limit, meant for one player's address, would refuse submits.
            args.insert(args.end(), {"--replays-per-course", std::to_string(replays_kept), "--per-address",
                                     uploads_per_address});
        }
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
            return {0.0, 0.0, 0.0, false, 0.0};
        }
        ports.push_back(servers.back().port);
    }
    double cpu_before = 0.0;
    for (const test_server& server : servers) {
        cpu_before += process_cpu_seconds(server.pid);
    }
    replay_runs.clear();
    replay_bytes.clear();
    // A course too long to walk in replay_frames (the designed courses take longer) has no replay.
    for (uint32_t course = 0; how->uploads && course < course_count; course++) {
        const run_recording run = test_replay_walk(course, replay_frames);
        if (run.frames.empty()) continue;
        replay_runs.push_back(run);
        replay_bytes.push_back(test_replay_bytes(&replay_runs.back()));
    }
    double elapsed = 0.0;
    const double clients_before = own_cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    client_tally total = load_run(ports, seconds, &elapsed);
    const double clients_cpu = own_cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - clients_before;
    double cpu_seconds = -cpu_before;
    for (const test_server& server : servers) {
        cpu_seconds += process_cpu_seconds(server.pid);
    }
    int64_t commits = metrics ? 0 : -1;
    double commit_seconds = 0.0;
    int64_t bytes_stored = 0;
    for (uint16_t port : metrics_ports) {
        const int64_t made = static_cast<int64_t>(figure_of(port, commits_series));
        commits = made < 0 || commits < 0 ? -1 : commits + made;
        commit_seconds += std::max(0.0, figure_of(port, commit_seconds_series));
        bytes_stored += std::max<int64_t>(0, static_cast<int64_t>(figure_of(port, replay_bytes_series)));
    }
    std::string statuses;
    for (test_server& server : servers) {
        statuses += (statuses.empty() ? "" : ", ") + std::to_string(test_server_stop(&server, SIGTERM));
    }

    const int64_t stored = stored_count(how, db, &cluster);
    std::printf("server %s, %s, %u server%s%s: %d clients for %.2f s on 127.0.0.1 (exit status %s)\n", binary.c_str(),
                how->postgres ? "PostgreSQL" : "SQLite", how->servers, how->servers == 1 ? "" : "s",
                how->uploads ? ", one submit in ten followed by its replay's upload" : "", client_count, elapsed,
                statuses.c_str());
    figures seen = tally_print(&total, elapsed, cpu_seconds, ceiling);
    const double exchanges = static_cast<double>(total.submits_sent + total.lists_answered);
    std::printf("  clients' CPU:        %.1f us per exchange (%.2f s in all)\n",
                exchanges > 0 ? clients_cpu * micros_per_second / exchanges : 0.0, clients_cpu);
    // What the server's rules keep of what was sent.
    uint64_t runs_kept = 0;
    uint64_t replays_expected = 0;
    for (uint32_t course = 0; course < scores_course_limit; course++) {
        runs_kept += std::min<uint64_t>(total.sent_by_course[course], scores_course_capacity);
        replays_expected += std::min<uint64_t>(total.uploads_by_course[course], replays_kept);
    }
    const bool replays_whole = total.uploads_failed == 0 && total.uploads_stored == replays_expected;
    seen.whole = stored == static_cast<int64_t>(runs_kept) && replays_whole;
    if (how->uploads) {
        std::printf("  replays:             %llu uploaded and stored of %llu kept by the rules, %llu refused as their "
                    "run was trimmed, %llu lost (%s), %.0f bytes stored per replay\n",
                    static_cast<unsigned long long>(total.uploads_stored),
                    static_cast<unsigned long long>(replays_expected),
                    static_cast<unsigned long long>(total.uploads_trimmed),
                    static_cast<unsigned long long>(total.uploads_failed),
                    replays_whole ? "nothing lost" : "MISMATCH",
                    total.uploads_stored > 0 ? static_cast<double>(bytes_stored) / total.uploads_stored : 0.0);
    }
    std::printf("  stored:              %lld of %llu sent, %llu kept by the rules (%s)\n", static_cast<long long>(stored),
                static_cast<unsigned long long>(total.submits_sent), static_cast<unsigned long long>(runs_kept),
                stored == static_cast<int64_t>(runs_kept) ? "nothing lost" : "MISMATCH");
    if (commits > 0) {
        std::printf("  commits:             %lld during the load, %.1f submits per commit, %.2f ms each on average\n",
                    static_cast<long long>(commits), static_cast<double>(total.submits_sent) / commits,
                    commit_seconds * millis_per_second / static_cast<double>(commits));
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
    setup chosen = {false, 1, false};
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
        } else if (std::strcmp(argv[i], "--uploads") == 0) {
            chosen.uploads = true;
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
    figures without_uploads{}; // the set-up measured just before, for the one with uploads after it
    for (const std::string& binary : binaries) {
        for (const setup& how : setups) {
            const figures seen = measure(binary, &how, seconds, &ceiling);
            whole = seen.whole && whole;
            if (!how.uploads) {
                without_uploads = seen;
            } else if (without_uploads.submits_per_second > 0.0) {
                std::printf("  against no uploads:  %.2f of its submits/s, p99 %.2f times its p99\n",
                            seen.submits_per_second / without_uploads.submits_per_second,
                            seen.p99_ms / without_uploads.p99_ms);
            }
            std::fflush(stdout);
        }
    }
    return whole ? 0 : 1;
}
