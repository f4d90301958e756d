#pragma once
// The running behaviour of a simulated intersection: it runs the stages of the active plan in
// real time and obeys manual control. Nothing ticks: the live objects (running record, run
// state, stage status, lamp-group states, clock) are computed from the elapsed time when a
// request comes, so an idle controller costs nothing.
//
// It reads its configuration from the store with its own reading of the byte layouts:
//   plan p       9.2.6.p  16 bytes, stage of step k at byte 16-k
//                9.2.7.p  32 bytes, seconds of step k at bytes 32-2k (high), 33-2k (low)
//   scheme s     202.2.2.s / 202.2.3.s  motor and pedestrian green, 2 bytes
//   stage s      6.2.2.s  8-byte set of phases (phase p = bit p-1 of a big-endian number)
//   phase p      4.2.2.p  8-byte set of lamp groups; 4.2.3..8.p losing steps (type, seconds),
//                4.2.9..14.p gaining steps
//   stage s      6.2.3.s / 6.2.4.s late start / early end of each phase (byte p-1, seconds)
//   daily plan d 11.2.3.d start times (slot k: hour at 96-2k, minute at 97-2k),
//                11.2.4.d plans and 11.2.5.d run modes (slot k at 48-k)
//   annual plan  12.2.3.n priority, 12.2.4.n weekdays, 12.2.5.n months, 12.2.6.n days,
//                12.2.7.n daily plan
// and writes its live state with the same care:
//   203.1.0.0  running record (12 bytes); 13.2.2..4.1 run mode, plan, stage;
//   6.3.2..4.s stage status, elapsed, remaining (2 bytes each time); 3.3.2.g lamp-group states;
//   13.1.11.0  controller clock (7-byte date-time).
// Manual control arrives as sets of 17.1.2.0 (stage, hold seconds), 17.1.3.0 (plan) and
// 17.1.4.1 (run mode).
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "bytex/bytex.hpp"
#include "store.hpp"

namespace quorvel::sim {

using SteadyTime = std::chrono::steady_clock::time_point;

// Run-mode codes.
inline constexpr int kCentralAdaptive = 20;
inline constexpr int kCentralManual = 21;
inline constexpr int kGiveBack = 32;
inline constexpr int kFixedCycle = 33;
inline constexpr int kCrossingTwoStage = 34;
inline constexpr int kCrossingOneStage = 35;
inline constexpr int kYellowFlash = 49;
inline constexpr int kAllRed = 50;
inline constexpr int kLampsOff = 51;
inline constexpr int kMotorGreen = 52;
inline constexpr int kPedestrianGreen = 53;

// Lamp-state codes.
inline constexpr std::uint8_t kOff = 0x01;
inline constexpr std::uint8_t kRed = 0x10;
inline constexpr std::uint8_t kGreen = 0x20;
inline constexpr std::uint8_t kGreenFlash = 0x21;
inline constexpr std::uint8_t kYellow = 0x30;
inline constexpr std::uint8_t kYellowFlashing = 0x31;

// Stage-status codes.
inline constexpr std::uint8_t kNotReleased = 16;
inline constexpr std::uint8_t kReleasing = 32;
inline constexpr std::uint8_t kTransition = 48;

struct Step {
    int stage = 0;
    int seconds = 0;
    bool operator==(const Step&) const = default;
};

// What the controller shows at one instant.
struct Live {
    int mode = kFixedCycle;
    int plan = 0;
    int stage = 0;
    std::uint8_t stageStatus = kNotReleased;
    int runTime = 0;
    int remaining = 0;
    std::map<int, std::uint8_t> phaseLamp;  // phase -> lamp-state code
};

class Intersection {
  public:
    // `clockOffset`: how far the controller clock stands from the computer's local time.
    Intersection(Store& store, std::chrono::seconds clockOffset)
        : store_(store), clockOffset_(clockOffset) {}

    // Creates the live and command objects the starting data left out, and the first state.
    void start(SteadyTime now);
    // Writes the live objects for `now` into the store.
    void refresh(SteadyTime now);
    // Whether a set of `k` to `value` makes sense (commands, clock); other objects always do.
    bool accepts(Key k, bytex::ByteView value) const;
    // Reacts to a value just stored.
    void applied(Key k, bytex::ByteView value, SteadyTime now);
    // Keeps the values that follow from a written plan or stage table (cycle length, counts)
    // in step with it.
    void followTables(Key k);

  private:
    struct Cycle {
        int mode = 0;
        int plan = 0;
        std::vector<Step> steps;
        SteadyTime anchor{};
        std::size_t first = 0;  // index of the step that began at `anchor`
    };
    struct Hold {
        int stage = 0;
        int seconds = 0;  // 0: until control is given back
        SteadyTime since{};
    };
    struct Restart {
        SteadyTime at{};
        int afterStage = 0;  // 0: from the first step
    };
    struct Schedule {
        int mode = kFixedCycle;
        int plan = 1;
    };

    Live evaluate(SteadyTime now);
    Live runCycle(int mode, int plan, SteadyTime now, std::map<int, std::uint8_t> phases);
    void showSpecial(Live& live) const;
    Schedule scheduled() const;
    std::vector<Step> stepsFor(int mode, int plan) const;
    std::vector<int> phasesOf(int stage) const;
    std::vector<int> elements(std::uint8_t type, std::uint8_t obj, std::uint8_t prop) const;
    int byteAt(Key k, std::size_t i = 0) const;
    std::uint8_t lampGroupState(int group, const Live& live) const;
    std::chrono::system_clock::time_point clockNow() const;

    Store& store_;
    Cycle cycle_;
    bool cycleStarted_ = false;
    std::optional<Restart> restart_;
    std::optional<int> forcedPlan_;
    std::optional<int> forcedMode_;
    std::optional<Hold> hold_;
    std::map<int, std::uint8_t> lampOverride_;  // lamp-group states written by the host
    std::chrono::seconds clockOffset_;
};

}  // namespace quorvel::sim
