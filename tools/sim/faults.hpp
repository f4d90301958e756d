#pragma once
// Reproducible misbehaviour of the simulated controller: late, missing, corrupted, prefixed,
// refused and cut replies, so tests can drive every failure path of the client.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "bytex/bytex.hpp"
#include "store.hpp"

namespace quorvel::sim {

struct Faults {
    std::chrono::milliseconds delay{0};  // every reply
    std::chrono::milliseconds late{0};   // heartbeat replies only, on top of `delay`
    unsigned drop = 0;                   // drop every Nth reply; 1 = never answer
    bool corruptCrc = false;
    bool preamble = false;       // 0x55 0x55 in front of every reply
    bool errorReplies = false;   // 0x21 to every query, 0x41 to every set
    bool shortReplies = false;   // UDP: a 12-byte datagram instead of the reply
    bool pace = false;           // serial: take requests and write replies at the 9600 baud pace
    unsigned cut = 0;            // every Nth reply stops halfway, its rest never sent
    bool twice = false;          // serial: every reply sent twice, back to back
    std::size_t maxItems = 0;    // a query of more items gets an error reply; 0 = no limit
    std::vector<Key> refuse;     // error reply to any request naming one of these
    std::vector<Key> refuseSet;  // error reply to a set naming one of these (queries answered)

    // Element (or attribute) 0 in a refused address stands for all of them.
    bool refuses(Key k) const { return matches(refuse, k); }
    bool refusesSet(Key k) const { return matches(refuse, k) || matches(refuseSet, k); }
    static bool matches(const std::vector<Key>& list, Key k);
    // Whether the `n`th reply (counted from 1) of a controller is dropped.
    bool drops(std::uint64_t n) const { return drop != 0 && n % drop == 0; }
    bool cuts(std::uint64_t n) const { return cut != 0 && n % cut == 0; }
    // The bytes to put on the line for an unescaped reply frame.
    bytex::Bytes onWire(bytex::ByteView reply, bool udp) const;
};

// "A.B.C.D", each 0 to 255.
std::optional<Key> parseKey(std::string_view text);

// One byte at 9600 baud, 8N1: ten bit times.
inline constexpr std::chrono::microseconds kSerialByteTime{1042};

}  // namespace quorvel::sim
