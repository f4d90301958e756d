#pragma once
// Running state (13.2, 203.1) and manual control (17.1): the pure conversions between reply
// items and the records, and the command values.
#include <cstdint>
#include <optional>
#include <vector>

#include "bytex/bytex.hpp"
#include "signal/2017/framex/frame.hpp"
#include "signal/records/running.hpp"

namespace quorvel::kv4590 {

inline constexpr std::size_t kRunningSize = 12;

// Run modes the manual commands send: central adaptive after a forced plan, central manual
// after a forced stage, and the code that gives control back to the controller.
inline constexpr std::int64_t kCentralAdaptive = 20;
inline constexpr std::int64_t kCentralManual = 21;
inline constexpr std::int64_t kQuitAppoint = 32;

// The 12-byte running record: lamps of phases 1-4 (bytes 0-3), stage status (4), run time
// (5-6) and time left (7-8) as signed 16-bit numbers, run mode (9), plan (10), stage (11).
// Nothing unless the value is exactly 12 bytes long.
std::optional<signal::Running> runningFromValue(bytex::ByteView value);

// The first item's value as the running record; further items are ignored.
std::optional<signal::Running> runningFromReply(const framex::FrameModel& reply);

// Attribute 2 run mode, 3 plan, 4 stage, each the first byte of its value; other attributes are
// ignored and a later item overwrites an earlier one. Nothing when one of those items is empty.
std::optional<signal::StatusControl> statusControlFromItems(
    const std::vector<framex::FrameData>& items);

// Stage number (low byte), then the hold time's low 16 bits, high byte first.
bytex::Bytes appointStageValue(const signal::AppointStage& stage);

}  // namespace quorvel::kv4590
