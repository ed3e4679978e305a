// net/run_recording.cpp -- a run recorded frame by frame: its bytes written and read back, and the
// rules its times and frames must keep
#include "net/run_recording.h"

#include <cmath>
#include <cstring>

#include "util/tov_bytes.h"
#include "util/tov_crc32.h"

// ---- constants ---------------------------------------------------------------------------------

constexpr std::array<uint8_t, 4> file_magic = {'V', 'B', 'S', 'T'};
constexpr uint32_t file_version = 1;
constexpr size_t version_offset = 4;
constexpr size_t course_offset = 8;
constexpr size_t checkpoint_count_offset = 12;
constexpr size_t finish_offset = 16;
constexpr size_t frame_count_offset = 24;
// Encoding never stores this field: its zeros come from the zero-filled buffer, and parsing
// rejects any other value.
constexpr size_t reserved_offset = 28;
constexpr size_t pose_y_offset = 4;     // within a frame
constexpr size_t pose_z_offset = 8;
constexpr size_t pose_yaw_offset = 12;

// ---- public functions --------------------------------------------------------------------------

std::vector<uint8_t> run_recording_encode(const run_recording* run) {
    // The run is not checked here, so the caller must keep checkpoint_count within
    // run_recording_max_checkpoints, because it also indexes the fixed checkpoint_micros array
    // below.
    const uint32_t frame_count = static_cast<uint32_t>(run->frames.size());
    std::vector<uint8_t> bytes(run_recording_size(run->checkpoint_count, frame_count), 0);
    uint8_t* b = bytes.data();
    std::memcpy(b, file_magic.data(), file_magic.size());
    tov_bytes_store_u32(b + version_offset, file_version);
    tov_bytes_store_u32(b + course_offset, run->course);
    tov_bytes_store_u32(b + checkpoint_count_offset, run->checkpoint_count);
    tov_bytes_store_u64(b + finish_offset, run->finish_micros);
    tov_bytes_store_u32(b + frame_count_offset, frame_count);
    // One cursor runs through both variable parts: the frames start wherever the checkpoint times
    // end, so the two loops must keep this order.
    uint8_t* at = b + run_recording_header_size;
    for (uint32_t i = 0; i < run->checkpoint_count; i++, at += run_recording_checkpoint_size) {
        tov_bytes_store_u64(at, run->checkpoint_micros[i]);
    }
    for (const run_recording_pose& p : run->frames) {
        tov_bytes_store_f32(at, p.position.x);
        tov_bytes_store_f32(at + pose_y_offset, p.position.y);
        tov_bytes_store_f32(at + pose_z_offset, p.position.z);
        tov_bytes_store_f32(at + pose_yaw_offset, p.yaw);
        at += run_recording_frame_size;
    }
    // The checksum covers all bytes before it, so it has to be computed after every other field is
    // in place.
    const size_t body = bytes.size() - run_recording_checksum_size;
    tov_bytes_store_u32(b + body, tov_crc32(b, body));
    return bytes;
}

const char* run_recording_parse(const uint8_t* b, size_t size, run_recording* out) {
    // With at least 36 bytes present, the header loads below stay inside the buffer and the
    // subtraction that finds the checksum cannot wrap around.
    if (size < run_recording_header_size + run_recording_checksum_size) return "too short";
    if (std::memcmp(b, file_magic.data(), file_magic.size()) != 0) return "not a recorded run";
    // Tested ahead of the length and checksum, so another version is reported as such and not as
    // damage.
    if (tov_bytes_load_u32(b + version_offset) != file_version) return "a version this program does not read";
    const uint32_t count = tov_bytes_load_u32(b + checkpoint_count_offset);
    // Both counts come from the input and are bounded before they size or index anything: this one
    // indexes a 16-entry array, the next sets how much is allocated for frames.
    if (count == 0 || count > run_recording_max_checkpoints) return "a checkpoint count out of range";
    const uint32_t frame_count = tov_bytes_load_u32(b + frame_count_offset);
    if (frame_count > run_recording_max_frames) return "too many frames";
    // An exact match is required, so trailing bytes are refused too: one checkpoint and one frame
    // need 32 + 8 + 16 + 4 = 60 bytes. The loops below rely on this and test no bounds themselves.
    if (size != run_recording_size(count, frame_count)) return "a length that does not match its counts";
    const size_t body = size - run_recording_checksum_size;
    if (tov_bytes_load_u32(b + body) != tov_crc32(b, body)) return "a checksum that does not match";
    if (tov_bytes_load_u32(b + reserved_offset) != 0) return "reserved bytes set";

    // Filled locally and moved out at the end, so a failed parse leaves *out untouched. Checkpoint
    // slots past the count stay zero.
    run_recording run{};
    run.course = tov_bytes_load_u32(b + course_offset);
    run.checkpoint_count = count;
    run.finish_micros = tov_bytes_load_u64(b + finish_offset);
    const uint8_t* at = b + run_recording_header_size;
    for (uint32_t i = 0; i < count; i++, at += run_recording_checkpoint_size) {
        run.checkpoint_micros[i] = tov_bytes_load_u64(at);
    }
    run.frames.resize(frame_count);
    for (run_recording_pose& p : run.frames) {
        p.position = {tov_bytes_load_f32(at), tov_bytes_load_f32(at + pose_y_offset), tov_bytes_load_f32(at + pose_z_offset)};
        p.yaw = tov_bytes_load_f32(at + pose_yaw_offset);
        at += run_recording_frame_size;
    }
    *out = std::move(run);
    return nullptr;
}

const char* run_recording_decode(const uint8_t* bytes, size_t size, run_recording* out) {
    // A run that parses but fails the check is dropped here and never reaches *out.
    run_recording run{};
    const char* problem = run_recording_parse(bytes, size, &run);
    if (problem != nullptr) return problem;
    if (run_recording_check(&run) != run_recording_sound) return "times and frames that do not fit together";
    *out = std::move(run);
    return nullptr;
}

run_recording_fault run_recording_check(const run_recording* run) {
    const uint32_t count = run->checkpoint_count;
    // Must come first: a count of zero would make the count - 1 index below wrap around.
    if (count == 0 || count > run_recording_max_checkpoints || run->finish_micros > run_recording_max_micros) {
        return run_recording_bad_counts;
    }
    // The division rounds down and frame 0 adds one: a finish at 50000 with a tick of 16666 gives
    // 3 + 1 = 4 frames, the last at 49998.
    if (run->frames.size() != run->finish_micros / level_tick_micros + 1) return run_recording_bad_frame_count;
    if (run->checkpoint_micros[count - 1] != run->finish_micros) return run_recording_bad_checkpoints;
    // Equal neighbours pass. Together with the last time being the finish, this keeps every
    // checkpoint time within the run.
    for (uint32_t i = 1; i < count; i++) {
        if (run->checkpoint_micros[i] < run->checkpoint_micros[i - 1]) return run_recording_bad_checkpoints;
    }
    // Parsing takes any bit pattern as a float, so a NaN or infinity can arrive under a matching
    // checksum.
    for (const run_recording_pose& p : run->frames) {
        if (!std::isfinite(p.position.x) || !std::isfinite(p.position.y) || !std::isfinite(p.position.z) ||
            !std::isfinite(p.yaw))
            return run_recording_not_finite;
    }
    return run_recording_sound;
}

size_t run_recording_size(uint32_t checkpoint_count, uint32_t frame_count) {
    // The size constants are size_t, so the products are computed in that type and not in
    // uint32_t.
    return run_recording_header_size + run_recording_checkpoint_size * checkpoint_count +
           run_recording_frame_size * frame_count + run_recording_checksum_size;
}
