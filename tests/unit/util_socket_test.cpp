// tests/unit/util_socket_test.cpp -- TCP socket layer against real loopback connections
#include "util/tov_socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* loopback = "127.0.0.1";

// Reads back the port the kernel picked for a socket bound to port 0. The result is in host order,
// so callers pass it through htons before storing it in sin_port. Because local starts zeroed, a
// failed getsockname yields 0.
uint16_t bound_port(int fd)
{
    sockaddr_in local{};
    socklen_t size = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
    return ntohs(local.sin_port);
}

// The values wrap modulo 256 (index 36 gives 255, index 37 gives 6) and repeat only every 256
// bytes, so a lost or shifted byte shows up in a memcmp.
std::vector<uint8_t> pattern_bytes(size_t count)
{
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

// F_GETFD fails on a closed number and changes nothing on an open one. The answer is about the
// number alone, so ask before another open can reuse it.
bool is_open(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

// A listener on an ephemeral loopback port, and connected pairs made through it. Data a test writes
// on the server side is in the client's receive queue when the write returns (loopback), so one
// thread can play both ends.
class socket_pair : public ::testing::Test {
protected:
    // In all three descriptors -1 means there is nothing to close; TearDown relies on it.
    tov_socket listener = -1;
    tov_socket client = -1;
    tov_socket server = -1;
    tov_socket_address address{};

    void SetUp() override
    {
        ASSERT_EQ(tov_socket_init(), 0);
        // Port 0 lets the kernel choose a free port. The address can be used for connecting only
        // after the real port replaces it below.
        tov_socket_address_create(&address, loopback, 0);
        ASSERT_EQ(tov_socket_listen(&listener, &address), 0);
        address.sin_port = htons(bound_port(listener));
        // The kernel completes the handshake from the listener's queue, so connect returns before
        // accept is called and one thread is enough.
        ASSERT_EQ(tov_socket_connect(&client, &address), 0);
        ASSERT_EQ(tov_socket_accept(&listener, &server), 0);
        // Accept returns 0 even when it fails, so the descriptor itself has to be checked.
        ASSERT_GE(server, 0);
        // A receive that wrongly waits for more gives up after this instead of hanging the suite.
        const timeval guard{5, 0};
        // A receive called with timeout 0 keeps this limit; a nonzero timeout replaces it.
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    }
    void TearDown() override
    {
        // Looping over pointers resets the members themselves, so a second TearDown closes
        // nothing. That matters because one test calls TearDown by hand before the framework does.
        for (tov_socket* s : {&client, &server, &listener}) {
            if (*s >= 0)
                close(*s);
            *s = -1;
        }
        tov_socket_destroy();
    }
    void server_writes(const std::vector<uint8_t>& bytes)
    {
        // A failed ASSERT here leaves only this helper; the calling test carries on.
        ASSERT_EQ(write(server, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void server_closes()
    {
        // Bytes already written still reach the client, followed by end of stream. Resetting to -1
        // keeps TearDown from closing the number again.
        close(server);
        server = -1;
    }
};

// ---- addresses ------------------------------------------------------------------------------------

TEST(socket_address, port_in_network_order_and_null_host_is_any)
{
    tov_socket_address address;
    // Nonzero filler exposes any field that create leaves unwritten, sin_zero included.
    memset(&address, 0xAB, sizeof address);
    EXPECT_EQ(tov_socket_address_create(&address, nullptr, 14834), 0);
    EXPECT_EQ(address.sin_family, AF_INET);
    const auto* port = reinterpret_cast<const uint8_t*>(&address.sin_port);
    // 14834 is 0x39F2, and network order puts the high byte first.
    EXPECT_EQ(port[0], 0x39);
    EXPECT_EQ(port[1], 0xF2);
    EXPECT_EQ(address.sin_addr.s_addr, 0u);
    for (unsigned char b : address.sin_zero)
        EXPECT_EQ(b, 0);
    tov_socket_address_destroy(&address);

    tov_socket_address_create(&address, "127.0.0.2", 80);
    const auto* ip = reinterpret_cast<const uint8_t*>(&address.sin_addr.s_addr);
    EXPECT_EQ(ip[0], 127);
    EXPECT_EQ(ip[1], 0);
    EXPECT_EQ(ip[2], 0);
    EXPECT_EQ(ip[3], 2);
    // The port pointer still refers to the same struct, so it now sees the second create: 80 is
    // 0x0050.
    EXPECT_EQ(port[0], 0);
    EXPECT_EQ(port[1], 80);
}

// ---- connect, listen, accept ----------------------------------------------------------------------

// A bound socket that does not listen refuses connections.
TEST(socket_connect, refused_connect_leaves_descriptor_open)
{
    const int bound = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(bound, 0);
    tov_socket_address address;
    tov_socket_address_create(&address, loopback, 0);
    ASSERT_EQ(bind(bound, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    address.sin_port = htons(bound_port(bound));

    tov_socket s = -1;
    EXPECT_EQ(tov_socket_connect(&s, &address), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    // A failed connect still stores its descriptor, which leaves the caller to close it.
    ASSERT_GE(s, 0);
    EXPECT_TRUE(is_open(s));
    EXPECT_EQ(tov_socket_close(&s), 0);
    EXPECT_FALSE(is_open(s));
    close(bound);
}

TEST(socket_listen, address_in_use_fails_and_closes)
{
    tov_socket first = -1, second = -1;
    tov_socket_address address;
    tov_socket_address_create(&address, loopback, 0);
    ASSERT_EQ(tov_socket_listen(&first, &address), 0);
    // The first listener stays open on this port, so the second listen collides with it.
    address.sin_port = htons(bound_port(first));

    // POSIX open returns the lowest unused number, so probing before and after the failed listen
    // reveals whether a descriptor stayed behind.
    const int lowest_free = open("/dev/null", O_RDONLY); // the number the failed socket held
    close(lowest_free);
    EXPECT_LT(tov_socket_listen(&second, &address), 0);
    EXPECT_EQ(errno, EADDRINUSE);
    EXPECT_EQ(second, -1);
    const int next = open("/dev/null", O_RDONLY);
    EXPECT_EQ(next, lowest_free); // no descriptor leaked
    close(next);
    tov_socket_close(&first);
}

TEST(socket_accept, returns_zero_and_stores_the_failure)
{
    tov_socket not_a_listener = socket(AF_INET, SOCK_STREAM, 0);
    // An arbitrary positive start value proves that accept overwrites the output on failure.
    tov_socket accepted = 12345;
    EXPECT_EQ(tov_socket_accept(&not_a_listener, &accepted), 0);
    EXPECT_LT(accepted, 0);
    EXPECT_EQ(tov_socket_close_polite(&not_a_listener), 0);
    EXPECT_EQ(tov_socket_close_polite(&not_a_listener), 0); // already closed: still 0
    // Unlike the polite variant, plain close reports an already closed socket as -1.
    EXPECT_EQ(tov_socket_close(&not_a_listener), -1);
}

// ---- receive --------------------------------------------------------------------------------------

TEST_F(socket_pair, message_shorter_than_a_step_arrives_in_one_receive)
{
    const std::vector<uint8_t> message = pattern_bytes(488);
    server_writes(message); // the peer stays open: only the short read ends the message
    // The stale length and pointer must be overwritten, neither appended to nor freed.
    tov_socket_buffer buffer{77, reinterpret_cast<uint8_t*>(&buffer)};
    EXPECT_EQ(tov_socket_receive(&client, &buffer, 0), 0);
    ASSERT_EQ(buffer.len, 488u);
    EXPECT_EQ(memcmp(buffer.data, message.data(), message.size()), 0);
    // The caller owns the received data and releases it with free.
    free(buffer.data);
}

TEST_F(socket_pair, messages_of_several_steps_are_gathered)
{
    struct size_case {
        size_t bytes;
        bool peer_closes; // a multiple of 512 is completed only by what comes next
    };
    // 1300 arrives as 512 + 512 + 276, and the short last read ends it. 2048 is exactly four full
    // steps, so only the peer's close can end it.
    const size_case cases[] = {{1, false}, {511, false}, {512, true}, {513, false}, {1300, false}, {2048, true}};
    TearDown(); // each case gets a fresh connection
    for (const size_case& c : cases) {
        SetUp();
        const std::vector<uint8_t> message = pattern_bytes(c.bytes);
        server_writes(message);
        if (c.peer_closes)
            server_closes();
        tov_socket_buffer buffer{};
        EXPECT_EQ(tov_socket_receive(&client, &buffer, 0), 0) << c.bytes;
        // This has to be an ASSERT, since the memcmp below reads the full message size from the
        // buffer.
        ASSERT_EQ(buffer.len, c.bytes);
        EXPECT_EQ(memcmp(buffer.data, message.data(), message.size()), 0) << c.bytes;
        free(buffer.data);
        TearDown();
    }
}

TEST_F(socket_pair, peer_closing_without_data_gives_empty_buffer)
{
    server_closes();
    tov_socket_buffer buffer{5, reinterpret_cast<uint8_t*>(&buffer)};
    EXPECT_EQ(tov_socket_receive(&client, &buffer, 0), 0);
    EXPECT_EQ(buffer.len, 0u);
    EXPECT_EQ(buffer.data, nullptr);
}

// 512 bytes, then silence: the second read times out, and what was gathered is kept.
TEST_F(socket_pair, timeout_after_a_full_step_keeps_the_gathered_bytes)
{
    const std::vector<uint8_t> message = pattern_bytes(512);
    server_writes(message);
    tov_socket_buffer buffer{};
    // The 50 ms limit replaces the fixture's five seconds.
    EXPECT_EQ(tov_socket_receive(&client, &buffer, 50), -1);
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
    ASSERT_EQ(buffer.len, 512u);
    EXPECT_EQ(memcmp(buffer.data, message.data(), message.size()), 0);
    // Even after -1 the gathered bytes belong to the caller.
    free(buffer.data);
}

// Timeouts are milliseconds: read the option back rather than timing the call (values the kernel
// holds exactly; it rounds to its tick).
TEST_F(socket_pair, timeouts_are_set_in_milliseconds)
{
    struct timeout_case {
        int32_t millis;
        long seconds, micros;
    };
    const timeout_case cases[] = {{2000, 2, 0}, {1500, 1, 500000}, {3000, 3, 0}};
    for (const timeout_case& c : cases) {
        // Three queued bytes make a short read, so receive returns at once and only the option it
        // set is of interest.
        server_writes(pattern_bytes(3));
        tov_socket_buffer buffer{};
        ASSERT_EQ(tov_socket_receive(&client, &buffer, c.millis), 0);
        free(buffer.data);
        uint8_t byte = 1;
        const tov_socket_buffer one{1, &byte};
        ASSERT_EQ(tov_socket_send(&client, &one, c.millis, 0), 1);
        // Receive sets the first option and send the second, hence both calls come before this
        // loop. 1500 ms must read back as 1 s and 500000 us.
        for (int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
            timeval limit{};
            socklen_t size = sizeof limit;
            ASSERT_EQ(getsockopt(client, SOL_SOCKET, option, &limit, &size), 0);
            EXPECT_EQ(limit.tv_sec, c.seconds) << c.millis;
            EXPECT_EQ(limit.tv_usec, c.micros) << c.millis;
        }
    }
    // 0 leaves the previous setting alone.
    server_writes(pattern_bytes(3));
    tov_socket_buffer buffer{};
    ASSERT_EQ(tov_socket_receive(&client, &buffer, 0), 0);
    free(buffer.data);
    timeval limit{};
    socklen_t size = sizeof limit;
    getsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, &size);
    // Three seconds remain from the last case, 3000 ms.
    EXPECT_EQ(limit.tv_sec, 3);
}

// ---- send -----------------------------------------------------------------------------------------

TEST_F(socket_pair, send_delivers_the_buffer_and_sets_no_delay_on_request)
{
    int no_delay = -1;
    socklen_t size = sizeof no_delay;
    std::vector<uint8_t> message = pattern_bytes(48);
    const tov_socket_buffer buffer{static_cast<uint32_t>(message.size()), message.data()};

    EXPECT_EQ(tov_socket_send(&client, &buffer, 0, 0), 48);
    getsockopt(client, IPPROTO_TCP, TCP_NODELAY, &no_delay, &size);
    EXPECT_EQ(no_delay, 0);
    EXPECT_EQ(tov_socket_send(&client, &buffer, 0, 1), 48);
    getsockopt(client, IPPROTO_TCP, TCP_NODELAY, &no_delay, &size);
    EXPECT_NE(no_delay, 0);

    std::vector<uint8_t> got(96);
    size_t have = 0;
    // TCP keeps no message boundaries, so the two sends may arrive merged or split; reading
    // continues until all 96 bytes are in.
    while (have < got.size()) {
        const ssize_t n = read(server, got.data() + have, got.size() - have);
        // A read of 0 means end of stream and would otherwise loop forever.
        ASSERT_GT(n, 0);
        have += static_cast<size_t>(n);
    }
    EXPECT_EQ(memcmp(got.data(), message.data(), 48), 0);
    EXPECT_EQ(memcmp(got.data() + 48, message.data(), 48), 0);
}

// A peer that reset the connection must give -1, not a SIGPIPE that ends the program.
TEST_F(socket_pair, send_to_a_vanished_peer_fails_without_killing_the_process)
{
    const linger reset{1, 0}; // close with a reset, at once
    setsockopt(server, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    server_closes();
    std::vector<uint8_t> message = pattern_bytes(16);
    const tov_socket_buffer buffer{static_cast<uint32_t>(message.size()), message.data()};
    int32_t result = 0;
    // A send may still succeed before the reset is noticed, so up to three attempts are allowed,
    // stopping at the first failure.
    for (int attempt = 0; attempt < 3 && result >= 0; ++attempt)
        result = tov_socket_send(&client, &buffer, 0, 0);
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << strerror(errno);
    // The first failure uses up any pending ECONNRESET, so this send can only report EPIPE.
    EXPECT_EQ(tov_socket_send(&client, &buffer, 0, 0), -1); // the one that raises SIGPIPE without the flag
    EXPECT_EQ(errno, EPIPE);
}

} // namespace
