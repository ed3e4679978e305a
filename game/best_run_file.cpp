// game/best_run_file.cpp -- the personal best file: reading it safely, saving it atomically
//
// Its content is a recorded run's bytes (net/run_recording.h). A file is used only when every field
// holds, its length is exactly what the counts say, and it is a best of the course asked for.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "game/best_run.h"

// ---- constants ---------------------------------------------------------------------------------

constexpr mode_t file_mode = 0644;
constexpr const char* temporary_suffix = ".tmp";

// ---- internal helpers (declared) ---------------------------------------------------------------

static const char* read_all(int fd, std::vector<uint8_t>* bytes);
static const char* decode(const std::vector<uint8_t>& bytes, uint32_t course, uint32_t checkpoint_count,
                          best_run* out);
static int write_all(int fd, const std::vector<uint8_t>& bytes); // 0 or an errno value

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
    const std::vector<uint8_t> bytes = run_recording_encode(run);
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

// ---- internal helpers --------------------------------------------------------------------------

// The whole of a regular file no larger than a best can be; a reason when it is not one.
static const char* read_all(int fd, std::vector<uint8_t>* bytes) {
    struct stat status;
    if (fstat(fd, &status) != 0) return std::strerror(errno);
    if (!S_ISREG(status.st_mode)) return "not a regular file";
    if (status.st_size > static_cast<off_t>(run_recording_max_size)) return "too large";
    // One byte more than the largest best, so a file that grew since fstat is seen to be too large.
    bytes->resize(run_recording_max_size + 1);
    size_t length = 0;
    while (length < bytes->size()) {
        const ssize_t n = read(fd, bytes->data() + length, bytes->size() - length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::strerror(errno);
        if (n == 0) break;
        length += static_cast<size_t>(n);
    }
    if (length > run_recording_max_size) return "too large";
    bytes->resize(length);
    return nullptr;
}

// The best of this course with this many checkpoints in `bytes`, or the reason it is not one.
static const char* decode(const std::vector<uint8_t>& bytes, uint32_t course, uint32_t checkpoint_count,
                          best_run* out) {
    best_run run{};
    const char* problem = run_recording_decode(bytes.data(), bytes.size(), &run);
    if (problem != nullptr) return problem;
    if (run.course != course) return "the best of another course";
    if (run.checkpoint_count != checkpoint_count) return "a different number of checkpoints";
    *out = std::move(run);
    return nullptr;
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
