#include <time.h>

#include "platform/calendar.hpp"

namespace quorvel::platform {

std::tm localCalendar(std::time_t t) {
    std::tm tm{};
    if (::localtime_s(&tm, &t) == 0) return tm;
    // The C runtime converts 1970 to 3000 only (EINVAL outside), and Windows keeps one set of
    // zone rules for every year anyway: outside, the offset a day inside the nearest end has.
    constexpr std::time_t kFirst = 2 * 86400;               // 1970-01-03
    constexpr std::time_t kLast = 32503680000 - 2 * 86400;  // 2999-12-30
    const std::time_t edge = t < kFirst ? kFirst : kLast;
    std::tm atEdge{};
    if (::localtime_s(&atEdge, &edge) != 0) return utcCalendar(t);
    const std::int64_t offset = utcSeconds(atEdge) - static_cast<std::int64_t>(edge);
    tm = utcCalendar(static_cast<std::time_t>(t + offset));
    tm.tm_isdst = atEdge.tm_isdst;
    return tm;
}

}  // namespace quorvel::platform
