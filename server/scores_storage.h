// server/scores_storage.h -- the scores kept by vantor-scores, in one SQLite database
#pragma once
#include <cstdint>

#include "net/score_protocol.h"

// ---- constants

constexpr uint32_t scores_course_capacity = 1000; // entries kept per course; the best stay

// ---- public functions

// Opens or creates the database (and its directory), WAL mode, schema. Prints why on standard error.
bool scores_storage_open(const char* path);
void scores_storage_close();
// Stores one entry and commits before returning; a course beyond capacity drops its worst entries.
bool scores_storage_submit(const score_entry* entry);
// entries (out): score_table_size records, best first by time then submission, empty ones last.
bool scores_storage_list(uint32_t course, score_entry* entries);
