// Phases (data class 4), the late start and early end of phases within a stage (6.2.3, 6.2.4)
// and the phase-safety tables (data class 7).
#include "signal/2017/kv4590/phase.hpp"

#include <algorithm>

#include "signal/2017/kv4590/items.hpp"
#include "signal/2017/kv4590/ranges.hpp"
#include "signal/2017/kv4590/read_ahead.hpp"
#include "signal/2017/kv4590/transform.hpp"

namespace quorvel::kv4590 {

namespace {

constexpr std::uint8_t kPhaseClass = 4;
constexpr Address kPhaseCount{4, 1, 0, 0};
constexpr Address kPhaseLamps{4, 2, 2, 0};
constexpr Address kPhaseShields{4, 3, 2, 0};
constexpr Address kPhaseForbids{4, 3, 3, 0};
constexpr std::uint8_t kLampAttribute = 2;  // 4.2.2.n, the phase's lamp-group set
constexpr std::uint8_t kDemand = 31;
constexpr std::uint8_t kShield = 2;
constexpr std::uint8_t kForbidden = 3;
constexpr std::uint8_t kStageClass = 6;
constexpr std::uint8_t kSafetyClass = 7;
constexpr std::uint8_t kConflictObject = 1;  // 7.1.2.n: 8-byte set of conflicting phases
// 7.2.2.n: the 64-byte green intervals between phase n and each other phase.
constexpr std::uint8_t kGreenIntervalObject = 2;
constexpr std::size_t kNumberSetSize = 8;
constexpr std::size_t kPerPhaseSize = 64;
// The basic-settings screen edits phases 1 to 4; the start-up steps belong to phase 1 only.
constexpr int kEditedPhases = 4;

// A number placed in an element goes out as its low 8 bits.
std::uint8_t element(std::int64_t no) {
    return static_cast<std::uint8_t>(no);
}

Address phaseItem(std::uint8_t attribute, std::int64_t no) {
    return {kPhaseClass, 2, attribute, element(no)};
}

framex::FrameData byteItem(Address a, std::int64_t value) {
    return setItem(a, {static_cast<std::uint8_t>(value)});
}

framex::FrameData twoByteItem(Address a, std::int64_t value) {
    return setItem(a, {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
}

// The field of PhaseConfig that carries attribute 1 or 3 to 30 of 4.2, indexed by attribute.
std::int64_t signal::PhaseConfig::*configField(std::uint8_t attribute) {
    using P = signal::PhaseConfig;
    static constexpr std::int64_t P::*byAttribute[] = {
        nullptr,
        &P::No,
        nullptr,
        &P::LoseType1,
        &P::LoseTime1,
        &P::LoseType2,
        &P::LoseTime2,
        &P::LoseType3,
        &P::LoseTime3,
        &P::GainType1,
        &P::GainTime1,
        &P::GainType2,
        &P::GainTime2,
        &P::GainType3,
        &P::GainTime3,
        &P::StartUpGainType1,
        &P::StartUpGainTime1,
        &P::StartUpGainType2,
        &P::StartUpGainTime2,
        &P::StartUpGainType3,
        &P::StartUpGainTime3,
        &P::StartUpLoseType1,
        &P::StartUpLoseTime1,
        &P::StartUpLoseType2,
        &P::StartUpLoseTime2,
        &P::StartUpLoseType3,
        &P::StartUpLoseTime3,
        &P::MinGreen,
        &P::MaxGreen1,
        &P::MaxGreen2,
        &P::ExtendGreen,
    };
    if (attribute >= std::size(byAttribute)) return nullptr;
    return byAttribute[attribute];
}

// One query frame asking `attribute` of object `object` of class `dataClass` for each number,
// or element 0 (all) when none is given.
std::vector<Address> elementQueries(std::uint8_t dataClass, std::uint8_t object,
                                    std::uint8_t attribute, const std::vector<std::int64_t>& nos) {
    std::vector<Address> out;
    for (auto n : nos) out.push_back({dataClass, object, attribute, element(n)});
    if (out.empty()) out.push_back({dataClass, object, attribute, 0});
    return out;
}

template <class F>
auto readListed(UdpClient& client, const std::vector<Address>& queries, F convert)
    -> decltype(read(client, queries, convert)) {
    if (queries.size() > framex::kMaxItems) return fail(std::string(kReadError));
    return read(client, queries, convert);
}

Status setAll(UdpClient& client, std::vector<framex::FrameData> items) {
    if (!fitsFrame(items)) return fail(std::string(kWriteError));
    return set(client, std::move(items), ReplyTest::Set, kWriteError);
}

template <class Record>
std::vector<Record> withSeconds(const framex::FrameModel& reply) {
    std::vector<Record> out;
    out.reserve(reply.Data.size());
    for (const auto& item : reply.Data)
        out.push_back({item.ItemID, perPhaseSeconds(item.ItemValue)});
    return out;
}

template <class Record>
std::optional<std::vector<Record>> withNumberSet(const framex::FrameModel& reply) {
    std::vector<Record> out;
    out.reserve(reply.Data.size());
    for (const auto& item : reply.Data) {
        if (item.ItemValue.size() < kNumberSetSize) return std::nullopt;
        out.push_back({item.ItemID, transformByte264Bit(item.ItemValue)});
    }
    return out;
}

}  // namespace

// Tables of 16 phases: an 8-byte lamp-group set each, one byte a shield or forbid flag; an
// 8-byte set of conflicting phases.
std::vector<AheadItem> phaseReadAhead() {
    std::vector<AheadItem> list{
        {kPhaseLamps, 16 * (kItemHeaderBytes + kNumberSetSize) - kItemHeaderBytes},
        {kPhaseShields, 16 * (kItemHeaderBytes + 1) - kItemHeaderBytes},
        {kPhaseForbids, 16 * (kItemHeaderBytes + 1) - kItemHeaderBytes}};
    // The conflicts of the four phases a configuration read asks.
    for (std::uint8_t n = 1; n <= kEditedPhases; ++n)
        list.push_back({{kSafetyClass, kConflictObject, 2, n}, kNumberSetSize});
    return list;
}

std::optional<std::vector<PhaseConfig>> toPhaseConfigs(
    const std::vector<framex::FrameData>& items) {
    // Grouped by element rather than by No: attribute 1 may overwrite No.
    std::vector<std::uint8_t> elements;
    std::vector<PhaseConfig> out;
    for (const auto& item : items) {
        auto at = std::ranges::find(elements, item.ItemID);
        if (at == elements.end()) {
            elements.push_back(item.ItemID);
            out.emplace_back().No = item.ItemID;
            at = elements.end() - 1;
        }
        auto& record = out[at - elements.begin()];
        const auto attribute = item.PropertyID;
        if (attribute == kDemand) {
            if (item.ItemValue.size() < kNumberSetSize) return std::nullopt;
            record.Demand = transformByte264Bit(item.ItemValue);
        } else if (auto f = configField(attribute)) {
            if (attribute >= kPhaseMinGreen) {
                record.*f = signedValue(item);
            } else {
                auto b = firstByte(item);
                if (!b) return std::nullopt;
                record.*f = *b;
            }
        }
    }
    return out;
}

std::vector<framex::FrameData> phaseConfigItems(const std::vector<PhaseConfig>& configs) {
    std::vector<framex::FrameData> items;
    for (const auto& c : configs) {
        if (c.MinGreen != 0)
            items.push_back(twoByteItem(phaseItem(kPhaseMinGreen, c.No), c.MinGreen));
        // A losing step's type only marks its time as present; the type itself is not sent.
        if (c.LoseType1 != 0) items.push_back(byteItem(phaseItem(4, c.No), c.LoseTime1));
        if (c.LoseType2 != 0) items.push_back(byteItem(phaseItem(6, c.No), c.LoseTime2));
        if (c.LoseType3 != 0) items.push_back(byteItem(phaseItem(8, c.No), c.LoseTime3));
        if (c.No != 1) continue;
        // Start-up steps: type -1 leaves the step as the controller has it.
        const std::pair<std::int64_t, std::int64_t> startUp[] = {
            {c.StartUpGainType1, c.StartUpGainTime1},
            {c.StartUpGainType2, c.StartUpGainTime2},
            {c.StartUpGainType3, c.StartUpGainTime3},
        };
        std::uint8_t attribute = 15;
        for (auto [type, time] : startUp) {
            if (type != -1) {
                items.push_back(byteItem(phaseItem(attribute, 1), type));
                items.push_back(byteItem(phaseItem(attribute + 1, 1), time));
            }
            attribute += 2;
        }
    }
    return items;
}

std::optional<std::vector<PhaseLamp>> toPhaseLamps(const framex::FrameModel& reply) {
    return withNumberSet<PhaseLamp>(reply);
}

std::vector<framex::FrameData> phaseLampItems(const std::vector<PhaseLamp>& lamps) {
    std::vector<framex::FrameData> items;
    for (const auto& l : lamps)
        items.push_back(setItem(phaseItem(kLampAttribute, l.No), transform64Bit2Byte(l.Lamp)));
    return items;
}

std::optional<std::vector<PhaseControl>> toPhaseControls(const framex::FrameModel& reply) {
    return groupByElement<PhaseControl>(
        reply.Data, [](PhaseControl& r, const framex::FrameData& item) {
            if (item.PropertyID != kShield && item.PropertyID != kForbidden) return true;
            auto b = firstByte(item);
            if (!b) return false;
            (item.PropertyID == kShield ? r.Shield : r.Forbidden) = *b;
            return true;
        });
}

std::vector<framex::FrameData> phaseControlItems(const std::vector<PhaseControl>& controls) {
    std::vector<framex::FrameData> items;
    for (const auto& c : controls) {
        items.push_back(byteItem({kPhaseClass, 3, kShield, element(c.No)}, c.Shield));
        items.push_back(byteItem({kPhaseClass, 3, kForbidden, element(c.No)}, c.Forbidden));
    }
    return items;
}

std::optional<std::vector<PhaseConflict>> toPhaseConflicts(const framex::FrameModel& reply) {
    return withNumberSet<PhaseConflict>(reply);
}

std::vector<framex::FrameData> phaseConflictItems(const std::vector<PhaseConflict>& conflicts) {
    std::vector<framex::FrameData> items;
    for (const auto& c : conflicts)
        items.push_back(setItem({kSafetyClass, kConflictObject, 2, element(c.No)},
                                transform64Bit2Byte(c.Conflict)));
    return items;
}

std::vector<LaterSecond> perPhaseSeconds(bytex::ByteView value) {
    std::vector<LaterSecond> out;
    for (std::size_t k = 0; k < value.size(); ++k)
        if (value[k] != 0) out.push_back({static_cast<std::int64_t>(k) + 1, value[k]});
    return out;
}

bytex::Bytes perPhaseValue(const std::vector<LaterSecond>& seconds) {
    bytex::Bytes value(kPerPhaseSize, 0);
    for (const auto& s : seconds)
        if (s.Phase >= 1 && s.Phase <= static_cast<std::int64_t>(kPerPhaseSize))
            value[s.Phase - 1] = static_cast<std::uint8_t>(s.Second);
    return value;
}

std::vector<LaterEarly> toLaterEarlies(const framex::FrameModel& reply) {
    return withSeconds<LaterEarly>(reply);
}

std::vector<framex::FrameData> laterEarlyItems(std::uint8_t attribute,
                                               const std::vector<LaterEarly>& stages) {
    std::vector<framex::FrameData> items;
    for (const auto& s : stages)
        items.push_back(
            setItem({kStageClass, 2, attribute, element(s.No)}, perPhaseValue(s.Second)));
    return items;
}

std::vector<GreenSeptum> toGreenSepta(const framex::FrameModel& reply) {
    return withSeconds<GreenSeptum>(reply);
}

std::vector<framex::FrameData> greenSeptumItems(const std::vector<GreenSeptum>& septa) {
    std::vector<framex::FrameData> items;
    for (const auto& s : septa)
        items.push_back(setItem({kSafetyClass, kGreenIntervalObject, 2, element(s.No)},
                                perPhaseValue(s.Second)));
    return items;
}

// Reads the losing times of phases 1 to 4, the start-up gaining steps of phase 1 and the
// minimum greens of phases 1 to 4, one item a frame. The argument plays no part.
Result<std::vector<PhaseConfig>> UdpClient::ReadPhaseConfig(const std::vector<std::int64_t>&) {
    std::vector<Address> queries;
    for (int p = 1; p <= kEditedPhases; ++p)
        for (std::uint8_t a : {4, 6, 8}) queries.push_back(phaseItem(a, p));
    for (std::uint8_t a = 15; a <= 20; ++a) queries.push_back(phaseItem(a, 1));
    for (int p = 1; p <= kEditedPhases; ++p) queries.push_back(phaseItem(kPhaseMinGreen, p));
    // A reply without items adds nothing; the widest value is a number set.
    auto replies =
        queryByAddress(*this, queries, kNumberSetSize, ReplyTest::Query, kReadError, true);
    if (!replies) return std::unexpected(replies.error());
    std::vector<framex::FrameData> items;
    for (auto& data : *replies) items.insert(items.end(), data.begin(), data.end());
    auto records = toPhaseConfigs(items);
    if (!records) return fail(std::string(kReadError));
    return std::move(*records);
}

Status UdpClient::WritePhaseConfig(const std::vector<PhaseConfig>& value) {
    if (auto fits = checkFields("phase", value); !fits) return fits;
    // No items, no exchange: writeEach then succeeds at once.
    return writeEach(*this, phaseConfigItems(value));
}

Result<std::int64_t> UdpClient::ReadPhaseNum() {
    return read(*this, {kPhaseCount},
                [](const framex::FrameModel& r) { return numberAt(r, 0, 1); });
}

Result<std::vector<PhaseLamp>> UdpClient::ReadPhaseLamp() {
    return read(*this, {kPhaseLamps}, toPhaseLamps);
}

Status UdpClient::WritePhaseLamp(const std::vector<PhaseLamp>& value) {
    if (auto fits = checkFields("phase", value); !fits) return fits;
    return setAll(*this, phaseLampItems(value));
}

Result<std::vector<PhaseControl>> UdpClient::ReadPhaseControl() {
    return read(*this, {kPhaseShields, kPhaseForbids}, toPhaseControls);
}

Status UdpClient::WritePhaseControl(const std::vector<PhaseControl>& value) {
    if (auto fits = checkFields("phase", value); !fits) return fits;
    return setAll(*this, phaseControlItems(value));
}

Result<std::vector<LaterEarly>> UdpClient::ReadLaterStart(const std::vector<std::int64_t>& value) {
    return readListed(*this, elementQueries(kStageClass, 2, kLaterStart, value),
                      [](const framex::FrameModel& r) { return std::optional(toLaterEarlies(r)); });
}

Status UdpClient::WriteLaterStart(const std::vector<LaterEarly>& value) {
    if (auto fits = checkFields("stage", value); !fits) return fits;
    return setAll(*this, laterEarlyItems(kLaterStart, value));
}

Result<std::vector<LaterEarly>> UdpClient::ReadEarlyEnd() {
    return read(*this, {{kStageClass, 2, kEarlyEnd, 0}},
                [](const framex::FrameModel& r) { return std::optional(toLaterEarlies(r)); });
}

Status UdpClient::WriteEarlyEnd(const std::vector<LaterEarly>& value) {
    if (auto fits = checkFields("stage", value); !fits) return fits;
    return setAll(*this, laterEarlyItems(kEarlyEnd, value));
}

Result<std::vector<PhaseConflict>> UdpClient::ReadPhaseConflict(
    const std::vector<std::int64_t>& value) {
    return readListed(*this, elementQueries(kSafetyClass, kConflictObject, 2, value),
                      toPhaseConflicts);
}

Status UdpClient::WritePhaseConflict(const std::vector<PhaseConflict>& value) {
    if (auto fits = checkFields("phase", value); !fits) return fits;
    return setAll(*this, phaseConflictItems(value));
}

Result<std::vector<GreenSeptum>> UdpClient::ReadGreenSeptum(
    const std::vector<std::int64_t>& value) {
    return readListed(*this, elementQueries(kSafetyClass, kGreenIntervalObject, 2, value),
                      [](const framex::FrameModel& r) { return std::optional(toGreenSepta(r)); });
}

Status UdpClient::WriteGreenSeptum(const std::vector<GreenSeptum>& value) {
    if (auto fits = checkFields("phase", value); !fits) return fits;
    return setAll(*this, greenSeptumItems(value));
}

}  // namespace quorvel::kv4590
