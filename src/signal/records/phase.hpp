#pragma once
// Controller records of this object family, with their JSON keys.
#include <cstdint>
#include <string>
#include <vector>

#include "signal/json.hpp"

namespace quorvel::signal {

struct PhaseConfig {};
struct PhaseConflict {};
struct PhaseControl {};
struct PhaseLamp {};
struct LaterEarly {};
struct GreenSeptum {};

}  // namespace quorvel::signal
