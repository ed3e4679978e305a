// tests/support/scores_test_table.h -- a score table as tests compare it: time and name per rank
#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "net/score_protocol.h"

struct test_ranked {
    uint64_t time_ms;
    std::string name; // the name's bytes up to its end
};

bool operator==(const test_ranked& a, const test_ranked& b);
void PrintTo(const test_ranked& row, std::ostream* out);

// The rows of a table of score_table_size entries, up to the first empty one.
std::vector<test_ranked> test_ranked_rows(const score_entry* table);
// One entry as the game would send it; the name is cut to the field.
score_entry test_entry_of(uint32_t course, uint64_t time_ms, const std::string& name);
// "r100" and the like; built with snprintf, which GCC 12's -Wrestrict does not misread.
std::string test_numbered(const char* prefix, uint64_t n);
