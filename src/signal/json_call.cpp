#include "signal/json_call.hpp"

#include <ctime>

namespace quorvel::signal::detail {

Result<TimePoint> parseTimePoint(const nlohmann::json& j) {
    if (j.is_number()) return TimePoint(std::chrono::seconds(j.get<std::int64_t>()));
    if (!j.is_string()) return fail("a point in time must be RFC 3339 text or Unix seconds");
    const std::string s = j.get<std::string>();
    std::tm tm{};
    const char* rest = ::strptime(s.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    if (!rest) rest = ::strptime(s.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
    if (!rest) return fail("not a point in time: \"" + s + "\"");
    if (*rest == '.')
        while (*++rest >= '0' && *rest <= '9') {
        }
    long offset = 0;
    if (*rest == 'Z' || *rest == 'z') {
        ++rest;
    } else if (*rest == '+' || *rest == '-') {
        int hh = 0, mm = 0;
        if (std::sscanf(rest + 1, "%2d:%2d", &hh, &mm) != 2) return fail("bad time offset in \"" + s + "\"");
        offset = (hh * 3600L + mm * 60L) * (*rest == '-' ? -1 : 1);
        rest += 6;
    } else if (*rest == '\0') {
        // No offset: the local time of this machine.
        tm.tm_isdst = -1;
        return std::chrono::system_clock::from_time_t(std::mktime(&tm));
    }
    if (*rest != '\0') return fail("not a point in time: \"" + s + "\"");
    // The offset travels along: the controller is given the wall clock as written.
    TimePoint given(std::chrono::seconds(::timegm(&tm) - offset));
    given.offset = std::chrono::seconds(offset);
    return given;
}

}  // namespace quorvel::signal::detail
