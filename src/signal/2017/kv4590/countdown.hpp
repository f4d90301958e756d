#pragma once
// Countdown displays (class 201): reply items to records and records to set items.
#include <optional>
#include <vector>

#include "signal/2017/framex/frame.hpp"
#include "signal/records/countdown.hpp"

namespace quorvel::kv4590 {

// Attribute 1 working mode, 2 baud rate (4 bytes), 5 pulse length; others are ignored and a
// later item overwrites an earlier one. Nothing when an item lacks its value bytes.
std::optional<signal::CountDown> countDownFromItems(const std::vector<framex::FrameData>& items);
// Only the fields that carry a value: Type other than -1, Baudrate and FlashTime other than 0.
std::vector<framex::FrameData> countDownItems(const signal::CountDown& record);

// Attribute 1 phase, 2 trigger seconds.
std::optional<signal::FlashConfig> flashConfigFromItems(
    const std::vector<framex::FrameData>& items);
// Only the fields other than 0.
std::vector<framex::FrameData> flashConfigItems(const signal::FlashConfig& record);

// One entry per item: the element is the phase, the address comes from attribute 2 only.
std::optional<std::vector<signal::JumperAddress>> jumperAddressesFromItems(
    const std::vector<framex::FrameData>& items);
std::vector<framex::FrameData> jumperAddressItems(const std::vector<signal::JumperAddress>& list);

}  // namespace quorvel::kv4590
