// Lamp groups (data class 3): their count, type, current lamp state and switches. The lamp-group
// writes answer a refused reply with "set error".
#include "signal/2017/kv4590/lamp.hpp"

#include <algorithm>

#include "signal/2017/kv4590/items.hpp"
#include "signal/2017/kv4590/read_ahead.hpp"

namespace quorvel::kv4590 {

namespace {

constexpr Address kLampGroupCount{3, 1, 0, 0};
constexpr Address kLampGroupTypes{3, 2, 2, 0};
constexpr Address kLampGroupSwitches{3, 4, 0, 0};
constexpr std::uint8_t kType = 2;    // 3.2.2.n
constexpr std::uint8_t kState = 2;   // 3.3.2.n
constexpr std::uint8_t kShield = 2;  // 3.4.2.n
constexpr std::uint8_t kForbid = 3;  // 3.4.3.n
// The monitor shows the first four lamp groups.
constexpr int kMonitoredGroups = 4;

Address lampGroup(std::uint8_t object, std::uint8_t attribute, std::int64_t no) {
    return {3, object, attribute, static_cast<std::uint8_t>(no)};
}

framex::FrameData byteItem(Address a, std::int64_t value) {
    return setItem(a, {static_cast<std::uint8_t>(value)});
}

// One record per reply item: its element and first value byte.
template <class Record, class Make>
std::optional<std::vector<Record>> perItem(const framex::FrameModel& reply, Make make) {
    std::vector<Record> out;
    out.reserve(reply.Data.size());
    for (const auto& item : reply.Data) {
        auto b = firstByte(item);
        if (!b) return std::nullopt;
        out.push_back(make(item.ItemID, *b));
    }
    return out;
}

Status setAll(UdpClient& client, std::vector<framex::FrameData> items) {
    if (!fitsFrame(items)) return fail(std::string(kSetError));
    return set(client, std::move(items), ReplyTest::Set, kSetError);
}

}  // namespace

// Tables of 16 lamp groups; the switches are two attributes a group.
std::vector<AheadItem> lampReadAhead() {
    return {{kLampGroupTypes, 16 * (kItemHeaderBytes + 1) - kItemHeaderBytes},
            {kLampGroupSwitches, 32 * (kItemHeaderBytes + 1) - kItemHeaderBytes}};
}

std::optional<std::vector<LightingGroupConfig>> toLightingGroupConfigs(
    const framex::FrameModel& reply) {
    return perItem<LightingGroupConfig>(reply, [](std::int64_t no, std::int64_t b) {
        return LightingGroupConfig{no, b};
    });
}

std::optional<std::vector<LightingGroupState>> toLightingGroupStates(
    const framex::FrameModel& reply) {
    return perItem<LightingGroupState>(reply, [](std::int64_t no, std::int64_t b) {
        return LightingGroupState{no, b};
    });
}

std::optional<std::vector<LightingGroupControl>> toLightingGroupControls(
    const framex::FrameModel& reply) {
    return groupByElement<LightingGroupControl>(
        reply.Data, [](LightingGroupControl& r, const framex::FrameData& item) {
            if (item.PropertyID != kShield && item.PropertyID != kForbid) return true;
            auto b = firstByte(item);
            if (!b) return false;
            (item.PropertyID == kShield ? r.Shield : r.Forbid) = *b;
            return true;
        });
}

std::vector<framex::FrameData> lightingGroupConfigItems(
    const std::vector<LightingGroupConfig>& configs) {
    std::vector<framex::FrameData> items;
    for (const auto& c : configs) items.push_back(byteItem(lampGroup(2, kType, c.No), c.Type));
    return items;
}

std::vector<framex::FrameData> lightingGroupStateItems(
    const std::vector<LightingGroupState>& states) {
    std::vector<framex::FrameData> items;
    for (const auto& s : states) items.push_back(byteItem(lampGroup(3, kState, s.No), s.State));
    return items;
}

std::vector<framex::FrameData> lightingGroupControlItems(
    const std::vector<LightingGroupControl>& controls) {
    std::vector<framex::FrameData> items;
    for (const auto& c : controls) {
        items.push_back(byteItem(lampGroup(4, kShield, c.No), c.Shield));
        items.push_back(byteItem(lampGroup(4, kForbid, c.No), c.Forbid));
    }
    return items;
}

Result<std::int64_t> UdpClient::ReadLightingGroupNum() {
    return read(*this, {kLampGroupCount},
                [](const framex::FrameModel& r) { return numberAt(r, 0, 1); });
}

Result<std::vector<LightingGroupConfig>> UdpClient::ReadLightingGroupConfig() {
    return read(*this, {kLampGroupTypes}, toLightingGroupConfigs);
}

Result<std::vector<LightingGroupState>> UdpClient::ReadLightingGroupState() {
    std::vector<Address> queries;
    for (int n = 1; n <= kMonitoredGroups; ++n) queries.push_back(lampGroup(3, kState, n));
    auto replies = readEach(*this, queries, toLightingGroupStates);
    if (!replies) return std::unexpected(replies.error());
    std::vector<LightingGroupState> out;
    for (auto& states : *replies) out.insert(out.end(), states.begin(), states.end());
    return out;
}

Result<std::vector<LightingGroupControl>> UdpClient::ReadLightingGroupControl() {
    return read(*this, {kLampGroupSwitches}, toLightingGroupControls);
}

Status UdpClient::WriteLightingGroupConfig(const std::vector<LightingGroupConfig>& value) {
    return setAll(*this, lightingGroupConfigItems(value));
}

Status UdpClient::WriteLightingGroupState(const std::vector<LightingGroupState>& value) {
    return setAll(*this, lightingGroupStateItems(value));
}

Status UdpClient::WriteLightingGroupControl(const std::vector<LightingGroupControl>& value) {
    return setAll(*this, lightingGroupControlItems(value));
}

}  // namespace quorvel::kv4590
