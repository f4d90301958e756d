#include "logging/log.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <vector>

#include <spdlog/details/os.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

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
            case spdlog::level::debug: name = "DEBUG"; break;
            case spdlog::level::info: name = "INFO"; break;
            case spdlog::level::warn: name = "WARN"; break;
            case spdlog::level::err: name = "ERROR"; break;
            default: name = "FATAL"; break;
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

bool gzipFile(const fs::path& from, const fs::path& to) {
    std::ifstream in(from, std::ios::binary);
    gzFile out = gzopen(to.c_str(), "wb");
    if (!in || !out) {
        if (out) gzclose(out);
        return false;
    }
    std::vector<char> buf(64 * 1024);
    bool ok = true;
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        auto n = in.gcount();
        if (n > 0 && gzwrite(out, buf.data(), static_cast<unsigned>(n)) != n) ok = false;
    }
    if (gzclose(out) != Z_OK) ok = false;
    return ok;
}

// Writes each line to the file, then to standard output; a line the file refuses is dropped
// everywhere. Rotates before a write that would pass the size limit.
class RotatingGzipSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    RotatingGzipSink(fs::path file, LogLimits limits, bool toStdout)
        : file_(std::move(file)), limits_(limits), toStdout_(toStdout) {
        open();
    }
    ~RotatingGzipSink() override {
        if (out_) std::fclose(out_);
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        if (!out_) open();
        if (out_ && size_ > 0 && size_ + line.size() > limits_.maxFileBytes) rotate();
        if (!out_) return;
        if (std::fwrite(line.data(), 1, line.size(), out_) != line.size() || std::fflush(out_) != 0) {
            // The file is gone or full: drop the line and try a fresh open next time.
            std::fclose(out_);
            out_ = nullptr;
            return;
        }
        size_ += line.size();
        if (toStdout_) {
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
        }
    }
    void flush_() override {
        if (out_) std::fflush(out_);
    }

private:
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
        std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
        const fs::path dir = file_.parent_path();
        const std::string stem = file_.stem().string();
        fs::path moved = dir / (stem + "-" + stamp + file_.extension().string());
        for (int n = 1; fs::exists(moved.string() + ".gz"); ++n)
            moved = dir / (stem + "-" + stamp + "." + std::to_string(n) + file_.extension().string());
        std::error_code ec;
        fs::rename(file_, moved, ec);
        if (!ec && gzipFile(moved, moved.string() + ".gz")) fs::remove(moved, ec);
        prune();
        open();
    }

    // At most maxRotatedFiles compressed files, none older than maxAge.
    void prune() {
        const std::string prefix = file_.stem().string() + "-";
        std::vector<fs::path> rotated;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(file_.parent_path(), ec)) {
            auto name = e.path().filename().string();
            if (name.rfind(prefix, 0) == 0 && name.ends_with(".gz")) rotated.push_back(e.path());
        }
        // Oldest first: by modification time, which rotations within one second also keep apart.
        std::vector<std::pair<fs::file_time_type, fs::path>> byAge;
        for (auto& p : rotated) byAge.emplace_back(fs::last_write_time(p, ec), std::move(p));
        std::sort(byAge.begin(), byAge.end());
        rotated.clear();
        for (auto& [t, p] : byAge) rotated.push_back(std::move(p));
        const auto now = fs::file_time_type::clock::now();
        std::size_t keepFrom = rotated.size() > static_cast<std::size_t>(limits_.maxRotatedFiles)
                                   ? rotated.size() - limits_.maxRotatedFiles
                                   : 0;
        for (std::size_t i = 0; i < rotated.size(); ++i) {
            auto t = fs::last_write_time(rotated[i], ec);
            if (i < keepFrom || (!ec && now - t > limits_.maxAge)) fs::remove(rotated[i], ec);
        }
    }

    fs::path file_;
    LogLimits limits_;
    bool toStdout_;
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

std::shared_ptr<spdlog::logger> makeProgramLogger(const fs::path& file, LogLimits limits,
                                                  bool toStdout) {
    auto sink = std::make_shared<RotatingGzipSink>(file, limits, toStdout);
    sink->set_formatter(programFormatter());
    auto logger = std::make_shared<spdlog::logger>("quorvel", std::move(sink));
    logger->set_level(spdlog::level::debug);
    logger->flush_on(spdlog::level::debug);
    return logger;
}

void setupProgramLog(const char* argv0, bool toStdout) {
    spdlog::set_default_logger(makeProgramLogger(logFilePath(argv0), {}, toStdout));
}

void setupStderrLog() {
    auto logger = spdlog::stderr_logger_mt("quorvel-stderr");
    logger->set_formatter(programFormatter());
    logger->set_level(spdlog::level::debug);
    spdlog::set_default_logger(logger);
}

}  // namespace quorvel::logging
