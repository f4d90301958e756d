// Device identity (class 1), site and network parameters (class 2), the controller clock
// (13.1.11) and the GPS time calibration command (200.1.3).
#include "signal/2017/kv4590/identity.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>

#include "platform/calendar.hpp"
#include "signal/2017/kv4590/items.hpp"
#include "signal/2017/kv4590/ranges.hpp"
#include "signal/2017/kv4590/read_ahead.hpp"

namespace quorvel::kv4590 {

namespace {
constexpr Address kProduct{1, 1, 0, 0};
constexpr Address kDeviceNo{1, 3, 0, 0};
constexpr Address kProductDate{1, 4, 0, 0};
constexpr Address kParamDate{1, 5, 0, 0};
constexpr Address kInstallCross{2, 1, 0, 0};
constexpr Address kIpv4{2, 2, 0, 0};
constexpr Address kIpv4Address{2, 2, 1, 0};
constexpr Address kIpv4Mask{2, 2, 2, 0};
constexpr Address kIpv4Gateway{2, 2, 3, 0};
constexpr Address kUpper{2, 3, 0, 0};
constexpr Address kUpperAddress{2, 3, 1, 0};
constexpr Address kUpperPort{2, 3, 2, 0};
constexpr Address kTimeZone{2, 4, 0, 0};
constexpr Address kDeviceId{2, 5, 0, 0};
constexpr Address kCrossNum{2, 6, 0, 0};
constexpr Address kClockSign{2, 7, 0, 0};
constexpr Address kClock{13, 1, 11, 0};
constexpr Address kGpsTiming{200, 1, 3, 0};

// Calibrating against GPS and applying a new zone take the controller longer than an ordinary
// answer on a serial line; on UDP the calibration gets 5 s, the zone write 2 s.
constexpr Wait kGpsWait{2000, 5};
constexpr Wait kTimeZoneWait{2000, 2};

constexpr std::size_t kDateTimeSize = 7;

// Converters of the first reply item.
std::optional<std::string> firstText(const framex::FrameModel& reply) {
    auto v = valueAt(reply, 0);
    if (!v) return std::nullopt;
    return textFromField(*v);
}

std::optional<std::string> firstDateTime(const framex::FrameModel& reply) {
    auto v = valueAt(reply, 0, kDateTimeSize);
    if (!v) return std::nullopt;
    return dateTimeText(*dateTimeFromValue(*v));
}

std::optional<std::int64_t> firstByteOf(const framex::FrameModel& reply) {
    if (reply.Data.empty()) return std::nullopt;
    return firstByte(reply.Data.front());
}

// A signed number of 1, 2 or 4 bytes (3 with a zero in front); a value of another length fails
// with the conversion's own text.
Result<std::int64_t> readSigned(UdpClient& client, Address a) {
    auto reply = query(client, {a});
    if (!reply) return std::unexpected(reply.error());
    auto v = valueAt(*reply, 0);
    if (!v) return fail(std::string(kReadError));
    return bytex::BytesToInt(*v, true);
}

bytex::Bytes fourBytes(std::int64_t n) {
    return *bytex::IntToBytes(n, 4);
}
bytex::Bytes oneByte(std::int64_t n) {
    return {static_cast<std::uint8_t>(n)};
}
}  // namespace

namespace {
DateTime fromTm(const std::tm& tm) {
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}
}  // namespace

// Texts as controllers commonly fill them; the installation intersection is padded.
std::vector<AheadItem> identityReadAhead() {
    return {{kProduct, 64},
            {kDeviceNo, 32},
            {kProductDate, kDateTimeSize},
            {kParamDate, kDateTimeSize},
            {kInstallCross, kInstallCrossSize},
            {kIpv4, 3 * 4 + 2 * kItemHeaderBytes},
            {kUpper, 4 + 2 + kItemHeaderBytes},
            {kDeviceId, 4},
            {kCrossNum, 1},
            {kTimeZone, 4}};
}

DateTime localDateTime(std::chrono::system_clock::time_point t) {
    std::time_t s = std::chrono::system_clock::to_time_t(t);
    const std::tm tm = platform::localCalendar(s);
    return fromTm(tm);
}

DateTime wallClock(const signal::TimePoint& t) {
    if (!t.offset) return localDateTime(t.instant);
    // The instant moved by its own offset and read as UTC gives back the fields as written.
    std::time_t s = std::chrono::system_clock::to_time_t(t.instant + *t.offset);
    const std::tm tm = platform::utcCalendar(s);
    return fromTm(tm);
}

bytex::Bytes dateTimeBytes(const DateTime& d) {
    auto year = *bytex::IntToBytes(d.Year, 2);
    return {year[0],
            year[1],
            static_cast<std::uint8_t>(d.Month),
            static_cast<std::uint8_t>(d.Day),
            static_cast<std::uint8_t>(d.Hour),
            static_cast<std::uint8_t>(d.Minute),
            static_cast<std::uint8_t>(d.Second)};
}

std::optional<DateTime> dateTimeFromValue(bytex::ByteView value) {
    if (value.size() < kDateTimeSize) return std::nullopt;
    return DateTime{value[0] << 8 | value[1], value[2], value[3], value[4], value[5], value[6]};
}

std::string dateTimeText(const DateTime& d) {
    char text[64];
    std::snprintf(text, sizeof text, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d", d.Year, d.Month, d.Day,
                  d.Hour, d.Minute, d.Second);
    return text;
}

std::string textFromField(bytex::ByteView value) {
    auto first = std::find_if(value.begin(), value.end(), [](std::uint8_t b) { return b != 0; });
    std::string text(first, value.end());
    std::reverse(text.begin(), text.end());
    return text;
}

bytex::Bytes textField(std::string_view text, std::size_t size) {
    bytex::Bytes field(text.begin(), text.end());
    if (field.size() < size) field.resize(size, 0);
    std::reverse(field.begin(), field.end());
    return field;
}

std::optional<std::string> ipv4FromValue(bytex::ByteView value) {
    if (value.size() < 4) return std::nullopt;
    char text[20];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", value[3], value[2], value[1], value[0]);
    return std::string(text);
}

std::optional<bytex::Bytes> ipv4Value(std::string_view text) {
    std::uint8_t parts[4]{};
    std::size_t count = 0;
    for (std::size_t start = 0; count < 4; ++count) {
        if (start > text.size()) break;
        auto end = std::min(text.find('.', start), text.size());
        auto part = text.substr(start, end - start);
        if (part.size() > 1 && part.front() == '+' && part[1] != '-') part.remove_prefix(1);
        std::int64_t n = 0;
        auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
        if (ec != std::errc() || ptr != part.data() + part.size()) n = 0;
        parts[count] = static_cast<std::uint8_t>(n);
        start = end + 1;
    }
    if (count < 4) return std::nullopt;
    return bytex::Bytes{parts[3], parts[2], parts[1], parts[0]};
}

std::optional<IpAddr> ipAddrFromReply(const framex::FrameModel& reply) {
    IpAddr r;
    std::string* fields[] = {&r.Ip, &r.Mask, &r.Gateway};
    for (std::size_t i = 0; i < 3; ++i) {
        auto v = valueAt(reply, i);
        auto text = v ? ipv4FromValue(*v) : std::nullopt;
        if (!text) return std::nullopt;
        *fields[i] = *text;
    }
    return r;
}

std::optional<UpperIpInfo> upperIpInfoFromReply(const framex::FrameModel& reply) {
    auto address = valueAt(reply, 0);
    auto ip = address ? ipv4FromValue(*address) : std::nullopt;
    auto port = valueAt(reply, 1);
    if (!ip || !port) return std::nullopt;
    auto n = bytex::BytesToInt(*port, false);
    if (!n) return std::nullopt;
    return UpperIpInfo{*ip, *n};
}

// The identity texts and dates apply no frame-type test: whatever reply decodes is read, the
// item of a query error reply included.
Result<std::string> UdpClient::ReadProduct() {
    return read(*this, {kProduct}, firstText, ReplyTest::Decoded);
}

Result<std::string> UdpClient::ReadDeviceNo() {
    return read(*this, {kDeviceNo}, firstText, ReplyTest::Decoded);
}

Result<std::string> UdpClient::ReadProductDate() {
    return read(*this, {kProductDate}, firstDateTime, ReplyTest::Decoded);
}

Result<std::string> UdpClient::ReadParamDate() {
    return read(*this, {kParamDate}, firstDateTime, ReplyTest::Decoded);
}

// A refused reply is answered through the flag only; a link error is an error.
Result<bool> UdpClient::WriteParamDate(const TimePoint& value) {
    auto reply =
        transact(*this, framex::kSet, {setItem(kParamDate, dateTimeBytes(wallClock(value)))});
    if (!reply) return std::unexpected(reply.error());
    return passes(ReplyTest::StrictSet, *reply);
}

Result<std::string> UdpClient::ReadTime() {
    return read(*this, {kClock}, firstDateTime);
}

// The clock is set to the wall-clock reading of the moment in the zone it was given in (the
// computer's local zone for the current time), whatever zone the controller keeps.
Status UdpClient::WriteTime(const TimePoint& value) {
    return set(*this, {setItem(kClock, dateTimeBytes(wallClock(value)))});
}

Status UdpClient::GpsTiming() {
    return set(*this, {setItem(kGpsTiming, {0x00})}, ReplyTest::Set, kWriteError, kGpsWait);
}

Result<std::string> UdpClient::ReadInstallCross() {
    return read(*this, {kInstallCross}, firstText, ReplyTest::Decoded);
}

// A text beyond one item's value limit cannot be carried; it is refused rather than cut.
Status UdpClient::WriteInstallCross(const std::string& value) {
    auto field = textField(value);
    if (field.size() > framex::kMaxValueSize) return fail(std::string(kSetError));
    return set(*this, {setItem(kInstallCross, std::move(field))}, ReplyTest::StrictSet, kSetError);
}

Result<IpAddr> UdpClient::ReadIPV4() {
    return read(*this, {kIpv4}, ipAddrFromReply);
}

Status UdpClient::WriteIPV4(const IpAddr& value) {
    if (value.Ip.empty() || value.Mask.empty() || value.Gateway.empty())
        return fail(std::string(kIpError));
    auto ip = ipv4Value(value.Ip);
    auto mask = ipv4Value(value.Mask);
    auto gateway = ipv4Value(value.Gateway);
    if (!ip || !mask || !gateway) return fail(std::string(kIpError));
    return set(*this, {setItem(kIpv4Address, std::move(*ip)), setItem(kIpv4Mask, std::move(*mask)),
                       setItem(kIpv4Gateway, std::move(*gateway))});
}

Result<UpperIpInfo> UdpClient::ReadUpperComputerIPV4() {
    return read(*this, {kUpper}, upperIpInfoFromReply);
}

Status UdpClient::WriteUpperComputerIPV4(const UpperIpInfo& value) {
    if (value.Ip.empty() || value.Port == 0) return fail(std::string(kIpError));
    auto ip = ipv4Value(value.Ip);
    if (!ip) return fail(std::string(kIpError));
    return set(*this, {setItem(kUpperAddress, std::move(*ip)),
                       setItem(kUpperPort, *bytex::IntToBytes(value.Port, 2))});
}

Result<std::int64_t> UdpClient::ReadTimeZone() {
    return readSigned(*this, kTimeZone);
}

Status UdpClient::WriteTimeZone(std::int64_t value) {
    if (auto fits = checkNumber("time_zone", value, kFourByteSigned); !fits) return fits;
    return set(*this, {setItem(kTimeZone, fourBytes(value))}, ReplyTest::Set, kWriteTimeZoneError,
               kTimeZoneWait);
}

Result<std::int64_t> UdpClient::ReadDeviceID() {
    return readSigned(*this, kDeviceId);
}

Status UdpClient::WriteDeviceID(std::int64_t value) {
    if (auto fits = checkNumber("device_id", value, kFourByteSigned); !fits) return fits;
    return set(*this, {setItem(kDeviceId, fourBytes(value))}, ReplyTest::Set, kWriteTimeZoneError);
}

Result<std::int64_t> UdpClient::ReadCrossNum() {
    return read(*this, {kCrossNum}, firstByteOf);
}

Status UdpClient::WriteCrossNum(std::int64_t value) {
    return set(*this, {setItem(kCrossNum, oneByte(value))}, ReplyTest::Set, kWriteTimeZoneError);
}

Result<std::int64_t> UdpClient::ReadClockSign() {
    return read(*this, {kClockSign}, firstByteOf);
}

}  // namespace quorvel::kv4590
