// server/scores_message.h -- what vantor-scores makes of the bytes a client sent
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/score_protocol.h"
#include "server/scores_events.h"

// ---- constants

// One byte more than the longest message, so a read that fills it shows extra bytes.
constexpr size_t scores_message_capacity = score_submit_size + 1; // bytes
constexpr uint32_t scores_course_limit = 256; // submits for course numbers at or above it are refused

// ---- types

enum class scores_message_kind : uint8_t {
    incomplete, // a prefix of a valid message: read more
    submit,     // a whole submit with a storable entry
    request,    // a whole list request
    upload,     // an upload's header with a body length within the bound: read the body
    download,   // a whole replay download request
    refused,    // unknown type, extra bytes or an entry that may not be stored: close
};

struct scores_message {
    scores_message_kind kind;
    score_entry entry; // submit: name cut to 31 bytes and zero after its end, reserved zero
    uint32_t course;   // request, download: the course asked for
    uint32_t rank;     // download: the best rank asked for (1 = the record)
    uint32_t body_length; // upload: bytes of the body that follow the header
    scores_event why;  // refused: which refusal
    score_upload_result answer; // refused: the answer an upload is given (score_upload_stored: none)
};

// ---- public functions

// Whether a run may be stored: a name, a time above 0 that a signed 64-bit column ranks, a course
// below the limit. why (out): the refusal when it may not.
bool scores_entry_storable(const score_entry* entry, scores_event* why);
// The entry at the start of an upload's body, read like a submit's: false when it may not be stored.
bool scores_upload_entry(const uint8_t* body, score_entry* entry);
// Decides about everything received so far on one connection; pure, so it can be fuzzed.
scores_message scores_message_parse(const uint8_t* bytes, size_t len);
