// tests/support/course_checks.cpp -- reading a scripted run's log
#include "tests/support/course_checks.h"

#include <cmath>

// ---- constants ---------------------------------------------------------------------------------

constexpr float eye_height = 1.7f;  // eyes above the feet
constexpr float beacon_rise = 1.5f; // a point of a checkpoint's beam, above the checkpoint
constexpr float full_turn = 6.2831855f;

// ---- public functions --------------------------------------------------------------------------

size_t course_collected_at(const course_log& log, uint32_t i, uint32_t count) {
    // Starts at 1 because the last checkpoint is recognised by comparing with the frame before.
    for (size_t k = 1; k < log.frames.size(); k++) {
        const course_frame& f = log.frames[k];
        const bool last = i + 1 == count;
        // With count 3, checkpoint 0 is collected when progress reads 1. Checkpoint 2 needs
        // progress 2 in the previous frame and the key wait set in this one.
        if (last ? (log.frames[k - 1].checkpoint == i && f.awaiting_anykey == 1) : f.checkpoint == i + 1) return k;
    }
    return log.frames.size();
}

size_t course_run_started_at(const course_log& log, uint32_t level_index) {
    size_t start = log.frames.size();
    for (size_t k = 1; k < log.frames.size(); k++) {
        if (log.frames[k].level == level_index && log.frames[k - 1].in_transition == 1 &&
            log.frames[k].in_transition == 0)
            start = k;
        // Later fades overwrite start, so a restarted level counts from its last start; the search
        // ends with the run.
        if (log.frames[k].awaiting_anykey == 1) break;
    }
    return start;
}

course_beacon_sight course_next_beacon_sight(const course_frame& from, vector3 next, uint32_t course_number) {
    const vector3 eye = {from.position.x, from.position.y + eye_height, from.position.z};
    const vector3 to_beam = vsub3({next.x, next.y + beacon_rise, next.z}, eye);
    const float hit = course_query_ray(eye, to_beam, course_number);
    course_beacon_sight sight;
    // A hit at 5 hides a beam point 12 away, while a hit at 15 lies behind it and gives 0.
    sight.hidden_at = hit > 0.0f && hit < vnorm3(to_beam) ? hit : 0.0f;
    // The remainder takes the shorter way round: heading 3.0 against yaw -3.0 differs by 6.0,
    // which wraps to about 0.28.
    sight.off_view = std::fabs(std::remainder(std::atan2(to_beam.x, to_beam.z) - from.yaw, full_turn));
    return sight;
}

size_t course_first_other_feet(const course_log& first, size_t first_start, const course_log& second,
                               size_t second_start) {
    size_t k = 0;
    while (k + second_start < second.frames.size() && k + first_start < first.frames.size()) {
        const vector3 a = first.frames[first_start + k].position;
        const vector3 b = second.frames[second_start + k].position;
        // Exact comparison, so even the smallest drift ends the match.
        if (a.x != b.x || a.y != b.y || a.z != b.z) break;
        k++;
    }
    return k;
}
