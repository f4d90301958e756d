#include "logging/log.hpp"

#include <spdlog/details/os.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "logging/rotation.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/stdout_lines.hpp"

namespace quorvel::logging {
namespace fs = std::filesystem;

namespace {

// DEBUG, INFO, WARN, ERROR, FATAL: the program's own level names.
class LevelName final : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        std::string_view name;
        switch (msg.level) {
            case spdlog::level::trace:
            case spdlog::level::debug:
                name = "DEBUG";
                break;
            case spdlog::level::info:
                name = "INFO";
                break;
            case spdlog::level::warn:
                name = "WARN";
                break;
            case spdlog::level::err:
                name = "ERROR";
                break;
            default:
                name = "FATAL";
                break;
        }
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LevelName>();
    }
};

std::unique_ptr<spdlog::formatter> programFormatter() {
    auto f = std::make_unique<spdlog::pattern_formatter>();
    // Header "${level} ${time_rfc3339} ${short_file}:${line} :: ", then a blank and the message.
    f->add_flag<LevelName>('*').set_pattern("%* %Y-%m-%dT%H:%M:%S%z %s:%# ::  %v");
    return f;
}

// Writes each line to the file, then to standard output when its level reaches the standard
// output's threshold; a line the file refuses still goes to standard output. Rotates before a
// write that would pass the size limit.
class RotatingGzipSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    RotatingGzipSink(fs::path file, LogLimits limits, bool toStdout,
                     spdlog::level::level_enum stdoutLevel)
        : file_(std::move(file)), limits_(limits), stdoutLevel_(stdoutLevel) {
        if (toStdout) stdout_ = std::make_unique<platform::StdoutLines>();
        open();
    }
    ~RotatingGzipSink() override {
        if (out_) std::fclose(out_);
    }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        writeToFile(line);
        if (stdout_ && msg.level >= stdoutLevel_)
            stdout_->write(std::string_view(line.data(), line.size()));
    }
    void flush_() override {
        if (out_) std::fflush(out_);
    }

  private:
    void writeToFile(const spdlog::memory_buf_t& line) {
        if (!out_) open();
        if (out_ && size_ > 0 && size_ + line.size() > limits_.maxFileBytes) rotate();
        if (!out_) return;
        if (std::fwrite(line.data(), 1, line.size(), out_) != line.size() ||
            std::fflush(out_) != 0) {
            // The file is gone or full: the line is lost to it, and what went out of it is
            // taken off again so that the file holds whole lines; a fresh open next time.
            std::fclose(out_);
            std::error_code cut;
            fs::resize_file(file_, size_, cut);
            out_ = nullptr;
            return;
        }
        size_ += line.size();
    }

    void open() {
        std::error_code ec;
        fs::create_directories(file_.parent_path(), ec);
        out_ = platform::openStdioFile(file_, "ab");
        if (!out_) return;
        size_ = static_cast<std::size_t>(std::ftell(out_));
    }

    void rotate() {
        std::fclose(out_);
        out_ = nullptr;
        const fs::path moved = rotatedName(file_);
        std::error_code ec;
        fs::rename(file_, moved, ec);
        if (!ec) compressRotated(moved, false);
        pruneRotated(file_, limits_);
        open();
    }

    fs::path file_;
    LogLimits limits_;
    spdlog::level::level_enum stdoutLevel_;
    std::unique_ptr<platform::StdoutLines> stdout_;
    std::FILE* out_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace

fs::path logFilePath(const char* argv0) {
    fs::path exe = argv0 ? fs::path(argv0) : fs::path();
    std::error_code ec;
    fs::path dir = fs::absolute(exe.has_parent_path() ? exe.parent_path() : fs::path("."), ec);
    return dir / "log" / "quorvel.log";
}

namespace {

// The folder exists (or is made) and a file in it can be opened for appending.
bool canWriteIn(const fs::path& file) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return false;
    std::FILE* f = platform::openStdioFile(file, "ab");
    if (!f) return false;
    std::fclose(f);
    return true;
}

fs::path stateLogFile() {
    return platform::userStateFolder() / "log" / "quorvel.log";
}

}  // namespace

fs::path writableLogFile(const char* argv0) {
    // A program started through PATH has no folder in argv0: the running executable names it.
    const fs::path exe = platform::executablePath(argv0);
    std::error_code ec;
    const fs::path dir =
        fs::absolute(exe.has_parent_path() ? exe.parent_path() : fs::path("."), ec);
    if (auto beside = dir / "log" / "quorvel.log"; canWriteIn(beside)) return beside;
    return stateLogFile();
}

std::shared_ptr<spdlog::logger> makeProgramLogger(const fs::path& file, LogLimits limits,
                                                  bool toStdout,
                                                  spdlog::level::level_enum stdoutLevel) {
    auto sink = std::make_shared<RotatingGzipSink>(file, limits, toStdout, stdoutLevel);
    sink->set_formatter(programFormatter());
    auto logger = std::make_shared<spdlog::logger>("quorvel", std::move(sink));
    logger->set_level(spdlog::level::debug);
    logger->flush_on(spdlog::level::debug);
    return logger;
}

std::optional<spdlog::level::level_enum> levelNamed(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "debug") return spdlog::level::debug;
    if (lower == "info") return spdlog::level::info;
    if (lower == "warn") return spdlog::level::warn;
    if (lower == "error") return spdlog::level::err;
    if (lower == "fatal") return spdlog::level::critical;
    return std::nullopt;
}

void setupProgramLog(const char* argv0, bool toStdout) {
    const char* asked = std::getenv(kStdoutLevelVariable);
    const auto level = asked ? levelNamed(asked) : std::nullopt;
    spdlog::set_default_logger(
        makeProgramLogger(writableLogFile(argv0), {}, toStdout, level.value_or(kStdoutLevel)));
    if (asked && !level)
        SPDLOG_WARN(
            "{}={} is not a level (debug, info, warn, error, fatal); standard output "
            "shows INFO and above",
            kStdoutLevelVariable, asked);
}

void setupStderrLog() {
    auto logger = spdlog::stderr_logger_mt("quorvel-stderr");
    logger->set_formatter(programFormatter());
    logger->set_level(spdlog::level::debug);
    spdlog::set_default_logger(logger);
}

}  // namespace quorvel::logging
