// server/scores_replay.cpp -- whether an uploaded replay is a run the game could have played
//
// The step bounds come from the physics' own constants. Per frame, the moves along the ground and
// sideways (with what a wall slide adds: half the step again, and the push off the wall) reach at
// most `across_limit`; the body rises at most the foot probe's height (a landing's lift onto a step)
// or a wall jump's frame; it falls at most as far as in any of the last frames of a blink's length,
// plus what gravity adds in one frame, because a fall only speeds up by gravity and a blink keeps
// the speed it had. Any other step must be the start of a blink's travel: frames that each cover
// half the way left to one target (within the blink's reach of the eye), reached on the travel's
// last frame, which then moves normally; the trip's energy cost must fit the energy the run can have.
#include "server/scores_replay.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "courses/courses.h"
#include "physics/physics_constants.h"
#include "util/tov_units.h"

// ---- constants

constexpr float across_limit = (1.0f + slide_factor) * (move_speed_max + strafe_speed_max) * frame_seconds + 2.0f * push_off;
constexpr float rise_limit = std::max(foot_probe_height, (wall_jump_speed + wall_jump_boost) * frame_seconds);
constexpr float fall_growth = gravity_per_frame * frame_seconds; // units more per frame of falling
constexpr float step_slack = 1e-4f;  // world units of single-precision rounding in one step
constexpr float travel_slack = 1e-3f; // world units a travel frame may differ from half the way left
constexpr uint32_t halving_frames = static_cast<uint32_t>(blink_travel_frames) - 1; // travel frames before the arrival
constexpr size_t fall_memory = blink_travel_frames; // frames whose fall bounds the next one's
// A blink's target lies within its reach of the eye, aimed on the frame before the release: at most
// this far from the feet at the release.
constexpr float trip_limit = blink_reach + camera_eye_height + bob_height + across_limit + rise_limit;

// ---- types

// What the walk over the frames carries from one step to the next.
struct replay_walk {
    std::array<float, fall_memory> falls{}; // the last steps' downward distances (0 for rises)
    size_t next_fall = 0;                   // where the next one is written
    float energy = energy_full;
    uint64_t regen_from = 0;                // first frame that regains energy after the last release
};

// ---- internal helpers (declared)

static score_upload_result result_of(run_recording_fault fault);
static bool within(vector3 a, vector3 b, float reach);
static bool normal_step(replay_walk* walk, vector3 from, vector3 to);
static bool blink_travel(replay_walk* walk, const run_recording* run, size_t release, size_t* last);
static void remember_fall(replay_walk* walk, float fall);

// ---- public functions

score_upload_result scores_replay_check(const score_entry* entry, const uint8_t* recording, size_t size,
                                        run_recording* run) {
    if (run_recording_parse(recording, size, run) != nullptr) return score_upload_malformed;
    const course* c = course_find(entry->course);
    if (c == nullptr) return score_upload_unknown_course;
    if (run->course != entry->course || run->checkpoint_count != c->checkpoint_count ||
        run->finish_micros / micros_per_milli != entry->time_ms) {
        return score_upload_mismatch;
    }
    const run_recording_fault fault = run_recording_check(run);
    if (fault != run_recording_sound) return result_of(fault);
    if (!within(run->frames[0].position, c->start_position, scores_replay_start_reach)) return score_upload_wrong_start;
    for (uint32_t i = 0; i < c->checkpoint_count; i++) {
        const size_t frame = run->checkpoint_micros[i] / level_tick_micros;
        if (!within(run->frames[frame].position, c->checkpoints[i], course_checkpoint_reach + scores_replay_checkpoint_slack)) {
            return score_upload_checkpoint_missed;
        }
    }
    return scores_replay_steps_possible(run) ? score_upload_stored : score_upload_impossible_step;
}

bool scores_replay_steps_possible(const run_recording* run) {
    replay_walk walk{};
    for (size_t k = 1; k < run->frames.size(); k++) {
        if (k >= walk.regen_from) walk.energy = std::min(energy_full, walk.energy + blink_regen_per_frame);
        if (normal_step(&walk, run->frames[k - 1].position, run->frames[k].position)) continue;
        size_t last = k;
        if (!blink_travel(&walk, run, k - 1, &last)) return false;
        k = last;
    }
    return true;
}

// ---- internal helpers

static score_upload_result result_of(run_recording_fault fault) {
    switch (fault) {
    case run_recording_bad_frame_count:
        return score_upload_frame_count;
    case run_recording_bad_checkpoints:
        return score_upload_checkpoint_order;
    case run_recording_not_finite:
        return score_upload_not_finite;
    default:
        return score_upload_malformed;
    }
}

static bool within(vector3 a, vector3 b, float reach) {
    return vnorm3(vsub3(a, b)) <= reach;
}

// A step the movement makes in one frame; when it is one, its fall is remembered.
static bool normal_step(replay_walk* walk, vector3 from, vector3 to) {
    const vector3 step = vsub3(to, from);
    const float across = std::sqrt(step.x * step.x + step.z * step.z);
    const float fall = std::max(0.0f, -step.y);
    const float fastest = *std::max_element(walk->falls.begin(), walk->falls.end());
    if (across > across_limit + step_slack || step.y > rise_limit + step_slack ||
        fall > fastest + fall_growth + step_slack) {
        return false;
    }
    remember_fall(walk, fall);
    return true;
}

// Frames release+1 onward as a blink released at frame `release`: the first of them covers half the
// way to the target, which fixes the target; each next one half of what is left; the arrival frame
// lands on the target and moves from there like any frame. last (out): the last frame it covered.
static bool blink_travel(replay_walk* walk, const run_recording* run, size_t release, size_t* last) {
    const vector3 from = run->frames[release].position;
    const vector3 target = vadd3(from, vmuls3(vsub3(run->frames[release + 1].position, from), 1.0f / blink_travel_share));
    const float distance = vnorm3(vsub3(target, from));
    const float trip = distance / blink_reach;
    const float cost = trip <= 1.0f ? blink_cost : blink_cost * trip;
    if (distance > trip_limit || cost > walk->energy + step_slack) return false;
    walk->energy -= cost;
    walk->regen_from = release + blink_regen_delay_frames + 1;
    const size_t end = run->frames.size();
    size_t k = release + 1;
    vector3 expected = run->frames[k].position;
    for (uint32_t j = 1; j < halving_frames && k + 1 < end; j++) {
        const vector3 now = run->frames[k].position;
        expected = vadd3(now, vmuls3(vsub3(target, now), blink_travel_share));
        k++;
        if (!within(run->frames[k].position, expected, travel_slack)) return false;
    }
    *last = k;
    if (k + 1 >= end) return true; // the run ended during the travel
    // The arrival: the target, then one frame's moves with the speed kept from before the release.
    *last = k + 1;
    return normal_step(walk, target, run->frames[k + 1].position);
}

static void remember_fall(replay_walk* walk, float fall) {
    walk->falls[walk->next_fall] = fall;
    walk->next_fall = (walk->next_fall + 1) % walk->falls.size();
}
