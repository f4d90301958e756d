#pragma once
// Controller records of this object family, with their JSON keys.
#include <cstdint>
#include <string>
#include <vector>

#include "signal/json.hpp"

namespace quorvel::signal {

struct Stage {};
struct StageControl {};
struct StageStatus {};
struct StagePriority {};
struct StageExigence {};

}  // namespace quorvel::signal
