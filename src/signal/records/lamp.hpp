#pragma once
// Lamp-group records (data class 3), with their JSON keys.
#include <cstdint>
#include <string>
#include <vector>

#include "signal/json.hpp"

namespace quorvel::signal {

// The type code of one lamp group, passed through as the controller gives it.
struct LightingGroupConfig {
    std::int64_t No = 0;
    std::int64_t Type = 0;

    bool operator==(const LightingGroupConfig&) const = default;
    static constexpr auto jsonFields() {
        return std::tuple{field("no", &LightingGroupConfig::No),
                          field("type", &LightingGroupConfig::Type)};
    }
};

// What one lamp group shows now: a lamp-state code (high nibble colour, low nibble manner).
struct LightingGroupState {
    std::int64_t No = 0;
    std::int64_t State = 0;

    bool operator==(const LightingGroupState&) const = default;
    static constexpr auto jsonFields() {
        return std::tuple{field("no", &LightingGroupState::No),
                          field("state", &LightingGroupState::State)};
    }
};

// The shield and forbid switches of one lamp group.
struct LightingGroupControl {
    std::int64_t No = 0;
    std::int64_t Shield = 0;
    std::int64_t Forbid = 0;

    bool operator==(const LightingGroupControl&) const = default;
    static constexpr auto jsonFields() {
        return std::tuple{field("no", &LightingGroupControl::No),
                          field("shield", &LightingGroupControl::Shield),
                          field("forbid", &LightingGroupControl::Forbid)};
    }
};

}  // namespace quorvel::signal
