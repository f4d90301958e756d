#include "signal/json_call.hpp"

#include <cerrno>
#include <cmath>
#include <ctime>
#include <limits>
#include <string_view>

#include "platform/calendar.hpp"

namespace quorvel::signal::detail {

namespace {

// The clock counts nanoseconds in 64 bits (about the years 1678 to 2262); a point outside that
// span cannot be held, and converting one would overflow.
constexpr std::int64_t kMaxSeconds =
    std::numeric_limits<TimePoint::duration::rep>::max() /
    std::chrono::duration_cast<TimePoint::duration>(std::chrono::seconds(1)).count();

Result<TimePoint> fromSeconds(std::int64_t seconds, const std::string& shown) {
    if (seconds < -kMaxSeconds || seconds > kMaxSeconds)
        return fail("point in time out of range: " + shown);
    return TimePoint(std::chrono::seconds(seconds));
}

// Exactly `n` ASCII digits at `at`.
bool digitsAt(std::string_view s, std::size_t at, std::size_t n, int& value) {
    if (at + n > s.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

int daysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// "YYYY-MM-DDTHH:MM:SS" (or a blank for the T), an optional fraction that is dropped, then "Z",
// an offset "+HH:MM" / "-HH:MM", or nothing for this machine's local time.
Result<TimePoint> parseText(const std::string& s) {
    const std::string shown = "\"" + s + "\"";
    const auto malformed = [&] { return fail("not a point in time: " + shown); };
    const std::string_view t = s;
    int year, month, day, hour, minute, second;
    if (!digitsAt(t, 0, 4, year) || t.size() < 19 || t[4] != '-' || !digitsAt(t, 5, 2, month) ||
        t[7] != '-' || !digitsAt(t, 8, 2, day) || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') ||
        !digitsAt(t, 11, 2, hour) || t[13] != ':' || !digitsAt(t, 14, 2, minute) || t[16] != ':' ||
        !digitsAt(t, 17, 2, second))
        return malformed();
    // A leap second (:60) is let through as the clock's next second.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 60)
        return malformed();
    std::size_t at = 19;
    if (at < t.size() && t[at] == '.') {
        const std::size_t first = ++at;
        while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
        if (at == first) return malformed();
    }
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    if (at == t.size()) {
        // No offset: the local time of this machine.
        tm.tm_isdst = -1;
        errno = 0;
        const std::time_t local = std::mktime(&tm);
        if (local == -1 && errno != 0) return fail("point in time out of range: " + shown);
        return fromSeconds(local, shown);
    }
    long offset = 0;
    if (t[at] == 'Z' || t[at] == 'z') {
        ++at;
    } else if (t[at] == '+' || t[at] == '-') {
        int hh, mm;
        if (!digitsAt(t, at + 1, 2, hh) || at + 3 >= t.size() || t[at + 3] != ':' ||
            !digitsAt(t, at + 4, 2, mm) || hh > 23 || mm > 59)
            return fail("bad time offset in " + shown);
        offset = (hh * 3600L + mm * 60L) * (t[at] == '-' ? -1 : 1);
        at += 6;
    }
    if (at != t.size()) return malformed();
    // Counted in civil days, not by the C library's timegm, whose time_t may not reach the year
    // (the Windows C runtime gives -1 for it, which would pass as 1969).
    auto given = fromSeconds(platform::utcSeconds(tm) - offset, shown);
    // The offset travels along: the controller is given the wall clock as written.
    if (given) given->offset = std::chrono::seconds(offset);
    return given;
}

}  // namespace

Result<TimePoint> parseTimePoint(const nlohmann::json& j) {
    if (j.is_number_unsigned() && j.get<std::uint64_t>() > static_cast<std::uint64_t>(kMaxSeconds))
        return fail("point in time out of range: " + j.dump());
    if (j.is_number_integer()) return fromSeconds(j.get<std::int64_t>(), j.dump());
    if (j.is_number_float()) {
        // A fraction of a second is dropped, as in the text form.
        const double d = j.get<double>();
        if (!std::isfinite(d) || std::fabs(d) > static_cast<double>(kMaxSeconds))
            return fail("point in time out of range: " + j.dump());
        return fromSeconds(static_cast<std::int64_t>(d), j.dump());
    }
    if (!j.is_string()) return fail("a point in time must be RFC 3339 text or Unix seconds");
    return parseText(j.get<std::string>());
}

}  // namespace quorvel::signal::detail
