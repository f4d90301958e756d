// Running state and manual control: the compact running record, the run state, and the
// commands that force a plan, a stage or a run mode and give control back.
#include "signal/2017/kv4590/running.hpp"

#include "signal/2017/kv4590/items.hpp"

namespace quorvel::kv4590 {

namespace {
constexpr Address kRunningRecord{203, 1, 0, 0};
constexpr Address kRunState{13, 2, 2, 1};
constexpr Address kForceStage{17, 1, 2, 0};
constexpr Address kForcePlan{17, 1, 3, 0};
constexpr Address kForceRunMode{17, 1, 4, 1};

std::int64_t signed16(std::uint8_t high, std::uint8_t low) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(high << 8 | low));
}

std::optional<StatusControl> statusControlFromReply(const framex::FrameModel& reply) {
    return statusControlFromItems(reply.Data);
}
}  // namespace

std::optional<signal::Running> runningFromValue(bytex::ByteView v) {
    if (v.size() != kRunningSize) return std::nullopt;
    signal::Running r;
    r.Model = v[9];
    r.Plan = v[10];
    r.Stage = v[11];
    r.StageState = v[4];
    r.RunTime = signed16(v[5], v[6]);
    r.SurplusTime = signed16(v[7], v[8]);
    r.Phase1 = v[0];
    r.Phase2 = v[1];
    r.Phase3 = v[2];
    r.Phase4 = v[3];
    return r;
}

std::optional<signal::StatusControl> statusControlFromItems(
    const std::vector<framex::FrameData>& items) {
    signal::StatusControl r;
    for (const auto& item : items) {
        std::int64_t* field = item.PropertyID == 2   ? &r.Model
                              : item.PropertyID == 3 ? &r.PlanNo
                              : item.PropertyID == 4 ? &r.Stage
                                                     : nullptr;
        if (!field) continue;
        auto b = firstByte(item);
        if (!b) return std::nullopt;
        *field = *b;
    }
    return r;
}

std::optional<Running> runningFromReply(const framex::FrameModel& reply) {
    auto v = valueAt(reply, 0);
    if (!v) return std::nullopt;
    return runningFromValue(*v);
}

bytex::Bytes appointStageValue(const signal::AppointStage& stage) {
    return {static_cast<std::uint8_t>(stage.No), static_cast<std::uint8_t>(stage.Time >> 8),
            static_cast<std::uint8_t>(stage.Time)};
}

Result<Running> UdpClient::ReadRunning() {
    return read(*this, {kRunningRecord}, runningFromReply);
}

// The intersection argument reaches no frame: the controller always answers for intersection 1.
Result<StatusControl> UdpClient::RunState(std::int64_t) {
    return read(*this, {kRunState}, statusControlFromReply);
}

// A forced stage holds only under central manual control, so that mode follows the stage. A
// refused stage sends no mode.
Status UdpClient::AppointStage(std::int64_t cross, const quorvel::signal::AppointStage& stage) {
    if (auto r =
            set(*this, {setItem(kForceStage, appointStageValue(stage))}, ReplyTest::Set, kSetError);
        !r)
        return r;
    return AppointRunModel(cross, kCentralManual);
}

// A forced plan runs under central adaptive control, which follows it.
Status UdpClient::AppointPlan(std::int64_t cross, std::int64_t plan) {
    if (auto r = set(*this, {setItem(kForcePlan, {static_cast<std::uint8_t>(plan)})},
                     ReplyTest::StrictSet, kSetError);
        !r)
        return r;
    return AppointRunModel(cross, kCentralAdaptive);
}

Status UdpClient::AppointRunModel(std::int64_t, std::int64_t mode) {
    return set(*this, {setItem(kForceRunMode, {static_cast<std::uint8_t>(mode)})}, ReplyTest::Set,
               kSetError);
}

Status UdpClient::QuitAppoint(std::int64_t cross) {
    return AppointRunModel(cross, kQuitAppoint);
}

}  // namespace quorvel::kv4590
