// The number-set and reversed-list conversions shared by phases, stages and plans.
#include "signal/2017/kv4590/transform.hpp"

#include <gtest/gtest.h>

using namespace quorvel;
using kv4590::transform64Bit2Byte;
using kv4590::transformByte264Bit;
using kv4590::transformInt162Byte16;
using Numbers = std::vector<std::int64_t>;

TEST(NumberSet, Encodes) {
    struct Case {
        Numbers numbers;
        bytex::Bytes bytes;
    };
    const Case cases[] = {
        {{1, 2, 64}, {0x80, 0, 0, 0, 0, 0, 0, 0x03}},
        {{65, 0, 3, 3}, {0, 0, 0, 0, 0, 0, 0, 0x04}},  // out of range ignored, duplicates once
        {{}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {{57, 8}, {0x01, 0, 0, 0, 0, 0, 0, 0x80}},  // the byte boundaries
        {{-1, 100}, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(transform64Bit2Byte(c.numbers), c.bytes);
}

TEST(NumberSet, DecodesInDescendingOrder) {
    struct Case {
        bytex::Bytes bytes;
        Numbers numbers;
    };
    const Case cases[] = {
        {{0x80, 0, 0, 0, 0, 0, 0, 0x03}, {64, 2, 1}},
        {{0x80, 0, 0, 0, 0, 0, 0, 0x05}, {64, 3, 1}},
        {{0, 0, 0, 0, 0, 0, 0, 0}, {}},
        {{0, 0, 0, 0, 0, 0, 0, 0x01, 0xFF}, {1}},  // bytes after the eighth are ignored
        {{0x80}, {64}},                            // short input: the missing low bytes are zero
        {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(transformByte264Bit(c.bytes), c.numbers);
}

TEST(NumberSet, RoundTripsEveryNumber) {
    Numbers all;
    for (std::int64_t p = 64; p >= 1; --p) all.push_back(p);
    EXPECT_EQ(transform64Bit2Byte(all), bytex::Bytes(8, 0xFF));
    EXPECT_EQ(transformByte264Bit(transform64Bit2Byte(all)), all);
}

TEST(ReversedList, FillsTo16AndReverses) {
    bytex::Bytes three(13, 0);
    three.insert(three.end(), {3, 2, 1});
    EXPECT_EQ(transformInt162Byte16({1, 2, 3}), three);
    EXPECT_EQ(transformInt162Byte16({}), bytex::Bytes(16, 0));
    EXPECT_EQ(transformInt162Byte16({0x1FF}),
              (bytex::Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF}));
    // Longer than 16: not cut, only reversed.
    Numbers seventeen;
    for (int i = 1; i <= 17; ++i) seventeen.push_back(i);
    auto out = transformInt162Byte16(seventeen);
    ASSERT_EQ(out.size(), 17u);
    EXPECT_EQ(out.front(), 17);
    EXPECT_EQ(out.back(), 1);
}
