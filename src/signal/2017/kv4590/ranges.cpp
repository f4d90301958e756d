// Each record's sent values with their ranges, mirroring what its write puts in the frames.
#include "signal/2017/kv4590/ranges.hpp"

namespace quorvel::kv4590 {

namespace {

class Values {
  public:
    Values& add(std::string field, std::int64_t value, Range range, bool writeDrops = false) {
        out_.push_back({std::move(field), value, range, writeDrops});
        return *this;
    }
    // A chain: each entry is one step, named by its place.
    Values& list(const std::string& field, const std::vector<std::int64_t>& values, Range range) {
        for (std::size_t i = 0; i < values.size(); ++i)
            add(field + "[" + std::to_string(i) + "]", values[i], range);
        return *this;
    }
    // A number set: its members have no place, and the write leaves out what has no bit.
    Values& set(const std::string& field, const std::vector<std::int64_t>& values, Range range) {
        for (auto n : values) add(field, n, range, true);
        return *this;
    }
    // Per-phase seconds (64 bytes): an entry whose phase has no byte is left out by the write.
    Values& seconds(const std::vector<signal::LaterSecond>& entries) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::string at = "second[" + std::to_string(i) + "]";
            add(at + ".phase", entries[i].Phase, kSetMember, true);
            if (kSetMember.holds(entries[i].Phase)) add(at + ".second", entries[i].Second, kByte);
        }
        return *this;
    }
    std::vector<FieldValue> done() { return std::move(out_); }

  private:
    std::vector<FieldValue> out_;
};

}  // namespace

std::vector<FieldValue> fieldValues(const signal::PhaseConfig& r) {
    Values v;
    v.add("no", r.No, kByte);
    if (r.MinGreen != 0) v.add("min_green", r.MinGreen, kTwoByteTime);
    // A losing step's type only marks its time as present.
    if (r.LoseType1 != 0) v.add("lose_time_1", r.LoseTime1, kByte);
    if (r.LoseType2 != 0) v.add("lose_time_2", r.LoseTime2, kByte);
    if (r.LoseType3 != 0) v.add("lose_time_3", r.LoseTime3, kByte);
    if (r.No == 1) {
        const struct {
            const char* type;
            const char* time;
            std::int64_t typeValue, timeValue;
        } startUp[] = {
            {"start_up_gain_type_1", "start_up_gain_time_1", r.StartUpGainType1,
             r.StartUpGainTime1},
            {"start_up_gain_type_2", "start_up_gain_time_2", r.StartUpGainType2,
             r.StartUpGainTime2},
            {"start_up_gain_type_3", "start_up_gain_time_3", r.StartUpGainType3,
             r.StartUpGainTime3},
        };
        for (const auto& s : startUp)
            if (s.typeValue != -1)
                v.add(s.type, s.typeValue, kByte).add(s.time, s.timeValue, kByte);
    }
    return v.done();
}

std::vector<FieldValue> fieldValues(const signal::PhaseLamp& r) {
    return Values().add("No", r.No, kByte).set("Lamp", r.Lamp, kSetMember).done();
}

std::vector<FieldValue> fieldValues(const signal::PhaseControl& r) {
    return Values()
        .add("no", r.No, kByte)
        .add("shield", r.Shield, kByte)
        .add("forbidden", r.Forbidden, kByte)
        .done();
}

std::vector<FieldValue> fieldValues(const signal::PhaseConflict& r) {
    return Values().add("no", r.No, kByte).set("conflict", r.Conflict, kSetMember).done();
}

std::vector<FieldValue> fieldValues(const signal::LaterEarly& r) {
    return Values().add("no", r.No, kByte).seconds(r.Second).done();
}

std::vector<FieldValue> fieldValues(const signal::GreenSeptum& r) {
    return Values().add("no", r.No, kByte).seconds(r.Second).done();
}

std::vector<FieldValue> fieldValues(const signal::DetectorConfig& r) {
    return Values()
        .add("no", r.No, kByte)
        .add("type", r.Type, kByte)
        .add("flux_period", r.FluxPeriod, kTwoByteSigned)
        .add("occupancy_period", r.OccupancyPeriod, kTwoByteSigned)
        .done();
}

std::vector<FieldValue> fieldValues(const signal::Stage& r) {
    return Values().add("no", r.No, kByte).set("phase", r.Phase, kSetMember).done();
}

std::vector<FieldValue> fieldValues(const signal::StageControl& r) {
    return Values()
        .add("no", r.No, kByte)
        .add("demand", r.Demand, kByte)
        .add("shield", r.Shield, kByte)
        .add("forbidden", r.Forbidden, kByte)
        .done();
}

namespace {
template <class Entry>
std::vector<FieldValue> requestEntry(const Entry& r) {
    return Values()
        .add("no", r.No, kByte)
        .add("stage_no", r.StageNo, kByte)
        .add("priority", r.Priority, kByte)
        .add("shield", r.Shield, kByte)
        .done();
}
}  // namespace

std::vector<FieldValue> fieldValues(const signal::StagePriority& r) {
    return requestEntry(r);
}

std::vector<FieldValue> fieldValues(const signal::StageExigence& r) {
    return requestEntry(r);
}

std::vector<FieldValue> fieldValues(const signal::Plan& r) {
    return Values()
        .add("plan_no", r.PlanNo, kByte)
        .list("stage_no_chain", r.StageNoChain, kByte)
        .list("stage_time_chain", r.StageTimeChain, kTwoByteTime)
        .done();
}

std::vector<FieldValue> fieldValues(const signal::Scheme& r) {
    return Values()
        .add("plan_no", r.PlanNo, kByte)
        .add("motorized", r.Motorized, kTwoByteTime)
        .add("sidewalk", r.Sidewalk, kTwoByteTime)
        .done();
}

std::vector<FieldValue> fieldValues(const signal::DailyPlan& r) {
    Values v;
    v.add("no", r.No, kByte);
    for (std::size_t k = 0; k < r.Interval.size(); ++k) {
        const auto& in = r.Interval[k];
        const std::string at = "interval[" + std::to_string(k) + "].";
        v.add(at + "hour", in.Hour, kHour)
            .add(at + "minute", in.Minute, kMinute)
            .add(at + "plan_no", in.PlanNo, kByte)
            .add(at + "model", in.Model, kByte);
    }
    return v.done();
}

std::vector<FieldValue> fieldValues(const signal::YearlyPlan& r) {
    return Values()
        .add("no", r.No, kByte)
        .add("priority", r.Priority, kByte)
        .set("week", r.Week, kWeekday)
        .set("month", r.Month, kMonth)
        .set("day", r.Day, kMonthDay)
        .add("daily_plan_no", r.DailyPlanNo, kByte)
        .done();
}

std::vector<FieldValue> fieldValues(const signal::LightingGroupConfig& r) {
    return Values().add("no", r.No, kByte).add("type", r.Type, kByte).done();
}

std::vector<FieldValue> fieldValues(const signal::LightingGroupControl& r) {
    return Values()
        .add("no", r.No, kByte)
        .add("shield", r.Shield, kByte)
        .add("forbid", r.Forbid, kByte)
        .done();
}

std::vector<FieldValue> fieldValues(const signal::CountDown& r) {
    Values v;
    // -1 leaves the working mode as the controller has it; 0 leaves the others.
    if (r.Type != -1) v.add("type", r.Type, kByte);
    if (r.Baudrate != 0) v.add("baudrate", r.Baudrate, kFourByteSigned);
    if (r.FlashTime != 0) v.add("flash_time", r.FlashTime, kByte);
    return v.done();
}

std::vector<FieldValue> fieldValues(const signal::FlashConfig& r) {
    Values v;
    if (r.Phase != 0) v.add("phase", r.Phase, kByte);
    if (r.Second != 0) v.add("second", r.Second, kByte);
    return v.done();
}

std::vector<FieldValue> fieldValues(const signal::JumperAddress& r) {
    return Values().add("phase", r.Phase, kByte).add("address", r.Address, kByte).done();
}

std::string outsideText(const FieldValue& v) {
    return std::to_string(v.value) + " is outside " + std::to_string(v.range.min) + " to " +
           std::to_string(v.range.max);
}

Status checkNumber(std::string_view field, std::int64_t value, Range range) {
    if (range.holds(value)) return {};
    return fail(std::string(field) + " " + outsideText({std::string(field), value, range}));
}

}  // namespace quorvel::kv4590
