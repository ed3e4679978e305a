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
static int connect_limited(tov_socket socket, const tov_socket_address* address, int32_t timeout_ms);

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

// ---- internal helpers

// Connects to the high-score server within the time limit; prints the failure and closes on failure.
static bool exchange_open(tov_socket* socket) {
    tov_socket_address address;
    tov_socket_address_create(&address, high_score_server_address, high_score_server_port);
    *socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (*socket < 0) {
        std::puts(connect_failed);
        return false;
    }
    if (connect_limited(*socket, &address, network_timeout_ms) != 0) {
        std::puts(connect_failed);
        tov_socket_close(socket);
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
