// server/scores_backend.cpp -- which storage engine serves a --db value
#include "server/scores_backend.h"

#include <cstring>

#include "server/scores_message.h"

extern const scores_backend scores_backend_sqlite;   // server/scores_sqlite.cpp
extern const scores_backend scores_backend_postgres; // server/scores_postgres.cpp

const scores_backend* scores_backend_for(const char* db) {
    if (std::strncmp(db, scores_postgres_prefix, std::strlen(scores_postgres_prefix)) == 0) {
        return &scores_backend_postgres;
    }
    return &scores_backend_sqlite;
}

bool scores_backend_storable(const score_entry* entries, size_t count, std::string* why) {
    for (size_t i = 0; i < count; i++) {
        scores_event refusal = scores_event::count;
        if (!scores_entry_storable(&entries[i], &refusal)) {
            *why = std::string("refused a run that may not be stored (") +
                   scores_event_table[static_cast<size_t>(refusal)].name + "); nothing of its batch was stored";
            return false;
        }
    }
    return true;
}
