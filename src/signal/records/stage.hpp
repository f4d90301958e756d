#pragma once
// Stages (sets of phases with right of way together) and the tables that point at them.
#include <cstdint>
#include <string>
#include <vector>

#include "signal/json.hpp"

namespace quorvel::signal {

struct Stage {
    std::int64_t No = 0;
    std::vector<std::int64_t> Phase;  // phase numbers 1..64; read back in descending order

    bool operator==(const Stage&) const = default;
    static constexpr auto jsonFields() {
        return std::tuple{field("no", &Stage::No), field("phase", &Stage::Phase)};
    }
};

struct StageStatus {
    std::int64_t No = 0;
    std::int64_t Status = 0;  // 16 not released, 32 releasing, 48 transition
    std::int64_t RunTime = 0;
    std::int64_t Remainder = 0;

    bool operator==(const StageStatus&) const = default;
    static constexpr auto jsonFields() {
        return std::tuple{field("no", &StageStatus::No), field("status", &StageStatus::Status),
                          field("run_time", &StageStatus::RunTime),
                          field("remainder", &StageStatus::Remainder)};
    }
};

struct StageControl {
    std::int64_t No = 0;
    std::int64_t Demand = 0;
    std::int64_t Shield = 0;
    std::int64_t Forbidden = 0;

    bool operator==(const StageControl&) const = default;
    static constexpr auto jsonFields() {
        return std::tuple{field("no", &StageControl::No), field("demand", &StageControl::Demand),
                          field("shield", &StageControl::Shield),
                          field("forbidden", &StageControl::Forbidden)};
    }
};

struct StagePriority {
    std::int64_t No = 0;
    std::int64_t StageNo = 0;
    std::int64_t Priority = 0;
    std::int64_t Shield = 0;

    bool operator==(const StagePriority&) const = default;
    static constexpr auto jsonFields() {
        return std::tuple{
            field("no", &StagePriority::No), field("stage_no", &StagePriority::StageNo),
            field("priority", &StagePriority::Priority), field("shield", &StagePriority::Shield)};
    }
};

// An emergency entry.
struct StageExigence {
    std::int64_t No = 0;
    std::int64_t StageNo = 0;
    std::int64_t Priority = 0;
    std::int64_t Shield = 0;

    bool operator==(const StageExigence&) const = default;
    static constexpr auto jsonFields() {
        return std::tuple{
            field("no", &StageExigence::No), field("stage_no", &StageExigence::StageNo),
            field("priority", &StageExigence::Priority), field("shield", &StageExigence::Shield)};
    }
};

}  // namespace quorvel::signal
