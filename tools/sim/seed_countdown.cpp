// Starting data of the countdown displays (class 201): working mode, line speed and pulse
// length (201.2), the trigger setting (201.3) and the jumper address of each phase's display
// (201.4).
#include "seed_values.hpp"

namespace quorvel::sim {
namespace {

using namespace seed;

void seedCountdown(Store& s, int) {
    put(s, 201, 2, 1, 0, u8(2));       // working mode 2, GB2014 displays
    put(s, 201, 2, 2, 0, be32(9600));  // 9600 bit/s: 00 00 25 80
    put(s, 201, 2, 5, 0, u8(4));       // pulse length code 4 (200 ms)
    put(s, 201, 3, 1, 0, u8(1));       // trigger phase
    put(s, 201, 3, 2, 0, u8(10));      // trigger seconds
    // Jumper addresses of the displays of phases 1..4 (motor vehicles 1, pedestrians 1, motor
    // vehicles 2, pedestrians 2), all different.
    for (int p = 1; p <= kPhases; ++p) put(s, 201, 4, 2, p, u8(p));
}

const SeedRegistration reg("countdown", seedCountdown);

}  // namespace
}  // namespace quorvel::sim
