#pragma once
// The program log: one process-wide levelled logger (the link's, the registry's and the bound
// operations'), each line first to a size-rotated file and then to standard output.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>

#include <spdlog/logger.h>

namespace quorvel::logging {

struct LogLimits {
    std::size_t maxFileBytes = 5 * 1024 * 1024;
    int maxRotatedFiles = 3;
    std::chrono::hours maxAge{30 * 24};
};

// "<dir of argv0, made absolute>/log/quorvel.log".
std::filesystem::path logFilePath(const char* argv0);

// Where the program log goes: logFilePath() of the running executable when that folder can be
// made and written, else "$XDG_STATE_HOME/quorvel/log/quorvel.log" (~/.local/state when unset),
// so an installed program whose folder is read-only still starts and logs.
std::filesystem::path writableLogFile(const char* argv0);

// A logger writing to `file` (rotated by `limits`) and, when `toStdout`, to standard output.
std::shared_ptr<spdlog::logger> makeProgramLogger(const std::filesystem::path& file,
                                                  LogLimits limits = {}, bool toStdout = true);

// Sets the default logger to the program log at writableLogFile(argv0), threshold DEBUG. Each line
// is written through before the call returns (a writer thread was measured slower: the hand-off
// costs more than the write).
void setupProgramLog(const char* argv0, bool toStdout = true);

// The same header and levels on standard error only (tools' -v).
void setupStderrLog();

}  // namespace quorvel::logging
