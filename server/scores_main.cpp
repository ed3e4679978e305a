// server/scores_main.cpp -- vantor-scores, the Vantor high-score server: start-up and shutdown
#include <cstdio>
#include <string>

#include "server/scores_backend.h"
#include "server/scores_connections.h"
#include "server/scores_options.h"

int main(int argc, char** argv) {
    scores_options options{};
    switch (scores_options_parse(argc, argv, &options)) {
    case scores_options_outcome::help:
        scores_options_usage(stdout);
        return 0;
    case scores_options_outcome::error:
        return 2;
    case scores_options_outcome::run:
        break;
    }
    const scores_backend* storage = scores_backend_for(options.db.c_str());
    if (storage == nullptr) {
        std::fprintf(stderr, "vantor-scores: database %s: PostgreSQL support is not built\n", options.db.c_str());
        return 1;
    }
    std::string why;
    if (storage->open(options.db.c_str(), &why) != scores_backend_status::ok) {
        std::fprintf(stderr, "vantor-scores: database %s: %s\n", options.db.c_str(), why.c_str());
        return 1;
    }
    uint16_t port = 0;
    if (!scores_connections_listen(options.listen.c_str(), options.port, options.idle_limit_ms, &port)) {
        storage->close();
        return 1;
    }
    std::printf("vantor-scores: listening on %s:%u, database %s\n", options.listen.c_str(),
                static_cast<unsigned>(port), options.db.c_str());
    std::fflush(stdout);
    scores_connections_run(storage);
    storage->close();
    std::puts("vantor-scores: stopped");
    return 0;
}
