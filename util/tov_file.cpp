// util/tov_file.cpp -- opening files that must be regular files, without ever blocking
#include "util/tov_file.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// ---- constants ---------------------------------------------------------------------------------

constexpr mode_t created_file_mode = 0644; // rw-r--r--, before the umask
constexpr const char* temporary_suffix = ".tmp"; // the new file beside the one it replaces

// ---- internal helpers (declared) ---------------------------------------------------------------

static int write_all(int fd, const uint8_t* data, size_t size); // 0 or an errno value

// ---- public functions --------------------------------------------------------------------------

FILE* tov_file_open_regular(const char* path, tov_file_access access, bool* not_regular) {
    if (not_regular != nullptr) *not_regular = false;
    const bool rewrite = access == tov_file_access::rewrite;
    // O_NONBLOCK only for the open itself: a FIFO then opens (or fails) at once instead of waiting
    // for a peer. No O_TRUNC here: only a file known to be regular is emptied.
    const int flags = (rewrite ? O_WRONLY | O_CREAT : O_RDONLY) | O_NONBLOCK | O_CLOEXEC;
    const int fd = open(path, flags, created_file_mode);
    if (fd < 0) return nullptr;
    struct stat info;
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (!regular) {
        close(fd);
        if (not_regular != nullptr) *not_regular = true;
        errno = EINVAL;
        return nullptr;
    }
    const bool ready = fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0 && (!rewrite || ftruncate(fd, 0) == 0);
    FILE* file = ready ? fdopen(fd, rewrite ? "wb" : "rb") : nullptr;
    if (file == nullptr) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return file;
}

const char* tov_file_read_bounded(const char* path, size_t max_size, std::vector<uint8_t>* bytes, bool* missing) {
    *missing = false;
    // Not blocking: a FIFO or a device put at the path must not hold up the game.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *missing = errno == ENOENT;
        return std::strerror(errno);
    }
    const char* problem = nullptr;
    struct stat status;
    if (fstat(fd, &status) != 0) problem = std::strerror(errno);
    else if (!S_ISREG(status.st_mode)) problem = "not a regular file";
    else if (status.st_size > static_cast<off_t>(max_size)) problem = "too large";
    // One byte more than allowed, so a file that grew since fstat is seen to be too large.
    if (problem == nullptr) bytes->resize(max_size + 1);
    size_t length = 0;
    while (problem == nullptr && length < bytes->size()) {
        const ssize_t n = read(fd, bytes->data() + length, bytes->size() - length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) problem = std::strerror(errno);
        if (n <= 0) break;
        length += static_cast<size_t>(n);
    }
    close(fd);
    if (problem == nullptr && length > max_size) problem = "too large";
    if (problem != nullptr) return problem;
    bytes->resize(length);
    return nullptr;
}

int tov_file_replace(const char* path, const uint8_t* data, size_t size) {
    const std::string temporary = std::string(path) + temporary_suffix;
    unlink(temporary.c_str());
    int error = 0;
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, created_file_mode);
    if (fd < 0) {
        error = errno;
    } else {
        error = write_all(fd, data, size);
        if (error == 0 && fsync(fd) != 0) error = errno;
        if (close(fd) != 0 && error == 0) error = errno;
        if (error == 0 && rename(temporary.c_str(), path) != 0) error = errno;
    }
    if (error != 0) unlink(temporary.c_str());
    return error;
}

// ---- internal helpers --------------------------------------------------------------------------

static int write_all(int fd, const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}
