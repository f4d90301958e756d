#pragma once
// The range of every value a configuration write sends, from the bytes its field has on the wire
// and the way the read takes them back. A value outside its range would go out as its low bits
// (300 as 44) or come back as another number (40000 as -25536), so the writes refuse it before
// any frame, with an error naming the field, the value and the range. The snapshot file is
// checked against the same table before a restore sends anything.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bytex/result.hpp"
#include "signal/records/countdown.hpp"
#include "signal/records/detector.hpp"
#include "signal/records/lamp.hpp"
#include "signal/records/phase.hpp"
#include "signal/records/plan.hpp"
#include "signal/records/schedule.hpp"
#include "signal/records/stage.hpp"

namespace quorvel::kv4590 {

struct Range {
    std::int64_t min = 0;
    std::int64_t max = 0;
    bool holds(std::int64_t v) const { return v >= min && v <= max; }
};

// One byte, read back unsigned; also every element number (a record's number in ItemID).
inline constexpr Range kByte{0, 255};
// Two bytes read back as a signed number: a time (never negative) and a signed quantity.
inline constexpr Range kTwoByteTime{0, 32767};
inline constexpr Range kTwoByteSigned{-32768, 32767};
// Two bytes read back unsigned (the upper computer's port).
inline constexpr Range kTwoByteUnsigned{0, 65535};
// Four bytes of two's complement (time zone, device id).
inline constexpr Range kFourByteSigned{-2147483648LL, 2147483647LL};
// Members of a number set, and phases of a per-phase value (64 bits, 64 bytes).
inline constexpr Range kSetMember{1, 64};
inline constexpr Range kHour{0, 23};
inline constexpr Range kMinute{0, 59};
inline constexpr Range kWeekday{1, 7};
inline constexpr Range kMonthDay{1, 31};
inline constexpr Range kMonth{1, 12};

// One value of a record as its write would send it.
struct FieldValue {
    std::string field;  // the JSON key, with the index of a list entry: "stage_time_chain[2]"
    std::int64_t value = 0;
    Range range;
    // The write leaves such a value out instead of cutting it (a set member outside 1..64, a
    // weekday 9). The write goes on without it; a snapshot that holds one is refused, since
    // the controller could never give it back.
    bool writeDrops = false;
};

// The values each record's write sends, in the order it sends them; a field that the write
// does not send (a losing type, a start-up step of type -1, a plan's period) is not listed.
std::vector<FieldValue> fieldValues(const signal::PhaseConfig& r);
std::vector<FieldValue> fieldValues(const signal::PhaseLamp& r);
std::vector<FieldValue> fieldValues(const signal::PhaseControl& r);
std::vector<FieldValue> fieldValues(const signal::PhaseConflict& r);
std::vector<FieldValue> fieldValues(const signal::LaterEarly& r);
std::vector<FieldValue> fieldValues(const signal::GreenSeptum& r);
std::vector<FieldValue> fieldValues(const signal::DetectorConfig& r);
std::vector<FieldValue> fieldValues(const signal::Stage& r);
std::vector<FieldValue> fieldValues(const signal::StageControl& r);
std::vector<FieldValue> fieldValues(const signal::StagePriority& r);
std::vector<FieldValue> fieldValues(const signal::StageExigence& r);
std::vector<FieldValue> fieldValues(const signal::Plan& r);
std::vector<FieldValue> fieldValues(const signal::Scheme& r);
std::vector<FieldValue> fieldValues(const signal::DailyPlan& r);
std::vector<FieldValue> fieldValues(const signal::YearlyPlan& r);
std::vector<FieldValue> fieldValues(const signal::LightingGroupConfig& r);
std::vector<FieldValue> fieldValues(const signal::LightingGroupControl& r);
std::vector<FieldValue> fieldValues(const signal::CountDown& r);
std::vector<FieldValue> fieldValues(const signal::FlashConfig& r);
std::vector<FieldValue> fieldValues(const signal::JumperAddress& r);

// The number a record is known by in the errors.
inline std::int64_t recordNumber(const signal::Plan& r) {
    return r.PlanNo;
}
inline std::int64_t recordNumber(const signal::Scheme& r) {
    return r.PlanNo;
}
inline std::int64_t recordNumber(const signal::JumperAddress& r) {
    return r.Phase;
}
template <class Record>
std::int64_t recordNumber(const Record& r) {
    return r.No;
}

// "40000 is outside 0 to 32767"
std::string outsideText(const FieldValue& v);

// The first value of the records that the write would cut, as the error
// "phase 2: min_green 40000 is outside 0 to 32767"; `kind` names the record ("phase").
template <class Record>
Status checkFields(std::string_view kind, const std::vector<Record>& records) {
    for (const auto& r : records)
        for (const auto& v : fieldValues(r))
            if (!v.writeDrops && !v.range.holds(v.value))
                return fail(std::string(kind) + " " + std::to_string(recordNumber(r)) + ": " +
                            v.field + " " + outsideText(v));
    return {};
}

// A single number sent as `field`: "time_zone 99999999999 is outside -2147483648 to 2147483647".
Status checkNumber(std::string_view field, std::int64_t value, Range range);

}  // namespace quorvel::kv4590
