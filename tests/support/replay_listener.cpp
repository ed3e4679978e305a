// tests/support/replay_listener.cpp -- a scripted high-score server on loopback for the replay exchanges
#include "tests/support/replay_listener.h"

#include <poll.h>
#include <algorithm>
#include <sys/socket.h>
#include <unistd.h>

#include "net/score_protocol.h"
#include "tests/support/net_test_socket.h"

namespace {

constexpr int poll_step_ms = 20;     // how often the serving thread looks whether it should stop
constexpr int message_wait_ms = 5000; // a message's bytes must all come within this
constexpr int backlog = 8;

// Reads exactly `size` more bytes onto `bytes`; false when the peer closed or went quiet first.
bool read_more(int fd, size_t size, std::string* bytes) {
    const size_t want = bytes->size() + size;
    while (bytes->size() < want) {
        pollfd wait = {fd, POLLIN, 0};
        if (poll(&wait, 1, message_wait_ms) != 1) return false;
        char block[4096];
        // Never asks for more than the message still lacks, so bytes sent after it stay unread in
        // the socket.
        const size_t ask = std::min(sizeof block, want - bytes->size());
        const ssize_t n = read(fd, block, ask);
        if (n <= 0) return false;
        bytes->append(block, static_cast<size_t>(n));
    }
    return true;
}

// One whole message by its type; what the game's client sends is one of four kinds.
std::string read_message(int fd) {
    // Returns what came even when the message is cut off, so a test can see a partial one. The
    // header is read first because the type in its first byte decides how much follows.
    std::string bytes;
    if (!read_more(fd, score_length_header_size, &bytes)) return bytes;
    const uint8_t type = static_cast<uint8_t>(bytes[0]);
    // Stays 0 for a request or an unknown type: read_more then returns at once and the header is
    // the whole message.
    size_t rest = 0;
    if (type == score_type_submit) rest = score_submit_size - score_length_header_size;
    if (type == score_type_download) rest = score_download_size - score_length_header_size;
    if (type == score_type_upload) {
        rest = score_length_header_decode(reinterpret_cast<const uint8_t*>(bytes.data()));
        // A length above the protocol's limit is not waited for; the header alone is kept as the
        // message.
        if (rest > score_upload_max_body) return bytes;
    }
    read_more(fd, rest, &bytes);
    return bytes;
}

// Runs on the listener's thread and finishes one exchange before it accepts the next or looks at
// stopping again. The scripted answers are read without the lock, so a test sets them while no
// exchange is under way.
void serve(replay_listener* listener) {
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(listener->lock);
            if (listener->stopping) return;
        }
        pollfd wait = {listener->fd, POLLIN, 0};
        if (poll(&wait, 1, poll_step_ms) != 1) continue;
        const int peer = accept(listener->fd, nullptr, nullptr);
        if (peer < 0) continue;
        const std::string message = read_message(peer);
        std::string answer;
        // SIZE_MAX leaves an answer whole through the min below; a download replaces it with the
        // test's own cut.
        size_t cut = SIZE_MAX;
        const uint8_t type = message.empty() ? 0 : static_cast<uint8_t>(message[0]);
        if (type == score_type_request) answer = listener->list_reply;
        if (type == score_type_upload) answer = listener->upload_answer;
        if (type == score_type_download) {
            answer = listener->download_reply;
            cut = listener->download_cut;
        }
        {
            // Recorded before the answer goes out, so a client that has read its answer will find
            // its message in received.
            std::lock_guard<std::mutex> guard(listener->lock);
            listener->received.push_back(message);
        }
        test_send(peer, answer.substr(0, std::min(cut, answer.size())));
        close(peer);
    }
}

} // namespace

// The thread keeps this pointer, so the listener must stay at its address until the stop. The
// socket and flag are set before the thread that reads them exists.
void replay_listener_start(replay_listener* listener) {
    const test_listener socket = test_listen(backlog);
    listener->fd = socket.fd;
    listener->port = socket.port;
    listener->stopping = false;
    listener->thread = std::thread(serve, listener);
}

void replay_listener_stop(replay_listener* listener) {
    {
        std::lock_guard<std::mutex> guard(listener->lock);
        listener->stopping = true;
    }
    // Joined before the descriptor is closed, because the thread still polls it. An idle thread
    // ends within one poll step; a busy one completes its exchange first.
    listener->thread.join();
    close(listener->fd);
}

// Hands out a copy made under the lock, as the thread may append meanwhile.
std::vector<std::string> replay_listener_received(replay_listener* listener) {
    std::lock_guard<std::mutex> guard(listener->lock);
    return listener->received;
}
