// Countdown displays: working mode, baud rate, pulse length, flash trigger and the jumper
// address of each phase's display, all in class 201.
#include "signal/2017/kv4590/countdown.hpp"

#include "signal/2017/kv4590/items.hpp"
#include "signal/2017/kv4590/read_ahead.hpp"

namespace quorvel::kv4590 {

namespace {
constexpr std::uint8_t kCountDownClass = 201;
constexpr Address kWorkMode{kCountDownClass, 2, 1, 0};
constexpr Address kBaudrate{kCountDownClass, 2, 2, 0};
constexpr Address kPulseLength{kCountDownClass, 2, 5, 0};
constexpr Address kFlashPhase{kCountDownClass, 3, 1, 0};
constexpr Address kFlashSecond{kCountDownClass, 3, 2, 0};
constexpr std::uint8_t kJumperObject = 4;
constexpr std::uint8_t kJumperAttribute = 2;

Address jumperAddress(std::int64_t phase) {
    return {kCountDownClass, kJumperObject, kJumperAttribute, static_cast<std::uint8_t>(phase)};
}

bytex::Bytes oneByte(std::int64_t v) {
    return {static_cast<std::uint8_t>(v)};
}
}  // namespace

std::vector<AheadItem> countdownReadAhead() {
    return {{kWorkMode, 1},        {kBaudrate, 4},        {kPulseLength, 1},
            {kFlashSecond, 1},     {jumperAddress(1), 1}, {jumperAddress(2), 1},
            {jumperAddress(3), 1}, {jumperAddress(4), 1}};
}

std::optional<signal::CountDown> countDownFromItems(const std::vector<framex::FrameData>& items) {
    signal::CountDown r;
    for (const auto& item : items) {
        switch (item.PropertyID) {
            case 1: {
                auto b = firstByte(item);
                if (!b) return std::nullopt;
                r.Type = *b;
                break;
            }
            case 2: {
                if (item.ItemValue.size() < 4) return std::nullopt;
                r.Baudrate = *bytex::BytesToInt(bytex::ByteView(item.ItemValue).first(4), false);
                break;
            }
            case 5: {
                auto b = firstByte(item);
                if (!b) return std::nullopt;
                r.FlashTime = *b;
                break;
            }
            default:
                break;
        }
    }
    return r;
}

std::vector<framex::FrameData> countDownItems(const signal::CountDown& record) {
    std::vector<framex::FrameData> items;
    if (record.Type != -1) items.push_back(setItem(kWorkMode, oneByte(record.Type)));
    if (record.Baudrate != 0)
        items.push_back(setItem(kBaudrate, *bytex::IntToBytes(record.Baudrate, 4)));
    if (record.FlashTime != 0) items.push_back(setItem(kPulseLength, oneByte(record.FlashTime)));
    return items;
}

std::optional<signal::FlashConfig> flashConfigFromItems(
    const std::vector<framex::FrameData>& items) {
    signal::FlashConfig r;
    for (const auto& item : items) {
        if (item.PropertyID != 1 && item.PropertyID != 2) continue;
        auto b = firstByte(item);
        if (!b) return std::nullopt;
        (item.PropertyID == 1 ? r.Phase : r.Second) = *b;
    }
    return r;
}

std::vector<framex::FrameData> flashConfigItems(const signal::FlashConfig& record) {
    std::vector<framex::FrameData> items;
    if (record.Phase != 0) items.push_back(setItem(kFlashPhase, oneByte(record.Phase)));
    if (record.Second != 0) items.push_back(setItem(kFlashSecond, oneByte(record.Second)));
    return items;
}

std::optional<std::vector<signal::JumperAddress>> jumperAddressesFromItems(
    const std::vector<framex::FrameData>& items) {
    std::vector<signal::JumperAddress> out;
    for (const auto& item : items) {
        signal::JumperAddress j{item.ItemID, 0};
        if (item.PropertyID == kJumperAttribute) {
            auto b = firstByte(item);
            if (!b) return std::nullopt;
            j.Address = *b;
        }
        out.push_back(j);
    }
    return out;
}

std::vector<framex::FrameData> jumperAddressItems(const std::vector<signal::JumperAddress>& list) {
    std::vector<framex::FrameData> items;
    for (const auto& j : list) items.push_back(setItem(jumperAddress(j.Phase), oneByte(j.Address)));
    return items;
}

Result<CountDown> UdpClient::ReadCountDown() {
    return readItems(*this, {kWorkMode, kBaudrate, kPulseLength}, countDownFromItems);
}

Status UdpClient::WriteCountDown(const CountDown& value) {
    return writeEach(*this, countDownItems(value));
}

// Only the trigger seconds are asked; the phase stays 0 unless the controller adds it.
Result<FlashConfig> UdpClient::ReadFlashConfig() {
    return readItems(*this, {kFlashSecond}, flashConfigFromItems);
}

Status UdpClient::WriteFlashConfig(const FlashConfig& value) {
    return writeEach(*this, flashConfigItems(value));
}

// The displays of phases 1 to 4; one entry per reply item.
Result<std::vector<JumperAddress>> UdpClient::ReadJumperAddress() {
    return readItems(*this,
                     {jumperAddress(1), jumperAddress(2), jumperAddress(3), jumperAddress(4)},
                     jumperAddressesFromItems, 1);
}

Status UdpClient::WriteJumperAddress(const std::vector<JumperAddress>& value) {
    return writeEach(*this, jumperAddressItems(value));
}

}  // namespace quorvel::kv4590
