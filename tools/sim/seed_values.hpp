#pragma once
// Byte layouts of the simulated controller's starting data, written out here from the object
// tables on purpose: the simulator is the client's test peer, so it never borrows the client's
// converters (a fault there must not hide behind the same fault here).
//
// The intersection every simulated controller starts with:
//   phase 1  east-west motor vehicles   lamp group 1   detectors 1 (east) and 2 (west)
//   phase 2  east-west pedestrians      lamp group 2
//   phase 3  north-south motor vehicles lamp group 3   detectors 3 (north) and 4 (south)
//   phase 4  north-south pedestrians    lamp group 4
//   stage 1 {1, 2}   stage 2 {1}   stage 3 {3, 4}   stage 4 {3}
// Plans run the stages 1, 2, 3, 4 in that order; plan 1 is the one running at start.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "store.hpp"

namespace quorvel::sim::seed {

using bytex::Bytes;

inline constexpr int kPhases = 4;
inline constexpr int kStages = 4;
// Table sizes. The plan screen reads and writes plans and schemes 1..8; the tables hold 16 so
// that a longer list still finds its slots.
inline constexpr int kPlanSlots = 16;
inline constexpr int kSchemeSlots = 16;
inline constexpr int kDailyPlanSlots = 8;
inline constexpr int kAnnualPlanSlots = 8;
inline constexpr int kRequestSlots = 4;  // priority and emergency entries

// Phases of each stage (index 0 = stage 1); 0 fills an unused place.
inline constexpr std::array<std::array<int, 2>, kStages> kStagePhases = {
    {{1, 2}, {1, 0}, {3, 4}, {3, 0}}};

struct PlanSeed {
    int no;
    std::array<int, kStages> stageTimes;  // seconds of stages 1..4, transitions included
    int offset;
};
// Day plan (1), peak plan (2) and night plan (3); the cycle is the sum of the stage times.
inline constexpr std::array<PlanSeed, 3> kPlans = {{
    {1, {30, 10, 30, 10}, 0},
    {2, {40, 12, 35, 12}, 5},
    {3, {20, 10, 20, 10}, 0},
}};
inline constexpr int cycleOf(const PlanSeed& p) {
    int sum = 0;
    for (int t : p.stageTimes) sum += t;
    return sum;
}

// Lamp-state codes (high nibble colour, low nibble manner).
inline constexpr std::uint8_t kOff = 0x01;
inline constexpr std::uint8_t kRed = 0x10;
inline constexpr std::uint8_t kGreen = 0x20;
inline constexpr std::uint8_t kGreenFlash = 0x21;
inline constexpr std::uint8_t kYellow = 0x30;
inline constexpr std::uint8_t kYellowFlash = 0x31;

// Run modes and stage-status codes.
inline constexpr std::uint8_t kModeFixedCycle = 33;
inline constexpr std::uint8_t kModeYellowFlash = 49;
inline constexpr std::uint8_t kStageNotReleased = 16;
inline constexpr std::uint8_t kStageReleasing = 32;

inline bool stageHasPhase(int stage, int phase) {
    for (int p : kStagePhases.at(stage - 1))
        if (p == phase) return true;
    return false;
}

inline void put(Store& s, int type, int obj, int prop, int item, Bytes value) {
    s.put(Key{static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(obj),
              static_cast<std::uint8_t>(prop), static_cast<std::uint8_t>(item)},
          std::move(value));
}

inline Bytes u8(int v) {
    return Bytes{static_cast<std::uint8_t>(v)};
}

// Two bytes, bits 15..8 first.
inline Bytes be16(int v) {
    return Bytes{static_cast<std::uint8_t>((v >> 8) & 0xFF), static_cast<std::uint8_t>(v & 0xFF)};
}

// Four bytes, most significant first (two's complement for negative numbers).
inline Bytes be32(std::int64_t v) {
    auto u = static_cast<std::uint32_t>(v);
    return Bytes{static_cast<std::uint8_t>(u >> 24), static_cast<std::uint8_t>(u >> 16),
                 static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u)};
}

// A set of numbers 1..64 as one 64-bit big-endian number whose bit p-1 stands for p:
// 64 is the top bit of byte 0, 1 the lowest bit of byte 7.
template <class Range>
Bytes numberSet64(const Range& numbers) {
    Bytes out(8, 0);
    for (int p : numbers) {
        if (p < 1 || p > 64) continue;
        int bit = p - 1;
        out[7 - bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
    }
    return out;
}
inline Bytes numberSet64(std::initializer_list<int> numbers) {
    return numberSet64<std::initializer_list<int>>(numbers);
}

// 64 bytes, byte k the seconds of phase k+1; phases not listed are 0.
inline Bytes perPhase64(std::initializer_list<std::pair<int, int>> phaseSeconds) {
    Bytes out(64, 0);
    for (auto [phase, seconds] : phaseSeconds)
        out.at(phase - 1) = static_cast<std::uint8_t>(seconds);
    return out;
}

// Text field: the characters in reverse order behind zero bytes, `width` bytes in all.
inline Bytes reversedText(std::string_view text, std::size_t width) {
    Bytes out(width > text.size() ? width - text.size() : 0, 0);
    for (auto it = text.rbegin(); it != text.rend(); ++it)
        out.push_back(static_cast<std::uint8_t>(*it));
    return out;
}

// The text as it stands, right-aligned behind zero bytes, `width` bytes in all.
inline Bytes rightAlignedText(std::string_view text, std::size_t width) {
    Bytes out(width > text.size() ? width - text.size() : 0, 0);
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

// Date-time: year (2 bytes big-endian), month, day, hour, minute, second.
inline Bytes dateTime(int year, int month, int day, int hour, int minute, int second) {
    Bytes out = be16(year);
    for (int v : {month, day, hour, minute, second}) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// IPv4 address a.b.c.d, last number first on the wire: d, c, b, a.
inline Bytes ipv4(int a, int b, int c, int d) {
    return Bytes{static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(c),
                 static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(a)};
}

// Sixteen one-byte step entries, step k (from 1) at byte 16-k: step 1 is the last byte.
template <class Range>
Bytes steps16(const Range& perStep) {
    Bytes out(16, 0);
    int k = 1;
    for (int v : perStep) out.at(16 - k++) = static_cast<std::uint8_t>(v);
    return out;
}

// Sixteen two-byte step durations, step k at bytes 32-2k (high) and 33-2k (low).
template <class Range>
Bytes stepTimes32(const Range& perStep) {
    Bytes out(32, 0);
    int k = 1;
    for (int v : perStep) {
        out.at(32 - 2 * k) = static_cast<std::uint8_t>((v >> 8) & 0xFF);
        out.at(33 - 2 * k) = static_cast<std::uint8_t>(v & 0xFF);
        ++k;
    }
    return out;
}

}  // namespace quorvel::sim::seed
