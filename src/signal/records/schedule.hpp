#pragma once
// Daily plans (time intervals of a day) and the yearly scheduling table that selects them.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "signal/json.hpp"

namespace quorvel::signal {

struct Interval {
    std::int64_t Hour = 0;
    std::int64_t Minute = 0;
    std::int64_t PlanNo = 0;  // plan for run mode 33, scheme for 34 and 35
    std::int64_t Model = 0;   // run-mode code
    std::string Time;         // "HH:MM", filled in for the pages after a read

    bool operator==(const Interval&) const = default;
    static constexpr auto jsonFields() {
        return std::tuple{field("hour", &Interval::Hour), field("minute", &Interval::Minute),
                          field("plan_no", &Interval::PlanNo), field("model", &Interval::Model),
                          field("time", &Interval::Time)};
    }
};

struct DailyPlan {
    std::int64_t No = 0;
    std::int64_t CrossNo = 0;
    // Working table of a read: slot 1..48 to its interval. Never serialised.
    std::map<std::int64_t, signal::Interval> Temp;
    std::vector<signal::Interval> Interval;  // the intervals in use

    bool operator==(const DailyPlan&) const = default;
    static constexpr auto jsonFields() {
        return std::tuple{field("no", &DailyPlan::No), field("cross_no", &DailyPlan::CrossNo),
                          field("interval", &DailyPlan::Interval)};
    }
};

struct YearlyPlan {
    std::int64_t No = 0;
    std::int64_t CrossNo = 0;
    std::int64_t Priority = 0;
    std::vector<std::int64_t> Week;   // weekdays 1..7
    std::vector<std::int64_t> Day;    // days of the month 1..31
    std::vector<std::int64_t> Month;  // months 1..12
    std::int64_t DailyPlanNo = 0;

    bool operator==(const YearlyPlan&) const = default;
    static constexpr auto jsonFields() {
        return std::tuple{field("no", &YearlyPlan::No),
                          field("cross_no", &YearlyPlan::CrossNo),
                          field("priority", &YearlyPlan::Priority),
                          field("week", &YearlyPlan::Week),
                          field("day", &YearlyPlan::Day),
                          field("month", &YearlyPlan::Month),
                          field("daily_plan_no", &YearlyPlan::DailyPlanNo)};
    }
};

}  // namespace quorvel::signal
