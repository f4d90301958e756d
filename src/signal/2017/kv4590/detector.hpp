#pragma once
// Detectors (data class 5): the pure conversions between replies and records.
#include <optional>
#include <string>
#include <vector>

#include "signal/2017/framex/frame.hpp"
#include "signal/records/detector.hpp"

namespace quorvel::kv4590 {

// Every item lands in the one record, selected by its attribute; elements are not looked at.
// Nothing when a one-byte field's item carries no value.
std::optional<signal::DetectorConfig> toDetectorConfig(const framex::FrameModel& reply);
std::optional<signal::DetectorData> toDetectorData(const framex::FrameModel& reply);

// The controller stores the plate right-aligned and reversed: drop the leading zero bytes,
// then reverse what is left.
std::string plateText(bytex::ByteView value);
// The position right-aligned behind zero bytes to 128 bytes; a longer text as it is.
bytex::Bytes positionValue(const std::string& position);

// The four items of the set frame: 5.2.2 to 5.2.5, element No.
std::vector<framex::FrameData> detectorConfigItems(const signal::DetectorConfig& config);

}  // namespace quorvel::kv4590
