// server/scores_metrics.h -- vantor-scores' counters in Prometheus text format at GET /metrics
#pragma once
#include <cstdint>
#include <string>

// ---- public functions

// Binds address:port and serves on a thread of libmicrohttpd's; bound_port (out) is the port in
// use. Logs why on standard error when it cannot.
bool scores_metrics_start(const char* address, uint16_t port, uint16_t* bound_port);
void scores_metrics_stop();
std::string scores_metrics_text(); // the page, as served
