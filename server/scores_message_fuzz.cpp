// server/scores_message_fuzz.cpp -- libFuzzer target: any bytes through the vantor-scores message parser
//
// Besides crashes and sanitizer findings, it traps when a decision breaks what the rest of the
// server relies on: only whole messages of the right size are accepted, and an accepted entry is
// always storable (a name of 1 to 31 bytes, zero after it, a run time above zero).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "server/scores_message.h"

static void check(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

static void check_entry(const score_entry* entry) {
    const size_t length = strnlen(entry->name, score_name_size);
    check(length >= 1 && length <= score_name_size - 1);
    for (size_t i = length; i < score_name_size; i++) {
        check(entry->name[i] == '\0');
    }
    check(entry->time_ms != 0);
    check(entry->reserved == 0);
    check(entry->course < scores_course_limit);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t len = size < scores_message_capacity ? size : scores_message_capacity;
    const scores_message message = scores_message_parse(data, len);
    switch (message.kind) {
    case scores_message_kind::submit:
        check(len == score_submit_size && data[0] == score_type_submit);
        check_entry(&message.entry);
        check(std::memcmp(message.entry.name, data + score_message_body_offset + score_entry_name_offset,
                          strnlen(message.entry.name, score_name_size)) == 0);
        break;
    case scores_message_kind::request:
        check(len == score_request_size && data[0] == score_type_request);
        check(message.course == tov_bytes_load_u32(data + score_request_course_offset));
        break;
    case scores_message_kind::upload:
        // The header alone decides; what follows it in the read is the body's start, never more.
        check(len >= score_length_header_size && data[0] == score_type_upload);
        check(message.body_length == score_length_header_decode(data));
        check(message.body_length >= score_entry_size && message.body_length <= score_upload_max_body);
        check(len - score_length_header_size <= message.body_length);
        break;
    case scores_message_kind::download:
        check(len == score_download_size && data[0] == score_type_download);
        check(message.course == tov_bytes_load_u32(data + score_download_course_offset));
        check(message.rank == tov_bytes_load_u32(data + score_download_rank_offset));
        break;
    case scores_message_kind::incomplete:
        // Every shorter prefix of an incomplete input must be incomplete too, or the server would
        // have decided earlier on the same connection.
        check(len < score_submit_size);
        for (size_t prefix = 0; prefix < len; prefix++) {
            check(scores_message_parse(data, prefix).kind == scores_message_kind::incomplete);
        }
        break;
    case scores_message_kind::refused:
        check(len > 0);
        // Only an upload is answered when refused.
        check((message.answer != score_upload_stored) == (data[0] == score_type_upload));
        break;
    }
    return 0;
}
