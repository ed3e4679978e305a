// tests/support/net_test_socket.h -- loopback sockets and a real vantor-scores process, for tests and benchmarks
#pragma once
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "net/score_protocol.h"
#include "tests/support/scores_test_table.h"

// A listening socket on 127.0.0.1 at a port the system chose.
struct test_listener {
    int fd;
    uint16_t port;
};

test_listener test_listen(int backlog);
// Fills the listener's accept queue with connections nothing accepts, so that a further connect
// gets no answer at all. Returns the filler sockets; close them with test_close_all.
std::vector<int> test_fill_backlog(const test_listener* listener);
void test_close_all(std::vector<int>* fds);
uint16_t test_unused_port(); // a loopback port that nothing listens on (just released)

int test_connect(uint16_t port); // blocking connect to 127.0.0.1, -1 on failure
// The same from a chosen loopback source address ("127.0.1.7"), so one host can be many clients.
int test_connect_from(uint16_t port, const char* source);
// GET path over HTTP/1.0 from 127.0.0.1:port: the whole response, status line and headers included.
std::string test_http_get(uint16_t port, const std::string& path);
bool test_send(int fd, const std::string& bytes);
// One read of what has arrived, waiting at most timeout_ms; closed (out) when the peer closed.
std::string test_receive_some(int fd, int timeout_ms, bool* closed);
// Reads until the peer closes or timeout_ms passes; closed (out) says which it was.
std::string test_receive(int fd, int timeout_ms, bool* closed);
bool test_still_open(int fd); // nothing to read and no end of stream, right now
int test_open_descriptors();  // entries in /proc/self/fd

// Whole exchanges with raw bytes, for what the game's client cannot send.
std::string test_entry_submit_bytes(uint32_t course, uint64_t time_ms, const std::string& name);
void test_raw_exchange(uint16_t port, const std::string& bytes); // send, close, no reply expected
std::string test_raw_list(uint16_t port, uint32_t course);        // the whole reply, "" when closed early
// Rounds of a submit to `course`, each run better than the last, each followed at once by a list of
// the course and one of `other`, whose table is `other_rows`: the first round whose first list does
// not show its run on top of all runs so far, or whose second shows another table; 0 when none.
uint64_t test_list_after_submit_rounds(uint16_t port, uint32_t course, uint32_t other,
                                       const std::vector<test_ranked>& other_rows, uint64_t rounds);

// A vantor-scores child process on a port of its own choosing.
struct test_server {
    pid_t pid;
    uint16_t port;
    int out_fd;      // its standard output, kept open so its last lines can be read
    std::string out; // what it printed so far
};

// Starts <build>/vantor-scores (or binary) --listen 127.0.0.1 --port 0 <args> in the directory cwd
// and waits for its start-up line; pid is -1 when it did not come. Its standard error is appended
// to err_path when one is given (a file, so a log nobody reads can never block it).
test_server test_server_start(const std::string& cwd, const std::vector<std::string>& args,
                              const std::string& err_path = "", const std::string& binary = "");
// Sends the signal and waits; returns the exit status, or 128 + signal when killed by one.
int test_server_stop(test_server* server, int signal);
