// tests/support/scores_test_table.cpp -- a score table as tests compare it: time and name per rank
#include "tests/support/scores_test_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// Converts between score entries and the plain time-and-name rows that tests compare and print,
// where a name ends at its first NUL or at the field's end.
bool operator==(const test_ranked& a, const test_ranked& b) { return a.time_ms == b.time_ms && a.name == b.name; }

void PrintTo(const test_ranked& row, std::ostream* out) { *out << row.name << "@" << row.time_ms; }

std::vector<test_ranked> test_ranked_rows(const score_entry* table) {
    std::vector<test_ranked> rows;
    for (uint32_t i = 0; i < score_table_size && table[i].name[0] != '\0'; i++) {
        rows.push_back({table[i].time_ms, std::string(table[i].name, strnlen(table[i].name, score_name_size))});
    }
    return rows;
}

score_entry test_entry_of(uint32_t course, uint64_t time_ms, const std::string& name) {
    score_entry entry{};
    entry.course = course;
    entry.time_ms = time_ms;
    // A shorter name keeps the zero fill behind it; one of score_name_size bytes or more fills the
    // field and leaves no NUL.
    std::memcpy(entry.name, name.data(), std::min<size_t>(name.size(), score_name_size));
    return entry;
}

std::string test_numbered(const char* prefix, uint64_t n) {
    // snprintf keeps the last byte for the NUL, so longer text is cut to score_name_size - 1
    // characters.
    char text[score_name_size];
    std::snprintf(text, sizeof text, "%s%llu", prefix, static_cast<unsigned long long>(n));
    return text;
}
