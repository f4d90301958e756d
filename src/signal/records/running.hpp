#pragma once
// Controller records of this object family, with their JSON keys.
#include <cstdint>
#include <string>
#include <vector>

#include "signal/json.hpp"

namespace quorvel::signal {

struct Running {};
struct StatusControl {};
struct AppointStage {};

}  // namespace quorvel::signal
