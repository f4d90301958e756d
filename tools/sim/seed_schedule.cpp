// Starting data of the daily plans (class 11) and the annual plans (class 12): working days
// and weekends both run daily plan 1 (plan 1 all day); daily plans 2 and 3 are prepared
// profiles that no annual plan selects yet.
#include <initializer_list>

#include "seed_values.hpp"

namespace quorvel::sim {
namespace {

using namespace seed;

inline constexpr int kSlots = 48;
inline constexpr std::uint8_t kModeCrossingTwoStage = 34;

struct Period {
    int hour, minute, plan, mode;
};

// One daily plan as its three values; slot k (from 1) holds the k-th period and is stored from
// the end: start time at bytes 96-2k (hour) and 97-2k (minute), plan and mode at byte 48-k.
// Unused slots stay zero.
void putDailyPlan(Store& s, int no, std::initializer_list<Period> periods) {
    Bytes starts(2 * kSlots, 0), plans(kSlots, 0), modes(kSlots, 0);
    int k = 1;
    for (const Period& p : periods) {
        starts.at(96 - 2 * k) = static_cast<std::uint8_t>(p.hour);
        starts.at(97 - 2 * k) = static_cast<std::uint8_t>(p.minute);
        plans.at(48 - k) = static_cast<std::uint8_t>(p.plan);
        modes.at(48 - k) = static_cast<std::uint8_t>(p.mode);
        ++k;
    }
    put(s, 11, 2, 2, no, u8(1));  // intersection number
    put(s, 11, 2, 3, no, starts);
    put(s, 11, 2, 4, no, plans);
    put(s, 11, 2, 5, no, modes);
}

void seedDailyPlans(Store& s, int) {
    put(s, 11, 1, 0, 0, u8(3));  // number of daily plans
    // In force every day: plan 1 around the clock, so the running controller shows the same
    // mode and plan whatever the time of day.
    putDailyPlan(s, 1, {{0, 0, 1, kModeFixedCycle}});
    // Prepared, not scheduled: a working-day profile with the night plan, yellow flashing in
    // the small hours and the peak plan at the rush hours.
    putDailyPlan(s, 2,
                 {{0, 0, 3, kModeFixedCycle},
                  {1, 0, 0, kModeYellowFlash},
                  {5, 30, 3, kModeFixedCycle},
                  {7, 0, 2, kModeFixedCycle},
                  {9, 0, 1, kModeFixedCycle},
                  {17, 0, 2, kModeFixedCycle},
                  {19, 30, 1, kModeFixedCycle},
                  {22, 0, 3, kModeFixedCycle}});
    // Prepared, not scheduled: a weekend profile with a pedestrian-crossing scheme (scheme 1)
    // through the shopping hours.
    putDailyPlan(s, 3,
                 {{0, 0, 3, kModeFixedCycle},
                  {8, 0, 1, kModeFixedCycle},
                  {10, 0, 1, kModeCrossingTwoStage},
                  {18, 0, 1, kModeFixedCycle},
                  {22, 0, 3, kModeFixedCycle}});
    // The rest of the table is empty.
    for (int n = 4; n <= kDailyPlanSlots; ++n) putDailyPlan(s, n, {});
}

// Weekday mask, 1 byte: bit w for weekday w = 1..6, bit 0 for 7, bit 7 always set.
std::uint8_t weekdayMask(std::initializer_list<int> days) {
    std::uint8_t m = 0x80;
    for (int d : days) m |= static_cast<std::uint8_t>(1u << (d == 7 ? 0 : d));
    return m;
}

void seedAnnualPlans(Store& s, int) {
    put(s, 12, 1, 0, 0, u8(2));  // number of annual plans
    struct Entry {
        int no, priority;
        std::uint8_t week;
        int dailyPlan;
    };
    const Entry entries[] = {
        {1, 1, weekdayMask({1, 2, 3, 4, 5}), 1},  // BE: Monday to Friday
        {2, 2, weekdayMask({6, 7}), 1},           // C1: Saturday and Sunday, the same for now
    };
    for (int n = 3; n <= kAnnualPlanSlots; ++n) {
        // Unused entries: no daily plan, no day marked.
        put(s, 12, 2, 2, n, u8(1));
        put(s, 12, 2, 3, n, u8(0));
        put(s, 12, 2, 4, n, u8(0));
        put(s, 12, 2, 5, n, Bytes(2, 0));
        put(s, 12, 2, 6, n, Bytes(4, 0));
        put(s, 12, 2, 7, n, u8(0));
    }
    for (const Entry& e : entries) {
        put(s, 12, 2, 2, e.no, u8(1));  // intersection number
        put(s, 12, 2, 3, e.no, u8(e.priority));
        put(s, 12, 2, 4, e.no, u8(e.week));
        // Every month: bits 1..12, with bits 0, 13, 14 and 15 always set.
        put(s, 12, 2, 5, e.no, Bytes{0xFF, 0xFF});
        // Every day of the month: bits 0..30 for days 1..31, bit 31 always set.
        put(s, 12, 2, 6, e.no, Bytes{0xFF, 0xFF, 0xFF, 0xFF});
        put(s, 12, 2, 7, e.no, u8(e.dailyPlan));
    }
}

const SeedRegistration dailyReg("daily plan", seedDailyPlans);
const SeedRegistration annualReg("annual plan", seedAnnualPlans);

}  // namespace
}  // namespace quorvel::sim
