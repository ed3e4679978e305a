// net/run_recording.h -- a finished run recorded frame by frame, and its byte format: the personal
// best file's content and the replay the score server stores (GL-free: the game and the server link it)
//
// Little-endian throughout:
//   offset  size   field
//        0     4   magic "VBST"
//        4     4   version, 1
//        8     4   course (level index - 2)
//       12     4   checkpoint count c, 1 to 16
//       16     8   finishing time, microseconds of game time, at most 10 minutes
//       24     4   frame count f = finishing time / 16666 + 1
//       28     4   reserved, 0
//       32   8 c   game time at each checkpoint, microseconds, never decreasing, the last one the finish
//   32+8c  16 f   frames: feet x, y, z and yaw as IEEE 754 singles; frame k at game time k x 16666
//   end-4      4   CRC-32 (the polynomial of zlib and PNG) of every byte before it
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "physics/physics_constants.h"
#include "util/tov_math.h"

// ---- constants ---------------------------------------------------------------------------------

constexpr uint64_t run_recording_max_micros = 600000000; // game time; a longer run is not recorded (10 minutes)
constexpr uint32_t run_recording_max_frames = run_recording_max_micros / level_tick_micros + 1; // frame 0 included
constexpr uint32_t run_recording_max_checkpoints = 16;
constexpr size_t run_recording_header_size = 32;     // bytes before the checkpoint times
constexpr size_t run_recording_checkpoint_size = 8;  // bytes of one checkpoint time
constexpr size_t run_recording_frame_size = 16;      // bytes of one frame
constexpr size_t run_recording_checksum_size = 4;    // bytes of the CRC-32 at the end
constexpr size_t run_recording_max_size = run_recording_header_size +
                                          run_recording_checkpoint_size * run_recording_max_checkpoints +
                                          run_recording_frame_size * run_recording_max_frames +
                                          run_recording_checksum_size;

// What run_recording_check finds wrong with a run whose bytes were well formed.
enum run_recording_fault : uint8_t {
    run_recording_sound = 0,          // nothing
    run_recording_bad_counts,         // no checkpoints, too many, or a finish beyond 10 minutes
    run_recording_bad_frame_count,    // the frames do not cover the finishing time in frame steps
    run_recording_bad_checkpoints,    // checkpoint times decrease, or the last is not the finish
    run_recording_not_finite,         // a frame holds an infinity or a NaN
};

// ---- types -------------------------------------------------------------------------------------

// Where the player was after one frame.
struct run_recording_pose {
    vector3 position; // feet, world units
    float yaw;        // radians
};

struct run_recording {
    uint32_t course;           // level index - 2, as the score table counts courses
    uint32_t checkpoint_count; // the course's checkpoints, 1 to run_recording_max_checkpoints
    uint64_t finish_micros;    // game time of the whole run
    std::array<uint64_t, run_recording_max_checkpoints> checkpoint_micros; // game time each was collected
    std::vector<run_recording_pose> frames; // frames[k] after the frame at game time k x level_tick_micros
};

// ---- public functions --------------------------------------------------------------------------

// The bytes of a run, checksum included.
std::vector<uint8_t> run_recording_encode(const run_recording* run);
// Reads `size` bytes that must be exactly one well-formed recording (layout, counts, checksum); null
// on success, otherwise the reason. Its times and frames are not checked: see run_recording_check.
const char* run_recording_parse(const uint8_t* bytes, size_t size, run_recording* out);
// run_recording_parse, then run_recording_check: a run that may be raced, or the reason it may not.
const char* run_recording_decode(const uint8_t* bytes, size_t size, run_recording* out);
// The first thing wrong with a run's times and frames, or run_recording_sound.
run_recording_fault run_recording_check(const run_recording* run);
// The number of bytes a recording of these counts takes.
size_t run_recording_size(uint32_t checkpoint_count, uint32_t frame_count);
