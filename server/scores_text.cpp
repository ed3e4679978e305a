// server/scores_text.cpp -- how vantor-scores writes times and stored runs as text, for logs and the admin commands
#include "server/scores_text.h"
#include "util/tov_units.h"

#include <chrono>
#include <cstring>
#include <ctime>

// ---- constants

constexpr const char* formula_starts = "=+-@\t\r"; // a cell starting with one of these is a formula
constexpr char formula_guard = '\'';               // spreadsheets show the text after it as text

// ---- public functions

void scores_time_text(int64_t unix_ms, char (&text)[scores_time_text_size]) {
    const time_t seconds = static_cast<time_t>(unix_ms / static_cast<int64_t>(millis_per_second));
    tm utc{};
    gmtime_r(&seconds, &utc);
    // strftime returns the length without the closing zero, so the milliseconds overwrite that
    // zero: 19 characters plus ".123Z" make 24, within the 32 of the buffer.
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(unix_ms % static_cast<int64_t>(millis_per_second)));
}

void scores_stored_text(int64_t unix_ms, char (&text)[scores_time_text_size]) {
    // Without this case 0 would print as 1970-01-01T00:00:00.000Z, a time that looks real.
    if (unix_ms == 0) {
        text[0] = '\0';
        return;
    }
    scores_time_text(unix_ms, text);
}

int64_t scores_unix_ms_now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void scores_csv_header(FILE* out) { std::fputs("id,course,rank,time_ms,name,stored\n", out); }

void scores_csv_row(FILE* out, const scores_row* row, bool raw) {
    char stored[scores_time_text_size];
    scores_stored_text(row->stored_unix_ms, stored);
    // Leaves the name's quote open; the last fprintf closes it.
    std::fprintf(out, "%lld,%u,%u,%llu,\"", static_cast<long long>(row->id), row->entry.course, row->rank,
                 static_cast<unsigned long long>(row->entry.time_ms));
    // The bound keeps the read inside the field when a name fills it with no closing zero.
    const size_t length = strnlen(row->entry.name, score_name_size);
    // strchr also finds the closing zero of formula_starts, so without the length check an empty
    // name would get an apostrophe.
    if (!raw && length > 0 && std::strchr(formula_starts, row->entry.name[0]) != nullptr) {
        std::fputc(formula_guard, out);
    }
    for (size_t i = 0; i < length; i++) {
        // A quote inside a quoted cell is written twice: a"b becomes "a""b".
        if (row->entry.name[i] == '"') {
            std::fputc('"', out);
        }
        std::fputc(row->entry.name[i], out);
    }
    std::fprintf(out, "\",%s\n", stored);
}
