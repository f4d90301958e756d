// Arbitrary bytes from a serial line, in arbitrary pieces, through the client's serial exchange,
// both reading to the end of one frame and after the fixed wait: the reads, the 0x55 wake-up
// handling with its second wait, reading on while a frame's Length says more is due,
// unstuffing, and the decoder. The link is in memory and the wait is
// zero, so each input runs in microseconds.
#include <spdlog/spdlog.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "signal/2017/framex/frame.hpp"
#include "signal/2017/kv4590/request.hpp"
#include "signal/2017/kv4590/udp_client.hpp"

namespace {

using namespace quorvel;

// Hands out the scripted pieces one read at a time (an empty piece is a read that brought
// nothing); once they are used up, the port fails as an unplugged adapter does.
class ScriptedLine final : public kv4590::Link {
  public:
    explicit ScriptedLine(std::deque<bytex::Bytes> pieces) : pieces_(std::move(pieces)) {}
    Status send(bytex::ByteView) override { return {}; }
    Result<std::size_t> receive(std::span<std::uint8_t> buffer,
                                std::chrono::milliseconds) override {
        if (pieces_.empty()) return fail("read /dev/ttyFUZZ0: input/output error");
        auto piece = std::move(pieces_.front());
        pieces_.pop_front();
        auto n = std::min(buffer.size(), piece.size());
        std::copy_n(piece.begin(), n, buffer.begin());
        if (n < piece.size()) pieces_.push_front(bytex::Bytes(piece.begin() + n, piece.end()));
        return n;
    }
    std::vector<bytex::Bytes> drain() override { return {}; }
    void close() override {}

  private:
    std::deque<bytex::Bytes> pieces_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    spdlog::set_level(spdlog::level::off);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Pieces as the port delivers them: a length byte, then that many bytes.
    std::deque<bytex::Bytes> pieces;
    for (std::size_t at = 0; at < size;) {
        std::size_t n = std::min<std::size_t>(data[at], size - at - 1);
        pieces.emplace_back(data + at + 1, data + at + 1 + n);
        at += 1 + n;
    }
    auto request =
        kv4590::buildRequest({0, 0, 0, 2}, framex::kQuery, {kv4590::queryItem({1, 2, 0, 0})})
            .ToByte();
    // The same pieces through both ways of reading: to the end of one frame, and after the
    // fixed wait.
    for (bool fixedWait : {false, true}) {
        kv4590::UdpClient client(2, "/dev/ttyFUZZ0", 1, std::make_unique<ScriptedLine>(pieces),
                                 {.fixedWait = fixedWait});
        if (auto reply = client.RequestTimeOut(request, 0)) (void)framex::Frames2Struct(*reply);
    }
    return 0;
}
