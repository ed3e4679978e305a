// util/tov_file.cpp -- opening files that must be regular files, without ever blocking
#include "util/tov_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// ---- constants ---------------------------------------------------------------------------------

constexpr mode_t created_file_mode = 0644; // rw-r--r--, before the umask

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
