// The simulator's serial framer: which frames it cuts out of the bytes a serial line delivers,
// piece by piece, and what it keeps waiting for.
#include <gtest/gtest.h>

#include <vector>

#include "sim/serial_framer.hpp"

namespace quorvel {
namespace {

using bytex::Bytes;

// Each row starts with an empty buffer, and its expectations are compared after the last piece, so
// a row does not say which read completed a frame.
struct Case {
    const char* what;
    std::vector<Bytes> pieces;  // as successive reads deliver them
    std::vector<Bytes> frames;  // every frame handed on, in order
    Bytes left;                 // what stays buffered at the end
};

TEST(SimSerialFramer, CutsFramesOutOfWhatArrives) {
    const Case cases[] = {
        {"one frame in one read", {{0x7E, 1, 2, 0x7D}}, {{0x7E, 1, 2, 0x7D}}, {}},
        {"one frame in pieces", {{0x7E, 1}, {}, {2}, {0x7D}}, {{0x7E, 1, 2, 0x7D}}, {}},
        {"noise in front is dropped", {{0x00, 0x55, 0x7D, 0x7E, 1, 0x7D}}, {{0x7E, 1, 0x7D}}, {}},
        {"an escaped end byte does not end the frame",
         {{0x7E, 0x5C, 0x7D, 2, 0x7D}},
         {{0x7E, 0x5C, 0x7D, 2, 0x7D}},
         {}},
        {"an escaped start byte does not cut the frame",
         {{0x7E, 0x5C, 0x7E, 0x7D}},
         {{0x7E, 0x5C, 0x7E, 0x7D}},
         {}},
        {"a new start byte drops the frame it cut off",
         {{0x7E, 1, 2, 0x7E, 3, 0x7D}},
         {{0x7E, 3, 0x7D}},
         {}},
        {"two frames in one read",
         {{0x7E, 1, 0x7D, 0x7E, 2, 0x7D}},
         {{0x7E, 1, 0x7D}, {0x7E, 2, 0x7D}},
         {}},
        {"a frame still arriving is kept", {{0x7E, 1, 0x5C}}, {}, {0x7E, 1, 0x5C}},
        {"an escape split from its byte",
         {{0x7E, 0x5C}, {0x7D, 0x7D}},
         {{0x7E, 0x5C, 0x7D, 0x7D}},
         {}},
    };
    for (const auto& c : cases) {
        Bytes input;
        std::vector<Bytes> got;
        for (const auto& piece : c.pieces) {
            // The buffer lives across the calls of one row, so an unfinished frame meets its next
            // piece here. With {0x7E, 0x5C} left over, the first 0x7D of the next piece is still
            // the escaped byte and the second one ends the frame.
            input.insert(input.end(), piece.begin(), piece.end());
            sim::takeSerialFrames(input,
                                  [&](bytex::ByteView f) { got.emplace_back(f.begin(), f.end()); });
        }
        EXPECT_EQ(got, c.frames) << c.what;
        EXPECT_EQ(input, c.left) << c.what;
    }
}

TEST(SimSerialFramer, AFrameWithoutEndIsNoiseOnceItOutgrowsTheLimit) {
    Bytes input(sim::kMaxSerialFrame, 0x01);
    // Without a start byte the filler would count as noise in front and be dropped by the first
    // call, long before the limit matters.
    input[0] = 0x7E;
    int frames = 0;
    sim::takeSerialFrames(input, [&](bytex::ByteView) { ++frames; });
    EXPECT_EQ(input.size(), sim::kMaxSerialFrame) << "still waiting at the limit";
    // One byte past the limit tips it: at exactly kMaxSerialFrame bytes the framer still waits, at
    // one more it gives the whole buffer up without handing on a frame.
    input.push_back(0x01);
    sim::takeSerialFrames(input, [&](bytex::ByteView) { ++frames; });
    EXPECT_TRUE(input.empty());
    EXPECT_EQ(frames, 0);
}

}  // namespace
}  // namespace quorvel
