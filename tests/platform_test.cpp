// The platform seam on the system the tests run on (Linux, and Windows under wine): calendar
// fields, durable files, the restore lock and the program's files in a folder named in Chinese.
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "logging/log.hpp"
#include "operation/history.hpp"
#include "operation/operation.hpp"
#include "platform/calendar.hpp"
#include "platform/durable_file.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "support/support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// "信号机 数据" (signal controller data): a folder name outside every ANSI code page but the
// Chinese ones.
const fs::path kChineseFolder = platform::pathFromUtf8("信号机 数据");

std::vector<fs::path> filesIn(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

std::tm fields(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return tm;
}

TEST(Calendar, CountsCivilDaysInBothDirections) {
    struct Case {
        std::tm utc;
        std::int64_t seconds;
    };
    const std::vector<Case> cases = {
        {fields(1970, 1, 1, 0, 0, 0), 0},
        {fields(1969, 12, 31, 23, 59, 59), -1},
        {fields(2000, 2, 29, 12, 0, 0), 951825600},
        {fields(2024, 3, 5, 10, 0, 0), 1709632800},
        {fields(2038, 1, 19, 3, 14, 8), 2147483648},  // past a 32-bit time_t
        {fields(1600, 1, 1, 0, 0, 0), -11676096000},
        {fields(9999, 12, 31, 23, 59, 59), 253402300799},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(platform::utcSeconds(c.utc), c.seconds);
        const std::tm back = platform::utcCalendar(static_cast<std::time_t>(c.seconds));
        EXPECT_EQ(back.tm_year, c.utc.tm_year);
        EXPECT_EQ(back.tm_mon, c.utc.tm_mon);
        EXPECT_EQ(back.tm_mday, c.utc.tm_mday);
        EXPECT_EQ(back.tm_hour, c.utc.tm_hour);
        EXPECT_EQ(back.tm_min, c.utc.tm_min);
        EXPECT_EQ(back.tm_sec, c.utc.tm_sec);
    }
    // Days of the week and of the year: 2024-03-05 was a Tuesday, the year's 65th day.
    const std::tm tuesday = platform::utcCalendar(1709632800);
    EXPECT_EQ(tuesday.tm_wday, 2);
    EXPECT_EQ(tuesday.tm_yday, 64);
}

// The Windows C runtime converts no point before 1970 to local time; the fields still come.
TEST(Calendar, GivesLocalFieldsBefore1970) {
    const std::time_t t = -365 * 86400;  // 1969-01-01T00:00:00Z
    const std::tm local = platform::localCalendar(t);
    EXPECT_TRUE(local.tm_year == 68 || local.tm_year == 69) << local.tm_year;
    EXPECT_GE(local.tm_mday, 1);
    // Within the widest offset any zone has.
    EXPECT_LE(std::abs(platform::utcSeconds(local) - static_cast<std::int64_t>(t)), 14 * 3600);
}

// Sets the process's time zone (POSIX TZ form, which the Windows C runtime reads as well) while
// it lives.
class TimeZone {
  public:
    explicit TimeZone(const char* tz) {
        const char* was = std::getenv("TZ");
        if (was) previous_ = was;
        had_ = was != nullptr;
        set(tz);
    }
    ~TimeZone() { set(had_ ? previous_.c_str() : nullptr); }

  private:
    static void set(const char* tz) {
#ifdef _WIN32
        ::_putenv_s("TZ", tz ? tz : "");
        ::_tzset();
#else
        if (tz)
            ::setenv("TZ", tz, 1);
        else
            ::unsetenv("TZ");
        ::tzset();
#endif
    }
    std::string previous_;
    bool had_ = false;
};

// RFC 3339 text of the local time carries the offset as digits (the Windows C runtime's %z
// gives the zone's name instead).
TEST(Calendar, WritesTheLocalOffsetAsDigits) {
    {
        TimeZone east("CST-8");
        EXPECT_EQ(platform::localRfc3339(1709632800), "2024-03-05T18:00:00+08:00");
    }
    {
        TimeZone west("NST3:30");
        EXPECT_EQ(platform::localRfc3339(1709632800), "2024-03-05T06:30:00-03:30");
    }
}

TEST(DurableFile, ReplacesAFileInAFolderNamedInChinese) {
    test::TempDir tmp;
    const fs::path dir = tmp.path() / kChineseFolder;
    fs::create_directories(dir);
    const fs::path file = dir / platform::pathFromUtf8("历史.yaml");

    ASSERT_TRUE(platform::writeFileReplacing(file, "first\n"));
    ASSERT_TRUE(platform::writeFileReplacing(file, "second\r\nline\n"));
    EXPECT_EQ(test::readFile(file), "second\r\nline\n");  // bytes as given, no line-end change
    EXPECT_EQ(filesIn(dir), std::vector<fs::path>{file.filename()});

    // A temporary left by a write cut short is found and removed; other files stay.
    const fs::path stale = dir / (file.filename().u8string() + u8".tmp-Ab12Cd");
    const fs::path other = dir / (file.filename().u8string() + u8".tmp-keep");
    std::ofstream(stale) << "half";
    std::ofstream(other) << "not ours";
    EXPECT_EQ(platform::removeStaleTemporaries(file), std::vector<fs::path>{stale});
    EXPECT_TRUE(fs::exists(other));
}

TEST(DurableFile, RefusesAReplaceIntoAMissingFolderAndNamesIt) {
    test::TempDir tmp;
    const fs::path file = tmp.path() / kChineseFolder / "history.yaml";
    const auto written = platform::writeFileReplacing(file, "x");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().text.find("信号机 数据"), std::string::npos) << written.error().text;
}

TEST(DurableFile, AppendsWholeRecordsAndEndsACutLine) {
    test::TempDir tmp;
    const fs::path dir = tmp.path() / kChineseFolder;
    fs::create_directories(dir);
    const fs::path file = dir / "actions.log";
    std::ofstream(file, std::ios::binary) << "cut short";
    {
        platform::AppendOnlyFile log;
        ASSERT_TRUE(log.open(file));
        ASSERT_TRUE(log.append("路口 1 written\n"));
        EXPECT_EQ(log.size(), fs::file_size(file));
    }
    EXPECT_EQ(test::readFile(file), "cut short\n路口 1 written\n");
}

TEST(FileLock, HoldsAgainstAnotherHandleUntilReleased) {
    test::TempDir tmp;
    const fs::path file = tmp.path() / kChineseFolder;
    std::ofstream(file) << "snapshot";
    EXPECT_FALSE(platform::FileLock::heldElsewhere(file));
    {
        auto first = platform::FileLock::tryExclusive(file);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->second, platform::FileLock::Taken::Yes);
        EXPECT_TRUE(platform::FileLock::heldElsewhere(file));
        auto second = platform::FileLock::tryExclusive(file);
        ASSERT_TRUE(second);
        EXPECT_EQ(second->second, platform::FileLock::Taken::HeldElsewhere);
    }
    EXPECT_FALSE(platform::FileLock::heldElsewhere(file));
    EXPECT_FALSE(platform::FileLock::tryExclusive(tmp.path() / "missing"));
}

TEST(ProgramFiles, HistoryAndLogInAFolderNamedInChinese) {
    test::TempDir tmp;
    const fs::path dir = tmp.path() / kChineseFolder;
    fs::create_directories(dir);
    const fs::path history = dir / "history.yaml";
    const fs::path logFile = dir / "log" / "quorvel.log";

    auto previous = spdlog::default_logger();
    spdlog::set_default_logger(logging::makeProgramLogger(logFile, {}, false));
    {
        operation::Operation op(history);
        operation::SignalInfo info;
        info.Name = "路口 1";
        info.Model = operation::kModelNoLink;
        ASSERT_TRUE(op.Add(info));
        op.waitForHistoryWrites();
    }
    operation::Operation loaded(history);
    loaded.LoadHistory();
    const auto list = loaded.Get();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Name, "路口 1");

    // A history file that does not parse is kept aside beside it, in the same folder.
    std::ofstream(history, std::ios::binary) << "signal: [unclosed";
    operation::Operation bad(history);
    bad.LoadHistory();
    spdlog::set_default_logger(previous);

    bool keptAside = false;
    for (const auto& name : filesIn(dir))
        keptAside = keptAside || platform::utf8Of(name).starts_with("history.yaml.bad-");
    EXPECT_TRUE(keptAside);
    const std::string log = test::readFile(logFile);
    EXPECT_NE(log.find("1 controller loaded from"), std::string::npos) << log;
    EXPECT_NE(log.find("信号机 数据"), std::string::npos) << log;
}

// A history file saved by a Windows editor ends its lines with "\r\n": it reads the same.
TEST(ProgramFiles, HistoryWithWindowsLineEndsReadsTheSame) {
    operation::History history;
    operation::SignalInfo info;
    info.Name = "路口 1";
    info.Model = operation::kModelNoLink;
    info.Address = "127.0.0.1:4001";
    history.Signal.push_back(info);
    const std::string lf = operation::historyToYaml(history);
    std::string crlf;
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const auto parsed = operation::parseHistory(crlf);
    EXPECT_EQ(parsed.problem, "");
    EXPECT_EQ(operation::historyToYaml(parsed.history), lf);
}

}  // namespace
}  // namespace quorvel
