// game/best_run_file.cpp -- the personal best file: its byte layout, reading it safely, saving it atomically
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
// A file is used only when every field holds and its length is exactly what the counts say.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "game/best_run.h"
#include "util/tov_bytes.h"

// ---- constants ---------------------------------------------------------------------------------

constexpr std::array<uint8_t, 4> file_magic = {'V', 'B', 'S', 'T'};
constexpr uint32_t file_version = 1;
constexpr size_t header_size = 32;
constexpr size_t checkpoint_size = 8;
constexpr size_t frame_size = 16;
constexpr size_t checksum_size = 4;
constexpr size_t version_offset = 4;
constexpr size_t course_offset = 8;
constexpr size_t checkpoint_count_offset = 12;
constexpr size_t finish_offset = 16;
constexpr size_t frame_count_offset = 24;
constexpr size_t reserved_offset = 28;
constexpr size_t max_file_size = header_size + checkpoint_size * best_run_max_checkpoints +
                                 frame_size * best_run_max_frames + checksum_size;
constexpr mode_t file_mode = 0644;
constexpr const char* temporary_suffix = ".tmp";

constexpr uint32_t crc_polynomial = 0xEDB88320u; // reflected
constexpr uint32_t crc_bits = 8;
constexpr uint32_t crc_table_size = 256;

// ---- internal helpers (declared) ---------------------------------------------------------------

static const char* read_all(int fd, std::vector<uint8_t>* bytes);
static const char* decode(const std::vector<uint8_t>& bytes, uint32_t course, uint32_t checkpoint_count,
                          best_run* out);
static std::vector<uint8_t> encode(const best_run* run);
static size_t file_size_for(uint32_t checkpoint_count, uint32_t frame_count);
static int write_all(int fd, const std::vector<uint8_t>& bytes); // 0 or an errno value
static uint32_t crc32(const uint8_t* data, size_t size);

// ---- public functions --------------------------------------------------------------------------

bool best_run_file_read(const char* path, uint32_t course, uint32_t checkpoint_count, best_run* out) {
    // Not blocking: a FIFO or a device put at the path must not hold up the game.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno != ENOENT) std::printf("Ignoring the personal best file %s: %s.\n", path, std::strerror(errno));
        return false;
    }
    std::vector<uint8_t> bytes;
    const char* problem = read_all(fd, &bytes);
    close(fd);
    if (problem == nullptr) problem = decode(bytes, course, checkpoint_count, out);
    if (problem != nullptr) {
        std::printf("Ignoring the personal best file %s: %s.\n", path, problem);
        return false;
    }
    return true;
}

bool best_run_file_write(const char* path, const best_run* run) {
    const std::vector<uint8_t> bytes = encode(run);
    const std::string temporary = std::string(path) + temporary_suffix;
    // Whatever a crashed save or anyone else left at the temporary name goes; a new file is made there.
    unlink(temporary.c_str());
    int error = 0;
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, file_mode);
    if (fd < 0) {
        error = errno;
    } else {
        error = write_all(fd, bytes);
        if (error == 0 && fsync(fd) != 0) error = errno;
        if (close(fd) != 0 && error == 0) error = errno;
        if (error == 0 && rename(temporary.c_str(), path) != 0) error = errno;
    }
    if (error != 0) {
        std::printf("Could not save the personal best file %s: %s\n", path, std::strerror(error));
        unlink(temporary.c_str());
    }
    return error == 0;
}

bool best_run_consistent(const best_run* run) {
    const uint32_t count = run->checkpoint_count;
    if (count == 0 || count > best_run_max_checkpoints || run->finish_micros > best_run_max_micros) return false;
    if (run->frames.size() != run->finish_micros / level_tick_micros + 1) return false;
    if (run->checkpoint_micros[count - 1] != run->finish_micros) return false;
    for (uint32_t i = 1; i < count; i++) {
        if (run->checkpoint_micros[i] < run->checkpoint_micros[i - 1]) return false;
    }
    for (const best_run_pose& p : run->frames) {
        if (!std::isfinite(p.position.x) || !std::isfinite(p.position.y) || !std::isfinite(p.position.z) ||
            !std::isfinite(p.yaw))
            return false;
    }
    return true;
}

// ---- internal helpers --------------------------------------------------------------------------

// The whole of a regular file no larger than a best can be; a reason when it is not one.
static const char* read_all(int fd, std::vector<uint8_t>* bytes) {
    struct stat status;
    if (fstat(fd, &status) != 0) return std::strerror(errno);
    if (!S_ISREG(status.st_mode)) return "not a regular file";
    if (status.st_size > static_cast<off_t>(max_file_size)) return "too large";
    // One byte more than the largest best, so a file that grew since fstat is seen to be too large.
    bytes->resize(max_file_size + 1);
    size_t length = 0;
    while (length < bytes->size()) {
        const ssize_t n = read(fd, bytes->data() + length, bytes->size() - length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::strerror(errno);
        if (n == 0) break;
        length += static_cast<size_t>(n);
    }
    if (length > max_file_size) return "too large";
    bytes->resize(length);
    return nullptr;
}

static const char* decode(const std::vector<uint8_t>& bytes, uint32_t course, uint32_t checkpoint_count,
                          best_run* out) {
    const uint8_t* b = bytes.data();
    if (bytes.size() < header_size + checksum_size) return "too short";
    if (std::memcmp(b, file_magic.data(), file_magic.size()) != 0) return "not a personal best file";
    if (tov_bytes_load_u32(b + version_offset) != file_version) return "a version this game does not read";
    if (tov_bytes_load_u32(b + course_offset) != course) return "the best of another course";
    const uint32_t count = tov_bytes_load_u32(b + checkpoint_count_offset);
    if (count != checkpoint_count) return "a different number of checkpoints";
    const uint32_t frame_count = tov_bytes_load_u32(b + frame_count_offset);
    if (frame_count > best_run_max_frames) return "too many frames";
    if (bytes.size() != file_size_for(count, frame_count)) return "a length that does not match its counts";
    const size_t body = bytes.size() - checksum_size;
    if (tov_bytes_load_u32(b + body) != crc32(b, body)) return "a checksum that does not match";
    if (tov_bytes_load_u32(b + reserved_offset) != 0) return "reserved bytes set";

    best_run run{};
    run.course = course;
    run.checkpoint_count = count;
    run.finish_micros = tov_bytes_load_u64(b + finish_offset);
    const uint8_t* at = b + header_size;
    for (uint32_t i = 0; i < count; i++, at += checkpoint_size) run.checkpoint_micros[i] = tov_bytes_load_u64(at);
    run.frames.resize(frame_count);
    for (best_run_pose& p : run.frames) {
        p.position = {tov_bytes_load_f32(at), tov_bytes_load_f32(at + 4), tov_bytes_load_f32(at + 8)};
        p.yaw = tov_bytes_load_f32(at + 12);
        at += frame_size;
    }
    if (!best_run_consistent(&run)) return "times and frames that do not fit together";
    *out = std::move(run);
    return nullptr;
}

static std::vector<uint8_t> encode(const best_run* run) {
    const uint32_t frame_count = static_cast<uint32_t>(run->frames.size());
    std::vector<uint8_t> bytes(file_size_for(run->checkpoint_count, frame_count), 0);
    uint8_t* b = bytes.data();
    std::memcpy(b, file_magic.data(), file_magic.size());
    tov_bytes_store_u32(b + version_offset, file_version);
    tov_bytes_store_u32(b + course_offset, run->course);
    tov_bytes_store_u32(b + checkpoint_count_offset, run->checkpoint_count);
    tov_bytes_store_u64(b + finish_offset, run->finish_micros);
    tov_bytes_store_u32(b + frame_count_offset, frame_count);
    uint8_t* at = b + header_size;
    for (uint32_t i = 0; i < run->checkpoint_count; i++, at += checkpoint_size) {
        tov_bytes_store_u64(at, run->checkpoint_micros[i]);
    }
    for (const best_run_pose& p : run->frames) {
        tov_bytes_store_f32(at, p.position.x);
        tov_bytes_store_f32(at + 4, p.position.y);
        tov_bytes_store_f32(at + 8, p.position.z);
        tov_bytes_store_f32(at + 12, p.yaw);
        at += frame_size;
    }
    const size_t body = bytes.size() - checksum_size;
    tov_bytes_store_u32(b + body, crc32(b, body));
    return bytes;
}

static size_t file_size_for(uint32_t checkpoint_count, uint32_t frame_count) {
    return header_size + checkpoint_size * checkpoint_count + frame_size * frame_count + checksum_size;
}

static int write_all(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

static constexpr std::array<uint32_t, crc_table_size> crc_table_make() {
    std::array<uint32_t, crc_table_size> table{};
    for (uint32_t i = 0; i < crc_table_size; i++) {
        uint32_t c = i;
        for (uint32_t bit = 0; bit < crc_bits; bit++) c = (c & 1u) != 0 ? (c >> 1) ^ crc_polynomial : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, crc_table_size> crc_table = crc_table_make();

static uint32_t crc32(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; i++) crc = crc_table[(crc ^ data[i]) & 0xFFu] ^ (crc >> crc_bits);
    return ~crc;
}
