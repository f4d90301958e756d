#pragma once
// The client of one controller, over a serial line or UDP (the class name is the same for
// both). It owns the link and serialises exchanges on it with `look`.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "bytex/bytex.hpp"
#include "signal/client.hpp"
#include "signal/2017/framex/stuffing.hpp"
#include "signal/2017/kv4590/link.hpp"
#include "signal/2017/kv4590/trace.hpp"

namespace quorvel::kv4590 {

using signal::HeartCallback;
using signal::TimePoint;
using namespace quorvel::signal;

// A one-value channel: the stop signal of the heartbeat task.
class HeartChannel {
public:
    // Waits until there is room.
    void put(int value);
    // A value, or nothing when `until` passes first.
    std::optional<int> take(std::chrono::steady_clock::time_point until);

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::optional<int> slot_;
};

inline constexpr int kSerial = 1;

// How a client's link behaves beyond what its kind fixes.
struct LinkOptions {
    // Serial: every exchange waits the whole fixed wait before it reads, for controllers that
    // need it; otherwise an exchange ends as soon as one whole reply frame is in.
    bool fixedWait = false;
};

class UdpClient final : public signal::Client {
public:
    std::int64_t ID = 0;
    std::array<std::uint8_t, 4> IdByte{};
    std::string Addr;

    UdpClient(std::int64_t id, std::string addr, int communication, std::unique_ptr<Link> link,
              LinkOptions options = {});
    ~UdpClient() override;

    // One exchange: the serial one with a 200 ms wait, the UDP one with a 3 s deadline.
    Result<bytex::Bytes> Request(bytex::ByteView frame);
    // Serial. With the fixed wait: sleep `waitMs`, then read what came (and the rest of a frame
    // still arriving). Without: read until one whole frame is in, the reply given `waitMs` to
    // begin and then what its Length needs at 9600 baud.
    Result<bytex::Bytes> RequestTimeOut(bytex::ByteView frame, int waitMs);
    Result<bytex::Bytes> RequestTimeOutUdp(bytex::ByteView frame, int timeoutSeconds);

    bool isSerial() const { return communication == kSerial; }
    bool fixedWait() const { return options_.fixedWait; }

    std::uint64_t FramesSent() const override { return framesSent_.load(); }
    // The protocol trace of this client's exchanges.
    const TraceRing& trace() const { return *trace_; }
    // Called once for every request frame an operation sends.
    void countFrame() { framesSent_.fetch_add(1, std::memory_order_relaxed); }
    // Bytes sent and received on the link so far, as they travel (stuffed, preambles and
    // leftovers included): what the line had to carry.
    std::uint64_t LineBytes() const { return lineBytes_.load(); }

    // clang-format off
    Status AppointPlan(std::int64_t a, std::int64_t b) override;
    Status AppointRunModel(std::int64_t a, std::int64_t b) override;
    Status AppointStage(std::int64_t a, const quorvel::signal::AppointStage& b) override;
    void Close() override;
    Status GpsTiming() override;
    void Heart(HeartCallback callback) override;
    Status QuitAppoint(std::int64_t value) override;
    Result<std::int64_t> ReadClockSign() override;
    Result<CountDown> ReadCountDown() override;
    Result<std::int64_t> ReadCrossNum() override;
    Result<std::vector<DailyPlan>> ReadDailyPlan(const std::vector<std::int64_t>& value) override;
    Result<std::int64_t> ReadDailyPlanNum() override;
    Result<DetectorConfig> ReadDetectorConfig(std::int64_t value) override;
    Result<DetectorData> ReadDetectorData(std::int64_t value) override;
    Result<std::int64_t> ReadDetectorNum() override;
    Result<std::int64_t> ReadDeviceID() override;
    Result<std::string> ReadDeviceNo() override;
    Result<std::string> ReadDeviceVersion() override;
    Result<std::vector<LaterEarly>> ReadEarlyEnd() override;
    Result<std::vector<StageExigence>> ReadExigenceConfig(const std::vector<std::int64_t>& value) override;
    Result<FlashConfig> ReadFlashConfig() override;
    Result<std::vector<GreenSeptum>> ReadGreenSeptum(const std::vector<std::int64_t>& value) override;
    Result<IpAddr> ReadIPV4() override;
    Result<std::string> ReadInstallCross() override;
    Result<std::vector<JumperAddress>> ReadJumperAddress() override;
    Result<std::vector<LaterEarly>> ReadLaterStart(const std::vector<std::int64_t>& value) override;
    Result<std::vector<LightingGroupConfig>> ReadLightingGroupConfig() override;
    Result<std::vector<LightingGroupControl>> ReadLightingGroupControl() override;
    Result<std::int64_t> ReadLightingGroupNum() override;
    Result<std::vector<LightingGroupState>> ReadLightingGroupState() override;
    Result<std::string> ReadParamDate() override;
    Result<std::vector<PhaseConfig>> ReadPhaseConfig(const std::vector<std::int64_t>& value) override;
    Result<std::vector<PhaseConflict>> ReadPhaseConflict(const std::vector<std::int64_t>& value) override;
    Result<std::vector<PhaseControl>> ReadPhaseControl() override;
    Result<std::vector<PhaseLamp>> ReadPhaseLamp() override;
    Result<std::int64_t> ReadPhaseNum() override;
    Result<std::vector<Stage>> ReadPhaseStage(const std::vector<std::int64_t>& value) override;
    Result<std::vector<StageControl>> ReadPhaseStageControl(const std::vector<std::int64_t>& value) override;
    Result<std::int64_t> ReadPhaseStageNum() override;
    Result<std::vector<StageStatus>> ReadPhaseStageStatus(const std::vector<std::int64_t>& value) override;
    Result<std::vector<Plan>> ReadPlan(const std::vector<std::int64_t>& value) override;
    Result<std::int64_t> ReadPlanNum() override;
    Result<std::vector<StagePriority>> ReadPriorityConfig(const std::vector<std::int64_t>& value) override;
    Result<std::string> ReadProduct() override;
    Result<std::string> ReadProductDate() override;
    Result<Running> ReadRunning() override;
    Result<std::vector<YearlyPlan>> ReadSchedulingData(const std::vector<std::int64_t>& value) override;
    Result<std::int64_t> ReadSchedulingNum() override;
    Result<std::vector<Scheme>> ReadScheme(const std::vector<std::int64_t>& value) override;
    Result<std::string> ReadTime() override;
    Result<std::int64_t> ReadTimeZone() override;
    Result<UpperIpInfo> ReadUpperComputerIPV4() override;
    Result<StatusControl> RunState(std::int64_t value) override;
    Status WriteCountDown(const CountDown& value) override;
    Status WriteCrossNum(std::int64_t value) override;
    Status WriteDailyPlan(const std::vector<DailyPlan>& value) override;
    Status WriteDetectorConfig(const DetectorConfig& value) override;
    Status WriteDeviceID(std::int64_t value) override;
    Status WriteEarlyEnd(const std::vector<LaterEarly>& value) override;
    Status WriteExigenceConfig(const std::vector<StageExigence>& value) override;
    Status WriteFlashConfig(const FlashConfig& value) override;
    Status WriteGreenSeptum(const std::vector<GreenSeptum>& value) override;
    Status WriteIPV4(const IpAddr& value) override;
    Status WriteInstallCross(const std::string& value) override;
    Status WriteJumperAddress(const std::vector<JumperAddress>& value) override;
    Status WriteLaterStart(const std::vector<LaterEarly>& value) override;
    Status WriteLightingGroupConfig(const std::vector<LightingGroupConfig>& value) override;
    Status WriteLightingGroupControl(const std::vector<LightingGroupControl>& value) override;
    Status WriteLightingGroupState(const std::vector<LightingGroupState>& value) override;
    Result<bool> WriteParamDate(const TimePoint& value) override;
    Status WritePhaseConfig(const std::vector<PhaseConfig>& value) override;
    Status WritePhaseConflict(const std::vector<PhaseConflict>& value) override;
    Status WritePhaseControl(const std::vector<PhaseControl>& value) override;
    Status WritePhaseLamp(const std::vector<PhaseLamp>& value) override;
    Status WritePhaseStage(const std::vector<Stage>& value) override;
    Status WritePhaseStageControl(const std::vector<StageControl>& value) override;
    Status WritePlan(const std::vector<Plan>& value) override;
    Status WritePriorityConfig(const std::vector<StagePriority>& value) override;
    Status WriteSchedulingData(const std::vector<YearlyPlan>& value) override;
    Status WriteScheme(const std::vector<Scheme>& value) override;
    Status WriteTime(const TimePoint& value) override;
    Status WriteTimeZone(std::int64_t value) override;
    Status WriteUpperComputerIPV4(const UpperIpInfo& value) override;    // clang-format on

    int heartProUdp();
    // One beat of either link kind: 1 when the controller answered anything, else 0.
    int beat() { return isSerial() ? heartProSerial() : heartProUdp(); }

private:
    int heartProSerial();
    Result<bytex::Bytes> finishPreamble(bytex::Bytes reply, std::chrono::milliseconds wait,
                                        bool udp, int waitForLog);
    void readRestOfFrame(bytex::Bytes& reply);
    Result<bytex::Bytes> readAfterFixedWait(int waitMs);
    Result<bytex::Bytes> readOneFrame(int waitMs, std::size_t requestBytes);
    void awaitQuietLine(std::chrono::milliseconds atMost);
    // The link's verbs, counting the bytes they carry.
    Status send(bytex::ByteView bytes);
    Result<std::size_t> receive(std::span<std::uint8_t> buffer, std::chrono::milliseconds wait);
    std::vector<bytex::Bytes> drain();

    int communication;
    LinkOptions options_;
    // When the last byte came in (serial: a request keeps the frame gap after it).
    std::chrono::steady_clock::time_point lastByteAt_{};
    HeartChannel heart;
    std::shared_ptr<TraceRing> trace_ = std::make_shared<TraceRing>();  // before link_: wraps it
    std::unique_ptr<Link> link_;  // `port` for serial clients, `conn` for UDP ones
    std::mutex look;
    std::atomic<std::uint64_t> framesSent_{0};
    std::atomic<std::uint64_t> lineBytes_{0};
};

// The link stuffs with the frame codec's own stuffing.
using framex::escape;

// Empty address: "error address". Communication 1 opens the serial port, anything else UDP.
Result<std::shared_ptr<signal::Client>> NewUdpClient(std::int64_t id, const std::string& address,
                                                     int communication, LinkOptions options = {});
// The same, typed, for callers that need the exchanges themselves (tests, tools).
Result<std::shared_ptr<UdpClient>> NewUdpClientTyped(std::int64_t id, const std::string& address,
                                                     int communication, LinkOptions options = {});

// How an early-completing serial read stands after the bytes received so far (still stuffed).
// Pure, so that every shape of reply is tested without a line.
struct SerialReplyState {
    enum Kind {
        Nothing,   // no byte yet, or only 0x55 wake-up bytes
        Partial,   // a frame start whose Length says more is due
        Complete,  // a whole frame: start byte through the end byte its Length places
        Unframed,  // bytes that do not start a frame, or a Length no reply of one read has
    } kind = Nothing;
    std::size_t wanted = 0;   // Partial: unescaped bytes still due, a lower bound of wire bytes
    std::size_t dropped = 0;  // leading bytes in front of the frame start (a wake-up preamble)
    std::size_t total = 0;    // the frame's unescaped length once its Length is in
};
SerialReplyState serialReplyState(bytex::ByteView received);

// For operations whose family is not built yet: a clear error, never a false success.
std::unexpected<Error> notImplemented(const char* operation);

}  // namespace quorvel::kv4590
