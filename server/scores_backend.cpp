// server/scores_backend.cpp -- which storage engine serves a --db value
#include "server/scores_backend.h"

#include <cstring>

extern const scores_backend scores_backend_sqlite; // server/scores_sqlite.cpp

const scores_backend* scores_backend_for(const char* db) {
    if (std::strncmp(db, scores_postgres_prefix, std::strlen(scores_postgres_prefix)) == 0) {
        // The PostgreSQL engine is added here; until then such a URI has no engine.
        return nullptr;
    }
    return &scores_backend_sqlite;
}
