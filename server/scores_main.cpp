// server/scores_main.cpp -- vantor-scores, the Vantor high-score server: start-up and shutdown
#include <cstdio>

#include "server/scores_connections.h"
#include "server/scores_options.h"
#include "server/scores_storage.h"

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
    if (!scores_storage_open(options.db.c_str())) {
        return 1;
    }
    uint16_t port = 0;
    if (!scores_connections_listen(options.listen.c_str(), options.port, options.idle_limit_ms, &port)) {
        scores_storage_close();
        return 1;
    }
    std::printf("vantor-scores: listening on %s:%u, database %s\n", options.listen.c_str(),
                static_cast<unsigned>(port), options.db.c_str());
    std::fflush(stdout);
    scores_connections_run();
    scores_storage_close();
    std::puts("vantor-scores: stopped");
    return 0;
}
