#pragma once
// An advisory lock on a whole file, held by an open handle, between processes and within one:
// flock(2) on POSIX, LockFileEx on Windows. Closing the handle (or the process ending, a crash
// included) releases it.
#include <cstdint>
#include <filesystem>
#include <utility>

#include "bytex/result.hpp"

namespace quorvel::platform {

class FileLock {
  public:
    FileLock() = default;
    ~FileLock();
    FileLock(FileLock&& o) noexcept : handle_(std::exchange(o.handle_, kNone)) {}
    FileLock& operator=(FileLock&& o) noexcept {
        std::swap(handle_, o.handle_);
        return *this;
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    enum class Taken { Yes, HeldElsewhere };
    // Tries once, without waiting, to take the exclusive lock on `path` (which must exist).
    // HeldElsewhere when another handle holds a lock on it; an error when it cannot be opened.
    static Result<std::pair<FileLock, Taken>> tryExclusive(const std::filesystem::path& path);

    // Whether another handle holds the exclusive lock on `path` now (a missing file: no).
    static bool heldElsewhere(const std::filesystem::path& path);

  private:
    static constexpr std::intptr_t kNone = -1;
    explicit FileLock(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = kNone;
};

}  // namespace quorvel::platform
