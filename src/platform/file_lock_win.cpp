#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/windows_error.hpp"

namespace quorvel::platform {

namespace {

HANDLE openShared(const std::filesystem::path& path) {
    // Others may read, write and rename it meanwhile, as on POSIX; the lock is what keeps
    // restores apart.
    return ::CreateFileW(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The whole file: the range a lock covers may lie past its end.
bool lockAll(HANDLE h, DWORD flags) {
    OVERLAPPED at{};
    return ::LockFileEx(h, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at) != 0;
}

}  // namespace

FileLock::~FileLock() {
    if (handle_ != kNone) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

Result<std::pair<FileLock, FileLock::Taken>> FileLock::tryExclusive(
    const std::filesystem::path& path) {
    HANDLE h = openShared(path);
    if (h == INVALID_HANDLE_VALUE)
        return fail("open " + utf8Of(path) + ": " + windowsErrorText(::GetLastError()));
    if (lockAll(h, LOCKFILE_EXCLUSIVE_LOCK))
        return std::pair{FileLock(reinterpret_cast<std::intptr_t>(h)), Taken::Yes};
    const DWORD error = ::GetLastError();
    ::CloseHandle(h);
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
        return std::pair{FileLock(), Taken::HeldElsewhere};
    return fail("lock " + utf8Of(path) + ": " + windowsErrorText(error));
}

bool FileLock::heldElsewhere(const std::filesystem::path& path) {
    HANDLE h = openShared(path);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool held = !lockAll(h, 0) && ::GetLastError() == ERROR_LOCK_VIOLATION;
    ::CloseHandle(h);  // releases the shared lock it may have taken
    return held;
}

}  // namespace quorvel::platform
