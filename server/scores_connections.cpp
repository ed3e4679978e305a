// server/scores_connections.cpp -- vantor-scores' clients: accepting, reading, answering, time limits
//
// One thread, one Asio event loop. Every connection lives in a slot of a fixed pool; a slot is
// reused only when its connection is closed and none of its handlers is still queued. A
// connection ends after one message, when its client breaks the protocol, or at its deadline.
#include "server/scores_connections.h"

#include <asio.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <optional>

#include "server/scores_message.h"
#include "server/scores_backend.h"

// ---- constants

// After a failed accept (out of descriptors, for one) wait this long instead of spinning on it.
constexpr std::chrono::milliseconds accept_retry_pause{100};

// ---- types

struct connection {
    std::optional<asio::ip::tcp::socket> socket;           // the client, from accept until the slot is reused
    std::optional<asio::steady_timer> deadline;            // closes the connection when it fires
    std::array<uint8_t, scores_message_capacity> bytes{};  // received so far
    size_t len = 0;                                        // bytes used in `bytes`
    score_reply_bytes reply{};                             // being written
    uint32_t pending = 0;                                  // handlers queued and not yet run
    bool open = false;                                     // a client is being served
};

// ---- state

// All owned by this file, made by scores_connections_listen and kept until the process ends.
static asio::io_context context;
static std::optional<asio::ip::tcp::acceptor> acceptor;
static std::optional<asio::signal_set> signals;
static std::optional<asio::steady_timer> accept_pause; // runs only after a failed accept
static std::deque<connection> slots;                  // scores_connection_limit of them
static std::chrono::milliseconds idle_limit{0};       // per connection, from accept
static const scores_backend* storage = nullptr;        // opened by the caller, used only on this thread

static void accept_next();
static void stop_accepting();
static void connection_start(asio::ip::tcp::socket peer);
static void connection_read(connection* c);
static void connection_handle(connection* c);
static void connection_close(connection* c);

// ---- public functions

bool scores_connections_listen(const char* address, uint16_t port, uint32_t idle_limit_ms, uint16_t* bound_port) {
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
        std::fprintf(stderr, "vantor-scores: cannot listen on %s:%u: %s\n", address, static_cast<unsigned>(port),
                     error.message().c_str());
        acceptor.reset();
        return false;
    }
    *bound_port = acceptor->local_endpoint().port();
    idle_limit = std::chrono::milliseconds(idle_limit_ms);
    for (uint32_t i = 0; i < scores_connection_limit; i++) {
        slots.emplace_back().deadline.emplace(context);
    }
    // Caught from here on, before the start-up line tells anyone to send one; delivered by run.
    signals.emplace(context, SIGINT, SIGTERM);
    accept_pause.emplace(context);
    return true;
}

void scores_connections_run(const scores_backend* backend) {
    storage = backend;
    signals->async_wait([](const asio::error_code& error, int) {
        if (!error) {
            stop_accepting();
        }
    });
    accept_next();
    context.run();
}

// ---- internal helpers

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
        std::fprintf(stderr, "vantor-scores: accept failed: %s\n", error.message().c_str());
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
}

static void connection_start(asio::ip::tcp::socket peer) {
    connection* c = nullptr;
    for (connection& slot : slots) {
        if (!slot.open && slot.pending == 0) {
            c = &slot;
            break;
        }
    }
    asio::error_code ignored;
    if (c == nullptr) {
        peer.close(ignored); // full: the client learns at once instead of waiting
        return;
    }
    c->socket.emplace(std::move(peer));
    c->socket->set_option(asio::ip::tcp::no_delay(true), ignored); // the reply leaves in one segment
    c->len = 0;
    c->open = true;
    c->pending++;
    c->deadline->expires_after(idle_limit);
    c->deadline->async_wait([c](const asio::error_code& error) {
        c->pending--;
        if (!error) {
            connection_close(c);
        }
    });
    connection_read(c);
}

static void connection_read(connection* c) {
    c->pending++;
    c->socket->async_read_some(asio::buffer(c->bytes.data() + c->len, c->bytes.size() - c->len),
                              [c](const asio::error_code& error, size_t n) {
                                  c->pending--;
                                  if (!c->open) {
                                      return;
                                  }
                                  if (error) {
                                      connection_close(c); // end of stream before a whole message, or worse
                                      return;
                                  }
                                  c->len += n;
                                  connection_handle(c);
                              });
}

static void connection_handle(connection* c) {
    const scores_message message = scores_message_parse(c->bytes.data(), c->len);
    switch (message.kind) {
    case scores_message_kind::incomplete:
        connection_read(c);
        return;
    case scores_message_kind::submit: {
        std::string why;
        if (storage->commit(&message.entry, 1, &why) != scores_backend_status::ok) {
            std::fprintf(stderr, "vantor-scores: %s\n", why.c_str());
        }
        connection_close(c); // committed before the loop serves anything else
        return;
    }
    case scores_message_kind::request: {
        std::array<score_entry, score_table_size> entries{};
        std::string why;
        if (storage->list(message.course, entries.data(), &why) != scores_backend_status::ok) {
            std::fprintf(stderr, "vantor-scores: %s\n", why.c_str());
        }
        c->reply = score_reply_encode(message.course, entries.data());
        c->pending++;
        asio::async_write(*c->socket, asio::buffer(c->reply), [c](const asio::error_code&, size_t) {
            c->pending--;
            connection_close(c);
        });
        return;
    }
    case scores_message_kind::refused:
        connection_close(c);
        return;
    }
}

static void connection_close(connection* c) {
    if (!c->open) {
        return;
    }
    c->open = false;
    c->deadline->cancel();
    asio::error_code ignored;
    c->socket->close(ignored);
}
