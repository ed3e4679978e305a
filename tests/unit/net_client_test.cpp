// tests/unit/net_client_test.cpp -- the game's high-score client against listeners on 127.0.0.1
#include <chrono>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "net/network.h"
#include "tests/support/net_test_socket.h"

namespace {

// Runs the high-score client's calls against real loopback sockets and checks the bytes sent, the
// table filled in, the text printed and the descriptors left open. Where a server is needed, it
// runs on a second thread through std::async while the test calls the client, and its future then
// gives back what it saw. The fixture opens a listener and points the client's global address and
// port at it before each test. Both ends live in one process, so the server must be finished
// before descriptors are counted.
constexpr int script_limit_ms = 5000; // a scripted server gives up on its client after

// Tests compare the entire captured output with these, so an extra line or a repeated message
// fails them too.
const std::string connect_failed = "Failed to connect to the high-score server.\n";
const std::string receive_failed = "Failed to retrieve high-score list from the server.\n";

// What one scripted server saw of its client.
struct script_seen {
    std::string received; // every byte the client sent
    bool client_closed;   // the client closed its end before the server gave up
};

// Accepts one connection, reads `expect` bytes, sends each chunk with a pause before all but the
// first, ends its side of the stream, then reads until the client closes.
script_seen serve_once(int listen_fd, size_t expect, std::vector<std::string> chunks, int pause_ms) {
    script_seen seen{"", false};
    // The client may connect before this thread gets here: the socket is already listening, so the
    // kernel queues the connection.
    const int fd = accept(listen_fd, nullptr, nullptr);
    // TCP may deliver a request in pieces, so parts are gathered until enough bytes are there or
    // the client closes.
    while (seen.received.size() < expect && !seen.client_closed) {
        std::string part = test_receive_some(fd, script_limit_ms, &seen.client_closed);
        // An empty part from a client that is still connected means the wait brought nothing;
        // stopping here keeps the loop from going on without end.
        if (part.empty() && !seen.client_closed) {
            break;
        }
        seen.received += part;
    }
    for (size_t i = 0; i < chunks.size(); i++) {
        // The pause keeps TCP from merging two chunks into one read on the client's side.
        if (i > 0) {
            usleep(static_cast<useconds_t>(pause_ms) * 1000);
        }
        // The client may have closed already, for example after the first part of a split reply.
        // Without MSG_NOSIGNAL that write could raise SIGPIPE and end the whole test program.
        send(fd, chunks[i].data(), chunks[i].size(), MSG_NOSIGNAL);
    }
    // Closes only the sending side: the client sees the end of the stream, while this thread can
    // still read and notice when the client closes.
    shutdown(fd, SHUT_WR);
    if (!seen.client_closed) {
        // Bytes beyond the expected count are added as well, so a request that is too long fails
        // the comparison in the test.
        seen.received += test_receive(fd, script_limit_ms, &seen.client_closed);
    }
    close(fd);
    return seen;
}

score_entry entry_of(uint32_t course, uint64_t time_ms, const char* name) {
    score_entry entry{};
    entry.course = course;
    entry.time_ms = time_ms;
    // strncpy fills the rest of the name with zero bytes, which the byte-for-byte comparisons rely
    // on. A name of full length gets no terminator.
    std::strncpy(entry.name, name, score_name_size);
    return entry;
}

std::string reply_of(uint32_t course, const std::array<score_entry, score_table_size>& entries) {
    const score_reply_bytes bytes = score_reply_encode(course, entries.data());
    // Built from a range, because the reply contains zero bytes that would end a C string.
    return std::string(bytes.begin(), bytes.end());
}

bool table_empty(const std::array<score_entry, score_table_size>& table) {
    const std::array<score_entry, score_table_size> zero{};
    return std::memcmp(table.data(), zero.data(), sizeof zero) == 0;
}

class net_client : public ::testing::Test {
protected:
    void SetUp() override {
        listener = test_listen(4);
        // A failed assertion here skips the test body, but TearDown still runs.
        ASSERT_GE(listener.fd, 0);
        high_score_server_address = "127.0.0.1";
        high_score_server_port = listener.port;
        // Counted after the listener is open, so its descriptor belongs to the baseline.
        descriptors_before = test_open_descriptors();
    }
    void TearDown() override {
        close(listener.fd);
        // The port is a global, so it goes back to its default and later tests do not inherit that
        // of a closed listener.
        high_score_server_port = score_server_port;
    }
    test_listener listener{-1, 0};
    int descriptors_before = 0;
};

TEST(score_protocol, entry_bytes_are_little_endian_at_fixed_offsets) {
    // Every byte of the two numbers is different, so a swapped or shifted byte cannot go
    // unnoticed. The course takes bytes 0 to 3, four zero bytes follow, the time starts at 8 and
    // the name at 16.
    const score_entry entry = entry_of(0x04030201u, 0x0c0b0a0908070605ull, "abc");
    std::array<uint8_t, score_entry_size> bytes{};
    score_entry_encode(&entry, bytes.data());
    const std::array<uint8_t, 19> head = {1, 2, 3, 4, 0, 0, 0, 0, 5, 6, 7, 8, 9, 10, 11, 12, 'a', 'b', 'c'};
    EXPECT_EQ(0, std::memcmp(bytes.data(), head.data(), head.size()));
    const score_entry back = score_entry_decode(bytes.data());
    EXPECT_EQ(0, std::memcmp(&back, &entry, sizeof entry));
}

TEST_F(net_client, submit_sends_the_exact_56_bytes_and_closes) {
    auto server = std::async(std::launch::async, serve_once, listener.fd, score_submit_size,
                             std::vector<std::string>{}, 0);
    testing::internal::CaptureStdout();
    network_send_score(entry_of(4, 1000, "runner"));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    // Waits for the server thread, which has closed its socket by then, so the descriptor count
    // below is settled.
    const script_seen seen = server.get();

    // Written as a list of characters because a string literal would stop at the first zero. Eight
    // bytes starting with 1 come first, then course 4 and four zero bytes.
    std::string expected = {1, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0};
    // 1000 is 0x03E8, so the low byte E8 goes first.
    expected += std::string{'\xE8', '\x03', 0, 0, 0, 0, 0, 0};
    expected += "runner" + std::string(score_name_size - 6, '\0');
    EXPECT_EQ(expected, seen.received);
    EXPECT_TRUE(seen.client_closed);
    EXPECT_EQ(descriptors_before, test_open_descriptors());
}

TEST_F(net_client, list_request_sends_8_bytes_and_copies_a_whole_reply) {
    std::array<score_entry, score_table_size> sent{};
    sent[0] = entry_of(7, 61000, "first");
    sent[1] = entry_of(7, 62000, "second");
    char full_name[score_name_size];
    std::memset(full_name, 'z', sizeof full_name); // no terminator: copied as it is
    std::memcpy(sent[2].name, full_name, sizeof full_name);
    sent[2].time_ms = 63000;
    auto server = std::async(std::launch::async, serve_once, listener.fd, score_request_size,
                             std::vector<std::string>{reply_of(7, sent)}, 0);
    std::array<score_entry, score_table_size> table{};
    testing::internal::CaptureStdout();
    network_get_scores(table.data(), 7);
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    const script_seen seen = server.get();

    // Two little-endian 32-bit numbers: 3, then the course, 7.
    EXPECT_EQ(std::string({3, 0, 0, 0, 7, 0, 0, 0}), seen.received);
    EXPECT_TRUE(seen.client_closed);
    EXPECT_EQ(0, std::memcmp(table.data(), sent.data(), sizeof table));
    EXPECT_EQ(descriptors_before, test_open_descriptors());
}

struct bad_reply_case {
    // Also becomes the test's name suffix, so it may hold only letters, digits and underscores.
    const char* what;
    std::vector<size_t> chunk_sizes; // the reply's bytes, sent as these separate writes
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw contents.
void PrintTo(const bad_reply_case& c, std::ostream* out) { *out << c.what; }

class net_client_bad_reply : public net_client, public ::testing::WithParamInterface<bad_reply_case> {};

// A reply that is not exactly 488 bytes in one read leaves the table as it was (all empty).
TEST_P(net_client_bad_reply, prints_the_failure_and_leaves_the_table_empty) {
    std::array<score_entry, score_table_size> sent{};
    sent[0] = entry_of(2, 1234, "someone");
    // The 8 extra bytes give the 489-byte case something to send past the end of the 488-byte
    // reply.
    std::string whole = reply_of(2, sent) + std::string(8, 'x');
    std::vector<std::string> chunks;
    size_t at = 0;
    for (size_t size : GetParam().chunk_sizes) {
        // For {300, 188} this takes bytes 0 to 299, then 300 to 487: a complete and correct reply,
        // wrong only in arriving as two writes.
        chunks.push_back(whole.substr(at, size));
        at += size;
    }
    auto server = std::async(std::launch::async, serve_once, listener.fd, score_request_size, chunks, 300);
    std::array<score_entry, score_table_size> table{};
    testing::internal::CaptureStdout();
    network_get_scores(table.data(), 2);
    EXPECT_EQ(receive_failed, testing::internal::GetCapturedStdout());
    // get() also joins the server, so it has to come before the descriptor count.
    EXPECT_TRUE(server.get().client_closed);
    EXPECT_TRUE(table_empty(table));
    EXPECT_EQ(descriptors_before, test_open_descriptors());
}

INSTANTIATE_TEST_SUITE_P(replies, net_client_bad_reply,
                         ::testing::Values(bad_reply_case{"short_487", {487}},
                                           bad_reply_case{"long_489", {489}},
                                           bad_reply_case{"split_300_188", {300, 188}},
                                           bad_reply_case{"nothing_then_close", {}}),
                         [](const auto& info) { return std::string(info.param.what); });

// A server that takes the request and never answers: the 2000 ms receive limit ends the exchange.
TEST_F(net_client, silent_server_fails_after_the_receive_limit) {
    // The server's limit of 5000 ms is longer than the client's, so a true result means that the
    // client was the one to give up.
    auto server = std::async(std::launch::async, [this] {
        const int fd = accept(listener.fd, nullptr, nullptr);
        bool closed = false;
        test_receive(fd, script_limit_ms, &closed); // until the client gives up and closes
        close(fd);
        return closed;
    });
    std::array<score_entry, score_table_size> table{};
    testing::internal::CaptureStdout();
    network_get_scores(table.data(), 0);
    EXPECT_EQ(receive_failed, testing::internal::GetCapturedStdout());
    EXPECT_TRUE(server.get());
    EXPECT_TRUE(table_empty(table));
}

TEST_F(net_client, no_server_listening_fails_both_exchanges_at_connect) {
    // Nothing listens on this port, so loopback refuses the connection at once and no server
    // thread is needed.
    high_score_server_port = test_unused_port();
    std::array<score_entry, score_table_size> table{};
    testing::internal::CaptureStdout();
    network_send_score(entry_of(0, 5000, "runner"));
    network_get_scores(table.data(), 0);
    // One message from each call, in the order of the calls.
    EXPECT_EQ(connect_failed + connect_failed, testing::internal::GetCapturedStdout());
    EXPECT_TRUE(table_empty(table));
    EXPECT_EQ(descriptors_before, test_open_descriptors());
}

// The listener's accept queue is full, so the connect gets no answer at all.
TEST_F(net_client, server_that_never_answers_fails_at_the_connect_limit) {
    std::vector<int> fillers = test_fill_backlog(&listener);
    // The fillers hold descriptors of their own, so the fixture's earlier count cannot serve as
    // the baseline here.
    const int descriptors_filled = test_open_descriptors();
    std::array<score_entry, score_table_size> table{};
    testing::internal::CaptureStdout();
    // A steady clock, so that a change of the system time cannot distort the measured wait.
    const auto start = std::chrono::steady_clock::now();
    network_get_scores(table.data(), 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(connect_failed, testing::internal::GetCapturedStdout());
    EXPECT_TRUE(table_empty(table));
    EXPECT_EQ(descriptors_filled, test_open_descriptors());
    // About network_timeout_ms: not the system's connect timeout of minutes, not an instant refusal.
    EXPECT_GT(seconds, 1.5);
    EXPECT_LT(seconds, 4.0);
    // The fillers stay open until here: they keep the queue full during the connect and are part
    // of the count compared above.
    test_close_all(&fillers);
}

} // namespace
