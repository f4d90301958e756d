// Fixed-cycle plans (stage and duration chains) and crossing schemes (two green times). The
// writes treat the controller's tables as 8 slots and clear the slots not listed.
#include "signal/2017/kv4590/plan.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "signal/2017/kv4590/items.hpp"
#include "signal/2017/kv4590/ranges.hpp"
#include "signal/2017/kv4590/transform.hpp"

namespace quorvel::kv4590 {

namespace {
constexpr Address kPlanCount{9, 1, 0, 0};
constexpr std::uint8_t kPlanClass = 9;
constexpr std::uint8_t kPlanObject = 2;
constexpr std::uint8_t kStageNumbers = 6;
constexpr std::uint8_t kStageTimes = 7;
constexpr std::uint8_t kSchemeClass = 202;
constexpr std::uint8_t kSchemeObject = 2;
constexpr std::uint8_t kMotorized = 2;
constexpr std::uint8_t kSidewalk = 3;
constexpr std::int64_t kSlots = 8;
// The widest values of a plan and of a scheme: 16 steps of two bytes, one green time.
constexpr std::size_t kStageTimesBytes = 32;
constexpr std::size_t kGreenTimeBytes = 2;

std::uint8_t element(std::int64_t n) {
    return static_cast<std::uint8_t>(n);
}

// Reverse the value and keep its non-zero bytes: the step chain, first step first.
std::vector<std::int64_t> stepChain(bytex::ByteView value) {
    std::vector<std::int64_t> out;
    for (auto it = value.rbegin(); it != value.rend(); ++it)
        if (*it != 0) out.push_back(*it);
    return out;
}

void planSlot(std::vector<framex::FrameData>& items, std::int64_t no, bytex::Bytes numbers,
              bytex::Bytes times) {
    items.push_back(
        setItem({kPlanClass, kPlanObject, kStageNumbers, element(no)}, std::move(numbers)));
    items.push_back(setItem({kPlanClass, kPlanObject, kStageTimes, element(no)}, std::move(times)));
}

void schemeSlot(std::vector<framex::FrameData>& items, std::int64_t no, std::int64_t motorized,
                std::int64_t sidewalk) {
    items.push_back(setItem({kSchemeClass, kSchemeObject, kMotorized, element(no)},
                            *bytex::IntToBytes(motorized, 2)));
    items.push_back(setItem({kSchemeClass, kSchemeObject, kSidewalk, element(no)},
                            *bytex::IntToBytes(sidewalk, 2)));
}
}  // namespace

bytex::Bytes transformStageTimeInt2Byte(const std::vector<std::int64_t>& durations) {
    std::vector<std::int64_t> entries(durations);
    if (entries.size() < kMaxPlanSteps) entries.resize(kMaxPlanSteps, 0);
    std::reverse(entries.begin(), entries.end());
    bytex::Bytes out;
    out.reserve(entries.size() * 2);
    for (auto d : entries) {
        out.push_back(static_cast<std::uint8_t>(d >> 8));
        out.push_back(static_cast<std::uint8_t>(d));
    }
    return out;
}

std::optional<std::vector<std::int64_t>> transformStageTimeByte2Int(bytex::ByteView value) {
    if (value.size() % 2 != 0) return std::nullopt;
    bytex::Bytes b(value.rbegin(), value.rend());
    std::vector<std::int64_t> out;
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
        auto d = static_cast<std::int16_t>(static_cast<std::uint16_t>(b[i + 1] << 8 | b[i]));
        if (d != 0) out.push_back(d);
    }
    return out;
}

std::vector<framex::FrameData> transformModel2Plan(const signal::Plan& plan) {
    std::vector<framex::FrameData> items;
    planSlot(items, plan.PlanNo, transformInt162Byte16(plan.StageNoChain),
             transformStageTimeInt2Byte(plan.StageTimeChain));
    return items;
}

bool transformPlan2Model(signal::Plan& plan, std::uint8_t attribute, bytex::ByteView value) {
    auto byte = [&](std::int64_t& field) {
        if (value.empty()) return false;
        field = value[0];
        return true;
    };
    auto number = [&](std::int64_t& field) {
        field = bytex::BytesToInt(value, true).value_or(0);
        return true;
    };
    switch (attribute) {
        case 2:
            return byte(plan.CrossNo);
        case 3:
            return number(plan.Period);
        case 4:
            return byte(plan.Coordinate);
        case 5:
            return number(plan.Offset);
        case 6:
            plan.StageNoChain = stepChain(value);
            return true;
        case 7: {
            auto times = transformStageTimeByte2Int(value);
            if (!times) return false;
            plan.StageTimeChain = std::move(*times);
            return true;
        }
        case 8:
            plan.AppearTypeChain = stepChain(value);
            return true;
        default:
            return true;
    }
}

std::optional<std::vector<signal::Plan>> plansFromItems(
    const std::vector<framex::FrameData>& items) {
    std::vector<signal::Plan> out;
    for (const auto& item : items) {
        auto it = std::find_if(out.begin(), out.end(),
                               [&](const signal::Plan& p) { return p.PlanNo == item.ItemID; });
        if (it == out.end()) {
            out.push_back({});
            out.back().PlanNo = item.ItemID;
            it = out.end() - 1;
        }
        if (!transformPlan2Model(*it, item.PropertyID, item.ItemValue)) return std::nullopt;
    }
    return out;
}

std::vector<framex::FrameData> planItems(const std::vector<signal::Plan>& plans) {
    std::vector<framex::FrameData> items;
    for (const auto& p : plans) {
        auto two = transformModel2Plan(p);
        items.insert(items.end(), two.begin(), two.end());
    }
    std::vector<std::int64_t> carried;
    for (const auto& p : plans) carried.push_back(p.PlanNo);
    for (auto no : unlistedSlots(carried, kSlots))
        planSlot(items, no, bytex::Bytes(16, 0), bytex::Bytes(32, 0));
    return items;
}

std::optional<std::vector<signal::Scheme>> schemesFromItems(
    const std::vector<framex::FrameData>& items) {
    std::vector<signal::Scheme> all;
    for (const auto& item : items) {
        auto it = std::find_if(all.begin(), all.end(),
                               [&](const signal::Scheme& s) { return s.PlanNo == item.ItemID; });
        if (it == all.end()) {
            all.push_back({item.ItemID, 0, 0});
            it = all.end() - 1;
        }
        if (item.PropertyID == kMotorized) it->Motorized = signedValue(item);
        if (item.PropertyID == kSidewalk) it->Sidewalk = signedValue(item);
    }
    std::vector<signal::Scheme> out;
    for (const auto& s : all)
        if (s.Motorized != 0 || s.Sidewalk != 0) out.push_back(s);
    return out;
}

std::vector<framex::FrameData> schemeItems(const std::vector<signal::Scheme>& schemes) {
    std::vector<framex::FrameData> items;
    for (const auto& s : schemes) schemeSlot(items, s.PlanNo, s.Motorized, s.Sidewalk);
    std::vector<std::int64_t> carried;
    for (const auto& s : schemes) carried.push_back(s.PlanNo);
    for (auto no : unlistedSlots(carried, kSlots)) schemeSlot(items, no, 0, 0);
    return items;
}

Result<std::int64_t> UdpClient::ReadPlanNum() {
    return read(*this, {kPlanCount}, [](const framex::FrameModel& r) { return numberAt(r, 0, 1); });
}

Result<std::vector<Plan>> UdpClient::ReadPlan(const std::vector<std::int64_t>& value) {
    std::vector<Address> addresses;
    for (auto n : value) {
        addresses.push_back({kPlanClass, kPlanObject, kStageNumbers, element(n)});
        addresses.push_back({kPlanClass, kPlanObject, kStageTimes, element(n)});
    }
    return readItems(*this, addresses, plansFromItems, kStageTimesBytes);
}

Status UdpClient::WritePlan(const std::vector<Plan>& value) {
    if (auto fits = checkFields("plan", value); !fits) return fits;
    // A step beyond the 16th has no room in either layout: refused before anything is sent.
    for (const auto& p : value)
        if (p.StageNoChain.size() > kMaxPlanSteps || p.StageTimeChain.size() > kMaxPlanSteps)
            return fail(std::string(kWriteError));
    // A diagnostic for the program log, never on standard output: the command-line client's
    // result goes there.
    SPDLOG_DEBUG("_len :  {} ap  :  {}", value.size(),
                 static_cast<long long>(kSlots) - static_cast<long long>(value.size()));
    return writeEach(*this, planItems(value));
}

Result<std::vector<Scheme>> UdpClient::ReadScheme(const std::vector<std::int64_t>& value) {
    std::vector<Address> addresses;
    for (auto n : value) {
        addresses.push_back({kSchemeClass, kSchemeObject, kMotorized, element(n)});
        addresses.push_back({kSchemeClass, kSchemeObject, kSidewalk, element(n)});
    }
    return readItems(*this, addresses, schemesFromItems, kGreenTimeBytes);
}

Status UdpClient::WriteScheme(const std::vector<Scheme>& value) {
    if (auto fits = checkFields("scheme", value); !fits) return fits;
    return writeEach(*this, schemeItems(value));
}

}  // namespace quorvel::kv4590
