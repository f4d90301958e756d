#pragma once
// Fixed-cycle plans and crossing schemes.
#include <cstdint>
#include <string>
#include <vector>

#include "signal/json.hpp"

namespace quorvel::signal {

// Only PlanNo and the stage number and stage time chains are written to the controller.
struct Plan {
    std::int64_t PlanNo = 0;
    std::int64_t CrossNo = 0;
    std::int64_t Period = 0;
    std::int64_t Coordinate = 0;
    std::int64_t Offset = 0;
    std::vector<std::int64_t> StageNoChain;     // the stage of each step, in running order
    std::vector<std::int64_t> StageTimeChain;   // the duration of each step
    std::vector<std::int64_t> AppearTypeChain;  // 16 fixed appearance, 32 on demand

    bool operator==(const Plan&) const = default;
    static constexpr auto jsonFields() {
        return std::tuple{field("plan_no", &Plan::PlanNo),
                          field("cross_no", &Plan::CrossNo),
                          field("period", &Plan::Period),
                          field("coordinate", &Plan::Coordinate),
                          field("offset", &Plan::Offset),
                          field("stage_no_chain", &Plan::StageNoChain),
                          field("stage_time_chain", &Plan::StageTimeChain),
                          field("appear_type_chain", &Plan::AppearTypeChain)};
    }
};

// A crossing plan: motor-vehicle and pedestrian green times.
struct Scheme {
    std::int64_t PlanNo = 0;
    std::int64_t Motorized = 0;
    std::int64_t Sidewalk = 0;

    bool operator==(const Scheme&) const = default;
    static constexpr auto jsonFields() {
        return std::tuple{field("plan_no", &Scheme::PlanNo), field("motorized", &Scheme::Motorized),
                          field("sidewalk", &Scheme::Sidewalk)};
    }
};

}  // namespace quorvel::signal
