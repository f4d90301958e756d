/*
 * Ties a lock to an open descriptor: flock belongs to the opening, not the process, so two
 * openings of one file conflict even within a process. A successful attempt hands its descriptor
 * to the FileLock, whose destructor closes it.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_lock.hpp"
#include "platform/files.hpp"

namespace quorvel::platform {

FileLock::~FileLock() {
    if (handle_ != kNone) ::close(static_cast<int>(handle_));  // closing releases the lock
}

Result<std::pair<FileLock, FileLock::Taken>> FileLock::tryExclusive(
    const std::filesystem::path& path) {
    const int fd = openFile(path, O_RDONLY);
    if (fd < 0) return fail("open " + utf8Of(path) + ": " + std::strerror(errno));
    int rc;
    do rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc == 0) return std::pair{FileLock(fd), Taken::Yes};
    // Saved first, since close may change errno.
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return std::pair{FileLock(), Taken::HeldElsewhere};
    return fail("lock " + utf8Of(path) + ": " + std::strerror(error));
}

bool FileLock::heldElsewhere(const std::filesystem::path& path) {
    const int fd = openFile(path, O_RDONLY);
    if (fd < 0) return false;
    // A shared request is refused only by an exclusive holder; if granted, the close below gives
    // it up.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

}  // namespace quorvel::platform
