// Starting data of the stages (class 6: phases, status, control) and of the two request
// tables that point at stages (class 8: priorities 8.2, emergencies 8.5). The late start and
// early end of the phases in each stage (6.2.3, 6.2.4) are seeded with the phases.
#include "seed_values.hpp"

namespace quorvel::sim {
namespace {

using namespace seed;

void seedStages(Store& s, int) {
    // Number of stages, one byte.
    put(s, 6, 1, 0, 0, u8(kStages));

    const int running = 1;  // plan 1 starts with stage 1
    const int runningTime = kPlans[0].stageTimes[running - 1];
    for (int n = 1; n <= kStages; ++n) {
        // Phases of the stage as a number set: stage 1 {1, 2} is 00 .. 00 03.
        put(s, 6, 2, 2, n, numberSet64(kStagePhases[n - 1]));

        // Status: code, elapsed and remaining seconds (2 bytes big-endian each).
        const bool now = n == running;
        put(s, 6, 3, 2, n, u8(now ? kStageReleasing : kStageNotReleased));
        put(s, 6, 3, 3, n, be16(0));
        put(s, 6, 3, 4, n, be16(now ? runningTime : 0));

        // Control flags: demand, shield, forbidden; one byte each, all off.
        put(s, 6, 4, 2, n, u8(0));
        put(s, 6, 4, 3, n, u8(0));
        put(s, 6, 4, 4, n, u8(0));
    }
}

void seedRequests(Store& s, int) {
    // Each entry: stage to serve, priority level, shield flag; one byte each (attributes 2, 3,
    // 4 in both tables). Entries without a stage (0) are unused.
    struct Entry {
        int stage, priority, shield;
    };
    // Priority (e.g. public transport) for the two motor-vehicle stages.
    constexpr std::array<Entry, kRequestSlots> priorities = {{{1, 1, 0}, {3, 2, 0}}};
    // Emergency vehicles: north-south first, then east-west.
    constexpr std::array<Entry, kRequestSlots> emergencies = {{{3, 1, 0}, {1, 2, 0}}};
    for (int obj : {2, 5}) {
        const auto& table = obj == 2 ? priorities : emergencies;
        for (int n = 1; n <= kRequestSlots; ++n) {
            const Entry& e = table[n - 1];
            put(s, 8, obj, 2, n, u8(e.stage));
            put(s, 8, obj, 3, n, u8(e.priority));
            put(s, 8, obj, 4, n, u8(e.shield));
        }
    }
}

const SeedRegistration stageReg("stage", seedStages);
const SeedRegistration requestReg("priority", seedRequests);

}  // namespace
}  // namespace quorvel::sim
