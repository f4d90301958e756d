#pragma once
// Opening files by path on every system: paths reach the system as they are held (wide
// characters on Windows, so a folder or user name in Chinese works), descriptors are not
// inherited by programs started meanwhile, and data is flushed to the disk by one call.
// The descriptors are the C library's (read, write, lseek, close work on them everywhere).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel::platform {

// open(2) with `flags` (O_RDONLY, O_WRONLY | O_CREAT | O_APPEND ...), never inherited, binary on
// Windows (no line-end translation); a new file gets mode 0644. -1 with errno on failure.
int openFile(const std::filesystem::path& path, int flags);

// fopen with `mode` ("rb", "ab" ...); nullptr with errno on failure.
std::FILE* openStdioFile(const std::filesystem::path& path, const char* mode);

// The file's data (and what is needed to read it back) on disk; 0, else -1 with errno.
int syncFileData(int fd);
// The file's data and its metadata on disk; 0, else -1 with errno.
int syncFile(int fd);

// Reads up to `n` bytes at `offset` (pread, which Windows lacks: there the file's position
// moves); the bytes read, 0 at the end, -1 with errno on failure.
std::int64_t readAt(int fd, void* buffer, std::size_t n, std::uint64_t offset);

// The size of an open file in 64 bits (off_t has 32 on Windows); -1 with errno on failure.
std::int64_t sizeOfOpenFile(int fd);

// The path held by UTF-8 text (from a page, a file, the command line as utf8Arguments gives it).
// On Windows a path made from a narrow string would read it in the ANSI code page instead.
inline std::filesystem::path pathFromUtf8(std::string_view text) {
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

// The path as UTF-8 text, for messages, the log and the files that store paths.
inline std::string utf8Of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace quorvel::platform
