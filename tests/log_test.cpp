// The program log: its header, its file beside the executable, rotation with gzip and limits,
// and a standard output that cannot keep up.
#include "logging/log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <sstream>

#include "support/support.hpp"

namespace quorvel {
namespace {

using test::readFile;

namespace fs = std::filesystem;

std::vector<fs::path> rotated(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".gz") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ProgramLog, FileLiesInLogBesideTheExecutable) {
    EXPECT_EQ(logging::logFilePath("/opt/tools/quorvel"), fs::path("/opt/tools/log/quorvel.log"));
    EXPECT_EQ(logging::logFilePath("bin/quorvel"),
              fs::current_path() / "bin" / "log" / "quorvel.log");
    EXPECT_EQ(logging::logFilePath("quorvel"), fs::current_path() / "." / "log" / "quorvel.log");
}

TEST(ProgramLog, AFolderThatCannotBeWrittenSendsTheLogToTheStateFolder) {
    test::TempDir dir;
    const auto exe = dir.path() / "bin" / "quorvel";
    fs::create_directories(exe.parent_path());
    // Beside a writable executable: its own "log" folder, made on the way.
    EXPECT_EQ(logging::writableLogFile(exe.c_str()), exe.parent_path() / "log" / "quorvel.log");
    EXPECT_TRUE(fs::is_directory(exe.parent_path() / "log"));

    // A "log" that cannot be a folder (a file holds the name; root may write anywhere else).
    const auto blocked = dir.path() / "ro" / "quorvel";
    fs::create_directories(blocked.parent_path());
    std::ofstream(blocked.parent_path() / "log") << "not a folder";
    ::setenv("XDG_STATE_HOME", (dir.path() / "state").c_str(), 1);
    EXPECT_EQ(logging::writableLogFile(blocked.c_str()),
              dir.path() / "state" / "quorvel" / "log" / "quorvel.log");
    // XDG_STATE_HOME must be absolute; otherwise ~/.local/state.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("XDG_STATE_HOME", "relative", 1);
    ::setenv("HOME", dir.path().c_str(), 1);
    EXPECT_EQ(logging::writableLogFile(blocked.c_str()),
              dir.path() / ".local" / "state" / "quorvel" / "log" / "quorvel.log");
    ::unsetenv("XDG_STATE_HOME");
    ::setenv("HOME", home.c_str(), 1);
}

TEST(ProgramLog, HeaderLevelsAndTwoBlanksBeforeTheMessage) {
    test::TempDir dir;
    auto file = dir.path() / "log" / "quorvel.log";
    auto logger = logging::makeProgramLogger(file, {}, false);
    SPDLOG_LOGGER_DEBUG(logger, "send ========> : {}", "7E 7D");
    SPDLOG_LOGGER_INFO(logger, "app runing...");
    SPDLOG_LOGGER_WARN(logger, "w");
    SPDLOG_LOGGER_ERROR(logger, "e");
    SPDLOG_LOGGER_CRITICAL(logger, "Error:{}", "no display");
    logger->flush();
    std::istringstream lines(readFile(file));
    const std::regex header(
        R"(^(DEBUG|INFO|WARN|ERROR|FATAL) \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d log_test\.cpp:\d+ ::  (.*)$)");
    const std::vector<std::pair<std::string, std::string>> expected{
        {"DEBUG", "send ========> : 7E 7D"},
        {"INFO", "app runing..."},
        {"WARN", "w"},
        {"ERROR", "e"},
        {"FATAL", "Error:no display"}};
    std::string line;
    for (const auto& [level, message] : expected) {
        ASSERT_TRUE(std::getline(lines, line));
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, header)) << line;
        EXPECT_EQ(m[1], level);
        EXPECT_EQ(m[2], message);
    }
}

TEST(ProgramLog, RotatesCompressesAndKeepsThree) {
    test::TempDir dir;
    auto file = dir.path() / "log" / "quorvel.log";
    logging::LogLimits limits;
    limits.maxFileBytes = 2000;
    auto logger = logging::makeProgramLogger(file, limits, false);
    const std::string filler(150, 'x');
    for (int i = 0; i < 200; ++i) {
        SPDLOG_LOGGER_INFO(logger, "{} {}", i, filler);
        // Rotated names carry the UTC second; spread rotations over distinct names anyway.
    }
    logger->flush();
    EXPECT_LE(fs::file_size(file), limits.maxFileBytes);
    auto gz = rotated(file.parent_path());
    ASSERT_EQ(gz.size(), 3u);
    // The newest rotated file holds whole lines, the last ones before the current file.
    gzFile in = gzopen(gz.back().c_str(), "rb");
    ASSERT_TRUE(in);
    char buf[4096];
    int n = gzread(in, buf, sizeof buf);
    gzclose(in);
    ASSERT_GT(n, 0);
    std::string text(buf, n);
    EXPECT_LE(text.size(), limits.maxFileBytes);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(text.find(filler), std::string::npos);
    EXPECT_NE(readFile(file).find("199 " + filler), std::string::npos);
}

TEST(ProgramLog, OldRotatedFilesAreRemoved) {
    test::TempDir dir;
    auto file = dir.path() / "log" / "quorvel.log";
    fs::create_directories(file.parent_path());
    auto old = file.parent_path() / "quorvel-20000101T000000Z.log.gz";
    std::ofstream(old) << "old";
    fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(24 * 31));
    logging::LogLimits limits;
    limits.maxFileBytes = 200;
    auto logger = logging::makeProgramLogger(file, limits, false);
    for (int i = 0; i < 3; ++i) SPDLOG_LOGGER_INFO(logger, "{}", std::string(120, 'y'));
    EXPECT_FALSE(fs::exists(old));
    EXPECT_EQ(rotated(file.parent_path()).size(), 2u);
}

TEST(ProgramLog, UnwritableFileDropsLinesAndGoesOn) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes through permission bits";
    test::TempDir dir;
    auto logDir = dir.path() / "log";
    fs::create_directories(logDir);
    ::chmod(logDir.c_str(), 0500);
    auto logger = logging::makeProgramLogger(logDir / "quorvel.log", {}, false);
    SPDLOG_LOGGER_INFO(logger, "lost");
    EXPECT_FALSE(fs::exists(logDir / "quorvel.log"));
    ::chmod(logDir.c_str(), 0700);
}

TEST(ProgramLog, FileInTheWayDropsLinesAndGoesOn) {
    test::TempDir dir;
    // "log" is a plain file, so the log directory cannot exist: lines are lost, nothing fails.
    std::ofstream(dir.path() / "log") << "not a directory";
    auto logger = logging::makeProgramLogger(dir.path() / "log" / "quorvel.log", {}, false);
    SPDLOG_LOGGER_INFO(logger, "lost");
    SPDLOG_LOGGER_INFO(logger, "lost again");
    EXPECT_EQ(readFile(dir.path() / "log"), "not a directory");
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Everything the pipe holds now.
std::string drain(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string out;
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, n);
    return out;
}

// Standard output, read back through a pipe, while `write` logs.
std::string standardOutputOf(const std::function<void()>& write) {
    int p[2];
    EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(p[1], STDOUT_FILENO);
    ::close(p[1]);
    write();
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    std::string shown = drain(p[0]);
    ::close(p[0]);
    return shown;
}

// Every frame at DEBUG would flood standard output: it shows INFO and above unless asked for
// more, and the file keeps every line.
TEST(ProgramLog, StandardOutputShowsInfoAndAboveUnlessAskedForMore) {
    struct Case {
        const char* asked;  // QUORVEL_STDOUT_LEVEL, or none
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {nullptr, {"INFO", "ERROR"}},
        {"debug", {"DEBUG", "INFO", "ERROR"}},
        {"ERROR", {"ERROR"}},
        {"loud", {"WARN", "INFO", "ERROR"}},  // not a level: said so, and INFO and above
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked ? c.asked : "none");
        test::TempDir dir;
        const auto exe = dir.path() / "quorvel";
        if (c.asked)
            ::setenv(logging::kStdoutLevelVariable, c.asked, 1);
        else
            ::unsetenv(logging::kStdoutLevelVariable);
        auto previous = spdlog::default_logger();
        const std::string shown = standardOutputOf([&] {
            logging::setupProgramLog(exe.c_str());
            SPDLOG_DEBUG("send ========> : 7E");
            SPDLOG_INFO("app runing...");
            SPDLOG_ERROR("e");
        });
        spdlog::set_default_logger(previous);
        ::unsetenv(logging::kStdoutLevelVariable);
        std::vector<std::string> levels;
        for (const auto& line : linesOf(shown)) levels.push_back(line.substr(0, line.find(' ')));
        EXPECT_EQ(levels, c.shown) << shown;
        const auto recorded = linesOf(readFile(dir.path() / "log" / "quorvel.log"));
        // The file has every line, DEBUG too (and the warning about a level it does not know).
        EXPECT_EQ(recorded.size(), levels.front() == "WARN" ? 4u : 3u);
        EXPECT_TRUE(std::any_of(recorded.begin(), recorded.end(), [](const std::string& l) {
            return l.starts_with("DEBUG") && l.ends_with("send ========> : 7E");
        }));
    }
}

// The file is the log of record, but a line it refuses (a full disk) still reaches standard
// output, where the operator may see it.
TEST(ProgramLog, ALineTheFileRefusesStillReachesStandardOutput) {
    test::TempDir dir;
    const auto file = dir.path() / "log" / "quorvel.log";
    std::string shown = standardOutputOf([&] {
        auto logger = logging::makeProgramLogger(file, {}, true);
        SPDLOG_LOGGER_INFO(logger, "first");
        test::FileSizeLimit full(fs::file_size(file) + 10);  // a part of the next line fits
        SPDLOG_LOGGER_ERROR(logger, "history.yaml: write: No space left on device");
    });
    EXPECT_NE(shown.find("::  history.yaml: write: No space left on device\n"), std::string::npos)
        << shown;
    // Nor is the file left with a part of it.
    EXPECT_EQ(linesOf(readFile(file)).size(), 1u);
    EXPECT_EQ(readFile(file).back(), '\n');
}

TEST(ProgramLog, StandardOutputThatCannotTakeALineDropsIt) {
    struct Case {
        const char* name;
        bool readerGone;
    };
    for (const auto& c :
         {Case{"a pipe nobody reads", false}, Case{"a pipe whose reader left", true}}) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto file = dir.path() / "log" / "quorvel.log";
        int p[2];
        ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
        std::fflush(stdout);
        const int saved = ::dup(STDOUT_FILENO);
        ::dup2(p[1], STDOUT_FILENO);
        ::close(p[1]);
        if (c.readerGone) ::close(p[0]);
        auto logger = logging::makeProgramLogger(file, {}, true);
        // Far more than a pipe holds, some lines longer than one write that a pipe takes whole.
        constexpr int kLines = 2000;
        auto logging = std::async(std::launch::async, [&] {
            for (int i = 0; i < kLines; ++i)
                SPDLOG_LOGGER_INFO(logger, "line {} {}", i,
                                   std::string(i % 100 == 7 ? 9000 : 60, 'x'));
        });
        const bool unblocked =
            logging.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        std::string shown;
        if (!c.readerGone) {
            // A writer stuck on the full pipe is freed so that the test can end.
            while (logging.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
                shown += drain(p[0]);
            shown += drain(p[0]);
            // Once read, standard output takes lines again.
            SPDLOG_LOGGER_INFO(logger, "after");
            shown += drain(p[0]);
            ::close(p[0]);
        }
        logging.wait();
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);

        EXPECT_TRUE(unblocked) << "a line to standard output waited for its reader";
        // The file is the log of record: every line is there.
        const auto recorded = linesOf(readFile(file));
        ASSERT_EQ(recorded.size(), kLines + (c.readerGone ? 0u : 1u));
        if (c.readerGone) continue;
        // Standard output showed whole lines of the file, in order, some dropped, up to the last.
        const auto lines = linesOf(shown);
        ASSERT_FALSE(lines.empty());
        EXPECT_LT(lines.size(), recorded.size());
        EXPECT_EQ(shown.back(), '\n');
        EXPECT_TRUE(lines.back().ends_with("::  after")) << lines.back();
        std::size_t at = 0;
        for (const auto& line : lines) {
            while (at < recorded.size() && recorded[at] != line) ++at;
            ASSERT_LT(at, recorded.size())
                << "not a line of the file, or out of order: " << line.substr(0, 80);
            ++at;
        }
    }
}

}  // namespace
}  // namespace quorvel
