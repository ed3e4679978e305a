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
    refused,    // unknown type, extra bytes or an entry that may not be stored: close
};

struct scores_message {
    scores_message_kind kind;
    score_entry entry; // submit: name cut to 31 bytes and zero after its end, reserved zero
    uint32_t course;   // request: the course asked for
    scores_event why;  // refused: which refusal
};

// ---- public functions

// Whether a run may be stored: a name, a time above 0 that a signed 64-bit column ranks, a course
// below the limit. why (out): the refusal when it may not.
bool scores_entry_storable(const score_entry* entry, scores_event* why);
// Decides about everything received so far on one connection; pure, so it can be fuzzed.
scores_message scores_message_parse(const uint8_t* bytes, size_t len);
