/*
 * Serves the same calls through the Windows C library, with wide paths; both sync functions come
 * down to the same _commit.
 */
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/files.hpp"

namespace quorvel::platform {

int openFile(const std::filesystem::path& path, int flags) {
    return ::_wopen(path.c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

std::FILE* openStdioFile(const std::filesystem::path& path, const char* mode) {
    // "N": not inherited by programs started meanwhile.
    std::wstring wide;
    // The mode is plain ASCII, so widening each character is enough: "rb" becomes L"rbN".
    for (const char* c = mode; *c; ++c) wide += static_cast<wchar_t>(*c);
    wide += L'N';
    return ::_wfopen(path.c_str(), wide.c_str());
}

std::int64_t readAt(int fd, void* buffer, std::size_t n, std::uint64_t offset) {
    if (::_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return -1;
    // The count is capped at 1 GiB to fit _read's int result, so a larger request comes back short
    // and the caller has to ask again from the new offset.
    return ::_read(fd, buffer, static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30)));
}

std::int64_t sizeOfOpenFile(int fd) {
    struct _stat64 st {};
    if (::_fstat64(fd, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

int syncFileData(int fd) {
    return ::_commit(fd);  // FlushFileBuffers
}

int syncFile(int fd) {
    return ::_commit(fd);
}

}  // namespace quorvel::platform
