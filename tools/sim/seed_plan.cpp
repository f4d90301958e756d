// Starting data of the fixed-cycle plans (class 9) and the crossing schemes (class 202).
// Slots not in use hold all-zero values, as a write of fewer than 8 plans leaves them, so every
// slot the plan screen asks answers.
#include <vector>

#include "seed_values.hpp"

namespace quorvel::sim {
namespace {

using namespace seed;

inline constexpr std::uint8_t kFixedAppearance = 16;

void seedPlans(Store& s, int) {
    // Number of plans in use, one byte.
    put(s, 9, 1, 0, 0, u8(static_cast<int>(kPlans.size())));

    for (int n = 1; n <= kPlanSlots; ++n) {
        std::vector<int> stages, times, appear;
        int cycle = 0, offset = 0;
        for (const PlanSeed& p : kPlans) {
            if (p.no != n) continue;
            for (int k = 0; k < kStages; ++k) {
                stages.push_back(k + 1);
                times.push_back(p.stageTimes[k]);
                appear.push_back(kFixedAppearance);
            }
            cycle = cycleOf(p);
            offset = p.offset;
        }
        const bool used = !stages.empty();
        put(s, 9, 2, 2, n, u8(used ? 1 : 0));  // intersection number
        put(s, 9, 2, 3, n, be16(cycle));       // cycle length, seconds
        put(s, 9, 2, 4, n, u8(0));             // coordination: none
        put(s, 9, 2, 5, n, be16(offset));      // offset, seconds
        // Stage numbers: 16 bytes, step 1 in the last byte. Plan 1 ends ... 04 03 02 01.
        put(s, 9, 2, 6, n, steps16(stages));
        // Stage times: 16 two-byte durations, step 1 in the last two bytes. Plan 1 ends
        // ... 00 0A 00 1E 00 0A 00 1E.
        put(s, 9, 2, 7, n, stepTimes32(times));
        // Appearance types, laid out like the stage numbers: 16 fixed appearance.
        put(s, 9, 2, 8, n, steps16(appear));
    }
}

void seedSchemes(Store& s, int) {
    // Crossing schemes: motor-vehicle and pedestrian green time, 2 bytes big-endian each.
    struct SchemeSeed {
        int no, motorized, sidewalk;
    };
    constexpr SchemeSeed schemes[] = {{1, 40, 20}, {2, 60, 25}};
    for (int n = 1; n <= kSchemeSlots; ++n) {
        int motorized = 0, sidewalk = 0;
        for (const auto& sc : schemes)
            if (sc.no == n) motorized = sc.motorized, sidewalk = sc.sidewalk;
        put(s, 202, 2, 2, n, be16(motorized));
        put(s, 202, 2, 3, n, be16(sidewalk));
    }
}

const SeedRegistration planReg("plan", seedPlans);
const SeedRegistration schemeReg("scheme", seedSchemes);

}  // namespace
}  // namespace quorvel::sim
