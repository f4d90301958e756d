// Starting data of the device identity, clock, site and network objects (classes 1, 2, 13.1
// and the GPS calibration command of class 200).
#include <cstdio>
#include <string>

#include "seed_values.hpp"

namespace quorvel::sim {
namespace {

using namespace seed;

void seedIdentity(Store& s, int index) {
    // Software version 1.2.0.0: major, minor, revision, build, one byte each. Every client asks
    // for it first, when the controller comes online.
    put(s, 1, 2, 0, 0, Bytes{0x01, 0x02, 0x00, 0x00});

    // Product and device number: text fields, characters reversed behind zero bytes.
    put(s, 1, 1, 0, 0, reversedText("QSC-4 simulated signal controller", 48));
    char deviceNo[32];
    std::snprintf(deviceNo, sizeof deviceNo, "QSC4-%04d", index + 1);
    put(s, 1, 3, 0, 0, reversedText(deviceNo, 32));

    // Production date 2023-05-18 09:30:00 and parameter date 2024-03-05 08:09:10.
    put(s, 1, 4, 0, 0, dateTime(2023, 5, 18, 9, 30, 0));  // 07 E7 05 12 09 1E 00
    put(s, 1, 5, 0, 0, dateTime(2024, 3, 5, 8, 9, 10));   // 07 E8 03 05 08 09 0A

    // Installation intersection: a 128-byte text field; the controller's place under --count
    // tells the simulated controllers apart.
    put(s, 2, 1, 0, 0, reversedText("Centre St & Station Rd #" + std::to_string(index + 1), 128));

    // Own IPv4 settings, one attribute each (asked together with 2.2.0.0): 192.168.1.100,
    // 255.255.255.0, gateway 192.168.1.1; every address travels last number first.
    put(s, 2, 2, 1, 0, ipv4(192, 168, 1, 100));  // 64 01 A8 C0
    put(s, 2, 2, 2, 0, ipv4(255, 255, 255, 0));  // 00 FF FF FF
    put(s, 2, 2, 3, 0, ipv4(192, 168, 1, 1));    // 01 01 A8 C0

    // Upper computer: 192.168.1.10, port 5000 (2 bytes big-endian).
    put(s, 2, 3, 1, 0, ipv4(192, 168, 1, 10));  // 0A 01 A8 C0
    put(s, 2, 3, 2, 0, be16(5000));             // 13 88

    // Time zone: UTC+8 as signed seconds, 4 bytes big-endian.
    put(s, 2, 4, 0, 0, be32(28800));  // 00 00 70 80
    // Device id, 4 bytes big-endian.
    put(s, 2, 5, 0, 0, be32(1));
    // Intersection number and clock flag, one byte each.
    put(s, 2, 6, 0, 0, u8(1));
    put(s, 2, 7, 0, 0, u8(1));

    // Controller clock (date-time); the running controller keeps it current.
    put(s, 13, 1, 11, 0, dateTime(2024, 3, 5, 8, 9, 10));

    // GPS time calibration command: set with the single byte 00.
    put(s, 200, 1, 3, 0, u8(0x00));
}

const SeedRegistration reg("identity", seedIdentity);

}  // namespace
}  // namespace quorvel::sim
