#pragma once
// The interface of every controller operation. The registry keeps one Client per controller;
// all operations return their result together with an error value and never throw.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bytex/result.hpp"
#include "signal/records/countdown.hpp"
#include "signal/records/detector.hpp"
#include "signal/records/identity.hpp"
#include "signal/records/lamp.hpp"
#include "signal/records/phase.hpp"
#include "signal/records/plan.hpp"
#include "signal/records/running.hpp"
#include "signal/records/schedule.hpp"
#include "signal/records/stage.hpp"

namespace quorvel::signal {

// A moment as the caller gave it: the instant, and the zone offset its wall-clock reading was
// given in. Without an offset (the computer's current time, Unix seconds, a text that names no
// zone) the wall clock is the computer's local one.
struct TimePoint {
    std::chrono::system_clock::time_point instant{};
    std::optional<std::chrono::seconds> offset;

    using duration = std::chrono::system_clock::duration;

    TimePoint() = default;
    // Implicit on purpose: a bare instant is read in the computer's local zone.
    TimePoint(std::chrono::system_clock::time_point t) : instant(t) {}
    // Since the epoch, as the clock's own points in time are made.
    explicit TimePoint(duration sinceEpoch) : instant(sinceEpoch) {}

    duration time_since_epoch() const { return instant.time_since_epoch(); }

    bool operator==(const TimePoint&) const = default;
};

// While one lives, the reads made on this thread through any Client ask many items a frame where
// the operation asks one item a frame otherwise: configuration snapshots, their comparisons and
// read-backs move about half the bytes. The screens' operations, made elsewhere, keep the frames
// they have always sent. Scopes nest.
//
// A scope made for a whole configuration read (`kWholeConfiguration`) also asks, with the first
// read on each link, every single object such a read goes on to ask, in as few frames as fit,
// and answers those reads from what came back. What it has read ahead is forgotten when any
// scope begins or ends, so a read-back after a write asks the controller again.
class ManyItemReads {
  public:
    enum Ahead { kNothingAhead, kWholeConfiguration };

    explicit ManyItemReads(Ahead ahead = kNothingAhead) : outer_(active_), outerAhead_(ahead_) {
        active_ = true;
        ahead_ = ahead == kWholeConfiguration;
        ++scope_;
    }
    ~ManyItemReads() {
        active_ = outer_;
        ahead_ = outerAhead_;
        ++scope_;
    }
    ManyItemReads(const ManyItemReads&) = delete;
    ManyItemReads& operator=(const ManyItemReads&) = delete;

    static bool active() { return active_; }
    static bool readsAhead() { return ahead_; }
    // Changes whenever a scope begins or ends on this thread.
    static unsigned scope() { return scope_; }

  private:
    bool outer_;
    bool outerAhead_;
    static thread_local inline bool active_ = false;
    static thread_local inline bool ahead_ = false;
    static thread_local inline unsigned scope_ = 0;
};

// Receives the controller id and 1 (answered) or 0 (did not answer) on every beat.
using HeartCallback = std::function<void(std::int64_t id, int status)>;

class Client {
  public:
    virtual ~Client() = default;

    virtual Status AppointPlan(std::int64_t a, std::int64_t b) = 0;
    virtual Status AppointRunModel(std::int64_t a, std::int64_t b) = 0;
    virtual Status AppointStage(std::int64_t a, const quorvel::signal::AppointStage& b) = 0;
    virtual void Close() = 0;
    virtual Status GpsTiming() = 0;
    virtual void Heart(HeartCallback callback) = 0;
    virtual Status QuitAppoint(std::int64_t value) = 0;
    virtual Result<std::int64_t> ReadClockSign() = 0;
    virtual Result<CountDown> ReadCountDown() = 0;
    virtual Result<std::int64_t> ReadCrossNum() = 0;
    virtual Result<std::vector<DailyPlan>> ReadDailyPlan(
        const std::vector<std::int64_t>& value) = 0;
    virtual Result<std::int64_t> ReadDailyPlanNum() = 0;
    virtual Result<DetectorConfig> ReadDetectorConfig(std::int64_t value) = 0;
    virtual Result<DetectorData> ReadDetectorData(std::int64_t value) = 0;
    virtual Result<std::int64_t> ReadDetectorNum() = 0;
    virtual Result<std::int64_t> ReadDeviceID() = 0;
    virtual Result<std::string> ReadDeviceNo() = 0;
    virtual Result<std::string> ReadDeviceVersion() = 0;
    virtual Result<std::vector<LaterEarly>> ReadEarlyEnd() = 0;
    virtual Result<std::vector<StageExigence>> ReadExigenceConfig(
        const std::vector<std::int64_t>& value) = 0;
    virtual Result<FlashConfig> ReadFlashConfig() = 0;
    virtual Result<std::vector<GreenSeptum>> ReadGreenSeptum(
        const std::vector<std::int64_t>& value) = 0;
    virtual Result<IpAddr> ReadIPV4() = 0;
    virtual Result<std::string> ReadInstallCross() = 0;
    virtual Result<std::vector<JumperAddress>> ReadJumperAddress() = 0;
    virtual Result<std::vector<LaterEarly>> ReadLaterStart(
        const std::vector<std::int64_t>& value) = 0;
    virtual Result<std::vector<LightingGroupConfig>> ReadLightingGroupConfig() = 0;
    virtual Result<std::vector<LightingGroupControl>> ReadLightingGroupControl() = 0;
    virtual Result<std::int64_t> ReadLightingGroupNum() = 0;
    virtual Result<std::vector<LightingGroupState>> ReadLightingGroupState() = 0;
    virtual Result<std::string> ReadParamDate() = 0;
    virtual Result<std::vector<PhaseConfig>> ReadPhaseConfig(
        const std::vector<std::int64_t>& value) = 0;
    virtual Result<std::vector<PhaseConflict>> ReadPhaseConflict(
        const std::vector<std::int64_t>& value) = 0;
    virtual Result<std::vector<PhaseControl>> ReadPhaseControl() = 0;
    virtual Result<std::vector<PhaseLamp>> ReadPhaseLamp() = 0;
    virtual Result<std::int64_t> ReadPhaseNum() = 0;
    virtual Result<std::vector<Stage>> ReadPhaseStage(const std::vector<std::int64_t>& value) = 0;
    virtual Result<std::vector<StageControl>> ReadPhaseStageControl(
        const std::vector<std::int64_t>& value) = 0;
    virtual Result<std::int64_t> ReadPhaseStageNum() = 0;
    virtual Result<std::vector<StageStatus>> ReadPhaseStageStatus(
        const std::vector<std::int64_t>& value) = 0;
    virtual Result<std::vector<Plan>> ReadPlan(const std::vector<std::int64_t>& value) = 0;
    virtual Result<std::int64_t> ReadPlanNum() = 0;
    virtual Result<std::vector<StagePriority>> ReadPriorityConfig(
        const std::vector<std::int64_t>& value) = 0;
    virtual Result<std::string> ReadProduct() = 0;
    virtual Result<std::string> ReadProductDate() = 0;
    virtual Result<Running> ReadRunning() = 0;
    virtual Result<std::vector<YearlyPlan>> ReadSchedulingData(
        const std::vector<std::int64_t>& value) = 0;
    virtual Result<std::int64_t> ReadSchedulingNum() = 0;
    virtual Result<std::vector<Scheme>> ReadScheme(const std::vector<std::int64_t>& value) = 0;
    virtual Result<std::string> ReadTime() = 0;
    virtual Result<std::int64_t> ReadTimeZone() = 0;
    virtual Result<UpperIpInfo> ReadUpperComputerIPV4() = 0;
    virtual Result<StatusControl> RunState(std::int64_t value) = 0;
    virtual Status WriteCountDown(const CountDown& value) = 0;
    virtual Status WriteCrossNum(std::int64_t value) = 0;
    virtual Status WriteDailyPlan(const std::vector<DailyPlan>& value) = 0;
    virtual Status WriteDetectorConfig(const DetectorConfig& value) = 0;
    virtual Status WriteDeviceID(std::int64_t value) = 0;
    virtual Status WriteEarlyEnd(const std::vector<LaterEarly>& value) = 0;
    virtual Status WriteExigenceConfig(const std::vector<StageExigence>& value) = 0;
    virtual Status WriteFlashConfig(const FlashConfig& value) = 0;
    virtual Status WriteGreenSeptum(const std::vector<GreenSeptum>& value) = 0;
    virtual Status WriteIPV4(const IpAddr& value) = 0;
    virtual Status WriteInstallCross(const std::string& value) = 0;
    virtual Status WriteJumperAddress(const std::vector<JumperAddress>& value) = 0;
    virtual Status WriteLaterStart(const std::vector<LaterEarly>& value) = 0;
    virtual Status WriteLightingGroupConfig(const std::vector<LightingGroupConfig>& value) = 0;
    virtual Status WriteLightingGroupControl(const std::vector<LightingGroupControl>& value) = 0;
    virtual Status WriteLightingGroupState(const std::vector<LightingGroupState>& value) = 0;
    virtual Result<bool> WriteParamDate(const TimePoint& value) = 0;
    virtual Status WritePhaseConfig(const std::vector<PhaseConfig>& value) = 0;
    virtual Status WritePhaseConflict(const std::vector<PhaseConflict>& value) = 0;
    virtual Status WritePhaseControl(const std::vector<PhaseControl>& value) = 0;
    virtual Status WritePhaseLamp(const std::vector<PhaseLamp>& value) = 0;
    virtual Status WritePhaseStage(const std::vector<Stage>& value) = 0;
    virtual Status WritePhaseStageControl(const std::vector<StageControl>& value) = 0;
    virtual Status WritePlan(const std::vector<Plan>& value) = 0;
    virtual Status WritePriorityConfig(const std::vector<StagePriority>& value) = 0;
    virtual Status WriteSchedulingData(const std::vector<YearlyPlan>& value) = 0;
    virtual Status WriteScheme(const std::vector<Scheme>& value) = 0;
    virtual Status WriteTime(const TimePoint& value) = 0;
    virtual Status WriteTimeZone(std::int64_t value) = 0;
    virtual Status WriteUpperComputerIPV4(const UpperIpInfo& value) = 0;

    // Request frames the operations have sent so far (heartbeats not counted): what a long
    // series of operations, such as a configuration restore, reports as its progress.
    virtual std::uint64_t FramesSent() const { return 0; }
};

}  // namespace quorvel::signal
