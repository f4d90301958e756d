/*
 * Converts between seconds since 1970 and calendar fields by arithmetic on std::chrono dates, and
 * derives the local offset from the two. The offset comes from reading local fields as if they
 * were UTC and subtracting the real time. utcCalendar and utcSeconds must not depend on
 * localCalendar, which itself calls into them.
 */
#include "platform/calendar.hpp"

#include <cstdio>

namespace quorvel::platform {

namespace {

using Days = std::chrono::sys_days;

}  // namespace

std::tm utcCalendar(std::time_t t) {
    const std::int64_t seconds = static_cast<std::int64_t>(t);
    // Floor division, so that a second before 1970 falls into the day before.
    std::int64_t days = seconds / 86400, rest = seconds % 86400;
    // For t = -1 the division gives day 0 and rest -1, which becomes day -1 and 86399: 1969-12-31
    // 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    const Days day{std::chrono::days(days)};
    const std::chrono::year_month_day date{day};
    std::tm tm{};
    tm.tm_year = static_cast<int>(date.year()) - 1900;
    tm.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
    tm.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
    tm.tm_hour = static_cast<int>(rest / 3600);
    tm.tm_min = static_cast<int>(rest / 60 % 60);
    tm.tm_sec = static_cast<int>(rest % 60);
    tm.tm_wday = static_cast<int>(std::chrono::weekday(day).c_encoding());
    const Days newYear{date.year() / std::chrono::January / 1};
    tm.tm_yday = static_cast<int>((day - newYear).count());
    tm.tm_isdst = 0;
    return tm;
}

std::int64_t utcSeconds(const std::tm& f) {
    // Months outside 0..11 carry into the year, as timegm takes them.
    std::int64_t year = static_cast<std::int64_t>(f.tm_year) + 1900 + f.tm_mon / 12;
    int month = f.tm_mon % 12;
    // The remainder keeps the sign of tm_mon: -1 leaves the year alone and gives month -1, which
    // becomes December of the year before.
    if (month < 0) {
        month += 12;
        --year;
    }
    const Days first{std::chrono::year(static_cast<int>(year)) /
                     std::chrono::month(static_cast<unsigned>(month + 1)) / 1};
    // Days are added as a plain count, so tm_mday 0 is the last day of the previous month.
    const std::int64_t days = first.time_since_epoch().count() + (f.tm_mday - 1);
    return days * 86400 + static_cast<std::int64_t>(f.tm_hour) * 3600 +
           static_cast<std::int64_t>(f.tm_min) * 60 + f.tm_sec;
}

std::int64_t utcOffsetSeconds(std::time_t t) {
    return utcSeconds(localCalendar(t)) - static_cast<std::int64_t>(t);
}

std::string localRfc3339(std::time_t t) {
    const std::tm tm = localCalendar(t);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    // The offset is worked out, not taken from %z, which the Windows C runtime prints as the
    // zone's name.
    const std::int64_t offset = utcSeconds(tm) - static_cast<std::int64_t>(t);
    // Split without the sign, which is printed apart: -12600 gives 3 and 30, hence "-03:30".
    const std::int64_t east = offset < 0 ? -offset : offset;
    char zone[16];
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+',
                  static_cast<int>(east / 3600), static_cast<int>(east / 60 % 60));
    return std::string(text) + zone;
}

}  // namespace quorvel::platform
