// Vehicle detectors (data class 5): their count, the configuration of one detector and the
// latest data it reports. Each operation is one exchange.
#include "signal/2017/kv4590/detector.hpp"

#include <algorithm>

#include "signal/2017/kv4590/items.hpp"
#include "signal/2017/kv4590/ranges.hpp"
#include "signal/2017/kv4590/read_ahead.hpp"

namespace quorvel::kv4590 {

namespace {

constexpr Address kDetectorCount{5, 1, 0, 0};
constexpr std::uint8_t kConfigObject = 2;
constexpr std::uint8_t kDataObject = 3;
// The controller keeps positions in a 128-byte field.
constexpr std::size_t kPositionSize = 128;

Address detectorItem(std::uint8_t object, std::uint8_t attribute, std::int64_t no) {
    return {5, object, attribute, static_cast<std::uint8_t>(no)};
}

framex::FrameData twoByteItem(Address a, std::int64_t value) {
    return setItem(a, {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
}

bool takeByte(const framex::FrameData& item, std::int64_t& field) {
    auto b = firstByte(item);
    if (!b) return false;
    field = *b;
    return true;
}

std::string text(bytex::ByteView value) {
    return std::string(value.begin(), value.end());
}

}  // namespace

std::vector<AheadItem> detectorReadAhead() {
    return {{kDetectorCount, 1}};
}

// A detector's attributes with its position padded: 158 bytes as read.
std::vector<AheadItem> detectorConfigReadAhead(const AnswerOf& answered) {
    constexpr std::size_t kConfigBytes = 158;
    constexpr std::int64_t kMostDetectors = 64;
    const auto* count = answered(kDetectorCount);
    if (!count || count->empty()) return {};
    const auto n = firstByte(count->front());
    std::vector<AheadItem> list;
    for (std::int64_t d = 1; n && d <= std::min<std::int64_t>(*n, kMostDetectors); ++d)
        list.push_back({detectorItem(kConfigObject, 0, d), kConfigBytes});
    return list;
}

std::optional<DetectorConfig> toDetectorConfig(const framex::FrameModel& reply) {
    DetectorConfig c;
    for (const auto& item : reply.Data) {
        bool ok = true;
        switch (item.PropertyID) {
            case 1:
                ok = takeByte(item, c.No);
                break;
            case 2:
                ok = takeByte(item, c.Type);
                break;
            case 3:
                c.FluxPeriod = signedValue(item);
                break;
            case 4:
                c.OccupancyPeriod = signedValue(item);
                break;
            case 5:
                c.Position = text(item.ItemValue);
                break;
            default:
                break;
        }
        if (!ok) return std::nullopt;
    }
    return c;
}

std::optional<DetectorData> toDetectorData(const framex::FrameModel& reply) {
    DetectorData d;
    for (const auto& item : reply.Data) {
        bool ok = true;
        switch (item.PropertyID) {
            case 1:
                ok = takeByte(item, d.Id);
                break;
            case 2:
                ok = takeByte(item, d.HasCar);
                break;
            case 3:
                ok = takeByte(item, d.CarSpeed);
                break;
            case 4:
                ok = takeByte(item, d.CarType);
                break;
            case 5:
                d.Plate = plateText(item.ItemValue);
                break;
            case 6:
                d.LineLength = signedValue(item);
                break;
            default:
                break;
        }
        if (!ok) return std::nullopt;
    }
    return d;
}

std::string plateText(bytex::ByteView value) {
    auto first = std::ranges::find_if(value, [](std::uint8_t b) { return b != 0; });
    std::string out(first, value.end());
    std::ranges::reverse(out);
    return out;
}

bytex::Bytes positionValue(const std::string& position) {
    bytex::Bytes value;
    if (position.size() < kPositionSize) value.assign(kPositionSize - position.size(), 0);
    value.insert(value.end(), position.begin(), position.end());
    return value;
}

std::vector<framex::FrameData> detectorConfigItems(const DetectorConfig& config) {
    const auto no = config.No;
    return {
        setItem(detectorItem(kConfigObject, 2, no), {static_cast<std::uint8_t>(config.Type)}),
        twoByteItem(detectorItem(kConfigObject, 3, no), config.FluxPeriod),
        twoByteItem(detectorItem(kConfigObject, 4, no), config.OccupancyPeriod),
        setItem(detectorItem(kConfigObject, 5, no), positionValue(config.Position)),
    };
}

Result<std::int64_t> UdpClient::ReadDetectorNum() {
    return read(*this, {kDetectorCount},
                [](const framex::FrameModel& r) { return numberAt(r, 0, 1); });
}

Result<DetectorConfig> UdpClient::ReadDetectorConfig(std::int64_t value) {
    return read(*this, {detectorItem(kConfigObject, 0, value)}, toDetectorConfig);
}

Result<DetectorData> UdpClient::ReadDetectorData(std::int64_t value) {
    return read(*this, {detectorItem(kDataObject, 0, value)}, toDetectorData);
}

Status UdpClient::WriteDetectorConfig(const DetectorConfig& value) {
    if (auto fits = checkFields("detector", std::vector{value}); !fits) return fits;
    auto items = detectorConfigItems(value);
    // A position over 251 bytes cannot be carried by one item: refused before sending.
    if (!fitsFrame(items)) return fail(std::string(kWriteError));
    return set(*this, std::move(items));
}

}  // namespace quorvel::kv4590
