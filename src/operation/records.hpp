#pragma once
// The records of the registry and the page-facing forms of the bound operations. JSON keys (and,
// for the history file, YAML keys) bind the pages and the stored file.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "signal/json.hpp"
#include "signal/records/lamp.hpp"

namespace quorvel::operation {

// The records below bind to JSON the way the controller records do.
using signal::field;
using signal::from_json;
using signal::to_json;

// The channelisation sketch settings of one controller; stored and returned unchanged.
struct Canalization {
    std::int64_t Type = 0;
    std::int64_t LeftIn = 0;
    std::int64_t RightIn = 0;
    std::int64_t Sidewalk = 0;
    std::int64_t Sidewalk2 = 0;

    bool operator==(const Canalization&) const = default;
    static constexpr auto jsonFields() {
        return std::tuple{
            field("type", &Canalization::Type), field("left_in", &Canalization::LeftIn),
            field("right_in", &Canalization::RightIn), field("sidewalk", &Canalization::Sidewalk),
            field("sidewalk2", &Canalization::Sidewalk2)};
    }
};

inline constexpr std::int64_t kModelNoLink = 1;
inline constexpr std::int64_t kModelSerial = 2;
inline constexpr std::int64_t kModelUdp = 3;

inline constexpr std::int64_t kStatusOnline = 1;
inline constexpr std::int64_t kStatusOffline = 0;
inline constexpr std::int64_t kStatusLinkFailed = 99;
inline constexpr std::int64_t kStatusReconnectFailed = -1;

// The version a stored controller carries while it is being loaded.
inline constexpr const char* kVersionLoading = "none";

// One registered controller.
struct SignalInfo {
    std::int64_t ID = 0;
    std::string Name;
    std::string Address;  // serial port name, or ip:port for UDP (filled in by the registry)
    std::int64_t Status = 0;
    std::string Version;
    std::int64_t Model = 0;
    std::string Ip;
    std::int64_t Port = 0;
    operation::Canalization Canalization;
    // Serial: every exchange waits the whole fixed 200 ms before it reads (off: an exchange
    // ends as soon as the reply frame is in).
    bool FixedWait = false;

    bool operator==(const SignalInfo&) const = default;
    static constexpr auto jsonFields() {
        return std::tuple{field("id", &SignalInfo::ID),
                          field("name", &SignalInfo::Name),
                          field("address", &SignalInfo::Address),
                          field("status", &SignalInfo::Status),
                          field("version", &SignalInfo::Version),
                          field("model", &SignalInfo::Model),
                          field("ip", &SignalInfo::Ip),
                          field("port", &SignalInfo::Port),
                          field("canalization", &SignalInfo::Canalization),
                          field("fixed_wait", &SignalInfo::FixedWait)};
    }
};

// The form of the history file.
struct History {
    std::vector<SignalInfo> Signal;

    bool operator==(const History&) const = default;
};

// One step of a page-side plan.
struct Stage {
    std::int64_t StageNo = 0;
    std::int64_t Duration = 0;  // seconds

    bool operator==(const Stage&) const = default;
    static constexpr auto jsonFields() {
        return std::tuple{field("stage_no", &Stage::StageNo), field("duration", &Stage::Duration)};
    }
};

// The page-side form of a fixed-cycle plan: its steps in running order.
struct Plan {
    std::int64_t No = 0;
    std::vector<operation::Stage> Stage;

    bool operator==(const Plan&) const = default;
    static constexpr auto jsonFields() {
        return std::tuple{field("no", &Plan::No), field("stage", &Plan::Stage)};
    }
};

// The single monitor's poll: the run mode and the lamp groups' states.
struct RunState {
    std::int64_t Model = 0;
    std::vector<signal::LightingGroupState> Lighting;

    bool operator==(const RunState&) const = default;
    static constexpr auto jsonFields() {
        return std::tuple{field("model", &RunState::Model), field("lighting", &RunState::Lighting)};
    }
};

// A record that goes to the pages as JSON null when there is none (an id without a client).
template <class T>
struct Nullable {
    std::optional<T> value;
    bool operator==(const Nullable&) const = default;
};

template <class T>
void to_json(nlohmann::json& j, const Nullable<T>& r) {
    j = r.value ? nlohmann::json(*r.value) : nlohmann::json(nullptr);
}

}  // namespace quorvel::operation
