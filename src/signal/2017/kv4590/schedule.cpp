// Daily plans (48 time intervals, each a run mode with a plan) and the yearly scheduling table
// that picks a daily plan by weekday, day of month and month.
#include "signal/2017/kv4590/schedule.hpp"

#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>

#include "signal/2017/kv4590/items.hpp"
#include "signal/2017/kv4590/ranges.hpp"

namespace quorvel::kv4590 {

namespace {
constexpr Address kDailyPlanCount{11, 1, 0, 0};
constexpr Address kSchedulingCount{12, 1, 0, 0};
constexpr std::uint8_t kDailyClass = 11;
constexpr std::uint8_t kYearlyClass = 12;
constexpr std::uint8_t kPlanObject = 2;
constexpr std::uint8_t kStartTimes = 3;
constexpr std::uint8_t kPlanNumbers = 4;
constexpr std::uint8_t kRunModes = 5;

std::uint8_t element(std::int64_t n) {
    return static_cast<std::uint8_t>(n);
}

std::uint64_t maskNumber(bytex::ByteView mask) {
    std::uint64_t n = 0;
    for (auto b : mask) n = n << 8 | b;
    return n;
}

bytex::Bytes maskBytes(std::uint64_t n, std::size_t width) {
    bytex::Bytes out(width);
    for (std::size_t i = 0; i < width; ++i)
        out[i] = static_cast<std::uint8_t>(n >> (8 * (width - 1 - i)));
    return out;
}

signal::Interval& slot(signal::DailyPlan& plan, std::int64_t k) {
    return plan.Temp[k];
}

// Runs a set for every item whatever happened before, and reports the first failure.
Status writeAll(UdpClient& client, std::vector<framex::FrameData> items) {
    Status first;
    for (auto& item : items) {
        std::vector<framex::FrameData> one;
        one.push_back(std::move(item));
        auto r = set(client, std::move(one));
        if (!r && first) first = r;
    }
    return first;
}
}  // namespace

bool transformDailyPlan2Model(signal::DailyPlan& plan, std::uint8_t attribute,
                              bytex::ByteView value) {
    const auto n = static_cast<std::int64_t>(kDailySlots);
    switch (attribute) {
        case 2:
            if (value.empty()) return false;
            plan.CrossNo = value[0];
            return true;
        case kStartTimes:
            if (value.size() < 2 * kDailySlots) return false;
            for (std::int64_t k = 1; k <= n; ++k) {
                slot(plan, k).Hour = value[96 - 2 * k];
                slot(plan, k).Minute = value[97 - 2 * k];
            }
            return true;
        case kPlanNumbers:
            if (value.size() < kDailySlots) return false;
            for (std::int64_t k = 1; k <= n; ++k) slot(plan, k).PlanNo = value[48 - k];
            return true;
        case kRunModes:
            if (value.size() < kDailySlots) return false;
            for (std::int64_t k = 1; k <= n; ++k) slot(plan, k).Model = value[48 - k];
            return true;
        default:
            return true;
    }
}

std::vector<signal::Interval> intervalsInUse(const signal::DailyPlan& plan) {
    std::vector<signal::Interval> out;
    for (const auto& [k, interval] : plan.Temp)
        if (interval.Model != 0 && interval.Model != 255) out.push_back(interval);
    std::stable_sort(out.begin(), out.end(),
                     [](const signal::Interval& a, const signal::Interval& b) {
                         return a.Hour != b.Hour ? a.Hour < b.Hour : a.Minute < b.Minute;
                     });
    return out;
}

std::vector<framex::FrameData> transformModel2DailyPlan(
    const std::vector<signal::DailyPlan>& plans) {
    std::vector<framex::FrameData> items;
    for (const auto& p : plans) {
        bytex::Bytes times(2 * kDailySlots, 0), numbers(kDailySlots, 0), modes(kDailySlots, 0);
        for (std::size_t k = 1; k <= std::min(p.Interval.size(), kDailySlots); ++k) {
            const auto& in = p.Interval[k - 1];
            times[96 - 2 * k] = static_cast<std::uint8_t>(in.Hour);
            times[97 - 2 * k] = static_cast<std::uint8_t>(in.Minute);
            numbers[48 - k] = static_cast<std::uint8_t>(in.PlanNo);
            modes[48 - k] = static_cast<std::uint8_t>(in.Model);
        }
        const auto no = element(p.No);
        items.push_back(setItem({kDailyClass, kPlanObject, kStartTimes, no}, std::move(times)));
        items.push_back(setItem({kDailyClass, kPlanObject, kPlanNumbers, no}, std::move(numbers)));
        items.push_back(setItem({kDailyClass, kPlanObject, kRunModes, no}, std::move(modes)));
    }
    return items;
}

bytex::Bytes weekMask(const std::vector<std::int64_t>& week) {
    std::uint64_t n = 0x80;
    for (auto w : week) {
        if (w == 7 || w == 0)
            n |= 1;
        else if (w >= 1 && w <= 6)
            n |= std::uint64_t{1} << w;
    }
    return maskBytes(n, 1);
}

bytex::Bytes monthMask(const std::vector<std::int64_t>& months) {
    std::uint64_t n = 0xE001;
    for (auto m : months)
        if (m >= 1 && m <= 12) n |= std::uint64_t{1} << m;
    return maskBytes(n, 2);
}

bytex::Bytes dayMask(const std::vector<std::int64_t>& days) {
    std::uint64_t n = 0x80000000;
    for (auto d : days)
        if (d >= 1 && d <= 31) n |= std::uint64_t{1} << (d - 1);
    return maskBytes(n, 4);
}

std::vector<std::int64_t> weekFromMask(bytex::ByteView mask) {
    auto n = maskNumber(mask.first(std::min<std::size_t>(mask.size(), 1)));
    std::vector<std::int64_t> out;
    for (int w = 6; w >= 1; --w)
        if (n & (std::uint64_t{1} << w)) out.push_back(w);
    if (n & 1) out.push_back(7);
    return out;
}

std::vector<std::int64_t> monthFromMask(bytex::ByteView mask) {
    auto n = maskNumber(mask.first(std::min<std::size_t>(mask.size(), 2)));
    std::vector<std::int64_t> out;
    for (int m = 12; m >= 1; --m)
        if (n & (std::uint64_t{1} << m)) out.push_back(m);
    return out;
}

std::vector<std::int64_t> dayFromMask(bytex::ByteView mask) {
    auto n = maskNumber(mask.first(std::min<std::size_t>(mask.size(), 4)));
    std::vector<std::int64_t> out;
    for (int d = 31; d >= 1; --d)
        if (n & (std::uint64_t{1} << (d - 1))) out.push_back(d);
    return out;
}

std::string bitString(bytex::ByteView mask) {
    std::string s;
    for (auto b : mask)
        for (int bit = 7; bit >= 0; --bit) s.push_back(b & (1 << bit) ? '1' : '0');
    return s;
}

bool transformYearlyPlan2Model(signal::YearlyPlan& plan, std::uint8_t attribute,
                               bytex::ByteView value) {
    auto byte = [&](std::int64_t& field) {
        if (value.empty()) return false;
        field = value[0];
        return true;
    };
    switch (attribute) {
        case 2:
            return byte(plan.CrossNo);
        case 3:
            return byte(plan.Priority);
        case 7:
            return byte(plan.DailyPlanNo);
        case 4: {
            if (value.size() < 1) return false;
            plan.Week = weekFromMask(value.first(1));
            SPDLOG_DEBUG("{}", bitString(value.first(1)));
            SPDLOG_DEBUG("{}", plan.Week);
            return true;
        }
        case 5:
            if (value.size() < 2) return false;
            plan.Month = monthFromMask(value.first(2));
            return true;
        case 6:
            if (value.size() < 4) return false;
            plan.Day = dayFromMask(value.first(4));
            return true;
        default:
            return true;
    }
}

std::vector<framex::FrameData> transformModel2YearlyPlan(
    const std::vector<signal::YearlyPlan>& plans) {
    std::vector<framex::FrameData> items;
    for (const auto& p : plans) {
        auto week = weekMask(p.Week), month = monthMask(p.Month), day = dayMask(p.Day);
        SPDLOG_DEBUG("week {} month {} day {}", p.Week, p.Month, p.Day);
        // Through the program log like the line above, never on standard output.
        SPDLOG_DEBUG("{} {} {}", bitString(week), bitString(month), bitString(day));
        const auto no = element(p.No);
        items.push_back(
            setItem({kYearlyClass, kPlanObject, 3, no}, {static_cast<std::uint8_t>(p.Priority)}));
        items.push_back(setItem({kYearlyClass, kPlanObject, 4, no}, std::move(week)));
        items.push_back(setItem({kYearlyClass, kPlanObject, 5, no}, std::move(month)));
        items.push_back(setItem({kYearlyClass, kPlanObject, 6, no}, std::move(day)));
        items.push_back(setItem({kYearlyClass, kPlanObject, 7, no},
                                {static_cast<std::uint8_t>(p.DailyPlanNo)}));
    }
    return items;
}

Result<std::int64_t> UdpClient::ReadDailyPlanNum() {
    return read(*this, {kDailyPlanCount},
                [](const framex::FrameModel& r) { return numberAt(r, 0, 1); });
}

namespace {

// Plans `numbers`, each asked as `perPlan` addresses in a row (one item a frame; snapshot reads
// many a frame) and made of what its own addresses answered: `apply(plan, attribute, value)`
// fills a field, false for a value too short for it.
template <class Plan, class Apply>
Result<std::vector<Plan>> readPlans(UdpClient& client, const std::vector<std::int64_t>& numbers,
                                    const std::vector<Address>& addresses, std::size_t perPlan,
                                    std::size_t valueBytes, Apply apply) {
    auto answered = queryByAddress(client, addresses, valueBytes);
    if (!answered) return std::unexpected(answered.error());
    std::vector<Plan> out;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        Plan p;
        p.No = numbers[i];
        for (std::size_t a = i * perPlan; a < (i + 1) * perPlan; ++a)
            for (const auto& item : (*answered)[a])
                if (!apply(p, item.PropertyID, item.ItemValue))
                    return fail(std::string(kReadError));
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace

// One item a frame, plan by plan (snapshot reads: many a frame), each plan made of what its own
// frames answered.
Result<std::vector<DailyPlan>> UdpClient::ReadDailyPlan(const std::vector<std::int64_t>& value) {
    constexpr std::size_t kPerPlan = 3;
    std::vector<Address> addresses;
    for (auto n : value) {
        const auto no = element(n);
        addresses.push_back({kDailyClass, kPlanObject, kStartTimes, no});
        addresses.push_back({kDailyClass, kPlanObject, kRunModes, no});
        addresses.push_back({kDailyClass, kPlanObject, kPlanNumbers, no});
    }
    auto plans = readPlans<DailyPlan>(*this, value, addresses, kPerPlan, 2 * kDailySlots,
                                      transformDailyPlan2Model);
    if (!plans) return plans;
    for (auto& p : *plans) p.Interval = intervalsInUse(p);
    return plans;
}

Status UdpClient::WriteDailyPlan(const std::vector<DailyPlan>& value) {
    if (auto fits = checkFields("daily plan", value); !fits) return fits;
    // Slots beyond the 48th have no room in the layout: refused before anything is sent.
    for (const auto& p : value)
        if (p.Interval.size() > kDailySlots) return fail(std::string(kWriteError));
    return writeEach(*this, transformModel2DailyPlan(value));
}

Result<std::int64_t> UdpClient::ReadSchedulingNum() {
    return read(*this, {kSchedulingCount},
                [](const framex::FrameModel& r) { return numberAt(r, 0, 1); });
}

Result<std::vector<YearlyPlan>> UdpClient::ReadSchedulingData(
    const std::vector<std::int64_t>& value) {
    constexpr std::uint8_t kFirst = 3, kLast = 7;
    constexpr std::size_t kPerPlan = kLast - kFirst + 1;
    std::vector<Address> addresses;
    for (auto n : value)
        for (std::uint8_t attr = kFirst; attr <= kLast; ++attr)
            addresses.push_back({kYearlyClass, kPlanObject, attr, element(n)});
    // The widest value is the day mask's four bytes.
    return readPlans<YearlyPlan>(*this, value, addresses, kPerPlan, 4, transformYearlyPlan2Model);
}

// Every item is sent even after a failure, as the controller's table is written field by
// field; the first failure is still reported so that the caller knows the write is incomplete.
Status UdpClient::WriteSchedulingData(const std::vector<YearlyPlan>& value) {
    if (auto fits = checkFields("annual plan", value); !fits) return fits;
    return writeAll(*this, transformModel2YearlyPlan(value));
}

}  // namespace quorvel::kv4590
