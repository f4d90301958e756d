// Arbitrary unescaped request frames through the simulated controller's request parser and its
// answers, with and without the fault options that change what it writes. Seeding a controller
// costs more than many requests, so four of them (one per seeding index) serve every input and
// keep what earlier inputs set.
#include <cstddef>
#include <cstdint>

#include "sim/controller.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    if (size < 1) return 0;
    // First byte: which faults; the rest: requests, each prefixed by its length byte, so one
    // input can set values and read them back.
    sim::Faults faults;
    faults.corruptCrc = data[0] & 1;
    faults.preamble = data[0] & 2;
    faults.errorReplies = data[0] & 4;
    faults.shortReplies = data[0] & 8;
    if (data[0] & 16) faults.refuse.push_back(sim::Key{2, 1, 0, 0});
    const bool udp = data[0] & 32;
    static sim::Controller* controllers[4] = {
        new sim::Controller(0, std::chrono::seconds(0)),
        new sim::Controller(1, std::chrono::seconds(0)),
        new sim::Controller(2, std::chrono::seconds(0)),
        new sim::Controller(3, std::chrono::seconds(0)),
    };
    sim::Controller& controller = *controllers[data[0] >> 6];
    for (std::size_t at = 1; at < size;) {
        std::size_t n = std::min<std::size_t>(data[at], size - at - 1);
        bytex::ByteView request(data + at + 1, n);
        at += 1 + n;
        if (auto a = controller.answer(request, faults)) (void)faults.onWire(a->frame, udp);
    }
    return 0;
}
