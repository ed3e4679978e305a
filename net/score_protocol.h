// net/score_protocol.h -- the high-score wire format, shared by the game's client and vantor-scores
//
// Every exchange is one TCP connection. All integers are little-endian, reserved bytes are zero.
//   submit      client -> server  56 bytes: byte 0 type 1, bytes 1-7 reserved, bytes 8-55 one entry
//   request     client -> server   8 bytes: byte 0 type 3, bytes 1-3 reserved, bytes 4-7 course
//   reply       server -> client 488 bytes: byte 0 type 4, bytes 1-3 zero, bytes 4-7 course,
//                                           then ten entries, rank 1 first, empty ones last
// The client does not read the reply header; vantor-scores fills it as above.
// An entry is 48 bytes: course (4), reserved (4), time_ms (8), name (32, zero-terminated unless
// it fills the field, zero after the end; an entry whose first name byte is 0 is empty).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "util/tov_bytes.h"

// ---- constants

constexpr uint16_t score_server_port = 14834;    // TCP port of the high-score server
constexpr uint32_t score_table_size = 10;        // entries in a reply and in the results table
constexpr uint32_t score_name_size = 32;         // bytes of the name field
constexpr size_t score_entry_size = 48;          // bytes of one entry
constexpr size_t score_submit_size = 56;         // bytes of a submit message
constexpr size_t score_request_size = 8;         // bytes of a list request
constexpr size_t score_reply_header_size = 8;    // bytes before the entries of a reply
constexpr size_t score_reply_size = score_reply_header_size + score_table_size * score_entry_size;

constexpr uint8_t score_type_submit = 1;  // byte 0 of a submit
constexpr uint8_t score_type_request = 3; // byte 0 of a list request
constexpr uint8_t score_type_reply = 4;   // byte 0 of a list reply

constexpr size_t score_entry_course_offset = 0;
constexpr size_t score_entry_reserved_offset = 4;
constexpr size_t score_entry_time_offset = 8;
constexpr size_t score_entry_name_offset = 16;
constexpr size_t score_message_body_offset = 8;     // the entry inside a submit
constexpr size_t score_request_course_offset = 4;   // the course inside a request
constexpr size_t score_reply_course_offset = 4;     // the course inside a reply header

// ---- types

// One high-score entry, the same bytes in memory and on the wire (little-endian).
struct score_entry {
    uint32_t course;              // level index - 2; 0 is the tutorial
    uint32_t reserved;            // zero
    uint64_t time_ms;             // run time in whole milliseconds
    char name[score_name_size];   // zero-terminated unless it fills the field; empty entry when name[0] is 0
};

static_assert(sizeof(score_entry) == score_entry_size);
static_assert(offsetof(score_entry, course) == score_entry_course_offset);
static_assert(offsetof(score_entry, reserved) == score_entry_reserved_offset);
static_assert(offsetof(score_entry, time_ms) == score_entry_time_offset);
static_assert(offsetof(score_entry, name) == score_entry_name_offset);
static_assert(score_reply_size == 488);

using score_submit_bytes = std::array<uint8_t, score_submit_size>;
using score_request_bytes = std::array<uint8_t, score_request_size>;
using score_reply_bytes = std::array<uint8_t, score_reply_size>;

// ---- public functions

// Writes the 48 wire bytes of an entry; the name field is copied as it is, all 32 bytes.
inline void score_entry_encode(const score_entry* entry, uint8_t* out) {
    tov_bytes_store_u32(out + score_entry_course_offset, entry->course);
    tov_bytes_store_u32(out + score_entry_reserved_offset, 0);
    tov_bytes_store_u64(out + score_entry_time_offset, entry->time_ms);
    std::memcpy(out + score_entry_name_offset, entry->name, score_name_size);
}

// Reads 48 wire bytes into an entry; the reserved field is ignored and comes back zero.
inline score_entry score_entry_decode(const uint8_t* in) {
    score_entry entry{};
    entry.course = tov_bytes_load_u32(in + score_entry_course_offset);
    entry.time_ms = tov_bytes_load_u64(in + score_entry_time_offset);
    std::memcpy(entry.name, in + score_entry_name_offset, score_name_size);
    return entry;
}

inline score_submit_bytes score_submit_encode(const score_entry* entry) {
    score_submit_bytes bytes{};
    bytes[0] = score_type_submit;
    score_entry_encode(entry, bytes.data() + score_message_body_offset);
    return bytes;
}

inline score_request_bytes score_request_encode(uint32_t course) {
    score_request_bytes bytes{};
    bytes[0] = score_type_request;
    tov_bytes_store_u32(bytes.data() + score_request_course_offset, course);
    return bytes;
}

// entries: score_table_size records, rank 1 first, empty ones after the last.
inline score_reply_bytes score_reply_encode(uint32_t course, const score_entry* entries) {
    score_reply_bytes bytes{};
    bytes[0] = score_type_reply;
    tov_bytes_store_u32(bytes.data() + score_reply_course_offset, course);
    for (uint32_t i = 0; i < score_table_size; i++) {
        score_entry_encode(&entries[i], bytes.data() + score_reply_header_size + i * score_entry_size);
    }
    return bytes;
}

// entries (out): score_table_size records from the reply's body, header not read.
inline void score_reply_decode(const uint8_t* reply, score_entry* entries) {
    for (uint32_t i = 0; i < score_table_size; i++) {
        entries[i] = score_entry_decode(reply + score_reply_header_size + i * score_entry_size);
    }
}
