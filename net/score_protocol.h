// net/score_protocol.h -- the high-score wire format, shared by the game's client and vantor-scores
//
// Every exchange is one TCP connection. All integers are little-endian, reserved bytes are zero.
//   submit      client -> server  56 bytes: byte 0 type 1, bytes 1-7 reserved, bytes 8-55 one entry
//   request     client -> server   8 bytes: byte 0 type 3, bytes 1-3 reserved, bytes 4-7 course
//   reply       server -> client 488 bytes: byte 0 type 4, bytes 1-3 zero, bytes 4-7 course,
//                                           then ten entries, rank 1 first, empty ones last
//   upload      client -> server   8 + L bytes: byte 0 type 5, bytes 1-3 zero, bytes 4-7 body length L;
//                                           the body is an entry and a recorded run (net/run_recording.h);
//                                           L is at most score_upload_max_body, a larger L is refused
//                                           before any byte of the body is read
//   upload answer server -> client 8 bytes: byte 0 type 6, byte 1 the result (score_upload_result),
//                                           bytes 2-7 zero
//   download    client -> server  16 bytes: byte 0 type 7, bytes 1-3 zero, bytes 4-7 course,
//                                           bytes 8-11 rank (1 = the record), bytes 12-15 zero
//   download reply server -> client 8 + L bytes: byte 0 type 8, bytes 1-3 zero, bytes 4-7 body length L;
//                                           L = 0 means none; otherwise rank (4), zero (4), the entry,
//                                           the recorded run: the best-ranked run at or below the asked
//                                           rank that has a replay
// The client does not read the reply header; vantor-scores fills it as above.
// An entry is 48 bytes: course (4), reserved (4), time_ms (8), name (32, zero-terminated unless
// it fills the field, zero after the end; an entry whose first name byte is 0 is empty).
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "net/run_recording.h"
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
constexpr uint8_t score_type_upload = 5;          // byte 0 of a replay upload
constexpr uint8_t score_type_upload_answer = 6;   // byte 0 of the answer to an upload
constexpr uint8_t score_type_download = 7;        // byte 0 of a replay download request
constexpr uint8_t score_type_download_reply = 8;  // byte 0 of the answer to a download request

// Replay messages: a header with a length, then that many bytes.
constexpr size_t score_length_header_size = 8;    // bytes of an upload's or a download reply's header
constexpr size_t score_length_offset = 4;         // the body length inside that header
constexpr size_t score_upload_max_body = score_entry_size + run_recording_max_size; // bytes
constexpr size_t score_upload_answer_size = 8;
constexpr size_t score_upload_result_offset = 1;  // the result inside an upload answer
constexpr size_t score_download_size = 16;
constexpr size_t score_download_course_offset = 4;
constexpr size_t score_download_rank_offset = 8;
constexpr size_t score_download_rank_size = 8;    // rank and 4 zero bytes before the entry of a reply body
constexpr size_t score_download_max_body = score_download_rank_size + score_upload_max_body; // bytes

// Byte 1 of an upload answer: 0 when the replay was stored, otherwise why it was not.
enum score_upload_result : uint8_t {
    score_upload_stored = 0,
    score_upload_too_large = 1,        // the length is beyond score_upload_max_body; the body was not read
    score_upload_cut_short = 2,        // the connection ended before the whole body came
    score_upload_malformed = 3,        // the entry may not be stored, or the body is not a recorded run
    score_upload_mismatch = 4,         // the recording's course or finishing time is not its entry's
    score_upload_unknown_course = 5,   // no course with that number has start and checkpoints here
    score_upload_frame_count = 6,      // the frames do not cover the finishing time in frame steps
    score_upload_not_finite = 7,       // a frame holds an infinity or a NaN
    score_upload_checkpoint_order = 8, // checkpoint times decrease, or the last is not the finish
    score_upload_wrong_start = 9,      // the first frame's feet are not at the course's start
    score_upload_checkpoint_missed = 10, // at a checkpoint's frame the feet are not at that checkpoint
    score_upload_impossible_step = 11, // a step between two frames that the movement cannot make
    score_upload_no_run = 12,          // no stored run has this entry (after waiting a few seconds)
    score_upload_has_replay = 13,      // the run with this entry has a replay already
    score_upload_not_kept = 14,        // the run is not among the runs of its course that keep replays
    score_upload_busy = 15,            // the uploads waiting for storage fill the byte budget
    score_upload_unavailable = 16,     // the database could not be reached
    score_upload_result_count          // not a result: the number of them
};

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

// The 8-byte header of an upload or of a download reply: its type and the body length.
inline std::array<uint8_t, score_length_header_size> score_length_header_encode(uint8_t type, uint32_t body_length) {
    std::array<uint8_t, score_length_header_size> bytes{};
    bytes[0] = type;
    tov_bytes_store_u32(bytes.data() + score_length_offset, body_length);
    return bytes;
}

inline uint32_t score_length_header_decode(const uint8_t* header) {
    return tov_bytes_load_u32(header + score_length_offset);
}

// A whole upload: header, entry, recorded run (the recording's bytes as they are); empty for a
// recording larger than any (a caller's mistake).
inline std::vector<uint8_t> score_upload_encode(const score_entry* entry, const uint8_t* recording, size_t size) {
    if (size > run_recording_max_size) return {};
    const auto header = score_length_header_encode(score_type_upload, static_cast<uint32_t>(score_entry_size + size));
    // Sized once and filled in place: the bound above and no growing insert keep GCC 12's bounds
    // warnings quiet at every caller.
    std::vector<uint8_t> bytes(score_length_header_size + score_entry_size + size);
    std::memcpy(bytes.data(), header.data(), header.size());
    score_entry_encode(entry, bytes.data() + score_length_header_size);
    std::copy(recording, recording + size, bytes.begin() + score_length_header_size + score_entry_size);
    return bytes;
}

inline std::array<uint8_t, score_upload_answer_size> score_upload_answer_encode(score_upload_result result) {
    std::array<uint8_t, score_upload_answer_size> bytes{};
    bytes[0] = score_type_upload_answer;
    bytes[score_upload_result_offset] = result;
    return bytes;
}

inline std::array<uint8_t, score_download_size> score_download_encode(uint32_t course, uint32_t rank) {
    std::array<uint8_t, score_download_size> bytes{};
    bytes[0] = score_type_download;
    tov_bytes_store_u32(bytes.data() + score_download_course_offset, course);
    tov_bytes_store_u32(bytes.data() + score_download_rank_offset, rank);
    return bytes;
}

// A whole download reply that holds a replay: header, rank, entry, recorded run; empty for a
// recording larger than any (a caller's mistake).
inline std::vector<uint8_t> score_download_reply_encode(uint32_t rank, const score_entry* entry,
                                                        const uint8_t* recording, size_t size) {
    if (size > run_recording_max_size) return {};
    const size_t body = score_download_rank_size + score_entry_size + size;
    const auto header = score_length_header_encode(score_type_download_reply, static_cast<uint32_t>(body));
    std::vector<uint8_t> bytes(score_length_header_size + body);
    std::memcpy(bytes.data(), header.data(), header.size());
    tov_bytes_store_u32(bytes.data() + score_length_header_size, rank);
    score_entry_encode(entry, bytes.data() + score_length_header_size + score_download_rank_size);
    std::copy(recording, recording + size, bytes.end() - static_cast<std::ptrdiff_t>(size));
    return bytes;
}

// The body of a download reply (after its header, `length` bytes, not 0): false when it is too short
// to hold a rank and an entry. recording (out) points into `body`.
inline bool score_download_reply_decode(const uint8_t* body, size_t length, uint32_t* rank, score_entry* entry,
                                        const uint8_t** recording, size_t* recording_size) {
    constexpr size_t fixed = score_download_rank_size + score_entry_size;
    if (length < fixed || length > score_download_max_body) return false;
    *rank = tov_bytes_load_u32(body);
    *entry = score_entry_decode(body + score_download_rank_size);
    *recording = body + fixed;
    *recording_size = length - fixed;
    return true;
}
