/*
 * Passes each request to one system call, whose errno is left for the caller, and marks opened
 * files close-on-exec.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.hpp"

namespace quorvel::platform {

// The mode matters only when a file is created, and the umask still applies: 0644 under 027 gives
// 0640.
int openFile(const std::filesystem::path& path, int flags) {
    return ::open(path.c_str(), flags | O_CLOEXEC, 0644);
}

std::FILE* openStdioFile(const std::filesystem::path& path, const char* mode) {
    // "e": close-on-exec, so a program started meanwhile does not hold the file open.
    return std::fopen(path.c_str(), (std::string(mode) + "e").c_str());
}

std::int64_t readAt(int fd, void* buffer, std::size_t n, std::uint64_t offset) {
    return ::pread(fd, buffer, n, static_cast<off_t>(offset));
}

std::int64_t sizeOfOpenFile(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

int syncFileData(int fd) {
    return ::fdatasync(fd);
}

int syncFile(int fd) {
    return ::fsync(fd);
}

}  // namespace quorvel::platform
