#pragma once
// Size rotation shared by the program log and the operator action log: a file that would grow
// past its limit is moved aside under a name that carries its rotation time (UTC) and
// compressed with gzip; at most a few rotated files stay, none older than a set age.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace quorvel::logging {

struct LogLimits {
    std::size_t maxFileBytes = 5 * 1024 * 1024;
    int maxRotatedFiles = 3;
    std::chrono::hours maxAge{30 * 24};
};

// A name for `file` rotated now, "<stem>-<UTC time>[.n]<ext>", that neither a rotated file nor
// its compressed form holds yet.
std::filesystem::path rotatedName(const std::filesystem::path& file);

// Compresses the rotated file `from` into "<from>.gz", which keeps its modification time, and
// removes `from`; with `durable` the compressed file is flushed to disk before `from` goes.
// False (and `from` kept) when that fails.
bool compressRotated(const std::filesystem::path& from, bool durable);

// The rotated files of `file`, compressed or not yet, oldest first. A file still being
// compressed is listed once, as the uncompressed file.
std::vector<std::filesystem::path> rotatedFiles(const std::filesystem::path& file);

// Removes the rotated files of `file` beyond `limits`: the oldest past maxRotatedFiles, and any
// older than maxAge.
void pruneRotated(const std::filesystem::path& file, const LogLimits& limits);

// Calls `line` with every line of the rotated file `path` (gzip-compressed when its name ends
// in ".gz"), in order, without its line end, until `line` returns false. False when the file
// cannot be read.
bool forEachLine(const std::filesystem::path& path,
                 const std::function<bool(std::string_view)>& line);

}  // namespace quorvel::logging
