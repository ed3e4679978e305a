// net/network.cpp -- the game's high-score client and the player's name
//
// Each exchange is one short blocking TCP connection on the main thread. The connect is limited
// to network_timeout_ms like send and receive, so a server that never answers costs the frame at
// most that long instead of the system's connect timeout of minutes.
#include "net/network.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "util/tov_file.h"
#include "util/tov_socket.h"
#include "util/tov_timer.h"

// ---- constants

constexpr const char* connect_failed = "Failed to connect to the high-score server.";
constexpr const char* send_score_failed = "Failed to send score to the high-score server.";
constexpr const char* ask_list_failed = "Failed to ask high-score server for score list.";
constexpr const char* receive_list_failed = "Failed to retrieve high-score list from the server.";
constexpr int32_t no_delay = 1; // tov_socket_send flag: the request leaves at once

// ---- state

// Owned by this module.
const char* high_score_server_address = VANTOR_SCORE_SERVER; // fixed at build time
uint16_t high_score_server_port = score_server_port;           // fixed; tests change it
std::array<score_entry, score_table_size> last_scores{};     // cleared by run completion before each fetch
const char* player_nickname = "default";                       // set once by network_read_name
static std::array<char, score_name_size> nickname_storage{};  // the name read from the file, kept for the run

static bool exchange_open(tov_socket* socket);
static bool connect_to(network_peer peer, tov_socket* socket);
static int connect_limited(tov_socket socket, const tov_socket_address* address, int32_t timeout_ms);
static bool send_all(tov_socket socket, const uint8_t* data, size_t size);
static bool receive_exact(tov_socket socket, uint8_t* data, size_t size, const tov_timer* started, bool* answered);

// ---- public functions

void network_read_name(const char* path) {
    // Only a regular file is read: a FIFO or a device under that name would hold up the start.
    FILE* file = tov_file_open_regular(path, tov_file_access::read, nullptr);
    if (file == nullptr) {
        return;
    }
    nickname_storage.fill('\0');
    player_nickname = nickname_storage.data();
    // Taken as it is: a line break at the end is part of the name, a zero byte ends it early.
    // A shorter file simply leaves the rest of the zeroed buffer as it is.
    const size_t read_bytes = std::fread(nickname_storage.data(), 1, score_name_size, file);
    (void)read_bytes;
    nickname_storage[score_name_size - 1] = '\0';
    std::fclose(file);
}

void network_send_score(score_entry entry) {
    tov_socket socket = -1;
    if (!exchange_open(&socket)) {
        return;
    }
    score_submit_bytes submit = score_submit_encode(&entry);
    const tov_socket_buffer buffer{static_cast<uint32_t>(submit.size()), submit.data()};
    if (tov_socket_send(&socket, &buffer, network_timeout_ms, no_delay) != static_cast<int32_t>(submit.size())) {
        std::puts(send_score_failed);
    }
    tov_socket_close(&socket);
}

void network_get_scores(score_entry* destination, uint32_t course) {
    tov_socket socket = -1;
    if (!exchange_open(&socket)) {
        return;
    }
    score_request_bytes request = score_request_encode(course);
    const tov_socket_buffer buffer{static_cast<uint32_t>(request.size()), request.data()};
    if (tov_socket_send(&socket, &buffer, network_timeout_ms, no_delay) != static_cast<int32_t>(request.size())) {
        std::puts(ask_list_failed);
        tov_socket_close(&socket);
        return;
    }
    tov_socket_buffer reply{0, nullptr};
    const int32_t received = tov_socket_receive(&socket, &reply, network_timeout_ms);
    tov_socket_close(&socket);
    if (received < 0 || reply.len != score_reply_size) {
        std::puts(receive_list_failed);
        std::free(reply.data);
        return;
    }
    score_reply_decode(reply.data, destination);
    std::free(reply.data);
}

network_peer network_peer_current() { return {high_score_server_address, high_score_server_port}; }

const char* network_download_replay(network_peer peer, uint32_t course, uint32_t rank, std::vector<uint8_t>* body,
                                    bool* answered) {
    *answered = false;
    body->clear();
    tov_timer started;
    tov_timer_reset(&started);
    tov_socket socket = -1;
    if (!connect_to(peer, &socket)) return "could not connect";
    const auto request = score_download_encode(course, rank);
    std::array<uint8_t, score_length_header_size> header{};
    const char* problem = nullptr;
    if (!send_all(socket, request.data(), request.size())) problem = "could not send the request";
    else if (!receive_exact(socket, header.data(), header.size(), &started, answered)) problem = "no whole answer";
    else if (header[0] != score_type_download_reply || header[1] != 0 || header[2] != 0 || header[3] != 0)
        problem = "not a download reply";
    else if (score_length_header_decode(header.data()) > score_download_max_body) problem = "a reply too large";
    if (problem == nullptr) {
        // The length is bounded above, so this allocation is too, whatever the server says.
        body->resize(score_length_header_decode(header.data()));
        if (!receive_exact(socket, body->data(), body->size(), &started, answered)) problem = "a reply cut short";
    }
    tov_socket_close(&socket);
    if (problem != nullptr) body->clear();
    return problem;
}

const char* network_upload_replay(network_peer peer, const std::vector<uint8_t>& message, score_upload_result* result,
                                  bool* answered) {
    *answered = false;
    tov_timer started;
    tov_timer_reset(&started);
    tov_socket socket = -1;
    if (!connect_to(peer, &socket)) return "could not connect";
    std::array<uint8_t, score_upload_answer_size> answer{};
    const char* problem = nullptr;
    if (!send_all(socket, message.data(), message.size())) problem = "could not send it";
    else if (!receive_exact(socket, answer.data(), answer.size(), &started, answered)) problem = "no whole answer";
    else if (answer[0] != score_type_upload_answer || answer[score_upload_result_offset] >= score_upload_result_count)
        problem = "not an upload answer";
    for (size_t i = score_upload_result_offset + 1; problem == nullptr && i < answer.size(); i++) {
        if (answer[i] != 0) problem = "not an upload answer";
    }
    tov_socket_close(&socket);
    if (problem == nullptr) *result = static_cast<score_upload_result>(answer[score_upload_result_offset]);
    return problem;
}

// ---- internal helpers

// Connects to the high-score server within the time limit; prints the failure and closes on failure.
static bool exchange_open(tov_socket* socket) {
    if (connect_to(network_peer_current(), socket)) return true;
    std::puts(connect_failed);
    return false;
}

// Connects within the time limit; the socket is closed (and -1) on failure.
static bool connect_to(network_peer peer, tov_socket* socket) {
    tov_socket_address address;
    tov_socket_address_create(&address, peer.address, peer.port);
    *socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (*socket < 0) return false;
    if (connect_limited(*socket, &address, network_timeout_ms) != 0) {
        tov_socket_close(socket);
        *socket = -1;
        return false;
    }
    return true;
}

// A non-blocking connect waited for with poll, then the socket is blocking again for send and
// receive. Returns 0 when connected, -1 on refusal, error or time out.
static int connect_limited(tov_socket socket, const tov_socket_address* address, int32_t timeout_ms) {
    const int flags = fcntl(socket, F_GETFL);
    if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) {
        return -1;
    }
    int result = connect(socket, reinterpret_cast<const sockaddr*>(address), sizeof *address);
    if (result != 0 && errno == EINPROGRESS) {
        tov_timer waited;
        tov_timer_reset(&waited);
        pollfd wait{socket, POLLOUT, 0};
        int ready = 0;
        do {
            const int64_t left = timeout_ms - static_cast<int64_t>(tov_timer_get_millis(&waited));
            ready = left > 0 ? poll(&wait, 1, static_cast<int>(left)) : 0;
        } while (ready < 0 && errno == EINTR);
        int error = 0;
        socklen_t error_size = sizeof error;
        if (ready == 1 && getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &error_size) == 0 && error == 0) {
            result = 0;
        }
    }
    if (fcntl(socket, F_SETFL, flags) != 0) {
        return -1;
    }
    return result == 0 ? 0 : -1;
}

// Every byte, each send limited like the score client's.
static bool send_all(tov_socket socket, const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const tov_socket_buffer rest{static_cast<uint32_t>(size - done), const_cast<uint8_t*>(data + done)};
        const int32_t sent = tov_socket_send(&socket, &rest, network_timeout_ms, no_delay);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        done += static_cast<size_t>(sent);
    }
    return true;
}

// Exactly `size` bytes: each wait for more limited to network_timeout_ms, and the whole exchange since
// `started` to network_replay_limit_ms, so a server that trickles cannot hold the thread for long.
static bool receive_exact(tov_socket socket, uint8_t* data, size_t size, const tov_timer* started, bool* answered) {
    size_t done = 0;
    while (done < size) {
        const int64_t left = network_replay_limit_ms - static_cast<int64_t>(tov_timer_get_millis(started));
        if (left <= 0) return false;
        pollfd wait{socket, POLLIN, 0};
        const int ready = poll(&wait, 1, static_cast<int>(left < network_timeout_ms ? left : network_timeout_ms));
        if (ready < 0 && errno == EINTR) continue;
        if (ready != 1) return false;
        const ssize_t n = recv(socket, data + done, size - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        *answered = true;
        done += static_cast<size_t>(n);
    }
    return true;
}
