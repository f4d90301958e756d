// Starting data of the running state (13.2), the manual-control commands (class 17) and the
// compact running record (203.1): local fixed cycle, plan 1, stage 1 just released. The running
// controller updates these objects as its stages advance.
#include "seed_values.hpp"

namespace quorvel::sim {
namespace {

using namespace seed;

void seedRunning(Store& s, int) {
    const PlanSeed& plan = kPlans[0];
    const int stage = 1;
    const int stageTime = plan.stageTimes[stage - 1];

    // Running state of intersection 1 (element 1): run mode, plan, stage; one byte each.
    put(s, 13, 2, 2, 1, u8(kModeFixedCycle));
    put(s, 13, 2, 3, 1, u8(plan.no));
    put(s, 13, 2, 4, 1, u8(stage));

    // Manual-control commands, nothing forced yet: stage with hold time (stage, time high,
    // time low), plan, run mode.
    put(s, 17, 1, 2, 0, Bytes{0x00, 0x00, 0x00});
    put(s, 17, 1, 3, 0, u8(0));
    put(s, 17, 1, 4, 1, u8(kModeFixedCycle));

    // Running record, 12 bytes:
    //   0..3  lamp-state code of phases 1..4
    //   4     stage status
    //   5, 6  time the stage has run (big-endian)
    //   7, 8  time left in the stage (big-endian)
    //   9     run mode   10 plan   11 stage
    Bytes record;
    for (int phase = 1; phase <= kPhases; ++phase)
        record.push_back(stageHasPhase(stage, phase) ? kGreen : kRed);  // 20 20 10 10
    record.push_back(kStageReleasing);                                  // 20
    Bytes runTime = be16(0), surplus = be16(stageTime);                 // 00 00, 00 1E
    record.insert(record.end(), runTime.begin(), runTime.end());
    record.insert(record.end(), surplus.begin(), surplus.end());
    record.push_back(kModeFixedCycle);                     // 21
    record.push_back(static_cast<std::uint8_t>(plan.no));  // 01
    record.push_back(static_cast<std::uint8_t>(stage));    // 01
    put(s, 203, 1, 0, 0, record);
}

const SeedRegistration reg("running", seedRunning);

}  // namespace
}  // namespace quorvel::sim
