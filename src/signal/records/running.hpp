#pragma once
// Running-state and manual-control records (data classes 13, 17 and 203), with their JSON keys.
// Codes (run mode, stage status, lamp states) are passed through as the controller gives them.
#include <cstdint>
#include <string>
#include <vector>

#include "signal/json.hpp"

namespace quorvel::signal {

// The compact running record the multiple monitor polls.
struct Running {
    std::int64_t Model = 0;        // run-mode code
    std::int64_t Plan = 0;         // plan now running
    std::int64_t Stage = 0;        // stage now running
    std::int64_t StageState = 0;   // 16 not released, 32 releasing, 48 transition
    std::int64_t RunTime = 0;      // seconds the stage has run (signed 16-bit on the wire)
    std::int64_t SurplusTime = 0;  // seconds left in the stage (signed 16-bit on the wire)
    std::int64_t Phase1 = 0;       // lamp-state codes of phases 1 to 4
    std::int64_t Phase2 = 0;
    std::int64_t Phase3 = 0;
    std::int64_t Phase4 = 0;

    bool operator==(const Running&) const = default;
    static constexpr auto jsonFields() {
        return std::tuple{
            field("model", &Running::Model),     field("plan", &Running::Plan),
            field("stage", &Running::Stage),     field("stage_state", &Running::StageState),
            field("runtime", &Running::RunTime), field("surplus_time", &Running::SurplusTime),
            field("phase1", &Running::Phase1),   field("phase2", &Running::Phase2),
            field("phase3", &Running::Phase3),   field("phase4", &Running::Phase4)};
    }
};

// Run mode, plan and stage as the running-state object reports them; the controller always
// speaks for intersection 1.
struct StatusControl {
    std::int64_t Cross = 1;
    std::int64_t Model = 0;
    std::int64_t PlanNo = 0;
    std::int64_t Stage = 0;

    bool operator==(const StatusControl&) const = default;
    static constexpr auto jsonFields() {
        return std::tuple{
            field("cross", &StatusControl::Cross), field("model", &StatusControl::Model),
            field("plan_no", &StatusControl::PlanNo), field("stage", &StatusControl::Stage)};
    }
};

// A stage to force and how many seconds to hold it (two bytes on the wire).
struct AppointStage {
    std::int64_t No = 0;
    std::int64_t Time = 0;

    bool operator==(const AppointStage&) const = default;
    static constexpr auto jsonFields() {
        return std::tuple{field("no", &AppointStage::No), field("time", &AppointStage::Time)};
    }
};

}  // namespace quorvel::signal
