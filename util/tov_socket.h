// util/tov_socket.h -- thin blocking TCP/IPv4 layer over the BSD socket calls
#pragma once
#include <cstdint>
#include <netinet/in.h>

typedef int32_t tov_socket;             // one descriptor, negative when creation or accept failed
typedef sockaddr_in tov_socket_address; // address and port in network byte order

struct tov_socket_buffer {
    uint32_t len;  // bytes at data
    uint8_t* data; // caller's bytes for send; a malloc block the caller frees after receive
};

// Results follow the system calls: 0 or more on success, negative on failure with errno set.
// Timeouts are in milliseconds; 0 leaves the socket's timeout as it is (by default: none).
int32_t tov_socket_init();
void tov_socket_destroy();
int32_t tov_socket_address_create(tov_socket_address* address, const char* host, uint16_t port);
void tov_socket_address_destroy(tov_socket_address* address);
int32_t tov_socket_connect(tov_socket* socket, const tov_socket_address* address);
int32_t tov_socket_listen(tov_socket* socket, const tov_socket_address* address);
int32_t tov_socket_accept(tov_socket* listener, tov_socket* socket);
int32_t tov_socket_send(tov_socket* socket, const tov_socket_buffer* buffer, int32_t timeout, int32_t no_delay);
int32_t tov_socket_receive(tov_socket* socket, tov_socket_buffer* buffer, int32_t timeout);
int32_t tov_socket_close(tov_socket* socket);
int32_t tov_socket_close_polite(tov_socket* socket);
