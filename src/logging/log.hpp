#pragma once
// The program log: one process-wide levelled logger (the link's, the registry's and the bound
// operations'), each line first to a size-rotated file and then to standard output.
#include <spdlog/logger.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "logging/rotation.hpp"

namespace quorvel::logging {

// Standard output shows lines of this level and above (every frame at DEBUG would flood it);
// the environment variable QUORVEL_STDOUT_LEVEL (debug, info, warn, error, fatal) asks for
// another. The file takes every line from DEBUG up.
inline constexpr spdlog::level::level_enum kStdoutLevel = spdlog::level::info;
inline constexpr const char* kStdoutLevelVariable = "QUORVEL_STDOUT_LEVEL";

// The level a name of the program log gives (any case): debug, info, warn, error, fatal.
std::optional<spdlog::level::level_enum> levelNamed(std::string_view name);

// "<dir of argv0, made absolute>/log/quorvel.log".
std::filesystem::path logFilePath(const char* argv0);

// Where the program log goes: logFilePath() of the running executable when that folder can be
// made and written, else "$XDG_STATE_HOME/quorvel/log/quorvel.log" (~/.local/state when unset;
// on Windows "%LOCALAPPDATA%\Quorvel\log\quorvel.log": platform::userStateFolder()),
// so an installed program whose folder is read-only still starts and logs.
std::filesystem::path writableLogFile(const char* argv0);

// A logger writing every line to `file` (rotated by `limits`) and, when `toStdout`, the lines of
// `stdoutLevel` and above to standard output.
std::shared_ptr<spdlog::logger> makeProgramLogger(
    const std::filesystem::path& file, LogLimits limits = {}, bool toStdout = true,
    spdlog::level::level_enum stdoutLevel = kStdoutLevel);

// Sets the default logger to the program log at writableLogFile(argv0), threshold DEBUG
// (standard output: kStdoutLevel, or what QUORVEL_STDOUT_LEVEL asks for). Each line
// is written through before the call returns (a writer thread was measured slower: the hand-off
// costs more than the write).
void setupProgramLog(const char* argv0, bool toStdout = true);

// The same header and levels on standard error only (tools' -v).
void setupStderrLog();

}  // namespace quorvel::logging
