// server/scores_message.cpp -- what vantor-scores makes of the bytes a client sent
#include "server/scores_message.h"

#include <cstring>

// ---- constants

// SQLite keeps signed 64-bit integers; longer runs than this could not be ranked.
constexpr uint64_t time_ms_limit = 0x7fffffffffffffffull; // milliseconds

static scores_message message_of(scores_message_kind kind);
static scores_message refusal(scores_event why);
static scores_message submit_parse(const uint8_t* bytes, size_t len);
static scores_message request_parse(const uint8_t* bytes, size_t len);
static scores_message upload_parse(const uint8_t* bytes, size_t len);
static scores_message download_parse(const uint8_t* bytes, size_t len);
static void name_normalise(char* name);

// ---- public functions

scores_message scores_message_parse(const uint8_t* bytes, size_t len) {
    if (len == 0) {
        return message_of(scores_message_kind::incomplete);
    }
    switch (bytes[0]) {
    case score_type_submit:
        return submit_parse(bytes, len);
    case score_type_request:
        return request_parse(bytes, len);
    case score_type_upload:
        return upload_parse(bytes, len);
    case score_type_download:
        return download_parse(bytes, len);
    default:
        return refusal(scores_event::unknown_type);
    }
}

bool scores_entry_storable(const score_entry* entry, scores_event* why) {
    // An empty name would end every table that shows it; time 0 is no run at all.
    if (entry->time_ms == 0 || entry->time_ms > time_ms_limit) {
        *why = scores_event::bad_time;
    } else if (entry->name[0] == '\0') {
        *why = scores_event::empty_name;
    } else if (entry->course >= scores_course_limit) {
        *why = scores_event::bad_course;
    } else {
        return true;
    }
    return false;
}

// ---- internal helpers

static scores_message message_of(scores_message_kind kind) {
    scores_message message{};
    message.kind = kind;
    return message;
}

static scores_message refusal(scores_event why) {
    scores_message message = message_of(scores_message_kind::refused);
    message.why = why;
    return message;
}

static scores_message submit_parse(const uint8_t* bytes, size_t len) {
    if (len < score_submit_size) {
        return message_of(scores_message_kind::incomplete);
    }
    if (len > score_submit_size) {
        return refusal(scores_event::bad_length);
    }
    scores_message message = message_of(scores_message_kind::submit);
    message.entry = score_entry_decode(bytes + score_message_body_offset);
    name_normalise(message.entry.name);
    scores_event why = scores_event::count;
    return scores_entry_storable(&message.entry, &why) ? message : refusal(why);
}

bool scores_upload_entry(const uint8_t* body, score_entry* entry) {
    *entry = score_entry_decode(body);
    name_normalise(entry->name);
    scores_event why = scores_event::count;
    return scores_entry_storable(entry, &why);
}

static scores_message request_parse(const uint8_t* bytes, size_t len) {
    if (len < score_request_size) {
        return message_of(scores_message_kind::incomplete);
    }
    if (len > score_request_size) {
        return refusal(scores_event::bad_length);
    }
    scores_message message = message_of(scores_message_kind::request);
    message.course = tov_bytes_load_u32(bytes + score_request_course_offset);
    return message;
}

// Only the header is judged here; the body may follow it in the same read (len beyond the header).
// A length beyond the bound is refused with an answer before any more is read.
static scores_message upload_parse(const uint8_t* bytes, size_t len) {
    if (len < score_length_header_size) {
        return message_of(scores_message_kind::incomplete);
    }
    const uint32_t body_length = score_length_header_decode(bytes);
    scores_message message = message_of(scores_message_kind::upload);
    message.body_length = body_length;
    if (body_length > score_upload_max_body) {
        message = refusal(scores_event_of_upload(score_upload_too_large));
        message.answer = score_upload_too_large;
    } else if (body_length < score_entry_size || len - score_length_header_size > body_length) {
        message = refusal(scores_event_of_upload(score_upload_malformed));
        message.answer = score_upload_malformed;
    }
    return message;
}

static scores_message download_parse(const uint8_t* bytes, size_t len) {
    if (len < score_download_size) {
        return message_of(scores_message_kind::incomplete);
    }
    if (len > score_download_size) {
        return refusal(scores_event::bad_length);
    }
    scores_message message = message_of(scores_message_kind::download);
    message.course = tov_bytes_load_u32(bytes + score_download_course_offset);
    message.rank = tov_bytes_load_u32(bytes + score_download_rank_offset);
    return message;
}

// A name without a zero byte in its field keeps its first 31 bytes; everything after the end is zeroed.
static void name_normalise(char* name) {
    size_t length = 0;
    while (length < score_name_size - 1 && name[length] != '\0') {
        length++;
    }
    std::memset(name + length, 0, score_name_size - length);
}
