// server/scores_events.h -- what vantor-scores counts and logs: refusals, evictions, storage trouble
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "net/score_protocol.h"

// ---- types

// Every event that ends a client's exchange early or keeps a run from being stored at once.
enum class scores_event : uint8_t {
    // refusals: a message or a connection that is not served
    unknown_type,      // the first byte is not a submit or a list request
    bad_length,        // more bytes than the message holds
    empty_name,        // a submit without a name
    bad_time,          // a submit with time 0 or too large to rank
    bad_course,        // a submit for a course number out of range
    incomplete,        // the client closed before its message was whole
    per_address,       // too many open connections from the client's address
    pool_full,         // every slot holds a client whose message is whole
    accept_failed,     // the system would not hand over a connection (out of descriptors, for one)
    // evictions: a connection closed by the server before it sent a whole message
    message_deadline,  // it did not finish its message in time
    oldest_incomplete, // the pool was full and it had waited longest: a newcomer took its slot
    oldest_from_address, // its address was at its limit and it had waited longest of that address's
    upload_too_slow,   // an upload's body came in slower than the minimum rate
    // storage
    run_dropped,       // the retry queue was full: a run that was read completely is lost
    storage_busy,      // another connection holds the write lock
    storage_full,      // the database or its disk is full
    storage_unavailable, // the engine cannot be reached
    storage_failed,    // any other storage error
    list_unanswered,   // storage could not read a course: the client was closed without a reply
    // a list answered from the committed state while runs of its course read before it were not yet committed
    list_before_commit,
    // replays not stored, one per upload answer but score_upload_stored, in the answers' order
    replay_too_large,
    replay_cut_short,
    replay_malformed,
    replay_mismatch,
    replay_unknown_course,
    replay_frame_count,
    replay_not_finite,
    replay_checkpoint_order,
    replay_wrong_start,
    replay_checkpoint_missed,
    replay_impossible_step,
    replay_no_run,
    replay_has_replay,
    replay_not_kept,
    replay_busy,
    replay_unavailable,
    count,
};

enum class scores_event_family : uint8_t { refusal, eviction, storage_error, dropped, unanswered, before_commit,
                                          replay_refusal };

struct scores_event_info {
    const char* name;           // the reason as logs and metrics label it
    scores_event_family family; // which metric counts it
};

// ---- constants

constexpr size_t scores_event_count = static_cast<size_t>(scores_event::count);

constexpr std::array<scores_event_info, scores_event_count> scores_event_table = {{
    {"unknown_type", scores_event_family::refusal},
    {"bad_length", scores_event_family::refusal},
    {"empty_name", scores_event_family::refusal},
    {"bad_time", scores_event_family::refusal},
    {"bad_course", scores_event_family::refusal},
    {"incomplete", scores_event_family::refusal},
    {"per_address", scores_event_family::refusal},
    {"pool_full", scores_event_family::refusal},
    {"accept_failed", scores_event_family::refusal},
    {"message_deadline", scores_event_family::eviction},
    {"oldest_incomplete", scores_event_family::eviction},
    {"oldest_from_address", scores_event_family::eviction},
    {"upload_too_slow", scores_event_family::eviction},
    {"run_dropped", scores_event_family::dropped},
    {"busy", scores_event_family::storage_error},
    {"full", scores_event_family::storage_error},
    {"unavailable", scores_event_family::storage_error},
    {"failed", scores_event_family::storage_error},
    {"list_unanswered", scores_event_family::unanswered},
    {"list_before_commit", scores_event_family::before_commit},
    {"too_large", scores_event_family::replay_refusal},
    {"cut_short", scores_event_family::replay_refusal},
    {"malformed", scores_event_family::replay_refusal},
    {"mismatch", scores_event_family::replay_refusal},
    {"unknown_course", scores_event_family::replay_refusal},
    {"frame_count", scores_event_family::replay_refusal},
    {"not_finite", scores_event_family::replay_refusal},
    {"checkpoint_order", scores_event_family::replay_refusal},
    {"wrong_start", scores_event_family::replay_refusal},
    {"checkpoint_missed", scores_event_family::replay_refusal},
    {"impossible_step", scores_event_family::replay_refusal},
    {"no_run", scores_event_family::replay_refusal},
    {"has_replay", scores_event_family::replay_refusal},
    {"not_kept", scores_event_family::replay_refusal},
    {"upload_busy", scores_event_family::replay_refusal},
    {"upload_unavailable", scores_event_family::replay_refusal},
}};

static_assert(static_cast<size_t>(scores_event::replay_unavailable) - static_cast<size_t>(scores_event::replay_too_large) ==
              score_upload_unavailable - score_upload_too_large);

// ---- public functions

// The event that counts and logs an upload refused with this answer (not score_upload_stored).
constexpr scores_event scores_event_of_upload(score_upload_result answer) {
    return static_cast<scores_event>(static_cast<size_t>(scores_event::replay_too_large) + answer - score_upload_too_large);
}
