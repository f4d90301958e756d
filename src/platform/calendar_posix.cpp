#include "platform/calendar.hpp"

namespace quorvel::platform {

std::tm localCalendar(std::time_t t) {
    std::tm tm{};
    if (!::localtime_r(&t, &tm)) {
        // Only a year past what int holds; such a point has no local calendar anyway.
        return utcCalendar(t);
    }
    return tm;
}

}  // namespace quorvel::platform
