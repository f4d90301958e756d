#pragma once
// Calendar fields of a point in time, in UTC and in this computer's time zone. The C library's
// reentrant forms differ between systems (gmtime_r/localtime_r, gmtime_s/localtime_s with their
// arguments swapped), and the Windows C runtime refuses points before 1970 and after 3000 (it
// leaves the fields unset); these give the fields for every point.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace quorvel::platform {

// The fields in UTC; computed, so every time_t the clock can hold has them.
std::tm utcCalendar(std::time_t t);

// The fields in this computer's time zone (tm_isdst set). Where the C library has no zone rules
// for `t` (Windows, outside 1970..3000), the offset at the nearest point it has is taken.
std::tm localCalendar(std::time_t t);

// Seconds since 1970-01-01T00:00:00Z of the UTC calendar fields (tm_year, tm_mon, tm_mday,
// tm_hour, tm_min, tm_sec; the others are ignored), for any year: timegm without the C library.
std::int64_t utcSeconds(const std::tm& fields);

// The local time's offset from UTC at `t`, in seconds east (+28800 for UTC+8): what strftime's
// %z should print, which the Windows C runtime prints as the zone's name.
std::int64_t utcOffsetSeconds(std::time_t t);

// "2026-12-31T08:30:00+08:00": the local time at `t` with its offset (RFC 3339).
std::string localRfc3339(std::time_t t);

}  // namespace quorvel::platform
