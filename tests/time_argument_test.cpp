// Points in time as the command line and the bridge pass them: RFC 3339 text or Unix seconds.
// Malformed text and numbers the clock cannot hold are refused with a clear text.
#include <gtest/gtest.h>

#include <ctime>
#include <optional>

#include "signal/json_call.hpp"

namespace quorvel {
namespace {

using nlohmann::json;
using signal::detail::parseTimePoint;

// The cast cuts off a fraction of a second, so the .123 in one of the cases does not show in the
// result.
std::int64_t unixSeconds(const signal::TimePoint& t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

TEST(TimeArgument, ReadsTextAndSeconds) {
    constexpr std::int64_t k = 1709626150;  // 2024-03-05T08:09:10Z
    struct Case {
        const char* text;
        std::int64_t seconds;
        std::optional<std::int64_t> offset;  // the zone the wall clock was given in, if any
    };
    // Each text is parsed as JSON first: quoted cases arrive as strings, bare ones as numbers. An
    // offset is subtracted to get Unix time: 08:09:10+08:00 is 00:09:10Z, so k - 28800 =
    // 1709597350, while -05:30 adds 19800.
    const Case cases[] = {
        {R"("2024-03-05T08:09:10Z")", k, 0},
        {R"("2024-03-05t08:09:10z")", k, 0},
        {R"("2024-03-05T08:09:10+08:00")", k - 8 * 3600, 8 * 3600},
        {R"("2024-03-05 08:09:10.123-05:30")", k + 5 * 3600 + 30 * 60, -(5 * 3600 + 30 * 60)},
        {R"("2024-02-29T00:00:00Z")", 1709164800, 0},
        {R"("1969-12-31T23:59:59Z")", -1, 0},
        {"1709626150", k, std::nullopt},
        {"1709626150.9", k, std::nullopt},  // the fraction is dropped, as in the text form
        {"-1", -1, std::nullopt},
    };
    for (const auto& c : cases) {
        auto t = parseTimePoint(json::parse(c.text));
        ASSERT_TRUE(t) << c.text << ": " << t.error().text;
        EXPECT_EQ(unixSeconds(*t), c.seconds) << c.text;
        // Z must give an offset of 0 and a bare number none at all, so the optionals are compared
        // whole.
        std::optional<std::int64_t> offset;
        if (t->offset) offset = t->offset->count();
        EXPECT_EQ(offset, c.offset) << c.text;
    }
    // Without an offset the text is this machine's local time.
    std::tm local{};
    // tm counts years from 1900 and months from 0, so 124 and 2 mean March 2024; -1 lets mktime
    // find out whether summer time applies.
    local.tm_year = 124, local.tm_mon = 2, local.tm_mday = 5, local.tm_hour = 8, local.tm_min = 9,
    local.tm_sec = 10, local.tm_isdst = -1;
    auto t = parseTimePoint(json("2024-03-05T08:09:10"));
    ASSERT_TRUE(t);
    EXPECT_EQ(unixSeconds(*t), std::mktime(&local));
    EXPECT_FALSE(t->offset);
}

TEST(TimeArgument, RefusesMalformedTextAndNumbersOutOfRange) {
    // The second text only has to occur in the error; the first case also pins that the input is
    // quoted in it. Among the numbers, 18446744073709551615 is 2^64 - 1 and fits only an unsigned
    // integer, the two after it are the ends of the signed 64-bit range, and the run of nines fits
    // no 64-bit integer, so JSON parsing turns it into floating point.
    const std::pair<const char*, const char*> cases[] = {
        {R"("2024-03-05T08:09:10+1:2")", "bad time offset in \"2024-03-05T08:09:10+1:2\""},
        {R"("2024-03-05T08:09:10+08")", "bad time offset"},
        {R"("2024-03-05T08:09:10+0800")", "bad time offset"},
        {R"("2024-03-05T08:09:10+24:00")", "bad time offset"},
        {R"("2024-03-05T08:09:10-08:60")", "bad time offset"},
        {R"("2024-03-05T08:09:10+")", "bad time offset"},
        {R"("2024-02-30T00:00:00Z")", "not a point in time"},
        {R"("2023-02-29T00:00:00Z")", "not a point in time"},
        {R"("2024-13-01T00:00:00Z")", "not a point in time"},
        {R"("2024-03-05T24:00:00Z")", "not a point in time"},
        {R"("2024-3-5T08:09:10Z")", "not a point in time"},
        {R"(" 2024-03-05T08:09:10Z")", "not a point in time"},
        {R"("2024-03-05T08:09:10.Z")", "not a point in time"},
        {R"("2024-03-05T08:09:10Z ")", "not a point in time"},
        {R"("2024-03-05")", "not a point in time"},
        {R"("")", "not a point in time"},
        {R"("9999-12-31T23:59:59Z")", "point in time out of range"},
        {"1e300", "point in time out of range: 1e+300"},
        {"-1e300", "point in time out of range"},
        {"18446744073709551615", "point in time out of range"},
        {"9223372036854775807", "point in time out of range"},
        {"-9223372036854775808", "point in time out of range"},
        {"99999999999999999999999", "point in time out of range"},
        {"true", "RFC 3339 text or Unix seconds"},
    };
    for (const auto& [text, error] : cases) {
        auto t = parseTimePoint(json::parse(text));
        // *t is read for the message only when the assertion fails, which is when t holds a value.
        ASSERT_FALSE(t) << text << " read as " << unixSeconds(*t);
        EXPECT_NE(t.error().text.find(error), std::string::npos) << text << ": " << t.error().text;
    }
}

}  // namespace
}  // namespace quorvel
