// util/tov_socket.cpp -- blocking TCP/IPv4 sockets: address, connect, listen, accept, send, receive
#include "util/tov_socket.h"
#include "util/tov_units.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

// ---- constants ---------------------------------------------------------------------------------

constexpr int listen_backlog = 128;        // pending connections
constexpr uint32_t receive_step = 512;     // bytes per recv call; a shorter read ends the message

static tov_socket open_stream();
static void set_timeout(tov_socket socket, int option, int32_t millis);

// ---- public functions --------------------------------------------------------------------------

int32_t tov_socket_init()
{
    return 0;
}

void tov_socket_destroy() {}

int32_t tov_socket_address_create(tov_socket_address* address, const char* host, uint16_t port)
{
    memset(address, 0, sizeof *address);
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = host != NULL ? inet_addr(host) : htonl(INADDR_ANY);
    address->sin_port = htons(port);
    return 0;
}

void tov_socket_address_destroy(tov_socket_address*) {}

// A socket whose connect failed stays open and stored: the caller closes it.
int32_t tov_socket_connect(tov_socket* socket, const tov_socket_address* address)
{
    *socket = open_stream();
    if (*socket < 0)
        return *socket;
    return connect(*socket, reinterpret_cast<const sockaddr*>(address), sizeof *address);
}

// On a failed bind or listen the socket is closed and -1 stored, so the caller cannot close it twice.
int32_t tov_socket_listen(tov_socket* socket, const tov_socket_address* address)
{
    *socket = open_stream();
    if (*socket < 0)
        return *socket;
    int32_t result = bind(*socket, reinterpret_cast<const sockaddr*>(address), sizeof *address);
    if (result == 0)
        result = listen(*socket, listen_backlog);
    if (result < 0) {
        close(*socket);
        *socket = -1;
    }
    return result;
}

// Always 0: the caller tests the stored descriptor.
int32_t tov_socket_accept(tov_socket* listener, tov_socket* socket)
{
    *socket = accept(*listener, NULL, NULL);
    return 0;
}

// One send call, no retry of a partial send. MSG_NOSIGNAL: a peer that has gone away yields -1
// (EPIPE) instead of a SIGPIPE that would end the game.
int32_t tov_socket_send(tov_socket* socket, const tov_socket_buffer* buffer, int32_t timeout, int32_t no_delay)
{
    if (no_delay != 0) {
        const int on = 1;
        setsockopt(*socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    if (timeout != 0)
        set_timeout(*socket, SO_SNDTIMEO, timeout);
    return static_cast<int32_t>(send(*socket, buffer->data, buffer->len, MSG_NOSIGNAL));
}

// Reads in 512-byte steps until a read comes back short. A read of 0 or less ends the call with that
// result, keeping what was gathered; running out of memory drops it all and gives -1.
int32_t tov_socket_receive(tov_socket* socket, tov_socket_buffer* buffer, int32_t timeout)
{
    buffer->len = 0;
    buffer->data = NULL;
    if (timeout != 0)
        set_timeout(*socket, SO_RCVTIMEO, timeout);
    uint8_t block[receive_step];
    for (;;) {
        const ssize_t n = recv(*socket, block, receive_step, 0);
        if (n <= 0)
            return static_cast<int32_t>(n);
        const uint32_t read = static_cast<uint32_t>(n);
        uint8_t* grown = static_cast<uint8_t*>(buffer->data == NULL ? malloc(read)
                                                                    : realloc(buffer->data, buffer->len + read));
        if (grown == NULL) {
            free(buffer->data);
            buffer->data = NULL;
            buffer->len = 0;
            return -1;
        }
        memcpy(grown + buffer->len, block, read);
        buffer->data = grown;
        buffer->len += read;
        if (read != receive_step)
            return 0;
    }
}

int32_t tov_socket_close(tov_socket* socket)
{
    return close(*socket);
}

int32_t tov_socket_close_polite(tov_socket* socket)
{
    close(*socket);
    return 0;
}

// ---- internal helpers --------------------------------------------------------------------------

static tov_socket open_stream()
{
    return ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
}

// A refused option is not reported: the call goes on with the socket's previous setting.
static void set_timeout(tov_socket socket, int option, int32_t millis)
{
    timeval limit{};
    const int32_t per_second = static_cast<int32_t>(millis_per_second);
    limit.tv_sec = millis / per_second;
    limit.tv_usec = (millis % per_second) * static_cast<int32_t>(micros_per_milli);
    setsockopt(socket, SOL_SOCKET, option, &limit, sizeof limit);
}
