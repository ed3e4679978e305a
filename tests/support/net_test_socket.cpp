// tests/support/net_test_socket.cpp -- loopback sockets and a real vantor-scores process, for tests and benchmarks
#include "tests/support/net_test_socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/test_support.h"

// Gives network tests plain loopback sockets and a score server running as a child process.
// test_server_start has the server choose its port and reads it from the start-up line; the
// clients then connect to that port, send encoded bytes and read until the peer closes or a time
// limit passes. Failures come back as -1, false, an empty string or an empty list rather than as
// test assertions. Descriptors handed out belong to the caller, and a started server must be ended
// with test_server_stop, which also collects its remaining output.
constexpr int startup_limit_ms = 10000; // the server's start-up line must come within
constexpr int exchange_limit_ms = 5000; // a raw exchange gives up after
constexpr int filler_limit = 64;        // connections tried when filling a backlog
constexpr int filler_answer_ms = 200;   // a loopback connect not answered by then never will be

static sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

static int64_t now_ms() { return static_cast<int64_t>(test_seconds_now() * 1000.0); }

// Port 0 lets the kernel choose a free port. getsockname has to follow bind, as only then does the
// address hold the real number.
test_listener test_listen(int backlog) {
    test_listener listener{socket(AF_INET, SOCK_STREAM, 0), 0};
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    if (listener.fd < 0 || bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener.fd, backlog) != 0 ||
        getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return {-1, 0};
    }
    listener.port = ntohs(address.sin_port);
    return listener;
}

// The kernel completes loopback connections without any accept until the listener's queue is full,
// and then leaves the next one unanswered. The queue stays full only while the returned sockets
// are open, so close them with test_close_all after the test.
std::vector<int> test_fill_backlog(const test_listener* listener) {
    std::vector<int> fillers;
    const sockaddr_in address = loopback(listener->port);
    for (int i = 0; i < filler_limit; i++) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        const int result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        fillers.push_back(fd);
        // The socket is non-blocking, so a pending connect reports EINPROGRESS. A poll result of 0
        // means that nothing happened within the 200 ms; any other result moves on to the next
        // filler.
        if (result != 0 && errno == EINPROGRESS) {
            pollfd wait{fd, POLLOUT, 0};
            if (poll(&wait, 1, filler_answer_ms) == 0) {
                return fillers; // this one got no answer: the queue is full
            }
        }
    }
    return fillers;
}

void test_close_all(std::vector<int>* fds) {
    for (int fd : *fds) {
        close(fd);
    }
    fds->clear();
}

// The port was free a moment ago and nobody listens on it now, but it is not reserved: another
// process may take it.
uint16_t test_unused_port() {
    test_listener listener = test_listen(1);
    close(listener.fd);
    return listener.port;
}

int test_connect(uint16_t port) { return test_connect_from(port, nullptr); }

int test_connect_from(uint16_t port, const char* source) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = loopback(port);
    sockaddr_in from = loopback(0);
    const bool bound = source == nullptr || (inet_pton(AF_INET, source, &from.sin_addr) == 1 &&
                                             bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0);
    if (fd >= 0 && bound && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return fd;
    }
    close(fd);
    return -1;
}

std::string test_http_get(uint16_t port, const std::string& path) {
    const int fd = test_connect(port);
    // HTTP/1.0 without keep-alive has the server close after its answer, and that close ends the
    // receive below before its time limit.
    test_send(fd, "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    bool closed = false;
    const std::string response = test_receive(fd, exchange_limit_ms, &closed);
    close(fd);
    return response;
}

bool test_send(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed peer into an error return; otherwise SIGPIPE would end the test process.
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Returns after one read of at most 1024 bytes. An empty result means either a timeout or the end
// of the stream, and only *closed tells them apart.
std::string test_receive_some(int fd, int timeout_ms, bool* closed) {
    *closed = false;
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, timeout_ms) <= 0) {
        return "";
    }
    char block[1024];
    const ssize_t n = read(fd, block, sizeof block); // sockets and the server's output pipe alike
    if (n <= 0) {
        *closed = true; // end of stream, or reset by the peer
        return "";
    }
    return std::string(block, static_cast<size_t>(n));
}

std::string test_receive(int fd, int timeout_ms, bool* closed) {
    std::string bytes;
    *closed = false;
    const int64_t deadline = now_ms() + timeout_ms;
    for (;;) {
        // The limit covers the whole exchange: each wait gets just the time left, so a peer that
        // trickles bytes cannot extend it. A negative value must not reach poll, which would wait
        // without limit.
        const int64_t left = deadline - now_ms();
        const std::string part = left > 0 ? test_receive_some(fd, static_cast<int>(left), closed) : "";
        if (part.empty()) {
            return bytes;
        }
        bytes += part;
    }
}

// The peek leaves any data in place. True means open with nothing to read: waiting bytes give
// false just as a close does.
bool test_still_open(int fd) {
    char byte = 0;
    const ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// The count includes the entries "." and ".." and the descriptor opendir itself uses, so compare
// two calls instead of reading one as an absolute number.
int test_open_descriptors() {
    DIR* dir = opendir("/proc/self/fd");
    int count = 0;
    while (readdir(dir) != nullptr) {
        count++;
    }
    closedir(dir);
    return count;
}

std::string test_entry_submit_bytes(uint32_t course, uint64_t time_ms, const std::string& name) {
    score_entry entry{};
    entry.course = course;
    entry.time_ms = time_ms;
    // A longer name is cut at score_name_size; a shorter one is padded by the zeros from the
    // initialisation.
    std::memcpy(entry.name, name.data(), std::min<size_t>(name.size(), score_name_size));
    const score_submit_bytes bytes = score_submit_encode(&entry);
    return std::string(bytes.begin(), bytes.end());
}

void test_raw_exchange(uint16_t port, const std::string& bytes) {
    const int fd = test_connect(port);
    test_send(fd, bytes);
    close(fd);
}

std::string test_raw_list(uint16_t port, uint32_t course) {
    const int fd = test_connect(port);
    const score_request_bytes request = score_request_encode(course);
    test_send(fd, std::string(request.begin(), request.end()));
    bool closed = false;
    const std::string reply = test_receive(fd, exchange_limit_ms, &closed);
    close(fd);
    return reply;
}

// The rows of a whole reply; none when it is not one.
static std::vector<test_ranked> reply_ranked(const std::string& reply) {
    // Checked before decoding, which gets only a pointer and so cannot notice a reply cut short.
    if (reply.size() != score_reply_size) {
        return {};
    }
    std::array<score_entry, score_table_size> entries{};
    score_reply_decode(reinterpret_cast<const uint8_t*>(reply.data()), entries.data());
    return test_ranked_rows(entries.data());
}

// Returns the first round that went wrong, counted from 1, or 0 when all passed. The course must
// start empty, because round 1 expects exactly one row, and rounds must stay below 100000 to keep
// the times positive.
uint64_t test_list_after_submit_rounds(uint16_t port, uint32_t course, uint32_t other,
                                       const std::vector<test_ranked>& other_rows, uint64_t rounds) {
    constexpr uint64_t first_time_ms = 100000; // each round's run is a millisecond better
    for (uint64_t round = 1; round <= rounds; round++) {
        const std::string name = test_numbered("next", round);
        test_raw_exchange(port, test_entry_submit_bytes(course, first_time_ms - round, name));
        const std::vector<test_ranked> rows = reply_ranked(test_raw_list(port, course));
        // Round 1 submits 99999 ms and round 2 submits 99998 ms, so the newest run must lead. The
        // size is compared first, so rows[0] is not touched when the reply was unusable.
        if (rows.size() != std::min<uint64_t>(round, score_table_size) || rows[0].name != name ||
            reply_ranked(test_raw_list(port, other)) != other_rows) {
            return round;
        }
    }
    return 0;
}

test_server test_server_start(const std::string& cwd, const std::vector<std::string>& args,
                              const std::string& err_path, const std::string& binary) {
    test_server server{-1, 0, -1, ""};
    int out_pipe[2];
    if (pipe(out_pipe) != 0) {
        return server;
    }
    std::vector<std::string> argv = {binary.empty() ? test_binary_dir() + "/vantor-scores" : binary, "--listen",
                                     "127.0.0.1", "--port", "0"};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t child = fork();
    if (child == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        close(out_pipe[0]);
        close(out_pipe[1]);
        // Appending keeps the earlier messages when a test starts the server again with the same
        // file. With an empty path the server shares the test's standard error.
        const int err_fd = err_path.empty() ? -1 : open(err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (err_fd >= 0) {
            dup2(err_fd, STDERR_FILENO);
            close(err_fd);
        }
        test_exec_in(argv, cwd);
    }
    // With this copy closed, a server that dies early shows up as end of stream, and the loop
    // below stops without using up its ten seconds.
    close(out_pipe[1]);
    server.pid = child;
    server.out_fd = out_pipe[0];
    const std::string marker = "listening on 127.0.0.1:";
    const int64_t deadline = now_ms() + startup_limit_ms;
    bool closed = false;
    // Waits for the newline and not just the marker, since a read may end in the middle of the
    // port number.
    while (server.out.find('\n') == std::string::npos && now_ms() < deadline && !closed) {
        server.out += test_receive_some(server.out_fd, static_cast<int>(deadline - now_ms()), &closed);
    }
    const size_t at = server.out.find(marker);
    if (at == std::string::npos) {
        // SIGKILL cannot be ignored, so the wait inside is sure to end. The output gathered so far
        // stays in server.out and can explain the failure.
        test_server_stop(&server, SIGKILL);
        server.pid = -1;
        return server;
    }
    server.port = static_cast<uint16_t>(std::stoul(server.out.substr(at + marker.size())));
    return server;
}

int test_server_stop(test_server* server, int signal) {
    if (server->pid <= 0) {
        return -1;
    }
    kill(server->pid, signal);
    int status = 0;
    waitpid(server->pid, &status, 0);
    server->pid = -1;
    if (server->out_fd >= 0) {
        bool closed = false;
        // What the server wrote before it ended is still in the pipe after waitpid. The one-second
        // limit covers the case that another process holds the write end open.
        server->out += test_receive(server->out_fd, 1000, &closed);
        close(server->out_fd);
        server->out_fd = -1;
    }
    return test_exit_status(status);
}
