#pragma once
// Detector records (data class 5), with their JSON keys.
#include <cstdint>
#include <string>
#include <vector>

#include "signal/json.hpp"

namespace quorvel::signal {

// The configuration of one detector (object 5.2).
struct DetectorConfig {
    std::int64_t No = 0;
    std::int64_t Type = 0;
    std::int64_t FluxPeriod = 0;
    std::int64_t OccupancyPeriod = 0;
    // The controller's bytes as they come, leading zero bytes of the padded value included.
    std::string Position;

    bool operator==(const DetectorConfig&) const = default;
    static constexpr auto jsonFields() {
        return std::tuple{field("no", &DetectorConfig::No), field("type", &DetectorConfig::Type),
                          field("flux_period", &DetectorConfig::FluxPeriod),
                          field("occupancy_period", &DetectorConfig::OccupancyPeriod),
                          field("position", &DetectorConfig::Position)};
    }
};

// The latest data one detector reports (object 5.3); read only.
struct DetectorData {
    std::int64_t Id = 0;
    std::int64_t HasCar = 0;
    std::int64_t CarSpeed = 0;
    std::int64_t CarType = 0;
    std::string Plate;
    std::int64_t LineLength = 0;

    bool operator==(const DetectorData&) const = default;
    static constexpr auto jsonFields() {
        return std::tuple{field("id", &DetectorData::Id),
                          field("has_car", &DetectorData::HasCar),
                          field("car_speed", &DetectorData::CarSpeed),
                          field("car_type", &DetectorData::CarType),
                          field("plate", &DetectorData::Plate),
                          field("line_length", &DetectorData::LineLength)};
    }
};

}  // namespace quorvel::signal
