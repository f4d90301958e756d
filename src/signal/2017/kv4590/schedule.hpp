#pragma once
// Daily plans (class 11) and the yearly scheduling table (class 12): slot layouts, masks and
// item conversions.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bytex/bytex.hpp"
#include "signal/2017/framex/frame.hpp"
#include "signal/records/schedule.hpp"

namespace quorvel::kv4590 {

// A daily plan has 48 interval slots; slot 1 is stored at the end of each value.
inline constexpr std::size_t kDailySlots = 48;

// Applies one reply item to the plan's working table: attribute 2 crossing number, 3 start
// times (96 bytes), 4 plan numbers (48 bytes), 5 run modes (48 bytes). False when the value is
// shorter than its layout.
bool transformDailyPlan2Model(signal::DailyPlan& plan, std::uint8_t attribute,
                              bytex::ByteView value);
// The intervals of the working table whose run mode is neither 0 nor 255, by start time.
std::vector<signal::Interval> intervalsInUse(const signal::DailyPlan& plan);
// Three items per plan: 11.2.3.No start times, 11.2.4.No plan numbers, 11.2.5.No run modes,
// slot k from the k-th interval in the list's order. The caller keeps to 48 intervals.
std::vector<framex::FrameData> transformModel2DailyPlan(
    const std::vector<signal::DailyPlan>& plans);

// Masks: weekday 1 byte (bit w for 1..6, bit 0 for 7 and 0, bit 7 always set), month 2 bytes
// (bit m, bits 0, 13..15 always set), day 4 bytes (bit d-1, bit 31 always set).
bytex::Bytes weekMask(const std::vector<std::int64_t>& week);
bytex::Bytes monthMask(const std::vector<std::int64_t>& months);
bytex::Bytes dayMask(const std::vector<std::int64_t>& days);
// The numbers of a mask in descending bit order (weekdays 6..1 then 7). Only the mask's width
// is read; the caller checks the length.
std::vector<std::int64_t> weekFromMask(bytex::ByteView mask);
std::vector<std::int64_t> monthFromMask(bytex::ByteView mask);
std::vector<std::int64_t> dayFromMask(bytex::ByteView mask);
// A mask as 0 and 1 characters, most significant bit first.
std::string bitString(bytex::ByteView mask);

// Applies one reply item: 2 CrossNo, 3 Priority, 7 DailyPlanNo (first byte), 4 Week, 5 Month,
// 6 Day (masks). False when the value is shorter than its layout.
bool transformYearlyPlan2Model(signal::YearlyPlan& plan, std::uint8_t attribute,
                               bytex::ByteView value);
// Five items per plan: 12.2.3 priority, 12.2.4 weekday mask, 12.2.5 month mask, 12.2.6 day
// mask, 12.2.7 daily plan number.
std::vector<framex::FrameData> transformModel2YearlyPlan(
    const std::vector<signal::YearlyPlan>& plans);

}  // namespace quorvel::kv4590
