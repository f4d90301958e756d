#pragma once
// Identity, clock, site and network values (classes 1, 2, 13 and 200): the pure conversions
// between their wire layouts and the texts and records the operations hand out.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bytex/bytex.hpp"
#include "signal/2017/framex/frame.hpp"
#include "signal/client.hpp"
#include "signal/records/identity.hpp"

namespace quorvel::kv4590 {

inline constexpr std::string_view kWriteTimeZoneError = "write timeZone error";
inline constexpr std::string_view kIpError = "ip error";

// The installation intersection's field is padded to this many bytes.
inline constexpr std::size_t kInstallCrossSize = 128;

// A calendar date and wall-clock time as the controller keeps it: no zone of its own.
struct DateTime {
    int Year = 0;
    int Month = 0;
    int Day = 0;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;

    bool operator==(const DateTime&) const = default;
};

// The computer's local calendar time of t (its time zone and daylight saving as the system
// sets them).
DateTime localDateTime(std::chrono::system_clock::time_point t);
// The wall-clock reading of t in the zone it was given in, or in the computer's local zone when
// it names none: what the controller's clock and the parameter date are written in.
DateTime wallClock(const signal::TimePoint& t);

// Seven bytes: year (2 bytes, big-endian, low 16 bits), month, day, hour, minute, second.
bytex::Bytes dateTimeBytes(const DateTime& d);
// The first seven bytes as a date-time; nothing when fewer came.
std::optional<DateTime> dateTimeFromValue(bytex::ByteView value);
// "2024-03-05 08:09:10": year at least four digits, the rest two, zero-filled.
std::string dateTimeText(const DateTime& d);

// Text fields stand reversed on the wire behind zero bytes: reading drops the leading zeros and
// reverses the rest.
std::string textFromField(bytex::ByteView value);
// Zero bytes appended up to `size` (a longer text is not cut), then the whole field reversed.
bytex::Bytes textField(std::string_view text, std::size_t size = kInstallCrossSize);

// An IPv4 address a.b.c.d travels as d, c, b, a. Nothing when the value has fewer than 4 bytes.
std::optional<std::string> ipv4FromValue(bytex::ByteView value);
// The first four dotted parts as signed decimal numbers (a part that is not a number counts as
// 0, parts after the fourth are ignored), low 8 bits each, last part first. Nothing when the
// text has fewer than four parts.
std::optional<bytex::Bytes> ipv4Value(std::string_view text);

// The reply to 2.2.0.0: address, mask and gateway in its first three items.
std::optional<signal::IpAddr> ipAddrFromReply(const framex::FrameModel& reply);
// The reply to 2.3.0.0: the address in the first item, the port (unsigned, 1, 2 or 4 bytes) in
// the second.
std::optional<signal::UpperIpInfo> upperIpInfoFromReply(const framex::FrameModel& reply);

}  // namespace quorvel::kv4590
