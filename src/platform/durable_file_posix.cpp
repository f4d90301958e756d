#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/durable_file.hpp"
#include "platform/files.hpp"

namespace quorvel::platform {

namespace fs = std::filesystem;

namespace {

std::string errnoText(const std::string& what, const fs::path& p, int error = errno) {
    return what + " " + p.string() + ": " + std::strerror(error);
}

fs::path directoryOf(const fs::path& path) {
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

// Writes all of `bytes` at the file's current offset; the errno of a failed write, else 0.
int writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace

Status syncDirectory(const fs::path& dir) {
    int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) return fail(errnoText("open directory", dir));
    // Some file systems cannot flush a directory at all; their entries are then as durable as
    // they get.
    const bool synced = ::fsync(d) == 0 || errno == EINVAL;
    const int error = errno;
    ::close(d);
    if (!synced) return fail(errnoText("sync directory", dir, error));
    return {};
}

Status writeFileReplacing(const fs::path& path, std::string_view text) {
    const auto dir = directoryOf(path);
    std::string tmpl = (dir / (path.filename().string() + std::string(kTemporaryInfix) +
                               std::string(kTemporaryUniqueLength, 'X')))
                           .string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return fail(errnoText("create", tmpl));
    auto abandon = [&](std::string error) {
        ::close(fd);
        ::unlink(tmpl.c_str());
        return fail(std::move(error));
    };
    // mkstemp makes the file 0600; these files are no secret, but nobody else may write them.
    if (::fchmod(fd, 0644) != 0) return abandon(errnoText("chmod", tmpl));
    if (int error = writeAll(fd, text)) return abandon(errnoText("write", path, error));
    if (::fsync(fd) != 0) return abandon(errnoText("sync", path));
    if (::close(fd) != 0) {
        auto error = errnoText("close", path);
        ::unlink(tmpl.c_str());
        return fail(std::move(error));
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        auto error = errnoText("rename " + tmpl + " to", path);
        ::unlink(tmpl.c_str());
        return fail(std::move(error));
    }
    // The rename reaches the disk with the directory. The new text is in place by now, so a
    // directory that cannot be flushed does not undo the write.
    (void)syncDirectory(dir);
    return {};
}

AppendOnlyFile::~AppendOnlyFile() {
    close();
}

void AppendOnlyFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    size_ = 0;
}

Status AppendOnlyFile::open(const fs::path& path) {
    close();
    std::error_code ec;
    const bool existed = fs::exists(path, ec);
    int fd = openFile(path, O_RDWR | O_APPEND | O_CREAT);
    if (fd < 0) return fail(errnoText("open", path));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        auto error = errnoText("stat", path);
        ::close(fd);
        return fail(std::move(error));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("open " + path.string() + ": not a regular file");
    }
    if (!existed) {
        if (auto synced = syncDirectory(directoryOf(path)); !synced) {
            ::close(fd);
            return synced;
        }
    }
    path_ = path;
    fd_ = fd;
    size_ = static_cast<std::uint64_t>(st.st_size);
    if (size_ > 0) {
        char last = '\n';
        if (::pread(fd_, &last, 1, static_cast<off_t>(size_ - 1)) == 1 && last != '\n') {
            if (auto ended = append("\n"); !ended) {
                close();
                return ended;
            }
        }
    }
    return {};
}

Status AppendOnlyFile::append(std::string_view record) {
    if (fd_ < 0) return fail("write " + path_.string() + ": not open");
    int error = writeAll(fd_, record);
    if (error == 0 && ::fdatasync(fd_) != 0) error = errno;
    if (error != 0) {
        // What went out of a record that did not go whole is taken off again.
        if (::ftruncate(fd_, static_cast<off_t>(size_)) != 0) {
            struct stat st {};
            if (::fstat(fd_, &st) == 0) size_ = static_cast<std::uint64_t>(st.st_size);
        }
        return fail(errnoText("write", path_, error));
    }
    size_ += record.size();
    return {};
}

}  // namespace quorvel::platform
