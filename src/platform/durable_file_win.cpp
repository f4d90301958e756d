/*
 * Does the durable writing on Windows by two separate routes. Replacing a file uses Win32 handles:
 * the text goes to a newly created sibling, which is flushed, closed and then moved over the
 * target. Appending uses a C library descriptor, with size_ holding the length up to the last
 * whole record so that a failed append can be cut back to it. Failures are therefore read from
 * GetLastError on the first route and from errno on the second, each with its own text helper.
 */
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "platform/durable_file.hpp"
#include "platform/files.hpp"
#include "platform/windows_error.hpp"

namespace quorvel::platform {

namespace fs = std::filesystem;

namespace {

std::string systemText(const std::string& what, const fs::path& p, DWORD error) {
    return what + " " + utf8Of(p) + ": " + windowsErrorText(error);
}

std::string errnoText(const std::string& what, const fs::path& p, int error = errno) {
    return what + " " + utf8Of(p) + ": " + std::strerror(error);
}

fs::path directoryOf(const fs::path& path) {
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

// "<name>.tmp-" and six letters or digits not taken yet: the handle of the new file, opened
// for writing by this process alone.
HANDLE createTemporary(const fs::path& path, fs::path& made) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 pick(seed());
    // The bounds are inclusive and sizeof counts the closing null: 62 letters and digits give 63,
    // so the highest index is 61, the '9'.
    std::uniform_int_distribution<std::size_t> letter(0, sizeof kLetters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::wstring unique;
        for (std::size_t i = 0; i < kTemporaryUniqueLength; ++i)
            unique += static_cast<wchar_t>(kLetters[letter(pick)]);
        made = directoryOf(path) /
               (path.filename().wstring() + fs::path(kTemporaryInfix).wstring() + unique);
        HANDLE h = ::CreateFileW(made.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        // Only a name already taken is worth another draw; success and other errors end the loop
        // at once.
        if (h != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS) return h;
    }
    return INVALID_HANDLE_VALUE;
}

}  // namespace

Status syncDirectory(const fs::path&) {
    return {};
}

Status writeFileReplacing(const fs::path& path, std::string_view text) {
    fs::path tmp;
    HANDLE h = createTemporary(path, tmp);
    if (h == INVALID_HANDLE_VALUE) return fail(systemText("create", tmp, ::GetLastError()));
    // The message is built before this runs, so closing and deleting cannot overwrite the error
    // code it reports. An invalid `h` means the handle is already closed, and only the file is
    // left to delete.
    auto abandon = [&](std::string error) {
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
        ::DeleteFileW(tmp.c_str());
        return fail(std::move(error));
    };
    while (!text.empty()) {
        // WriteFile takes a 32-bit count, so the text goes out in pieces of at most 1 GiB; 2.5 GiB
        // needs at least three calls.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(h, text.data(), chunk, &written, nullptr))
            return abandon(systemText("write", path, ::GetLastError()));
        if (written == 0) return abandon(systemText("write", path, ERROR_WRITE_FAULT));
        text.remove_prefix(written);
    }
    if (!::FlushFileBuffers(h)) return abandon(systemText("sync", path, ::GetLastError()));
    // The handle was opened with no sharing, so the move below would fail while it stayed open.
    const BOOL closed = ::CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
    if (!closed) return abandon(systemText("close", path, ::GetLastError()));
    if (!::MoveFileExW(tmp.c_str(), path.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return abandon(systemText("rename " + utf8Of(tmp) + " to", path, ::GetLastError()));
    return {};
}

AppendOnlyFile::~AppendOnlyFile() {
    close();
}

void AppendOnlyFile::close() {
    if (fd_ >= 0) ::_close(fd_);
    fd_ = -1;
    size_ = 0;
}

Status AppendOnlyFile::open(const fs::path& path) {
    close();
    int fd = openFile(path, _O_RDWR | _O_APPEND | _O_CREAT);
    if (fd < 0) return fail(errnoText("open", path));
    struct _stat64 st {};
    if (::_fstat64(fd, &st) != 0) {
        auto error = errnoText("stat", path);
        ::_close(fd);
        return fail(std::move(error));
    }
    if (!(st.st_mode & _S_IFREG)) {
        ::_close(fd);
        return fail("open " + utf8Of(path) + ": not a regular file");
    }
    // The members are set before the last byte is checked because append needs them to add the
    // missing line end.
    path_ = path;
    fd_ = fd;
    size_ = static_cast<std::uint64_t>(st.st_size);
    if (size_ > 0) {
        char last = '\n';
        // For a size of 10 this reads the byte at offset 9. The moved position does not matter
        // afterwards, as _O_APPEND puts each write at the end.
        if (::_lseeki64(fd_, static_cast<__int64>(size_ - 1), SEEK_SET) >= 0 &&
            ::_read(fd_, &last, 1) == 1 && last != '\n') {
            if (auto ended = append("\n"); !ended) {
                close();
                return ended;
            }
        }
    }
    return {};
}

Status AppendOnlyFile::append(std::string_view record) {
    if (fd_ < 0) return fail("write " + utf8Of(path_) + ": not open");
    int error = 0;
    for (std::string_view rest = record; !rest.empty();) {
        const int n = ::_write(fd_, rest.data(),
                               static_cast<unsigned>(std::min<std::size_t>(rest.size(), 1u << 30)));
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // A record written whole but not flushed counts as failed too, and is cut off below.
    if (error == 0 && syncFileData(fd_) != 0) error = errno;
    if (error != 0) {
        // What went out of a record that did not go whole is taken off again.
        if (::_chsize_s(fd_, static_cast<__int64>(size_)) != 0) {
            // When the cut fails, size_ takes the file's real length, which is then where a later
            // failed append cuts back to.
            struct _stat64 st {};
            if (::_fstat64(fd_, &st) == 0) size_ = static_cast<std::uint64_t>(st.st_size);
        }
        return fail(errnoText("write", path_, error));
    }
    size_ += record.size();
    return {};
}

}  // namespace quorvel::platform
