#pragma once
// Lamp groups (data class 3): the pure conversions between replies and records.
#include <optional>
#include <vector>

#include "signal/2017/framex/frame.hpp"
#include "signal/records/lamp.hpp"

namespace quorvel::kv4590 {

// Each reply item is one record, its element the lamp-group number. Nothing when an item
// carries no value byte.
std::optional<std::vector<signal::LightingGroupConfig>> toLightingGroupConfigs(
    const framex::FrameModel& reply);
std::optional<std::vector<signal::LightingGroupState>> toLightingGroupStates(
    const framex::FrameModel& reply);
// Items grouped by element: attribute 2 is the shield switch, 3 the forbid switch. Records in
// the order their element first appears.
std::optional<std::vector<signal::LightingGroupControl>> toLightingGroupControls(
    const framex::FrameModel& reply);

// The items of the one set frame, in record order.
std::vector<framex::FrameData> lightingGroupConfigItems(
    const std::vector<signal::LightingGroupConfig>& configs);
std::vector<framex::FrameData> lightingGroupStateItems(
    const std::vector<signal::LightingGroupState>& states);
std::vector<framex::FrameData> lightingGroupControlItems(
    const std::vector<signal::LightingGroupControl>& controls);

}  // namespace quorvel::kv4590
