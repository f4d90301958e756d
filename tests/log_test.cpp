// The program log: its header, its file beside the executable, rotation with gzip and limits.
#include "logging/log.hpp"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <zlib.h>

#include <fstream>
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

}  // namespace
}  // namespace quorvel
