#pragma once
// Stages (class 6) and the priority and emergency tables (class 8): reply items to records and
// records to set items.
#include <cstdint>
#include <optional>
#include <vector>

#include "signal/2017/framex/frame.hpp"
#include "signal/records/stage.hpp"

namespace quorvel::kv4590 {

// Every item is one stage: element number and its 8-byte phase set; stages without phases are
// dropped. Nothing when a set is shorter than 8 bytes.
std::optional<std::vector<signal::Stage>> stagesFromItems(
    const std::vector<framex::FrameData>& items);
// One 6.2.2.No item per stage, filled up to stages 4 with empty ones numbered from the count.
std::vector<framex::FrameData> stageItems(const std::vector<signal::Stage>& stages);

// The query items of the grouped reads.
std::vector<framex::FrameData> stageStatusQuery(const std::vector<std::int64_t>& numbers);
std::vector<framex::FrameData> stageControlQuery(const std::vector<std::int64_t>& numbers);
std::vector<framex::FrameData> priorityQuery(const std::vector<std::int64_t>& numbers);
std::vector<framex::FrameData> exigenceQuery(const std::vector<std::int64_t>& numbers);

// Items grouped into one record per element, attributes 2, 3 and 4 filling the three fields.
std::optional<std::vector<signal::StageStatus>> stageStatusFromItems(
    const std::vector<framex::FrameData>& items);
std::optional<std::vector<signal::StageControl>> stageControlFromItems(
    const std::vector<framex::FrameData>& items);
std::optional<std::vector<signal::StagePriority>> priorityFromItems(
    const std::vector<framex::FrameData>& items);
std::optional<std::vector<signal::StageExigence>> exigenceFromItems(
    const std::vector<framex::FrameData>& items);

// Three one-byte items per record, attributes 2, 3 and 4 of element No.
std::vector<framex::FrameData> stageControlItems(const std::vector<signal::StageControl>& list);
std::vector<framex::FrameData> priorityItems(const std::vector<signal::StagePriority>& list);
std::vector<framex::FrameData> exigenceItems(const std::vector<signal::StageExigence>& list);

}  // namespace quorvel::kv4590
