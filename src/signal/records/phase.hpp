#pragma once
// Phase and phase-safety records (data classes 4, 6 attributes 3-4, and 7), with their JSON keys.
#include <cstdint>
#include <string>
#include <vector>

#include "signal/json.hpp"

namespace quorvel::signal {

// One phase's right-of-way transitions and green times (object 4.2). The type fields hold
// lamp-state codes; the three start-up gaining types use -1 for "leave this step alone" on write.
struct PhaseConfig {
    std::int64_t No = 0;
    std::int64_t LoseType1 = 0;
    std::int64_t LoseTime1 = 0;
    std::int64_t LoseType2 = 0;
    std::int64_t LoseTime2 = 0;
    std::int64_t LoseType3 = 0;
    std::int64_t LoseTime3 = 0;
    std::int64_t GainType1 = 0;
    std::int64_t GainTime1 = 0;
    std::int64_t GainType2 = 0;
    std::int64_t GainTime2 = 0;
    std::int64_t GainType3 = 0;
    std::int64_t GainTime3 = 0;
    std::int64_t StartUpGainType1 = 0;
    std::int64_t StartUpGainTime1 = 0;
    std::int64_t StartUpGainType2 = 0;
    std::int64_t StartUpGainTime2 = 0;
    std::int64_t StartUpGainType3 = 0;
    std::int64_t StartUpGainTime3 = 0;
    std::int64_t StartUpLoseType1 = 0;
    std::int64_t StartUpLoseTime1 = 0;
    std::int64_t StartUpLoseType2 = 0;
    std::int64_t StartUpLoseTime2 = 0;
    std::int64_t StartUpLoseType3 = 0;
    std::int64_t StartUpLoseTime3 = 0;
    std::int64_t MinGreen = 0;
    std::int64_t MaxGreen1 = 0;
    std::int64_t MaxGreen2 = 0;
    std::int64_t ExtendGreen = 0;
    std::vector<std::int64_t> Demand;

    bool operator==(const PhaseConfig&) const = default;
    static constexpr auto jsonFields() {
        using P = PhaseConfig;
        return std::tuple{field("no", &P::No),
                          field("lose_type_1", &P::LoseType1),
                          field("lose_time_1", &P::LoseTime1),
                          field("lose_type_2", &P::LoseType2),
                          field("lose_time_2", &P::LoseTime2),
                          field("lose_type_3", &P::LoseType3),
                          field("lose_time_3", &P::LoseTime3),
                          field("gain_type_1", &P::GainType1),
                          field("gain_time_1", &P::GainTime1),
                          field("gain_type_2", &P::GainType2),
                          field("gain_time_2", &P::GainTime2),
                          field("gain_type_3", &P::GainType3),
                          field("gain_time_3", &P::GainTime3),
                          field("start_up_gain_type_1", &P::StartUpGainType1),
                          field("start_up_gain_time_1", &P::StartUpGainTime1),
                          field("start_up_gain_type_2", &P::StartUpGainType2),
                          field("start_up_gain_time_2", &P::StartUpGainTime2),
                          field("start_up_gain_type_3", &P::StartUpGainType3),
                          field("start_up_gain_time_3", &P::StartUpGainTime3),
                          field("start_up_lose_type_1", &P::StartUpLoseType1),
                          field("start_up_lose_time_1", &P::StartUpLoseTime1),
                          field("start_up_lose_type_2", &P::StartUpLoseType2),
                          field("start_up_lose_time_2", &P::StartUpLoseTime2),
                          field("start_up_lose_type_3", &P::StartUpLoseType3),
                          field("start_up_lose_time_3", &P::StartUpLoseTime3),
                          field("min_green", &P::MinGreen),
                          field("max_green_1", &P::MaxGreen1),
                          field("max_green_2", &P::MaxGreen2),
                          field("extend_green", &P::ExtendGreen),
                          field("demand", &P::Demand)};
    }
};

// The lamp groups of one phase. Its JSON keys are the field names themselves.
struct PhaseLamp {
    std::int64_t No = 0;
    std::vector<std::int64_t> Lamp;

    bool operator==(const PhaseLamp&) const = default;
    static constexpr auto jsonFields() {
        return std::tuple{field("No", &PhaseLamp::No), field("Lamp", &PhaseLamp::Lamp)};
    }
};

// The shield and forbid switches of one phase (the lamp groups spell the second one "forbid").
struct PhaseControl {
    std::int64_t No = 0;
    std::int64_t Shield = 0;
    std::int64_t Forbidden = 0;

    bool operator==(const PhaseControl&) const = default;
    static constexpr auto jsonFields() {
        return std::tuple{field("no", &PhaseControl::No), field("shield", &PhaseControl::Shield),
                          field("forbidden", &PhaseControl::Forbidden)};
    }
};

// The phases that conflict with phase No.
struct PhaseConflict {
    std::int64_t No = 0;
    std::vector<std::int64_t> Conflict;

    bool operator==(const PhaseConflict&) const = default;
    static constexpr auto jsonFields() {
        return std::tuple{field("no", &PhaseConflict::No),
                          field("conflict", &PhaseConflict::Conflict)};
    }
};

// Seconds for one phase.
struct LaterSecond {
    std::int64_t Phase = 0;
    std::int64_t Second = 0;

    bool operator==(const LaterSecond&) const = default;
    static constexpr auto jsonFields() {
        return std::tuple{field("phase", &LaterSecond::Phase),
                          field("second", &LaterSecond::Second)};
    }
};

// By how many seconds each listed phase starts late (or ends early) in stage No.
struct LaterEarly {
    std::int64_t No = 0;
    std::vector<LaterSecond> Second;

    bool operator==(const LaterEarly&) const = default;
    static constexpr auto jsonFields() {
        return std::tuple{field("no", &LaterEarly::No), field("second", &LaterEarly::Second)};
    }
};

// The green interval in seconds between phase No and each listed phase.
struct GreenSeptum {
    std::int64_t No = 0;
    std::vector<LaterSecond> Second;

    bool operator==(const GreenSeptum&) const = default;
    static constexpr auto jsonFields() {
        return std::tuple{field("no", &GreenSeptum::No), field("second", &GreenSeptum::Second)};
    }
};

}  // namespace quorvel::signal
