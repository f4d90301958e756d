// Starting data of the phases (class 4), the late start and early end of the phases in each
// stage (6.2.3, 6.2.4) and the phase-safety tables (class 7: conflicts 7.1, green intervals
// 7.2). Phases 1 and 3 are motor-vehicle phases, 2 and 4 pedestrian phases.
#include "seed_values.hpp"

namespace quorvel::sim {
namespace {

using namespace seed;

struct Step {
    std::uint8_t lamp = 0;  // lamp-state code, 0 for no step
    int seconds = 0;
};

struct PhaseSeed {
    std::array<Step, 3> lose, gain, startUpGain, startUpLose;
    int minGreen, maxGreen1, maxGreen2, extendGreen;
};

// Losing the right of way: motor vehicles green flashing, yellow, red; pedestrians green
// flashing, red. No gaining steps: red goes straight to green. At start-up the controller
// flashes yellow, then holds all red before the first green.
constexpr PhaseSeed kMotor = {
    .lose = {{{kGreenFlash, 3}, {kYellow, 3}, {kRed, 2}}},
    .gain = {},
    .startUpGain = {{{kYellowFlash, 6}, {kRed, 4}, {0, 0}}},
    .startUpLose = {{{kYellow, 3}, {kRed, 2}, {0, 0}}},
    .minGreen = 15,
    .maxGreen1 = 60,
    .maxGreen2 = 90,
    .extendGreen = 3,
};
constexpr PhaseSeed kPedestrian = {
    .lose = {{{kGreenFlash, 5}, {kRed, 2}, {0, 0}}},
    .gain = {},
    .startUpGain = {{{kYellowFlash, 6}, {kRed, 4}, {0, 0}}},
    .startUpLose = {{{kRed, 2}, {0, 0}, {0, 0}}},
    .minGreen = 8,
    .maxGreen1 = 30,
    .maxGreen2 = 40,
    .extendGreen = 0,
};

// Puts the three steps of one transition at attributes first, first+1 (type, time), ...
void putSteps(Store& s, int phase, int first, const std::array<Step, 3>& steps) {
    for (int i = 0; i < 3; ++i) {
        put(s, 4, 2, first + 2 * i, phase, u8(steps[i].lamp));
        put(s, 4, 2, first + 2 * i + 1, phase, u8(steps[i].seconds));
    }
}

void seedPhases(Store& s, int) {
    put(s, 4, 1, 0, 0, u8(kPhases));  // number of phases

    for (int n = 1; n <= kPhases; ++n) {
        const bool motor = n % 2 == 1;
        const PhaseSeed& p = motor ? kMotor : kPedestrian;
        put(s, 4, 2, 1, n, u8(n));              // phase number
        put(s, 4, 2, 2, n, numberSet64({n}));   // lamp group n: bit n-1 of byte 7
        putSteps(s, n, 3, p.lose);              // attributes 3..8
        putSteps(s, n, 9, p.gain);              // 9..14
        putSteps(s, n, 15, p.startUpGain);      // 15..20
        putSteps(s, n, 21, p.startUpLose);      // 21..26
        put(s, 4, 2, 27, n, be16(p.minGreen));  // green times, 2 bytes big-endian
        put(s, 4, 2, 28, n, be16(p.maxGreen1));
        put(s, 4, 2, 29, n, be16(p.maxGreen2));
        put(s, 4, 2, 30, n, be16(p.extendGreen));
        // Demand set: the detectors that call the phase (east/west 1, 2; north/south 3, 4).
        put(s, 4, 2, 31, n,
            n == 1   ? numberSet64({1, 2})
            : n == 3 ? numberSet64({3, 4})
                     : numberSet64({}));

        // Shield and forbid switches, one byte each, off.
        put(s, 4, 3, 2, n, u8(0));
        put(s, 4, 3, 3, n, u8(0));
    }
}

void seedLateStartEarlyEnd(Store& s, int) {
    // 64 bytes per stage, byte k the seconds of phase k+1. Vehicles start 3 s after their
    // stage begins, giving the pedestrians a head start; pedestrians end 2 s early.
    put(s, 6, 2, 3, 1, perPhase64({{1, 3}}));
    put(s, 6, 2, 3, 2, perPhase64({}));
    put(s, 6, 2, 3, 3, perPhase64({{3, 3}}));
    put(s, 6, 2, 3, 4, perPhase64({}));
    put(s, 6, 2, 4, 1, perPhase64({{2, 2}}));
    put(s, 6, 2, 4, 2, perPhase64({}));
    put(s, 6, 2, 4, 3, perPhase64({{4, 2}}));
    put(s, 6, 2, 4, 4, perPhase64({}));
}

void seedPhaseSafety(Store& s, int) {
    // Conflicting phases as number sets: east-west vehicles cross both north-south streams,
    // east-west pedestrians cross the north-south vehicles, and the other way round.
    put(s, 7, 1, 2, 1, numberSet64({3, 4}));  // 00 .. 00 0C
    put(s, 7, 1, 2, 2, numberSet64({3}));     // 00 .. 00 04
    put(s, 7, 1, 2, 3, numberSet64({1, 2}));  // 00 .. 00 03
    put(s, 7, 1, 2, 4, numberSet64({1}));     // 00 .. 00 01
    // Green intervals, 64 bytes per phase: seconds from the end of this phase's green to the
    // green of each conflicting phase; longer after the pedestrian phases (clearance).
    put(s, 7, 2, 2, 1, perPhase64({{3, 5}, {4, 5}}));
    put(s, 7, 2, 2, 2, perPhase64({{3, 7}}));
    put(s, 7, 2, 2, 3, perPhase64({{1, 5}, {2, 5}}));
    put(s, 7, 2, 2, 4, perPhase64({{1, 7}}));
}

const SeedRegistration phaseReg("phase", seedPhases);
const SeedRegistration lateEarlyReg("late start and early end", seedLateStartEarlyEnd);
const SeedRegistration safetyReg("phase safety", seedPhaseSafety);

}  // namespace
}  // namespace quorvel::sim
