// server/scores_text.h -- how vantor-scores writes times and stored runs as text, for logs and the admin commands
#pragma once
#include <cstdint>
#include <cstdio>

#include "server/scores_backend.h"

// ---- constants

constexpr size_t scores_time_text_size = 32; // bytes, enough for "2026-12-16T03:57:07.123Z" and its zero

// ---- public functions

// Writes unix_ms as ISO 8601 UTC with milliseconds ("2026-12-16T03:57:07.123Z") into text.
void scores_time_text(int64_t unix_ms, char (&text)[scores_time_text_size]);
// The same for when a run was stored; "" for runs stored before the time was kept (0).
void scores_stored_text(int64_t unix_ms, char (&text)[scores_time_text_size]);
int64_t scores_unix_ms_now(); // the wall clock, milliseconds since 1970 UTC
// The header line of an export, then one line per run; names are quoted so commas, quotes and line
// breaks survive. A name a spreadsheet would take for a formula (starting with = + - @, a tab or a
// carriage return) gets an apostrophe in front inside its quotes, unless raw asks for the bytes as stored.
void scores_csv_header(FILE* out);
void scores_csv_row(FILE* out, const scores_row* row, bool raw);
