// server/scores_connections.cpp -- vantor-scores' clients: admission, reading, answering, time limits
//
// One thread, one Asio event loop; storage runs on its own thread behind scores_store. Every
// client lives in a slot; a slot is reused only when its client is closed and none of its
// handlers (nor a list request in storage) is still outstanding. Clients that have not sent a
// whole message yet are kept in arrival order: when the pool is full the oldest of them makes
// room for a newcomer, so idle or slow connections can never lock players out.
#include "server/scores_connections.h"

#include <arpa/inet.h>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <optional>
#include <sys/resource.h>
#include <unordered_map>
#include <vector>

#include "server/scores_log.h"
#include "server/scores_message.h"
#include "server/scores_store.h"

// ---- constants

// After a failed accept (out of descriptors, for one) wait this long instead of spinning on it.
constexpr std::chrono::milliseconds accept_retry_pause{100};
// Descriptors kept for everything but clients: database files, listeners, metrics, logs.
constexpr rlim_t descriptor_reserve = 64;
constexpr size_t peer_text_size = 24; // "255.255.255.255:65535" and its zero
constexpr int32_t no_slot = -1;

// ---- types

struct connection {
    std::optional<asio::ip::tcp::socket> socket;           // the client, from accept until the slot is reused
    std::optional<asio::steady_timer> deadline;            // closes the connection when it fires
    std::chrono::steady_clock::time_point accepted;        // when the client was taken in
    std::array<uint8_t, scores_message_capacity> bytes{};  // received so far
    size_t len = 0;                                        // bytes used in `bytes`
    score_reply_bytes reply{};                             // being written
    uint32_t pending = 0;                                  // handlers queued and lists in storage
    uint32_t address = 0;                                  // the client's IPv4 address, host order
    char peer[peer_text_size] = "";                        // "address:port", for the log
    bool open = false;                                     // a client is being served
    bool whole = false;                                    // its message has arrived whole
    int32_t index = no_slot;                               // its place in `slots`
    int32_t older = no_slot;                               // neighbours among clients without a whole message
    int32_t newer = no_slot;
};

// ---- state

// All owned by this file, made by scores_connections_listen and scores_connections_run, kept until
// the process ends.
static asio::io_context context;
static std::optional<asio::ip::tcp::acceptor> acceptor;
static std::optional<asio::signal_set> signals;
static std::optional<asio::steady_timer> accept_pause; // runs only after a failed accept
static std::optional<asio::steady_timer> summary_tick; // summarises the log every interval
static std::deque<connection> slots;                  // grows when every slot is busy; never shrinks
static std::vector<int32_t> free_slots;               // slots with no client and nothing outstanding
static std::unordered_map<uint32_t, uint32_t> per_address_open; // open clients by IPv4 address
static int32_t oldest_incomplete = no_slot;           // the list of clients without a whole message
static int32_t newest_incomplete = no_slot;
static scores_admission limits{};                     // pool size lowered to what descriptors allow
static std::atomic<uint64_t> open_count{0};           // clients connected now
static std::atomic<uint64_t> answered_count{0};       // list replies written

static void accept_next();
static void stop_accepting();
static void summary_next();
static uint32_t pool_size(uint32_t wanted);
static void connection_start(asio::ip::tcp::socket peer);
static void connection_read(connection* c);
static void connection_handle(connection* c);
static void connection_whole(connection* c);
static void connection_close(connection* c);
static void connection_settle(connection* c);
static void incomplete_unlink(connection* c);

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
    accept_next();
    context.run();
    scores_log_summarise(limits.summary_interval_ms);
}

uint64_t scores_connections_open() { return open_count.load(std::memory_order_relaxed); }

uint64_t scores_connections_answered() { return answered_count.load(std::memory_order_relaxed); }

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
    acceptor->async_accept([](const asio::error_code& error, asio::ip::tcp::socket peer) {
        if (!acceptor->is_open()) {
            return;
        }
        if (!error) {
            connection_start(std::move(peer));
            accept_next();
            return;
        }
        scores_log_event(scores_event::accept_failed, "", error.message().c_str());
        accept_pause->expires_after(accept_retry_pause);
        accept_pause->async_wait([](const asio::error_code&) {
            if (acceptor->is_open()) {
                accept_next();
            }
        });
    });
}

// Takes in what already waits in the listen queue, then no more; the loop ends with the last connection.
static void stop_accepting() {
    std::puts("vantor-scores: stopping, finishing open connections");
    std::fflush(stdout);
    scores_log_line("stopping: finishing %llu open connections",
                    static_cast<unsigned long long>(open_count.load(std::memory_order_relaxed)));
    signals->clear(); // the default action again: a second signal ends the process
    asio::error_code error;
    acceptor->non_blocking(true, error);
    while (!error) {
        asio::ip::tcp::socket peer(context);
        acceptor->accept(peer, error);
        if (!error) {
            connection_start(std::move(peer));
        }
    }
    acceptor->close(error);
    accept_pause->cancel();
    summary_tick->cancel();
}

static void summary_next() {
    summary_tick->expires_after(std::chrono::milliseconds(limits.summary_interval_ms));
    summary_tick->async_wait([](const asio::error_code& error) {
        if (!error) {
            scores_log_summarise(limits.summary_interval_ms);
            summary_next();
        }
    });
}

static void connection_start(asio::ip::tcp::socket peer) {
    asio::error_code error;
    const asio::ip::tcp::endpoint remote = peer.remote_endpoint(error);
    if (error) {
        return; // gone before it was taken in
    }
    const uint32_t address = remote.address().to_v4().to_uint();
    char text[peer_text_size];
    std::snprintf(text, sizeof text, "%s:%u", remote.address().to_string().c_str(),
                  static_cast<unsigned>(remote.port()));
    const auto from_address = per_address_open.find(address);
    if (from_address != per_address_open.end() && from_address->second >= limits.per_address) {
        scores_log_event(scores_event::per_address, text, "");
        peer.close(error);
        return;
    }
    if (open_count.load(std::memory_order_relaxed) >= limits.max_connections) {
        if (oldest_incomplete == no_slot) {
            scores_log_event(scores_event::pool_full, text, "");
            peer.close(error);
            return;
        }
        connection* evicted = &slots[static_cast<size_t>(oldest_incomplete)];
        scores_log_event(scores_event::oldest_incomplete, evicted->peer, "");
        connection_close(evicted);
    }
    if (free_slots.empty()) {
        connection* added = &slots.emplace_back();
        added->deadline.emplace(context);
        added->index = static_cast<int32_t>(slots.size() - 1);
        free_slots.push_back(added->index);
    }
    connection* c = &slots[static_cast<size_t>(free_slots.back())];
    free_slots.pop_back();
    c->socket.emplace(std::move(peer));
    c->socket->set_option(asio::ip::tcp::no_delay(true), error); // the reply leaves in one segment
    c->accepted = std::chrono::steady_clock::now();
    c->len = 0;
    c->address = address;
    std::snprintf(c->peer, sizeof c->peer, "%s", text);
    c->open = true;
    c->whole = false;
    c->older = newest_incomplete;
    c->newer = no_slot;
    if (newest_incomplete != no_slot) {
        slots[static_cast<size_t>(newest_incomplete)].newer = c->index;
    } else {
        oldest_incomplete = c->index;
    }
    newest_incomplete = c->index;
    per_address_open[address]++;
    open_count.fetch_add(1, std::memory_order_relaxed);
    c->pending++;
    c->deadline->expires_at(c->accepted + std::chrono::milliseconds(limits.message_limit_ms));
    c->deadline->async_wait([c](const asio::error_code& error) {
        c->pending--;
        if (!error && c->open) {
            if (!c->whole) {
                scores_log_event(scores_event::message_deadline, c->peer, "");
            }
            connection_close(c);
        }
        connection_settle(c);
    });
    connection_read(c);
}

static void connection_read(connection* c) {
    c->pending++;
    c->socket->async_read_some(asio::buffer(c->bytes.data() + c->len, c->bytes.size() - c->len),
                              [c](const asio::error_code& error, size_t n) {
                                  c->pending--;
                                  if (c->open && error && c->len > 0) {
                                      scores_log_event(scores_event::incomplete, c->peer, "");
                                  }
                                  if (c->open && error) {
                                      connection_close(c); // end of stream before a whole message, or worse
                                  }
                                  if (c->open) {
                                      c->len += n;
                                      connection_handle(c);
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
    case scores_message_kind::submit:
        scores_store_submit(&message.entry, c->peer);
        connection_close(c);
        return;
    case scores_message_kind::request:
        connection_whole(c);
        c->pending++;
        scores_store_list(message.course, c);
        return;
    case scores_message_kind::refused:
        scores_log_event(message.why, c->peer, "");
        connection_close(c);
        return;
    }
}

// The message is in: the client leaves the eviction order and has the rest of the idle limit.
static void connection_whole(connection* c) {
    c->whole = true;
    incomplete_unlink(c);
    c->deadline->expires_at(c->accepted + std::chrono::milliseconds(limits.idle_limit_ms)); // cancels the wait
    c->pending++;
    c->deadline->async_wait([c](const asio::error_code& error) {
        c->pending--;
        if (!error && c->open) {
            connection_close(c);
        }
        connection_settle(c);
    });
}

static void connection_close(connection* c) {
    if (!c->open) {
        return;
    }
    c->open = false;
    if (!c->whole) {
        incomplete_unlink(c);
    }
    c->deadline->cancel();
    asio::error_code ignored;
    c->socket->close(ignored);
    const auto count = per_address_open.find(c->address);
    if (count != per_address_open.end() && --count->second == 0) {
        per_address_open.erase(count);
    }
    open_count.fetch_sub(1, std::memory_order_relaxed);
}

// A closed client's slot is free once nothing of it is outstanding.
static void connection_settle(connection* c) {
    if (!c->open && c->pending == 0) {
        free_slots.push_back(c->index);
    }
}

// Storage thread: hands the answer to the event loop.
void scores_connections_list_done(void* token, uint32_t course, const score_entry* entries) {
    connection* c = static_cast<connection*>(token);
    std::optional<score_reply_bytes> reply;
    if (entries != nullptr) {
        reply = score_reply_encode(course, entries);
    }
    asio::post(context, [c, reply]() {
        c->pending--;
        if (c->open && !reply) {
            connection_close(c); // storage could not answer: no reply rather than a wrong table
        }
        if (c->open) {
            c->reply = *reply;
            c->pending++;
            asio::async_write(*c->socket, asio::buffer(c->reply), [c](const asio::error_code& error, size_t) {
                c->pending--;
                if (!error) {
                    answered_count.fetch_add(1, std::memory_order_relaxed);
                }
                connection_close(c);
                connection_settle(c);
            });
        }
        connection_settle(c);
    });
}

static void incomplete_unlink(connection* c) {
    if (c->older != no_slot) {
        slots[static_cast<size_t>(c->older)].newer = c->newer;
    } else {
        oldest_incomplete = c->newer;
    }
    if (c->newer != no_slot) {
        slots[static_cast<size_t>(c->newer)].older = c->older;
    } else {
        newest_incomplete = c->older;
    }
    c->older = no_slot;
    c->newer = no_slot;
}
