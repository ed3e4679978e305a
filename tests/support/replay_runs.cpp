// tests/support/replay_runs.cpp -- recorded runs the movement could make, and replay exchanges
#include "tests/support/replay_runs.h"

#include <algorithm>
#include <cmath>
#include <unistd.h>
#include <vector>

#include "courses/courses.h"
#include "tests/support/net_test_socket.h"

namespace {

// These three stay a little under what the movement itself can do, so that rounding does not push
// a step over its limit.
constexpr float walk_fastest = 0.19f;   // units across per frame at most (running is 0.2)
constexpr float rise_fastest = 0.25f;   // units up per frame (a landing lifts 0.3125)
constexpr float fall_growth = 0.008f;   // units more per frame of falling (gravity adds 0.00815)
constexpr int exchange_ms = 10000;      // an upload may wait for its run a few seconds

float across(vector3 a, vector3 b) { return std::hypot(b.x - a.x, b.z - a.z); }

// Frames of a walk from a to b with a horizontal step of `speed` (the vertical part may take longer).
void walk(std::vector<run_recording_pose>* frames, vector3 a, vector3 b, float speed) {
    vector3 at = a;
    // Starts at 0 on each leg and grows per frame, so n frames drop 0.008 x n(n+1)/2: a drop of 1
    // unit takes 16 frames, as 15 give just 0.96.
    float fall = 0.0f;
    while (at.x != b.x || at.y != b.y || at.z != b.z) {
        const float left = across(at, b);
        // Landing exactly on b is what lets the loop's exact float comparison end. It also keeps a
        // purely vertical leg, where left is 0, away from the division.
        if (left <= speed) {
            at.x = b.x;
            at.z = b.z;
        } else {
            at.x += (b.x - at.x) * speed / left;
            at.z += (b.z - at.z) * speed / left;
        }
        if (b.y > at.y) {
            // The clamp ends the climb on b.y exactly. A rise of 1 unit takes four frames, and
            // when the horizontal part is done sooner the rest goes straight up.
            at.y = std::min(b.y, at.y + rise_fastest);
        } else if (b.y < at.y) {
            fall += fall_growth;
            at.y = std::max(b.y, at.y - fall);
        }
        frames->push_back({at, 0.0f});
    }
}

// Whether the peer closed or the time ran out is dropped here; callers judge a reply by its size
// and contents.
std::string receive_all(int fd, size_t* got) {
    bool closed = false;
    const std::string bytes = test_receive(fd, exchange_ms, &closed);
    *got = bytes.size();
    return bytes;
}

} // namespace

run_recording test_replay_walk(uint32_t course_number, uint32_t frame_count) {
    const course* c = course_find(course_number);
    run_recording run{};
    run.course = course_number;
    run.checkpoint_count = c->checkpoint_count;
    // Horizontal length of all legs, which sets the speed at 1.5 times the mean needed. With 30
    // units in 300 frames that is 0.15 per frame, about 200 frames of walking, leaving room for
    // climbs, falls and the wait. With 60 units the cap of 0.19 applies and the walk does not fit.
    float length = 0.0f;
    vector3 from = c->start_position;
    for (uint32_t i = 0; i < c->checkpoint_count; i++) {
        length += across(from, c->checkpoints[i]);
        from = c->checkpoints[i];
    }
    // The fastest walk that fits, then the wait at the start that makes it end on the last frame.
    const float speed = std::min(walk_fastest, length / static_cast<float>(frame_count) * 1.5f);
    std::vector<run_recording_pose> moving;
    std::array<size_t, run_recording_max_checkpoints> reached{};
    from = c->start_position;
    for (uint32_t i = 0; i < c->checkpoint_count; i++) {
        walk(&moving, from, c->checkpoints[i], speed);
        // The count of moving frames so far, which serves below as the checkpoint's frame offset
        // from the end of the wait.
        reached[i] = moving.size();
        from = c->checkpoints[i];
    }
    // The extra one is the start pose, frame 0. A run that does not fit goes back with its course
    // and checkpoint count set but no frames.
    if (moving.size() + 1 > frame_count) return run;
    // For 301 frames and 200 moving ones the wait is 100: frames 0 to 100 stand at the start and
    // 101 to 300 walk. The check above keeps this unsigned subtraction from wrapping.
    const size_t wait = frame_count - 1 - moving.size();
    run.frames.assign(wait + 1, {c->start_position, 0.0f});
    run.frames.insert(run.frames.end(), moving.begin(), moving.end());
    // With a wait of 100, a checkpoint reached after 50 moving frames lies on frame 150, and its
    // time is 150 ticks.
    for (uint32_t i = 0; i < c->checkpoint_count; i++) run.checkpoint_micros[i] = (wait + reached[i]) * level_tick_micros;
    // The finish is the last checkpoint, so the course must have at least one.
    run.finish_micros = run.checkpoint_micros[c->checkpoint_count - 1];
    return run;
}

run_recording test_straight_run(uint32_t frames, uint32_t checkpoint_count, run_recording_pose start, vector3 step,
                                float turn) {
    run_recording run{};
    run.checkpoint_count = checkpoint_count;
    run.finish_micros = frames * level_tick_micros;
    for (uint32_t i = 0; i < checkpoint_count; i++) {
        // Multiplied before dividing, so the last checkpoint falls exactly on the finish: 100
        // frames and 3 checkpoints give frames 33, 66 and 100.
        run.checkpoint_micros[i] = (frames * (i + 1) / checkpoint_count) * level_tick_micros;
    }
    for (uint32_t k = 0; k <= frames; k++) {
        // Poses are computed from the start rather than from the previous pose, so rounding errors
        // do not add up over a long run.
        const float f = static_cast<float>(k);
        const vector3 at = {start.position.x + step.x * f, start.position.y + step.y * f, start.position.z + step.z * f};
        run.frames.push_back({at, start.yaw + turn * f});
    }
    return run;
}

score_entry test_replay_entry(const run_recording* run, const std::string& name) {
    score_entry entry{};
    entry.course = run->course;
    // Whole milliseconds, rounded down: 12345678 microseconds become 12345.
    entry.time_ms = run->finish_micros / 1000;
    // copy writes no terminator; the zeroed entry supplies it because the last byte is left alone.
    // A longer name is cut.
    name.copy(entry.name, score_name_size - 1);
    return entry;
}

std::string test_replay_bytes(const run_recording* run) {
    const std::vector<uint8_t> bytes = run_recording_encode(run);
    return std::string(bytes.begin(), bytes.end());
}

std::string test_replay_upload_bytes(const score_entry* entry, const std::string& recording) {
    const std::vector<uint8_t> bytes =
        score_upload_encode(entry, reinterpret_cast<const uint8_t*>(recording.data()), recording.size());
    return std::string(bytes.begin(), bytes.end());
}

// The outcome is read from the answer alone. The result byte goes through uint8_t, giving 0 to
// 255, so it cannot be mistaken for the -1 of a failed exchange.
int test_replay_upload(uint16_t port, const score_entry* entry, const std::string& recording) {
    const int fd = test_connect(port);
    if (fd < 0) return -1;
    test_send(fd, test_replay_upload_bytes(entry, recording));
    size_t got = 0;
    const std::string answer = receive_all(fd, &got);
    close(fd);
    // The size is compared first, so an empty answer is never indexed.
    if (got != score_upload_answer_size || static_cast<uint8_t>(answer[0]) != score_type_upload_answer) return -1;
    return static_cast<uint8_t>(answer[score_upload_result_offset]);
}

test_download test_replay_download(uint16_t port, uint32_t course, uint32_t rank) {
    test_download result{};
    const int fd = test_connect(port);
    if (fd < 0) return result;
    const auto request = score_download_encode(course, rank);
    test_send(fd, std::string(request.begin(), request.end()));
    size_t got = 0;
    const std::string reply = receive_all(fd, &got);
    close(fd);
    if (got < score_length_header_size || static_cast<uint8_t>(reply[0]) != score_type_download_reply) return result;
    const auto* bytes = reinterpret_cast<const uint8_t*>(reply.data());
    const uint32_t length = score_length_header_decode(bytes);
    // The reply must be exactly as long as its header says: one cut short or followed by extra
    // bytes counts as unanswered.
    if (got != score_length_header_size + length) return result;
    result.answered = true;
    // A length of 0, the header alone, is the server saying there is no replay; the decoder is
    // then skipped.
    result.none = length == 0;
    const uint8_t* recording = nullptr;
    size_t size = 0;
    if (!result.none &&
        !score_download_reply_decode(bytes + score_length_header_size, length, &result.rank, &result.entry, &recording, &size)) {
        // A body that does not decode also counts as unanswered, so callers check answered before
        // the other fields.
        result.answered = false;
        return result;
    }
    if (!result.none) result.recording.assign(reinterpret_cast<const char*>(recording), size);
    return result;
}
