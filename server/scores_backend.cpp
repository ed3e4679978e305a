// server/scores_backend.cpp -- which storage engine serves a --db value
#include "server/scores_backend.h"

#include <cstring>

extern const scores_backend scores_backend_sqlite;   // server/scores_sqlite.cpp
extern const scores_backend scores_backend_postgres; // server/scores_postgres.cpp

const scores_backend* scores_backend_for(const char* db) {
    if (std::strncmp(db, scores_postgres_prefix, std::strlen(scores_postgres_prefix)) == 0) {
        return &scores_backend_postgres;
    }
    return &scores_backend_sqlite;
}
