// Arbitrary reply bytes through the decoder and every read operation's converter. The client
// runs its real exchange over an in-memory link that answers every request with the input, so
// each read's reply test and converter meet bytes no controller would send.
#include <spdlog/spdlog.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "signal/2017/framex/frame.hpp"
#include "signal/2017/kv4590/udp_client.hpp"

namespace {

using namespace quorvel;
using kv4590::UdpClient;
using Numbers = std::vector<std::int64_t>;

// The stored reply is never used up: each receive starts again from its first byte, so a client
// that reads several times for one request, or sends again, keeps meeting the same bytes. No call
// here reports an error or a timeout, so the client's handling of a failed link is not exercised.
class ReplayLink final : public kv4590::Link {
  public:
    // Takes the bytes by value and moves them in, so the link owns its reply and does not depend
    // on the fuzzer's input buffer.
    explicit ReplayLink(bytex::Bytes reply) : reply_(std::move(reply)) {}
    // The request is dropped and success reported, so the reply has no relation to what was asked;
    // matching the two is left to the client.
    Status send(bytex::ByteView) override { return {}; }
    // The timeout is ignored and the call returns at once, which keeps each input fast.
    Result<std::size_t> receive(std::span<std::uint8_t> buffer,
                                std::chrono::milliseconds) override {
        // Bounds the copy by both sizes. With a 4-byte buffer and a 10-byte reply, this call
        // returns 4 and the next one returns the same first 4; the other 6 are never delivered. An
        // empty reply gives 0, a successful read that brought nothing rather than an error.
        auto n = std::min(buffer.size(), reply_.size());
        std::copy_n(reply_.begin(), n, buffer.begin());
        return n;
    }
    // Reports nothing left over from earlier exchanges. The reply stays in place, so draining
    // before a request cannot take away the bytes the read is meant to meet.
    std::vector<bytex::Bytes> drain() override { return {}; }
    void close() override {}

  private:
    // Not modified after construction; receive only copies from it.
    bytex::Bytes reply_;
};

using Read = void (*)(UdpClient&, const Numbers&, std::int64_t);
// The entries share one signature so that a plain index can choose among them; lambdas without
// captures convert to the function pointer type, and each passes on only the argument its read
// takes. Results are discarded because only a crash or a sanitizer report counts here. An entry's
// position is part of the input format: with these 46 entries, a first byte of 50 picks index 4,
// ReadDailyPlanNum. Adding, removing or reordering entries therefore makes saved inputs run other
// reads.
const Read kReads[] = {
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadClockSign();
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadCountDown();
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadCrossNum();
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadDailyPlan(numbers);
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadDailyPlanNum();
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadDetectorConfig(number);
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadDetectorData(number);
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadDetectorNum();
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadDeviceID();
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadDeviceNo();
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadDeviceVersion();
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadEarlyEnd();
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadExigenceConfig(numbers);
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadFlashConfig();
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadGreenSeptum(numbers);
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadIPV4();
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadInstallCross();
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadJumperAddress();
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadLaterStart(numbers);
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadLightingGroupConfig();
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadLightingGroupControl();
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadLightingGroupNum();
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadLightingGroupState();
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadParamDate();
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadPhaseConfig(numbers);
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadPhaseConflict(numbers);
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadPhaseControl();
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadPhaseLamp();
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadPhaseNum();
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadPhaseStage(numbers);
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadPhaseStageControl(numbers);
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadPhaseStageNum();
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadPhaseStageStatus(numbers);
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadPlan(numbers);
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadPlanNum();
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadPriorityConfig(numbers);
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadProduct();
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadProductDate();
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadRunning();
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadSchedulingData(numbers);
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadSchedulingNum();
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadScheme(numbers);
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadTime();
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadTimeZone();
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.ReadUpperComputerIPV4();
    },
    [](UdpClient& c, const Numbers& numbers, std::int64_t number) {
        (void)numbers;
        (void)number;
        (void)c.RunState(number);
    },
};

}  // namespace

// libFuzzer calls this once, before the first input, so the level set here holds for the whole
// run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The link logs every frame; the fuzzer wants speed and a quiet terminal.
    spdlog::set_level(spdlog::level::off);
    return 0;
}

// Builds a new link and client for each input, so no exchange state passes from one input to the
// next and a saved input can be replayed alone. The return value is 0 whether or not the read
// accepted the reply, since a refused reply is an ordinary outcome.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Both control bytes are read unconditionally below, so they must be present. An input of
    // exactly two bytes is allowed and tests an empty reply.
    if (size < 2) return 0;
    // First byte: which read; second: the element numbers asked; the rest: the reply.
    const std::size_t which = data[0] % (sizeof kReads / sizeof kReads[0]);
    // The top bit selects an empty list. Otherwise the list holds the low four bits, 0 to 15, and
    // one more than the next three bits, 1 to 8: 0x35 gives {5, 4}, and 0x23 gives the duplicate
    // {3, 3}. The braces matter, as parentheses would build a vector from a count and a value.
    const Numbers numbers =
        data[1] & 0x80 ? Numbers{} : Numbers{data[1] & 0x0F, 1 + (data[1] >> 4 & 0x07)};
    // Copies the rest of the input, since the link needs bytes of its own. The decoder then gets
    // them directly as well, so it is reached even when the client's exchange turns the reply
    // down.
    bytex::Bytes reply(data + 2, data + size);
    (void)framex::Frames2Struct(reply);
    // The reply is moved away here, so any other use of it has to come earlier. The client takes
    // ownership of the link, and both are gone when this input ends.
    UdpClient client(2, "fuzz", 2, std::make_unique<ReplayLink>(std::move(reply)));
    // The single number is the low four bits whatever the top bit says: 0x83 passes an empty list
    // together with 3. Each entry uses the list, the number or neither.
    kReads[which](client, numbers, data[1] & 0x0F);
    return 0;
}
