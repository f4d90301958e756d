#pragma once
// Files that hold what the program answered for: a write either reaches the disk whole or fails
// with an error naming the file and the system's reason (a full disk, a file-size limit, a
// read-only file system), never half.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bytex/result.hpp"

namespace quorvel::platform {

// The temporaries' names: "<file name>.tmp-" and six letters or digits.
inline constexpr std::string_view kTemporaryInfix = ".tmp-";
inline constexpr std::size_t kTemporaryUniqueLength = 6;

// Replaces `path` with `text` without ever leaving a half-written file behind: a temporary file
// "<path>.tmp-XXXXXX" in the same directory, written with mode 0644, flushed to disk, renamed
// over the old one, and the directory flushed so that the rename is on disk too (on Windows:
// FlushFileBuffers, then MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH,
// which returns once the rename is on disk). On failure the old file is left as it was and the
// temporary is removed.
Status writeFileReplacing(const std::filesystem::path& path, std::string_view text);

// Removes the temporary files that writeFileReplacing makes for `path` (left behind when the
// program ends in the middle of a write) and returns their paths. No write of `path` may be in
// progress.
std::vector<std::filesystem::path> removeStaleTemporaries(const std::filesystem::path& path);

// Flushes a directory's entries (a file created, renamed or removed in it) to disk. On Windows
// there is nothing to do: NTFS logs its directory changes, and the renames above write through.
Status syncDirectory(const std::filesystem::path& dir);

// A file that only grows, one record at a time: each append is one write, flushed to disk
// before it returns. An append that fails leaves the file as it was before it (a record cut
// short by a full disk is taken off again), so the file only ever holds whole records.
class AppendOnlyFile {
  public:
    AppendOnlyFile() = default;
    ~AppendOnlyFile();
    AppendOnlyFile(const AppendOnlyFile&) = delete;
    AppendOnlyFile& operator=(const AppendOnlyFile&) = delete;

    // Opens `path` for appending, creating it (mode 0644, its directory entry flushed) when
    // missing. A file whose last record was cut short (by a crash mid-write) gets the end of
    // line it lacks, so the next record starts on a line of its own.
    Status open(const std::filesystem::path& path);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    // Writes `record` and flushes it to disk.
    Status append(std::string_view record);
    std::uint64_t size() const { return size_; }

  private:
    std::filesystem::path path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

}  // namespace quorvel::platform
