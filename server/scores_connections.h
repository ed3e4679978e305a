// server/scores_connections.h -- vantor-scores' clients: accepting, reading, answering, time limits
#pragma once
#include <cstdint>

#include "server/scores_backend.h"

// ---- constants

constexpr uint32_t scores_connection_limit = 128; // connections served at once; more are closed at once

// ---- public functions

// Binds, listens and catches SIGINT and SIGTERM; bound_port (out) is the port in use. Prints why on
// standard error when it cannot.
bool scores_connections_listen(const char* address, uint16_t port, uint32_t idle_limit_ms, uint16_t* bound_port);
// Serves until SIGINT or SIGTERM, then finishes the connections already made. A second signal ends at once.
void scores_connections_run(const scores_backend* backend);
