// The operator action log file: appended a line at a time, rotated by size into gzip files kept
// within a count and an age, and read from the newest end.
#include "operation/action_log.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

std::string entry(int n, const char* address) {
    return R"({"n":)" + std::to_string(n) + R"(,"address":")" + address + R"(","pad":")" +
           std::string(60, 'x') + "\"}";
}

bool mentions(std::string_view line, const char* address) {
    return line.find(std::string("\"address\":\"") + address + "\"") != std::string_view::npos;
}

TEST(ActionLog, RotatesIntoCompressedFilesAndReadsTheNewestAcrossThem) {
    test::TempDir dir;
    const auto file = dir.path() / "actions.jsonl";
    logging::LogLimits limits;
    limits.maxFileBytes = 2000;  // about twenty lines a file
    limits.maxRotatedFiles = 3;
    constexpr int kLines = 200;
    {
        operation::ActionLogFile log(file, limits);
        for (int n = 0; n < kLines; ++n) ASSERT_TRUE(log.append(entry(n, n % 4 ? "a" : "b")));
    }  // waits for the compression of the last rotated file
    EXPECT_LE(fs::file_size(file), limits.maxFileBytes);
    const auto rotated = logging::rotatedFiles(file);
    ASSERT_EQ(rotated.size(), 3u);
    for (const auto& f : rotated) EXPECT_EQ(f.extension(), ".gz") << f;

    operation::ActionLogFile log(file, limits);
    struct Case {
        const char* address;
        std::size_t limit;
    };
    for (const auto& c : {Case{"a", 5}, Case{"b", 3}, Case{"b", 15}, Case{"a", 1000}}) {
        SCOPED_TRACE(std::string(c.address) + " " + std::to_string(c.limit));
        auto lines =
            log.newest(c.limit, "", [&](std::string_view l) { return mentions(l, c.address); });
        // The last ones written for that address, newest first, without a gap across files.
        std::vector<std::string> expected;
        for (int n = kLines - 1; n >= 0 && expected.size() < c.limit; --n)
            if ((n % 4 ? "a" : "b") == std::string_view(c.address))
                expected.push_back(entry(n, c.address));
        if (c.limit == 1000) {
            // Only what the kept files hold: the oldest went with the files pruned.
            ASSERT_LT(lines.size(), expected.size());
            expected.resize(lines.size());
        }
        EXPECT_EQ(lines, expected);
    }
}

TEST(ActionLog, OldRotatedFilesGoAndLeftoversAreFinished) {
    test::TempDir dir;
    const auto file = dir.path() / "actions.jsonl";
    const auto old = dir.path() / "actions-20000101T000000Z.jsonl.gz";
    std::ofstream(old) << "old";
    fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(24 * 31));
    // Rotated by a run that ended before compressing it.
    const auto leftover = dir.path() / "actions-20260101T000000Z.jsonl";
    std::ofstream(leftover) << entry(1, "a") << "\n";
    // A last line cut short by a crash.
    std::ofstream(file) << entry(2, "a") << "\n"
                        << R"({"n":3,"addr)";
    {
        operation::ActionLogFile log(file);
        ASSERT_TRUE(log.append(entry(4, "a")));
        auto lines = log.newest(10, "", [](std::string_view l) { return mentions(l, "a"); });
        EXPECT_EQ(lines, (std::vector<std::string>{entry(4, "a"), entry(2, "a"), entry(1, "a")}));
    }
    EXPECT_FALSE(fs::exists(old));
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(fs::exists(leftover.string() + ".gz"));
    EXPECT_EQ(test::readFile(file),
              entry(2, "a") + "\n" + R"({"n":3,"addr)" + "\n" + entry(4, "a") + "\n");
}

// A log that grew past its limit before it was ever rotated is moved aside at start, so that no
// command waits for it, and its entries are still read.
TEST(ActionLog, AFileAlreadyPastItsLimitIsMovedAsideAtStart) {
    test::TempDir dir;
    const auto file = dir.path() / "actions.jsonl";
    logging::LogLimits limits;
    limits.maxFileBytes = 2000;
    {
        std::ofstream out(file);
        for (int n = 0; n < 100; ++n) out << entry(n, n == 10 ? "b" : "a") << "\n";
    }
    operation::ActionLogFile log(file, limits);
    EXPECT_FALSE(fs::exists(file));
    ASSERT_TRUE(log.append(entry(100, "a")));
    EXPECT_LT(fs::file_size(file), limits.maxFileBytes);
    auto lines = log.newest(2, "", [](std::string_view l) { return mentions(l, "b"); });
    EXPECT_EQ(lines, std::vector<std::string>{entry(10, "b")});
    lines = log.newest(2, "", [](std::string_view l) { return mentions(l, "a"); });
    EXPECT_EQ(lines, (std::vector<std::string>{entry(100, "a"), entry(99, "a")}));
}

TEST(ActionLog, AnEntryThatDoesNotFitLeavesTheFileAsItWas) {
    test::TempDir dir;
    const auto file = dir.path() / "actions.jsonl";
    operation::ActionLogFile log(file);
    ASSERT_TRUE(log.append(entry(1, "a")));
    const std::string before = test::readFile(file);
    {
        test::FileSizeLimit full(before.size() + 20);  // part of the next line fits
        auto appended = log.append(entry(2, "a"));
        ASSERT_FALSE(appended);
        EXPECT_NE(appended.error().text.find("File too large"), std::string::npos);
        EXPECT_NE(appended.error().text.find(file.string()), std::string::npos);
    }
    EXPECT_EQ(test::readFile(file), before);
    ASSERT_TRUE(log.append(entry(3, "a")));
    EXPECT_EQ(test::readFile(file), before + entry(3, "a") + "\n");
}

}  // namespace
}  // namespace quorvel
