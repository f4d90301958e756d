#pragma once
// Fixed-cycle plans (class 9) and crossing schemes (class 202): value layouts and item
// conversions.
#include <cstdint>
#include <optional>
#include <vector>

#include "bytex/bytex.hpp"
#include "signal/2017/framex/frame.hpp"
#include "signal/records/plan.hpp"

namespace quorvel::kv4590 {

// A plan holds at most 16 steps: 16 stage-number bytes and 32 stage-time bytes.
inline constexpr std::size_t kMaxPlanSteps = 16;

// Durations zero-filled to 16 entries, reversed, each as 2 bytes high byte first; a longer
// list is not cut.
bytex::Bytes transformStageTimeInt2Byte(const std::vector<std::int64_t>& durations);
// The value reversed, then each pair (b[2i], b[2i+1]) as the signed 16-bit b[2i+1]*256 + b[2i];
// zero pairs are skipped. Nothing for a value of odd length.
std::optional<std::vector<std::int64_t>> transformStageTimeByte2Int(bytex::ByteView value);

// The two items of a plan: 9.2.6.PlanNo stage numbers, 9.2.7.PlanNo stage times.
std::vector<framex::FrameData> transformModel2Plan(const signal::Plan& plan);
// Fills the field of `attribute` from `value`; false when the value lacks the bytes it needs.
bool transformPlan2Model(signal::Plan& plan, std::uint8_t attribute, bytex::ByteView value);
// One plan per element number, in order of first appearance.
std::optional<std::vector<signal::Plan>> plansFromItems(
    const std::vector<framex::FrameData>& items);
// The items of a plan write: the plans' items, then empty fillers numbered count+1 to 8.
std::vector<framex::FrameData> planItems(const std::vector<signal::Plan>& plans);

// One scheme per element number; those whose two times are both zero are dropped.
std::optional<std::vector<signal::Scheme>> schemesFromItems(
    const std::vector<framex::FrameData>& items);
// 202.2.2 and 202.2.3 of each scheme (2 bytes each), then zero fillers numbered count+1 to 8.
std::vector<framex::FrameData> schemeItems(const std::vector<signal::Scheme>& schemes);

}  // namespace quorvel::kv4590
