// server/scores_backend.cpp -- which storage engine serves a --db value
#include "server/scores_backend.h"

#include <algorithm>
#include <cstring>

#include "server/scores_message.h"

// Maps a --db value to its engine's function table and holds the rules that engines share, so a
// run or replay is judged alike whichever one stores it. Nothing here keeps state: verdicts come
// back as return values, with the text of a refusal in why. The masked form of a database name is
// a copy for messages; an engine has to be opened with the original.
extern const scores_backend scores_backend_sqlite;   // server/scores_sqlite.cpp
extern const scores_backend scores_backend_postgres; // server/scores_postgres.cpp

// ---- constants

constexpr const char* password_mask = "***";
constexpr const char* password_parameter = "password=";

// ---- public functions

const scores_backend* scores_backend_for(const char* db) {
    if (std::strncmp(db, scores_postgres_prefix, std::strlen(scores_postgres_prefix)) == 0) {
        return &scores_backend_postgres;
    }
    return &scores_backend_sqlite;
}

bool scores_backend_storable(const score_entry* entries, size_t count, std::string* why) {
    for (size_t i = 0; i < count; i++) {
        scores_event refusal = scores_event::count;
        // The first refused run ends the check, and an empty batch passes.
        if (!scores_entry_storable(&entries[i], &refusal)) {
            *why = std::string("refused a run that may not be stored (") +
                   scores_event_table[static_cast<size_t>(refusal)].name + "); nothing of its batch was stored";
            return false;
        }
    }
    return true;
}

bool scores_backend_replay_decided(scores_backend_status status) {
    return status == scores_backend_status::ok || status == scores_backend_status::not_found ||
           status == scores_backend_status::duplicate || status == scores_backend_status::outside;
}

scores_backend_status scores_backend_replay_rank(bool found, bool below, uint32_t kept, std::string* why) {
    // Tested before found, so a run that is both missing and too low is outside, not not_found:
    // with kept at 100 and 100 stored runs ahead of it, waiting for the run would not help.
    if (below) {
        *why = (found ? "the run ranks" : "no stored run has this entry, and it would rank") +
               std::string(" below the best ") + std::to_string(kept) + " runs, which keep replays";
        return scores_backend_status::outside;
    }
    if (!found) {
        *why = "no stored run has this entry";
        return scores_backend_status::not_found;
    }
    return scores_backend_status::ok;
}

std::string scores_backend_shown(const char* db) {
    std::string shown = db;
    const size_t start = std::strlen(scores_postgres_prefix);
    if (shown.compare(0, start, scores_postgres_prefix) != 0) {
        return shown;
    }
    // postgresql://[user[:password]@][host][:port][/dbname][?name=value&...]
    const size_t authority_end = std::min(shown.find_first_of("/?", start), shown.size());
    const size_t at = shown.rfind('@', authority_end);
    const size_t colon = shown.find(':', start);
    if (at != std::string::npos && at >= start && colon < at) {
        shown.replace(colon + 1, at - colon - 1, password_mask);
    }
    for (size_t query = shown.find('?'); query != std::string::npos; query = shown.find('&', query + 1)) {
        if (shown.compare(query + 1, std::strlen(password_parameter), password_parameter) == 0) {
            const size_t value = query + 1 + std::strlen(password_parameter);
            // The value ends at the next & or, when find returns npos, at the end of the string.
            shown.replace(value, std::min(shown.find('&', value), shown.size()) - value, password_mask);
        }
    }
    return shown;
}
