// Starting data of the vehicle detectors (class 5): one loop detector on each approach,
// configuration (5.2) and latest data (5.3).
#include <array>
#include <string_view>

#include "seed_values.hpp"

namespace quorvel::sim {
namespace {

using namespace seed;

inline constexpr int kDetectors = 4;
inline constexpr std::uint8_t kLoopDetector = 1;

void seedDetectors(Store& s, int) {
    put(s, 5, 1, 0, 0, u8(kDetectors));  // number of detectors

    constexpr std::array<std::string_view, kDetectors> positions = {
        "east approach", "west approach", "north approach", "south approach"};
    for (int d = 1; d <= kDetectors; ++d) {
        // Configuration: number, type, flux and occupancy periods (seconds, 2 bytes
        // big-endian), position as 128 bytes: the text as it stands behind zero bytes.
        put(s, 5, 2, 1, d, u8(d));
        put(s, 5, 2, 2, d, u8(kLoopDetector));
        put(s, 5, 2, 3, d, be16(60));
        put(s, 5, 2, 4, d, be16(300));
        put(s, 5, 2, 5, d, rightAlignedText(positions[d - 1], 128));

        // Latest data: a car waits on the east approach; the others are empty.
        const bool car = d == 1;
        put(s, 5, 3, 1, d, u8(d));             // detector number
        put(s, 5, 3, 2, d, u8(car ? 1 : 0));   // car present
        put(s, 5, 3, 3, d, u8(car ? 42 : 0));  // speed
        put(s, 5, 3, 4, d, u8(car ? 1 : 0));   // vehicle type
        // Plate: a text field, characters reversed behind zero bytes (16 bytes).
        put(s, 5, 3, 5, d, reversedText(car ? "A12345" : "", 16));
        put(s, 5, 3, 6, d, be16(car ? 12 : 0));  // queue length
    }
}

const SeedRegistration reg("detector", seedDetectors);

}  // namespace
}  // namespace quorvel::sim
