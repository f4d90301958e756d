#include "logging/log.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spdlog/details/os.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Standard output as the log writes to it: a line goes out whole at once or not at all, so an
// unread pipe, a stopped terminal or a reader that went away never holds up (or ends) the
// program; the file is the log of record. Pipes and terminals get a description of their own
// opened non-blocking (setting O_NONBLOCK on descriptor 1 would change it for every other
// writer of the same pipe or terminal, the shell included).
class StdoutLines {
  public:
    StdoutLines() {
        struct stat st {};
        if (::fstat(STDOUT_FILENO, &st) != 0) {
            kind_ = Kind::Closed;
        } else if (S_ISSOCK(st.st_mode)) {
            kind_ = Kind::Socket;
        } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
            own_ = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            kind_ = own_ >= 0 ? Kind::Own : Kind::Polled;
        }
    }
    ~StdoutLines() {
        if (own_ >= 0) ::close(own_);
    }
    StdoutLines(const StdoutLines&) = delete;
    StdoutLines& operator=(const StdoutLines&) = delete;

    void write(std::string_view line) {
        if (kind_ == Kind::Closed) return;
        // The end of a line that went out in part comes first, so that the reader only ever
        // sees whole lines; while it cannot go, new lines are dropped.
        if (!rest_.empty()) {
            std::size_t sent = writeSome(rest_);
            rest_.erase(0, sent);
            if (!rest_.empty()) return;
        }
        std::size_t sent = writeSome(line);
        if (sent > 0 && sent < line.size()) rest_.assign(line.substr(sent));
    }

  private:
    enum class Kind { File, Own, Polled, Socket, Closed };

    // Bytes of `bytes` written without waiting; 0 when none could be.
    std::size_t writeSome(std::string_view bytes) {
        if (kind_ == Kind::Polled) {
            pollfd p{STDOUT_FILENO, POLLOUT, 0};
            if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT)) return 0;
        }
        // A reader that went away raises SIGPIPE, which would end the program: it is held back
        // for this thread and taken off again, whatever the program does with it elsewhere.
        sigset_t pipe, previous;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe, &previous);
        ssize_t n;
        do {
            if (kind_ == Kind::Socket)
                n = ::send(STDOUT_FILENO, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            else
                n = ::write(kind_ == Kind::Own ? own_ : STDOUT_FILENO, bytes.data(), bytes.size());
        } while (n < 0 && errno == EINTR);
        if (n < 0 && errno == EPIPE) {
            const timespec now{0, 0};
            if (!sigismember(&previous, SIGPIPE)) ::sigtimedwait(&pipe, nullptr, &now);
            kind_ = Kind::Closed;  // nobody will read again
        }
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }

    Kind kind_ = Kind::File;  // a plain file always takes the line
    int own_ = -1;
    std::string rest_;
};

// Writes each line to the file, then to standard output when its level reaches the standard
// output's threshold; a line the file refuses still goes to standard output. Rotates before a
// write that would pass the size limit.
class RotatingGzipSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    RotatingGzipSink(fs::path file, LogLimits limits, bool toStdout,
                     spdlog::level::level_enum stdoutLevel)
        : file_(std::move(file)), limits_(limits), stdoutLevel_(stdoutLevel) {
        if (toStdout) stdout_ = std::make_unique<StdoutLines>();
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
            [[maybe_unused]] int cut = ::truncate(file_.c_str(), static_cast<off_t>(size_));
            out_ = nullptr;
            return;
        }
        size_ += line.size();
    }

    void open() {
        std::error_code ec;
        fs::create_directories(file_.parent_path(), ec);
        out_ = std::fopen(file_.c_str(), "ab");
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
    std::unique_ptr<StdoutLines> stdout_;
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
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

fs::path stateLogFile() {
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    fs::path base;
    if (state && fs::path(state).is_absolute())
        base = state;
    else if (home && *home)
        base = fs::path(home) / ".local" / "state";
    else
        base = fs::temp_directory_path();
    return base / "quorvel" / "log" / "quorvel.log";
}

}  // namespace

fs::path writableLogFile(const char* argv0) {
    // A program started through PATH has no folder in argv0: the running executable names it.
    fs::path exe = argv0 ? fs::path(argv0) : fs::path();
    if (!exe.has_parent_path()) {
        std::error_code ec;
        if (auto self = fs::read_symlink("/proc/self/exe", ec); !ec) exe = self;
    }
    if (auto beside = logFilePath(exe.c_str()); canWriteIn(beside)) return beside;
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
