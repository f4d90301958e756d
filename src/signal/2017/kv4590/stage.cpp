// Stages: which phases each stage holds, their live status and control flags, and the priority
// and emergency tables that name a stage to serve.
#include "signal/2017/kv4590/stage.hpp"

#include "signal/2017/kv4590/items.hpp"
#include "signal/2017/kv4590/ranges.hpp"
#include "signal/2017/kv4590/transform.hpp"

namespace quorvel::kv4590 {

namespace {
constexpr Address kStageCount{6, 1, 0, 0};
constexpr std::uint8_t kStageClass = 6;
constexpr std::uint8_t kStageObject = 2;
constexpr std::uint8_t kStagePhases = 2;
constexpr std::uint8_t kStatusObject = 3;
constexpr std::uint8_t kControlObject = 4;
constexpr std::uint8_t kRequestClass = 8;
constexpr std::uint8_t kPriorityObject = 2;
constexpr std::uint8_t kExigenceObject = 5;
// The plan screen works on stages 1 to 4; a write clears the ones it no longer lists.
constexpr std::int64_t kStageSlots = 4;
constexpr std::size_t kPhaseSetBytes = 8;
// A frame holds at most this many items.
constexpr std::size_t kMaxItems = framex::kMaxItems;

std::uint8_t element(std::int64_t n) {
    return static_cast<std::uint8_t>(n);
}

framex::FrameData ask(std::uint8_t cls, std::uint8_t obj, std::uint8_t attr, std::int64_t n) {
    return queryItem({cls, obj, attr, element(n)});
}
framex::FrameData put(std::uint8_t cls, std::uint8_t obj, std::uint8_t attr, std::int64_t n,
                      std::int64_t v) {
    return setItem({cls, obj, attr, element(n)}, {static_cast<std::uint8_t>(v)});
}

// One item per number on attribute 0 (all attributes); element 0 (all entries) without numbers.
std::vector<framex::FrameData> allAttributes(std::uint8_t cls, std::uint8_t obj,
                                             const std::vector<std::int64_t>& numbers) {
    std::vector<framex::FrameData> items;
    if (numbers.empty()) items.push_back(ask(cls, obj, 0, 0));
    for (auto n : numbers) items.push_back(ask(cls, obj, 0, n));
    return items;
}

// Attributes 2, 3 and 4 as one-byte fields of a three-field record.
template <class Record>
std::optional<std::vector<Record>> threeBytes(const std::vector<framex::FrameData>& items,
                                              std::int64_t Record::*a2, std::int64_t Record::*a3,
                                              std::int64_t Record::*a4) {
    return groupByElement<Record>(items, [&](Record& r, const framex::FrameData& item) {
        std::int64_t Record::*field = item.PropertyID == 2   ? a2
                                      : item.PropertyID == 3 ? a3
                                      : item.PropertyID == 4 ? a4
                                                             : nullptr;
        if (!field) return true;
        auto b = firstByte(item);
        if (!b) return false;
        r.*field = *b;
        return true;
    });
}

template <class Record>
std::vector<framex::FrameData> threeItems(const std::vector<Record>& list, std::uint8_t cls,
                                          std::uint8_t obj, std::int64_t Record::*a2,
                                          std::int64_t Record::*a3, std::int64_t Record::*a4) {
    std::vector<framex::FrameData> items;
    for (const auto& r : list) {
        items.push_back(put(cls, obj, 2, r.No, r.*a2));
        items.push_back(put(cls, obj, 3, r.No, r.*a3));
        items.push_back(put(cls, obj, 4, r.No, r.*a4));
    }
    return items;
}

// The grouped tables travel in a single frame, which holds at most 255 items; a longer list is
// refused before anything is sent.
template <class F>
auto groupedRead(UdpClient& client, std::vector<framex::FrameData> items, F convert)
    -> Result<typename std::invoke_result_t<F, const std::vector<framex::FrameData>&>::value_type> {
    if (items.size() > kMaxItems) return fail(std::string(kReadError));
    auto reply = exchange(client, framex::kQuery, std::move(items), ReplyTest::Query, kReadError);
    if (!reply) return std::unexpected(reply.error());
    auto records = convert(reply->Data);
    if (!records) return fail(std::string(kReadError));
    return std::move(*records);
}

Status groupedWrite(UdpClient& client, std::vector<framex::FrameData> items) {
    if (items.size() > kMaxItems) return fail(std::string(kWriteError));
    return set(client, std::move(items));
}
}  // namespace

std::optional<std::vector<signal::Stage>> stagesFromItems(
    const std::vector<framex::FrameData>& items) {
    std::vector<signal::Stage> out;
    for (const auto& item : items) {
        if (item.ItemValue.size() < 8) return std::nullopt;
        auto phases = transformByte264Bit(item.ItemValue);
        if (phases.empty()) continue;
        out.push_back({item.ItemID, std::move(phases)});
    }
    return out;
}

std::vector<framex::FrameData> stageItems(const std::vector<signal::Stage>& stages) {
    std::vector<framex::FrameData> items;
    auto stageSet = [&](std::int64_t no, const std::vector<std::int64_t>& phases) {
        items.push_back(setItem({kStageClass, kStageObject, kStagePhases, element(no)},
                                transform64Bit2Byte(phases)));
    };
    for (const auto& s : stages) stageSet(s.No, s.Phase);
    std::vector<std::int64_t> carried;
    for (const auto& s : stages) carried.push_back(s.No);
    for (auto no : unlistedSlots(carried, kStageSlots)) stageSet(no, {});
    return items;
}

std::vector<framex::FrameData> stageStatusQuery(const std::vector<std::int64_t>& numbers) {
    return allAttributes(kStageClass, kStatusObject, numbers);
}

std::vector<framex::FrameData> stageControlQuery(const std::vector<std::int64_t>& numbers) {
    std::vector<framex::FrameData> items{ask(kStageClass, kControlObject, 3, 0),
                                         ask(kStageClass, kControlObject, 4, 0)};
    auto three = [&](std::int64_t n) {
        items.push_back(ask(kStageClass, kControlObject, 3, n));
        items.push_back(ask(kStageClass, kControlObject, 4, n));
        items.push_back(ask(kStageClass, kControlObject, 2, n));
    };
    if (numbers.empty()) three(0);
    for (auto n : numbers) three(n);
    return items;
}

std::vector<framex::FrameData> priorityQuery(const std::vector<std::int64_t>& numbers) {
    return allAttributes(kRequestClass, kPriorityObject, numbers);
}

std::vector<framex::FrameData> exigenceQuery(const std::vector<std::int64_t>& numbers) {
    return allAttributes(kRequestClass, kExigenceObject, numbers);
}

std::optional<std::vector<signal::StageStatus>> stageStatusFromItems(
    const std::vector<framex::FrameData>& items) {
    using S = signal::StageStatus;
    return groupByElement<S>(items, [](S& r, const framex::FrameData& item) {
        switch (item.PropertyID) {
            case 2: {
                auto b = firstByte(item);
                if (!b) return false;
                r.Status = *b;
                break;
            }
            case 3:
                r.RunTime = signedValue(item);
                break;
            case 4:
                r.Remainder = signedValue(item);
                break;
            default:
                break;
        }
        return true;
    });
}

std::optional<std::vector<signal::StageControl>> stageControlFromItems(
    const std::vector<framex::FrameData>& items) {
    using C = signal::StageControl;
    return threeBytes<C>(items, &C::Demand, &C::Shield, &C::Forbidden);
}

std::optional<std::vector<signal::StagePriority>> priorityFromItems(
    const std::vector<framex::FrameData>& items) {
    using P = signal::StagePriority;
    return threeBytes<P>(items, &P::StageNo, &P::Priority, &P::Shield);
}

std::optional<std::vector<signal::StageExigence>> exigenceFromItems(
    const std::vector<framex::FrameData>& items) {
    using E = signal::StageExigence;
    return threeBytes<E>(items, &E::StageNo, &E::Priority, &E::Shield);
}

std::vector<framex::FrameData> stageControlItems(const std::vector<signal::StageControl>& list) {
    using C = signal::StageControl;
    return threeItems<C>(list, kStageClass, kControlObject, &C::Demand, &C::Shield, &C::Forbidden);
}

// The priority table is read and written on the same attributes 2, 3 and 4 as the emergency
// table, so that what is written reads back.
std::vector<framex::FrameData> priorityItems(const std::vector<signal::StagePriority>& list) {
    using P = signal::StagePriority;
    return threeItems<P>(list, kRequestClass, kPriorityObject, &P::StageNo, &P::Priority,
                         &P::Shield);
}

std::vector<framex::FrameData> exigenceItems(const std::vector<signal::StageExigence>& list) {
    using E = signal::StageExigence;
    return threeItems<E>(list, kRequestClass, kExigenceObject, &E::StageNo, &E::Priority,
                         &E::Shield);
}

Result<std::int64_t> UdpClient::ReadPhaseStageNum() {
    return read(*this, {kStageCount},
                [](const framex::FrameModel& r) { return numberAt(r, 0, 1); });
}

Result<std::vector<Stage>> UdpClient::ReadPhaseStage(const std::vector<std::int64_t>& value) {
    std::vector<Address> addresses;
    for (auto n : value) addresses.push_back({kStageClass, kStageObject, kStagePhases, element(n)});
    return readItems(*this, addresses, stagesFromItems, kPhaseSetBytes);
}

Status UdpClient::WritePhaseStage(const std::vector<Stage>& value) {
    if (auto fits = checkFields("stage", value); !fits) return fits;
    return writeEach(*this, stageItems(value));
}

Result<std::vector<StageStatus>> UdpClient::ReadPhaseStageStatus(
    const std::vector<std::int64_t>& value) {
    return groupedRead(*this, stageStatusQuery(value), stageStatusFromItems);
}

Result<std::vector<StageControl>> UdpClient::ReadPhaseStageControl(
    const std::vector<std::int64_t>& value) {
    return groupedRead(*this, stageControlQuery(value), stageControlFromItems);
}

Status UdpClient::WritePhaseStageControl(const std::vector<StageControl>& value) {
    if (auto fits = checkFields("stage", value); !fits) return fits;
    return groupedWrite(*this, stageControlItems(value));
}

Result<std::vector<StagePriority>> UdpClient::ReadPriorityConfig(
    const std::vector<std::int64_t>& value) {
    return groupedRead(*this, priorityQuery(value), priorityFromItems);
}

Status UdpClient::WritePriorityConfig(const std::vector<StagePriority>& value) {
    if (auto fits = checkFields("priority entry", value); !fits) return fits;
    return groupedWrite(*this, priorityItems(value));
}

Result<std::vector<StageExigence>> UdpClient::ReadExigenceConfig(
    const std::vector<std::int64_t>& value) {
    return groupedRead(*this, exigenceQuery(value), exigenceFromItems);
}

Status UdpClient::WriteExigenceConfig(const std::vector<StageExigence>& value) {
    if (auto fits = checkFields("emergency entry", value); !fits) return fits;
    return groupedWrite(*this, exigenceItems(value));
}

}  // namespace quorvel::kv4590
