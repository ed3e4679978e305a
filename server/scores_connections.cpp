// server/scores_connections.cpp -- vantor-scores' clients: admission, reading, answering, time limits
//
// One thread, one Asio event loop; storage runs on its own thread behind scores_store. Every
// client lives in a slot; a slot is reused only when its client is closed and none of its
// handlers (nor a list request in storage) is still outstanding. Clients that have not sent a
// whole message yet are kept in arrival order: when the pool is full the oldest of them makes
// room for a newcomer, and when an address is at its limit the oldest of that address's makes
// room, so idle or slow connections can never lock players out.
//
// What one exchange costs is mostly system calls, so the common case makes as few as it can: the
// listener is drained with accept4 whenever it is readable, a new client's message is read at once
// (the game sends it right after connecting), and a list reply is written straight to the socket
// when it is ready: at once when no run of its course waits for storage, else when storage hands
// it over. Before a list is answered, a whole submit that has already arrived on an older connection
// of its address is read (the game sends its list on a new connection right after its submit), so
// the list waits for that run. Only a client whose message has not all arrived, or whose reply does
// not fit its socket buffer, is registered with the event loop. Time limits are kept by one sweep
// over the clients in arrival order, not by a timer per client.
//
// A replay upload is the one long message: once its header has come, its body is read into a
// buffer of the announced length (within the bound and the upload budget) and the client is held
// to a minimum rate instead of the whole-message limit; while it keeps the rate it is not among
// the incomplete clients that make room for newcomers. Its answer, and a download's reply, are
// written like a list reply.
#include "server/scores_connections.h"

#include <arpa/inet.h>
#include <asio.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "server/scores_log.h"
#include "server/scores_message.h"
#include "server/scores_replay.h"
#include "server/scores_store.h"

// ---- constants

// After a failed accept (out of descriptors, for one) wait this long instead of spinning on it.
constexpr std::chrono::milliseconds accept_retry_pause{100};
// How often the time limits are checked; a limit may be passed by up to this much.
constexpr std::chrono::milliseconds sweep_period{50};
// Connections taken from the listen queue before the loop turns to other work.
constexpr uint32_t accept_batch = 64;
// Descriptors kept for everything but clients: database files, listeners, metrics, logs.
constexpr rlim_t descriptor_reserve = 64;
constexpr size_t peer_text_size = 24; // "255.255.255.255:65535" and its zero
constexpr int32_t no_slot = -1;
// An upload's body must arrive at this rate or faster, judged over each window since its header.
constexpr uint64_t upload_min_rate = 16384;                 // bytes per second
constexpr std::chrono::milliseconds upload_rate_window{2000};
// After its body, an upload waits this long at most for storage's answer (which may retry its run).
constexpr std::chrono::milliseconds upload_answer_limit{10000};

// ---- types

using clock_type = std::chrono::steady_clock;

// Clients in the order they joined, linked through their slots.
struct slot_order {
    int32_t oldest = no_slot;
    int32_t newest = no_slot;
};

struct connection {
    int fd = -1;                                          // the client, from accept until closed
    std::optional<asio::ip::tcp::socket> socket;          // owns fd once the client waits on the event loop
    clock_type::time_point accepted;                      // when the client was taken in
    std::array<uint8_t, scores_message_capacity> bytes{}; // received so far
    size_t len = 0;                                       // bytes used in `bytes`
    score_reply_bytes reply{};                            // being written
    std::vector<uint8_t> long_reply;                      // a replay answer being written, when not empty
    std::vector<uint8_t> body;                            // an upload's body, once its header has come
    size_t body_len = 0;                                  // bytes of it received
    uint64_t held = 0;                                    // upload budget bytes this client holds
    clock_type::time_point window_start;                  // the upload's current rate window
    size_t window_bytes = 0;                              // bytes received in it
    clock_type::time_point due;                           // a waiting client is closed then
    uint32_t pending = 0;                                 // handlers queued and lists in storage
    uint32_t address = 0;                                 // the client's IPv4 address, host order
    uint16_t port = 0;                                    // and its port
    bool open = false;                                    // a client is being served
    bool whole = false;                                   // its message has arrived whole
    bool uploading = false;                               // its upload body is being read
    int32_t index = no_slot;                              // its place in `slots`
    int32_t older = no_slot;                              // neighbours in `incomplete` or `waiting`
    int32_t newer = no_slot;
};

enum class accept_outcome : uint8_t { drained, more, failed };

// A list reply (or none, when storage could not read the course) on its way to the event loop.
struct answer {
    connection* c;
    std::optional<score_reply_bytes> reply;
};

// ---- state

// All owned by this file, made by scores_connections_listen and scores_connections_run, kept until
// the process ends.
static asio::io_context context;
static std::optional<asio::ip::tcp::acceptor> acceptor;
static std::optional<asio::signal_set> signals;
static std::optional<asio::steady_timer> accept_pause; // runs only after a failed accept
static std::optional<asio::steady_timer> summary_tick; // summarises the log every interval
static std::optional<asio::steady_timer> sweep_tick;   // closes clients past their time limits
static std::deque<connection> slots;                  // grows when every slot is busy; never shrinks
static std::vector<int32_t> free_slots;               // slots with no client and nothing outstanding
static std::unordered_map<uint32_t, uint32_t> per_address_open; // open clients by IPv4 address
static slot_order incomplete;                         // open clients without a whole message
static slot_order waiting;                            // open clients whose list is in storage or being written
static slot_order uploading;                          // open clients sending an upload's body
static scores_admission limits{};                     // pool size lowered to what descriptors allow
static bool stopping = false;                         // no more accepts; the loop ends with the last client
static std::atomic<uint64_t> open_count{0};           // clients connected now
static std::atomic<uint64_t> answered_count{0};       // list replies written
// Filled by the storage thread, emptied by the event loop; one post per batch wakes the loop.
static std::mutex answers_lock;
static std::vector<answer> answers;
static std::vector<std::pair<connection*, std::vector<uint8_t>>> replay_answers; // guarded by answers_lock

static void accept_next();
static void accept_continue(accept_outcome outcome);
static accept_outcome accept_ready();
static void stop_accepting();
static void summary_next();
static void sweep_next();
static uint32_t pool_size(uint32_t wanted);
static void connection_start(int fd, uint32_t address, uint16_t port);
static void connection_receive(connection* c);
static void connection_read(connection* c);
static void connection_handle(connection* c);
static void connection_reply(connection* c);
static void connection_send(connection* c, const uint8_t* bytes, size_t size, bool counted);
static void connection_wait(connection* c, clock_type::time_point due);
static void upload_start(connection* c, uint32_t body_length);
static void upload_receive(connection* c);
static void upload_whole(connection* c);
static void upload_refuse(connection* c, score_upload_result result);
static void upload_sweep(clock_type::time_point now);
static void replay_answers_deliver();
static bool connection_register(connection* c);
static void connection_close(connection* c);
static void connection_settle(connection* c);
static connection* oldest_incomplete_from(uint32_t address);
static void address_catch_up(const connection* list);
static void peer_text(uint32_t address, uint16_t port, char (&text)[peer_text_size]);
static void peer_event(scores_event event, const connection* c);
static void answers_deliver();
static void order_append(slot_order* order, connection* c);
static void order_remove(slot_order* order, connection* c);

// ---- public functions

bool scores_connections_listen(const char* address, uint16_t port, uint16_t* bound_port) {
    asio::error_code error;
    const asio::ip::address_v4 ip = asio::ip::make_address_v4(address, error);
    const asio::ip::tcp::endpoint endpoint(ip, port);
    acceptor.emplace(context);
    if (!error) {
        acceptor->open(endpoint.protocol(), error);
    }
    if (!error) {
        acceptor->set_option(asio::ip::tcp::acceptor::reuse_address(true), error);
    }
    if (!error) {
        acceptor->bind(endpoint, error);
    }
    if (!error) {
        acceptor->listen(asio::socket_base::max_listen_connections, error);
    }
    if (!error) {
        acceptor->native_non_blocking(true, error); // accept_ready takes connections until none waits
    }
    if (error) {
        scores_log_line("vantor-scores: cannot listen on %s:%u: %s", address, static_cast<unsigned>(port),
                        error.message().c_str());
        acceptor.reset();
        return false;
    }
    *bound_port = acceptor->local_endpoint().port();
    // Caught from here on, before the start-up line tells anyone to send one; delivered by run.
    signals.emplace(context, SIGINT, SIGTERM);
    accept_pause.emplace(context);
    summary_tick.emplace(context);
    sweep_tick.emplace(context);
    return true;
}

void scores_connections_run(const scores_admission* admission) {
    limits = *admission;
    limits.max_connections = pool_size(admission->max_connections);
    signals->async_wait([](const asio::error_code& error, int) {
        if (!error) {
            stop_accepting();
        }
    });
    summary_next();
    sweep_next();
    accept_continue(accept_ready()); // what queued up while the database was being opened
    context.run();
    scores_log_summarise();
}

uint64_t scores_connections_open() { return open_count.load(std::memory_order_relaxed); }

uint64_t scores_connections_answered() { return answered_count.load(std::memory_order_relaxed); }

// Storage thread: hands the answer to the event loop.
void scores_connections_list_done(void* token, uint32_t course, const score_entry* entries) {
    answer done{static_cast<connection*>(token), std::nullopt};
    if (entries != nullptr) {
        done.reply = score_reply_encode(course, entries);
    }
    bool first = false;
    {
        std::lock_guard<std::mutex> guard(answers_lock);
        first = answers.empty();
        answers.push_back(done);
    }
    if (first) {
        asio::post(context, answers_deliver);
    }
}

// Storage thread: hands a replay answer to the event loop.
void scores_connections_replay_done(void* token, std::vector<uint8_t> reply) {
    bool first = false;
    {
        std::lock_guard<std::mutex> guard(answers_lock);
        first = replay_answers.empty();
        replay_answers.emplace_back(static_cast<connection*>(token), std::move(reply));
    }
    if (first) {
        asio::post(context, replay_answers_deliver);
    }
}

// ---- internal helpers

// Raises the soft descriptor limit to the hard one and keeps the pool within it.
static uint32_t pool_size(uint32_t wanted) {
    rlimit descriptors{};
    if (getrlimit(RLIMIT_NOFILE, &descriptors) != 0) {
        return wanted;
    }
    if (descriptors.rlim_cur < descriptors.rlim_max) {
        descriptors.rlim_cur = descriptors.rlim_max;
        setrlimit(RLIMIT_NOFILE, &descriptors);
        getrlimit(RLIMIT_NOFILE, &descriptors);
    }
    const rlim_t usable = descriptors.rlim_cur > 2 * descriptor_reserve ? descriptors.rlim_cur - descriptor_reserve
                                                                        : descriptor_reserve;
    if (descriptors.rlim_cur != RLIM_INFINITY && usable < wanted) {
        scores_log_line("connections: %llu at once, not %u: the descriptor limit is %llu",
                        static_cast<unsigned long long>(usable), wanted,
                        static_cast<unsigned long long>(descriptors.rlim_cur));
        return static_cast<uint32_t>(usable);
    }
    return wanted;
}

static void accept_next() {
    acceptor->async_wait(asio::socket_base::wait_read, [](const asio::error_code& error) {
        if (acceptor->is_open()) {
            accept_continue(error ? accept_outcome::failed : accept_ready());
        }
    });
}

// Waits for the listener again, comes back after the loop's other work, or pauses after a failure.
static void accept_continue(accept_outcome outcome) {
    switch (outcome) {
    case accept_outcome::drained:
        accept_next();
        return;
    case accept_outcome::more:
        asio::post(context, [] {
            if (acceptor->is_open()) {
                accept_continue(accept_ready());
            }
        });
        return;
    case accept_outcome::failed:
        // Then tries at once: what waits in the listen queue gives the listener no new edge to wake on.
        accept_pause->expires_after(accept_retry_pause);
        accept_pause->async_wait([](const asio::error_code&) {
            if (acceptor->is_open()) {
                accept_continue(accept_ready());
            }
        });
        return;
    }
}

// Takes what waits in the listen queue, at most a batch at a time.
static accept_outcome accept_ready() {
    for (uint32_t taken = 0; taken < accept_batch; taken++) {
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const int fd = accept4(acceptor->native_handle(), reinterpret_cast<sockaddr*>(&from), &size,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            connection_start(fd, ntohl(from.sin_addr.s_addr), ntohs(from.sin_port));
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return accept_outcome::drained;
        } else if (errno != EINTR && errno != ECONNABORTED) {
            scores_log_event(scores_event::accept_failed, "", std::strerror(errno));
            return accept_outcome::failed;
        }
    }
    return accept_outcome::more;
}

// Takes in what already waits in the listen queue, then no more; the loop ends with the last connection.
static void stop_accepting() {
    std::puts("vantor-scores: stopping, finishing open connections");
    std::fflush(stdout);
    scores_log_line("stopping: finishing %llu open connections",
                    static_cast<unsigned long long>(open_count.load(std::memory_order_relaxed)));
    signals->clear(); // the default action again: a second signal ends the process
    stopping = true;
    while (accept_ready() == accept_outcome::more) {
    }
    asio::error_code error;
    acceptor->close(error);
    accept_pause->cancel();
    summary_tick->cancel();
}

static void summary_next() {
    summary_tick->expires_after(std::chrono::milliseconds(limits.summary_interval_ms));
    summary_tick->async_wait([](const asio::error_code& error) {
        if (!error) {
            scores_log_summarise();
            summary_next();
        }
    });
}

// Clients without a whole message have message_limit_ms from accept; any client has idle_limit_ms.
// The incomplete ones are in accept order, so the sweep stops at the first still in time.
static void sweep_next() {
    sweep_tick->expires_after(sweep_period);
    sweep_tick->async_wait([](const asio::error_code& error) {
        if (error) {
            return;
        }
        const clock_type::time_point now = clock_type::now();
        const auto message_end = now - std::chrono::milliseconds(limits.message_limit_ms);
        while (incomplete.oldest != no_slot &&
               slots[static_cast<size_t>(incomplete.oldest)].accepted <= message_end) {
            connection* late = &slots[static_cast<size_t>(incomplete.oldest)];
            peer_event(scores_event::message_deadline, late);
            connection_close(late);
            connection_settle(late);
        }
        upload_sweep(now);
        for (int32_t i = waiting.oldest; i != no_slot;) {
            connection* c = &slots[static_cast<size_t>(i)];
            i = c->newer;
            if (c->due <= now) {
                connection_close(c);
                connection_settle(c);
            }
        }
        if (!stopping || open_count.load(std::memory_order_relaxed) > 0) {
            sweep_next();
        }
    });
}

static void connection_start(int fd, uint32_t address, uint16_t port) {
    const auto from_address = per_address_open.find(address);
    if (from_address != per_address_open.end() && from_address->second >= limits.per_address) {
        connection* evicted = oldest_incomplete_from(address);
        if (evicted == nullptr) {
            char text[peer_text_size];
            peer_text(address, port, text);
            scores_log_event(scores_event::per_address, text, "");
            close(fd);
            return;
        }
        peer_event(scores_event::oldest_from_address, evicted);
        connection_close(evicted);
        connection_settle(evicted);
    }
    if (open_count.load(std::memory_order_relaxed) >= limits.max_connections) {
        if (incomplete.oldest == no_slot) {
            char text[peer_text_size];
            peer_text(address, port, text);
            scores_log_event(scores_event::pool_full, text, "");
            close(fd);
            return;
        }
        connection* evicted = &slots[static_cast<size_t>(incomplete.oldest)];
        peer_event(scores_event::oldest_incomplete, evicted);
        connection_close(evicted);
        connection_settle(evicted);
    }
    if (free_slots.empty()) {
        connection* added = &slots.emplace_back();
        added->index = static_cast<int32_t>(slots.size() - 1);
        free_slots.push_back(added->index);
    }
    connection* c = &slots[static_cast<size_t>(free_slots.back())];
    free_slots.pop_back();
    c->fd = fd;
    c->socket.reset();
    c->accepted = clock_type::now();
    c->len = 0;
    c->address = address;
    c->port = port;
    c->open = true;
    c->whole = false;
    c->uploading = false;
    order_append(&incomplete, c);
    per_address_open[address]++;
    open_count.fetch_add(1, std::memory_order_relaxed);
    connection_receive(c);
    connection_settle(c);
}

// Reads what has arrived without waiting; the game's message is usually all there by now. Like
// connection_handle it leaves connection_settle to its caller, which calls it once.
static void connection_receive(connection* c) {
    const ssize_t n = recv(c->fd, c->bytes.data() + c->len, c->bytes.size() - c->len, MSG_DONTWAIT);
    if (n > 0) {
        c->len += static_cast<size_t>(n);
        connection_handle(c);
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        connection_read(c);
        return;
    }
    if (c->len > 0) {
        peer_event(scores_event::incomplete, c);
    }
    connection_close(c); // end of stream before a whole message, or worse
}

// Waits on the event loop for more of the message.
static void connection_read(connection* c) {
    if (!connection_register(c)) {
        connection_close(c);
        return;
    }
    c->pending++;
    c->socket->async_wait(asio::socket_base::wait_read, [c](const asio::error_code& error) {
        c->pending--;
        if (c->open && error) {
            connection_close(c);
        }
        if (c->open && c->uploading) {
            upload_receive(c);
        } else if (c->open) {
            connection_receive(c);
        }
        connection_settle(c);
    });
}

static void connection_handle(connection* c) {
    const scores_message message = scores_message_parse(c->bytes.data(), c->len);
    switch (message.kind) {
    case scores_message_kind::incomplete:
        connection_read(c);
        return;
    case scores_message_kind::submit: {
        char text[peer_text_size];
        peer_text(c->address, c->port, text);
        scores_store_submit(&message.entry, text);
        connection_close(c);
        return;
    }
    case scores_message_kind::request: {
        address_catch_up(c);
        // The message is in: the client leaves the eviction order and has the rest of the idle limit.
        connection_wait(c, c->accepted + std::chrono::milliseconds(limits.idle_limit_ms));
        std::array<score_entry, score_table_size> entries{};
        if (scores_store_list_now(message.course, entries.data())) {
            c->reply = score_reply_encode(message.course, entries.data());
            connection_reply(c);
            return;
        }
        c->pending++;
        scores_store_list(message.course, c);
        return;
    }
    case scores_message_kind::download:
        connection_wait(c, c->accepted + std::chrono::milliseconds(limits.idle_limit_ms));
        c->pending++;
        scores_store_download(message.course, message.rank, c);
        return;
    case scores_message_kind::upload:
        upload_start(c, message.body_length);
        return;
    case scores_message_kind::refused:
        if (message.answer != score_upload_stored) {
            upload_refuse(c, message.answer);
            return;
        }
        peer_event(message.why, c);
        connection_close(c);
        return;
    }
}

// The message is in: the client leaves the eviction order and waits for its answer until `due`.
static void connection_wait(connection* c, clock_type::time_point due) {
    order_remove(c->uploading ? &uploading : &incomplete, c);
    c->uploading = false;
    c->whole = true;
    c->due = due;
    order_append(&waiting, c);
}

// The header is in: the body is read into a buffer of its length, held against the upload budget.
// What came with the header in the first read is the body's start.
static void upload_start(connection* c, uint32_t body_length) {
    if (!scores_store_reserve(body_length)) {
        upload_refuse(c, score_upload_busy);
        return;
    }
    c->held = body_length;
    order_remove(&incomplete, c);
    order_append(&uploading, c);
    c->uploading = true;
    c->body.resize(body_length);
    c->body_len = c->len - score_length_header_size;
    std::memcpy(c->body.data(), c->bytes.data() + score_length_header_size, c->body_len);
    c->window_start = clock_type::now();
    c->window_bytes = 0;
    if (c->body_len == c->body.size()) {
        upload_whole(c);
        return;
    }
    upload_receive(c);
}

// Reads what has arrived of the body without waiting; like connection_receive it leaves
// connection_settle to its caller.
static void upload_receive(connection* c) {
    for (;;) {
        const ssize_t n = recv(c->fd, c->body.data() + c->body_len, c->body.size() - c->body_len, MSG_DONTWAIT);
        if (n > 0) {
            c->body_len += static_cast<size_t>(n);
            c->window_bytes += static_cast<size_t>(n);
            if (c->body_len == c->body.size()) {
                upload_whole(c);
                return;
            }
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            connection_read(c);
            return;
        }
        // The client ended (or lost) its side before the whole body: it may still read the answer.
        upload_refuse(c, score_upload_cut_short);
        return;
    }
}

// The body is in: checked here, then handed to storage with the budget bytes it holds.
static void upload_whole(connection* c) {
    connection_wait(c, clock_type::now() + upload_answer_limit);
    score_entry entry{};
    score_upload_result result = scores_upload_entry(c->body.data(), &entry) ? score_upload_stored : score_upload_malformed;
    run_recording run{};
    if (result == score_upload_stored) {
        result = scores_replay_check(&entry, c->body.data() + score_entry_size, c->body.size() - score_entry_size, &run);
    }
    if (result != score_upload_stored) {
        upload_refuse(c, result);
        return;
    }
    char text[peer_text_size];
    peer_text(c->address, c->port, text);
    std::vector<uint8_t> recording(c->body.begin() + score_entry_size, c->body.end());
    std::vector<uint8_t>().swap(c->body);
    const uint64_t held = c->held;
    c->held = 0; // storage gives it back once it has answered
    c->pending++;
    scores_store_upload(&entry, std::move(recording), held, text, c);
}

// Logs the refusal, gives back the budget and writes the answer; the client is closed after it.
static void upload_refuse(connection* c, score_upload_result result) {
    peer_event(scores_event_of_upload(result), c);
    scores_store_release(c->held);
    c->held = 0;
    std::vector<uint8_t>().swap(c->body);
    if (!c->whole) {
        connection_wait(c, clock_type::now() + std::chrono::milliseconds(limits.idle_limit_ms));
    }
    const auto bytes = score_upload_answer_encode(result);
    c->long_reply.assign(bytes.begin(), bytes.end());
    connection_send(c, c->long_reply.data(), c->long_reply.size(), false);
}

// Uploads that fell below the minimum rate over their last window are closed.
static void upload_sweep(clock_type::time_point now) {
    const uint64_t least = upload_min_rate * std::chrono::duration_cast<std::chrono::milliseconds>(upload_rate_window).count() /
                           std::chrono::milliseconds(std::chrono::seconds(1)).count();
    for (int32_t i = uploading.oldest; i != no_slot;) {
        connection* c = &slots[static_cast<size_t>(i)];
        i = c->newer;
        if (now - c->window_start < upload_rate_window) {
            continue;
        }
        if (c->window_bytes < least) {
            peer_event(scores_event::upload_too_slow, c);
            connection_close(c);
            connection_settle(c);
            continue;
        }
        c->window_start = now;
        c->window_bytes = 0;
    }
}

static void connection_reply(connection* c) {
    connection_send(c, c->reply.data(), c->reply.size(), true);
}

// Writes `bytes` (which the connection owns) at once; only what the socket cannot take now waits on
// the event loop. counted: a list reply, counted once written whole.
static void connection_send(connection* c, const uint8_t* bytes, size_t size, bool counted) {
    const ssize_t n = send(c->fd, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    const size_t sent = n > 0 ? static_cast<size_t>(n) : 0;
    if (sent == size && counted) {
        answered_count.fetch_add(1, std::memory_order_relaxed);
    }
    const bool later = sent < size && (n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK);
    if (!later) {
        connection_close(c);
        return;
    }
    if (!connection_register(c)) {
        connection_close(c);
        return;
    }
    c->pending++;
    asio::async_write(*c->socket, asio::buffer(bytes + sent, size - sent),
                      [c, counted](const asio::error_code& failed, size_t) {
                          c->pending--;
                          if (!failed && counted) {
                              answered_count.fetch_add(1, std::memory_order_relaxed);
                          }
                          connection_close(c);
                          connection_settle(c);
                      });
}

// Hands the client's descriptor to an Asio socket, so the event loop can wait on it; false when
// it cannot, and the descriptor stays the connection's own.
static bool connection_register(connection* c) {
    if (c->socket) {
        return true;
    }
    asio::error_code error;
    c->socket.emplace(context);
    c->socket->assign(asio::ip::tcp::v4(), c->fd, error);
    if (error) {
        c->socket.reset();
    }
    return !error;
}

static void connection_close(connection* c) {
    if (!c->open) {
        return;
    }
    c->open = false;
    order_remove(c->whole ? &waiting : c->uploading ? &uploading : &incomplete, c);
    c->uploading = false;
    scores_store_release(c->held);
    c->held = 0;
    std::vector<uint8_t>().swap(c->body);
    if (c->socket) {
        asio::error_code ignored;
        c->socket->close(ignored); // cancels its handlers; they still run, with an error
    } else {
        close(c->fd);
    }
    c->fd = -1;
    const auto count = per_address_open.find(c->address);
    if (count != per_address_open.end() && --count->second == 0) {
        per_address_open.erase(count);
    }
    open_count.fetch_sub(1, std::memory_order_relaxed);
}

// A closed client's slot is free once nothing of it is outstanding.
static void connection_settle(connection* c) {
    if (!c->open && c->pending == 0) {
        std::vector<uint8_t>().swap(c->long_reply); // a replay's bytes are not kept by a free slot
        free_slots.push_back(c->index);
    }
}

// The oldest client of that address still without a whole message, or null.
static connection* oldest_incomplete_from(uint32_t address) {
    for (int32_t i = incomplete.oldest; i != no_slot; i = slots[static_cast<size_t>(i)].newer) {
        if (slots[static_cast<size_t>(i)].address == address) {
            return &slots[static_cast<size_t>(i)];
        }
    }
    return nullptr;
}

// Before a list is answered: every older connection of its address still without a whole message
// whose submit has all arrived by now is read first, so the run is queued before the list. The game
// sends its submit, closes, and sends its list on a new connection at once; the server may find both
// in one wake-up and take the listener first (the submit's connection was accepted before its
// bytes came). Only the list's own address is looked at: a player's submit comes from it, and the
// per-address limit bounds what a list reads. What is there is only peeked at, so a connection with
// anything but a whole submit is left to its own reads.
static void address_catch_up(const connection* list) {
    for (int32_t i = incomplete.oldest; i != no_slot && i != list->index;) {
        connection* c = &slots[static_cast<size_t>(i)];
        i = c->newer; // c leaves the order when it is read and closed
        if (c->address != list->address) {
            continue;
        }
        std::array<uint8_t, scores_message_capacity> seen = c->bytes;
        const ssize_t n = recv(c->fd, seen.data() + c->len, seen.size() - c->len, MSG_PEEK | MSG_DONTWAIT);
        if (n <= 0) {
            continue; // nothing yet, or an end or error its own read will find
        }
        if (scores_message_parse(seen.data(), c->len + static_cast<size_t>(n)).kind == scores_message_kind::submit) {
            connection_receive(c);
            connection_settle(c);
        }
    }
}

static void peer_text(uint32_t address, uint16_t port, char (&text)[peer_text_size]) {
    const in_addr network{htonl(address)};
    char dotted[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &network, dotted, sizeof dotted);
    std::snprintf(text, sizeof text, "%s:%u", dotted, static_cast<unsigned>(port));
}

static void peer_event(scores_event event, const connection* c) {
    char text[peer_text_size];
    peer_text(c->address, c->port, text);
    scores_log_event(event, text, "");
}

// Event loop: writes every reply storage has handed over since the last call.
static void answers_deliver() {
    std::vector<answer> ready;
    {
        std::lock_guard<std::mutex> guard(answers_lock);
        ready.swap(answers);
    }
    for (const answer& done : ready) {
        connection* c = done.c;
        c->pending--;
        if (c->open && !done.reply) {
            connection_close(c); // storage could not answer: no reply rather than a wrong table
        }
        if (c->open) {
            c->reply = *done.reply;
            connection_reply(c);
        }
        connection_settle(c);
    }
}

// Event loop: writes every replay answer storage has handed over since the last call.
static void replay_answers_deliver() {
    std::vector<std::pair<connection*, std::vector<uint8_t>>> ready;
    {
        std::lock_guard<std::mutex> guard(answers_lock);
        ready.swap(replay_answers);
    }
    for (auto& [c, reply] : ready) {
        c->pending--;
        if (c->open && reply.empty()) {
            connection_close(c); // storage could not answer
        }
        if (c->open) {
            c->long_reply = std::move(reply);
            connection_send(c, c->long_reply.data(), c->long_reply.size(), false);
        }
        connection_settle(c);
    }
}

static void order_append(slot_order* order, connection* c) {
    c->older = order->newest;
    c->newer = no_slot;
    if (order->newest != no_slot) {
        slots[static_cast<size_t>(order->newest)].newer = c->index;
    } else {
        order->oldest = c->index;
    }
    order->newest = c->index;
}

static void order_remove(slot_order* order, connection* c) {
    if (c->older != no_slot) {
        slots[static_cast<size_t>(c->older)].newer = c->newer;
    } else {
        order->oldest = c->newer;
    }
    if (c->newer != no_slot) {
        slots[static_cast<size_t>(c->newer)].older = c->older;
    } else {
        order->newest = c->older;
    }
    c->older = no_slot;
    c->newer = no_slot;
}
