// Starting data of the lamp groups (class 3): one lamp group per phase, lamp group n showing
// what phase n shows while stage 1 of plan 1 runs.
#include "seed_values.hpp"

namespace quorvel::sim {
namespace {

using namespace seed;

// Lamp-group types, one byte.
inline constexpr std::uint8_t kMotorVehicleLamp = 1;
inline constexpr std::uint8_t kPedestrianLamp = 3;

void seedLampGroups(Store& s, int) {
    put(s, 3, 1, 0, 0, u8(kPhases));  // number of lamp groups
    for (int n = 1; n <= kPhases; ++n) {
        put(s, 3, 2, 2, n, u8(n % 2 == 1 ? kMotorVehicleLamp : kPedestrianLamp));
        // Lamp state: stage 1 gives the east-west groups 1 and 2 green (20), the others red (10).
        put(s, 3, 3, 2, n, u8(stageHasPhase(1, n) ? kGreen : kRed));
        put(s, 3, 4, 2, n, u8(0));  // shield switch, off
        put(s, 3, 4, 3, n, u8(0));  // forbid switch, off
    }
}

const SeedRegistration reg("lamp", seedLampGroups);

}  // namespace
}  // namespace quorvel::sim
