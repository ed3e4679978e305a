// game/best_segments.cpp -- the best time of each segment of a course over all its runs, and the file
// that keeps them
//
// Little-endian throughout:
//   offset  size   field
//        0     4   magic "VSEG"
//        4     4   version, 1
//        8     4   course (level index - 2)
//       12     4   checkpoint count c, 1 to 16
//       16   8 c   best time of each segment, microseconds of game time, at most 10 minutes, or all
//                  ones for a segment no run has timed yet
//   16+8c      4   CRC-32 (the polynomial of zlib and PNG) of every byte before it
// A file is used only when every field holds and its length is exactly what the count says.
#include "game/best_segments.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "util/tov_bytes.h"
#include "util/tov_crc32.h"
#include "util/tov_file.h"

// ---- constants ---------------------------------------------------------------------------------

constexpr std::array<uint8_t, 4> file_magic = {'V', 'S', 'E', 'G'};
constexpr uint32_t file_version = 1;
constexpr size_t header_size = 16;
constexpr size_t segment_size = 8;
constexpr size_t checksum_size = 4;
constexpr size_t version_offset = 4;
constexpr size_t course_offset = 8;
constexpr size_t checkpoint_count_offset = 12;
constexpr size_t max_file_size = header_size + segment_size * best_run_max_checkpoints + checksum_size;
constexpr uint32_t no_course = 0xFFFFFFFFu;
constexpr size_t path_capacity = 64; // bytes of a segments file's path

// ---- state -------------------------------------------------------------------------------------

static best_segments best;        // owned here: the segments of the course last started
static bool best_loaded;          // owned here: `best` belongs to the course last started
static bool unsaved;              // owned here: `best` holds a time its file does not have yet
static uint32_t next_checkpoint;  // owned here: the checkpoint whose segment the run times next
static uint64_t previous_micros;  // owned here: game time the run's last segment ended (0 at the start)
static bool run_in_step;          // owned here: every checkpoint of the run so far was seen, in order

// ---- internal helpers (declared) ---------------------------------------------------------------

static void path_of(uint32_t course, char* path);
static const char* decode(const std::vector<uint8_t>& bytes, uint32_t course, uint32_t checkpoint_count,
                          best_segments* out);
static size_t file_size_for(uint32_t checkpoint_count);

// ---- public functions --------------------------------------------------------------------------

void best_segments_run_start(uint32_t course, uint32_t checkpoint_count) {
    best_segments_run_end();
    if (!best_loaded || best.course != course || best.checkpoint_count != checkpoint_count) {
        char path[path_capacity];
        path_of(course, path);
        if (!best_segments_file_read(path, course, checkpoint_count, &best)) {
            best.course = course;
            best.checkpoint_count = checkpoint_count;
            best.micros.fill(best_segments_none);
        }
        best_loaded = true;
    }
    next_checkpoint = 0;
    previous_micros = 0;
    run_in_step = checkpoint_count <= best_run_max_checkpoints;
}

bool best_segments_checkpoint(uint32_t course, uint32_t index, uint64_t micros) {
    // A checkpoint out of turn, or of another course, means the run's segments are no longer known.
    if (!run_in_step || !best_loaded || best.course != course || index != next_checkpoint ||
        index >= best.checkpoint_count || micros < previous_micros || micros > best_run_max_micros) {
        run_in_step = false;
        return false;
    }
    const uint64_t segment = micros - previous_micros;
    const uint64_t before = best.micros[index];
    next_checkpoint++;
    previous_micros = micros;
    if (before != best_segments_none && segment >= before) return false;
    best.micros[index] = segment;
    unsaved = true;
    return before != best_segments_none;
}

void best_segments_run_end() {
    run_in_step = false;
    if (!unsaved) return;
    unsaved = false;
    char path[path_capacity];
    path_of(best.course, path);
    // Segments that cannot be saved still count for this session.
    best_segments_file_write(path, &best);
}

bool best_segments_sum(uint32_t course, uint64_t* micros) {
    if (!best_loaded || best.course != course) return false;
    uint64_t sum = 0;
    for (uint32_t i = 0; i < best.checkpoint_count; i++) {
        if (best.micros[i] == best_segments_none) return false;
        sum += best.micros[i];
    }
    *micros = sum;
    return true;
}

void best_segments_clear() {
    best = {};
    best_loaded = false;
    unsaved = false;
    next_checkpoint = 0;
    previous_micros = 0;
    run_in_step = false;
}

bool best_segments_file_read(const char* path, uint32_t course, uint32_t checkpoint_count, best_segments* out) {
    std::vector<uint8_t> bytes;
    bool missing = false;
    const char* problem = tov_file_read_bounded(path, max_file_size, &bytes, &missing);
    if (missing) return false;
    if (problem == nullptr) problem = decode(bytes, course, checkpoint_count, out);
    if (problem != nullptr) {
        std::printf("Ignoring the best segments file %s: %s.\n", path, problem);
        return false;
    }
    return true;
}

bool best_segments_file_write(const char* path, const best_segments* segments) {
    std::vector<uint8_t> bytes(file_size_for(segments->checkpoint_count), 0);
    uint8_t* b = bytes.data();
    std::memcpy(b, file_magic.data(), file_magic.size());
    tov_bytes_store_u32(b + version_offset, file_version);
    tov_bytes_store_u32(b + course_offset, segments->course);
    tov_bytes_store_u32(b + checkpoint_count_offset, segments->checkpoint_count);
    for (uint32_t i = 0; i < segments->checkpoint_count; i++) {
        tov_bytes_store_u64(b + header_size + segment_size * i, segments->micros[i]);
    }
    const size_t body = bytes.size() - checksum_size;
    tov_bytes_store_u32(b + body, tov_crc32(b, body));
    const int error = tov_file_replace(path, b, bytes.size());
    if (error != 0) std::printf("Could not save the best segments file %s: %s\n", path, std::strerror(error));
    return error == 0;
}

// ---- internal helpers --------------------------------------------------------------------------

static void path_of(uint32_t course, char* path) { std::snprintf(path, path_capacity, best_segments_path_format, course); }

static const char* decode(const std::vector<uint8_t>& bytes, uint32_t course, uint32_t checkpoint_count,
                          best_segments* out) {
    const uint8_t* b = bytes.data();
    if (bytes.size() < header_size + checksum_size) return "too short";
    if (std::memcmp(b, file_magic.data(), file_magic.size()) != 0) return "not a best segments file";
    if (tov_bytes_load_u32(b + version_offset) != file_version) return "a version this game does not read";
    if (tov_bytes_load_u32(b + course_offset) != course) return "the segments of another course";
    const uint32_t count = tov_bytes_load_u32(b + checkpoint_count_offset);
    if (count != checkpoint_count || count == 0 || count > best_run_max_checkpoints) {
        return "a different number of checkpoints";
    }
    if (bytes.size() != file_size_for(count)) return "a length that does not match its count";
    const size_t body = bytes.size() - checksum_size;
    if (tov_bytes_load_u32(b + body) != tov_crc32(b, body)) return "a checksum that does not match";
    best_segments segments{};
    segments.course = course;
    segments.checkpoint_count = count;
    segments.micros.fill(best_segments_none);
    for (uint32_t i = 0; i < count; i++) {
        const uint64_t micros = tov_bytes_load_u64(b + header_size + segment_size * i);
        if (micros != best_segments_none && micros > best_run_max_micros) return "a segment longer than a run can be";
        segments.micros[i] = micros;
    }
    *out = segments;
    return nullptr;
}

static size_t file_size_for(uint32_t checkpoint_count) {
    return header_size + segment_size * checkpoint_count + checksum_size;
}
