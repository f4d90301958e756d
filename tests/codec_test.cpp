// The frame codec, its CRC and the integer helpers: pure functions, no sockets.
#include <gtest/gtest.h>

#include <random>

#include "bytex/bytex.hpp"
#include "signal/2017/framex/crc.hpp"
#include "signal/2017/framex/frame.hpp"
#include "signal/2017/kv4590/udp_client.hpp"

namespace quorvel {
namespace {

using bytex::Bytes;

Bytes ascii(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

framex::FrameModel versionQuery(std::uint8_t id) {
    framex::FrameModel f;
    f.HostID = 1;
    f.TscID = {0, 0, 0, id};
    f.IntersectionID = 1;
    f.FrameIndex = 1;
    f.FrameType = framex::kQuery;
    framex::FrameData d;
    d.DataType = 1;
    d.ObjID = 2;
    f.Data.push_back(d);
    return f;
}

const Bytes kVersionQuery{0x7E, 0x00, 0x13, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x01, 0x01,
                          0x10, 0x01, 0x01, 0x04, 0x01, 0x02, 0x00, 0x00, 0x43, 0xD7, 0x7D};

TEST(Crc, CheckValues) {
    EXPECT_EQ(framex::crc16(ascii("123456789")), 0x5BB8);
    EXPECT_EQ(framex::crc16(ascii("abc")), 0x687F);
    EXPECT_EQ(framex::crc16({}), 0x0000);
    EXPECT_EQ(framex::crc16BitStep(ascii("123456789")), 0x5BB8);
}

TEST(Crc, TableEqualsBitStepOnRandomInput) {
    std::mt19937 rng(20991);
    for (int round = 0; round < 2000; ++round) {
        Bytes b(rng() % 300);
        for (auto& x : b) x = static_cast<std::uint8_t>(rng());
        ASSERT_EQ(framex::crc16(b), framex::crc16BitStep(b)) << "length " << b.size();
    }
}

TEST(Frame, WorkedExampleEncodesAndDecodes) {
    auto f = versionQuery(2);
    EXPECT_EQ(f.ToByte(), kVersionQuery);
    EXPECT_EQ(f.Length, (std::array<std::uint8_t, 2>{0x00, 0x13}));
    EXPECT_EQ(f.Data[0].DataIndex, 1);
    EXPECT_EQ(f.Data[0].DataLength, 4);

    auto d = framex::Frames2Struct(kVersionQuery);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->FrameType, 0x10);
    EXPECT_EQ(d->TscID, (std::array<std::uint8_t, 4>{0, 0, 0, 2}));
    ASSERT_EQ(d->Data.size(), 1u);
    EXPECT_EQ(d->Data[0].DataType, 1);
    EXPECT_EQ(d->Data[0].ObjID, 2);
    EXPECT_TRUE(d->Data[0].ItemValue.empty());
    EXPECT_EQ(d->Crc, (std::array<std::uint8_t, 2>{0x43, 0xD7}));
    EXPECT_EQ(d->End, 0x7D);
}

TEST(Frame, LengthRule) {
    framex::FrameModel empty;
    auto e = empty.ToByte();
    EXPECT_EQ(e.size(), 17u);
    EXPECT_EQ(empty.Length, (std::array<std::uint8_t, 2>{0x00, 0x0D}));
    EXPECT_EQ(e[13], 0);

    auto f = versionQuery(2);
    f.Data[0].ItemValue = {1, 2, 3, 4};
    auto b = f.ToByte();
    EXPECT_EQ(f.Data[0].DataLength, 8);
    EXPECT_EQ(b.size(), kVersionQuery.size() + 4);
    EXPECT_EQ(f.Length[1], 0x13 + 4);
    // Round trip keeps the value.
    auto d = framex::Frames2Struct(b);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Data[0].ItemValue, (Bytes{1, 2, 3, 4}));
}

TEST(Frame, EncoderIgnoresStartEndCrcFieldsAndOverwritesCounts) {
    auto f = versionQuery(2);
    f.StartCode = 0x11;
    f.End = 0x22;
    f.Crc = {9, 9};
    f.DataNum = 77;
    f.Data[0].DataIndex = 9;
    EXPECT_EQ(f.ToByte(), kVersionQuery);
}

TEST(Frame, EveryBitFlipBetweenLengthAndCrcIsRefused) {
    for (std::size_t i = 1; i < kVersionQuery.size() - 1; ++i)
        for (int bit = 0; bit < 8; ++bit) {
            auto b = kVersionQuery;
            b[i] ^= static_cast<std::uint8_t>(1 << bit);
            EXPECT_FALSE(framex::Frames2Struct(b)) << "offset " << i << " bit " << bit;
        }
}

TEST(Frame, StartAndEndBytesAreNotChecked) {
    auto b = kVersionQuery;
    b.front() = 0x00;
    b.back() = 0x00;
    auto d = framex::Frames2Struct(b);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->StartCode, 0x00);
    EXPECT_EQ(d->End, 0x00);
}

// Re-seal a frame's CRC after editing it, so only the edit itself is under test.
Bytes sealed(Bytes b) {
    auto crc = framex::crc16(bytex::ByteView(b).subspan(1, b.size() - 4));
    b[b.size() - 3] = static_cast<std::uint8_t>(crc >> 8);
    b[b.size() - 2] = static_cast<std::uint8_t>(crc);
    return b;
}

TEST(Frame, MalformedInputIsRefusedWithoutReadingOutside) {
    struct Case {
        const char* what;
        Bytes bytes;
    };
    auto manyItems = kVersionQuery;
    manyItems[13] = 3;  // DataNum says 3, only one item present
    auto longValue = kVersionQuery;
    longValue[15] = 40;  // DataLength runs past the CRC
    const Case cases[] = {
        {"absent", {}},
        {"one byte", {0x7E}},
        {"16 bytes with a valid CRC", sealed(Bytes(16, 0x00))},
        {"items past the CRC", sealed(manyItems)},
        {"value past the CRC", sealed(longValue)},
        {"trailing noise after the end byte",
         [] {
             auto b = kVersionQuery;
             b.push_back(0x00);
             return b;
         }()},
    };
    for (const auto& c : cases) EXPECT_FALSE(framex::Frames2Struct(c.bytes)) << c.what;
}

TEST(Frame, ShortDataLengthGivesEmptyValueAndAdvancesByLengthPlusTwo) {
    // Two items: the first with DataLength 4 (no value), the second with a 1-byte value.
    framex::FrameModel f = versionQuery(2);
    framex::FrameData second;
    second.DataType = 13;
    second.ItemValue = {0x42};
    f.Data.push_back(second);
    auto d = framex::Frames2Struct(f.ToByte());
    ASSERT_TRUE(d);
    ASSERT_EQ(d->Data.size(), 2u);
    EXPECT_TRUE(d->Data[0].ItemValue.empty());
    EXPECT_EQ(d->Data[1].DataType, 13);
    EXPECT_EQ(d->Data[1].ItemValue, Bytes{0x42});

    // A DataLength of 2 has no value and moves the walk on by 4 bytes only.
    Bytes b{0x7E, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 0x20, 2,
            1,    2, 9, 9, 1, 2, 3, 4, 5, 6, 0, 0, 0x7D};
    b = sealed(b);
    auto w = framex::Frames2Struct(b);
    ASSERT_TRUE(w);
    ASSERT_EQ(w->Data.size(), 2u);
    EXPECT_TRUE(w->Data[0].ItemValue.empty());
    EXPECT_EQ(w->Data[1].DataIndex, 1);  // starts 4 bytes after the first: at the "1, 2" pair
    EXPECT_EQ(w->Data[1].DataLength, 2);
}

TEST(Bytex, BytesToInt) {
    struct Case {
        Bytes in;
        bool isSigned;
        std::int64_t out;
    };
    const Case cases[] = {
        {{0xFF}, true, -1},
        {{0xFF}, false, 255},
        {{0xFF, 0xFF}, true, -1},
        {{0xFF, 0xFF}, false, 65535},
        {{0xFF, 0xFF, 0xFF}, true, 16777215},
        {{0xFF, 0xFF, 0xFF, 0xFF}, true, -1},
        {{0xFF, 0xFF, 0xFF, 0xFF}, false, 4294967295},
        {{0x01, 0x02, 0x03, 0x04}, false, 0x01020304},
    };
    for (const auto& c : cases) EXPECT_EQ(bytex::BytesToInt(c.in, c.isSigned).value(), c.out);
    for (const Bytes& bad : {Bytes{}, Bytes(5, 1)}) {
        auto r = bytex::BytesToInt(bad, true);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, "BytesToInt bytes lenth is invaild!");
    }
}

TEST(Bytex, IntToBytes) {
    EXPECT_EQ(bytex::IntToBytes(2, 3).value(), (Bytes{0, 0, 0, 2}));
    EXPECT_EQ(bytex::IntToBytes(300, 1).value(), Bytes{0x2C});
    EXPECT_EQ(bytex::IntToBytes(0x12345678, 2).value(), (Bytes{0x56, 0x78}));
    EXPECT_EQ(bytex::IntToBytes(-1, 4).value(), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(bytex::IntToBytesLe(2024, 2).value(), (Bytes{0xE8, 0x07}));
    EXPECT_EQ(bytex::IntToBytesLe(2, 3).value(), (Bytes{2, 0, 0, 0}));
    EXPECT_EQ(bytex::IntToBytes(1, 5).error().text, "IntToBytes b param is invaild");
    EXPECT_EQ(bytex::IntToBytes(1, 0).error().text, "IntToBytes b param is invaild");
    EXPECT_EQ(bytex::IntToBytesLe(1, 8).error().text, "IntToBytesLe b param is invaild");
}

TEST(Bytex, Hex) {
    EXPECT_EQ(bytex::hex(Bytes{0x7E, 0x00, 0xAB}), "7E 00 AB");
}

TEST(Escape, Examples) {
    const Bytes plain{0x7E, 0x00, 0x5C, 0x7E, 0x7D};
    const Bytes stuffed{0x7E, 0x00, 0x5C, 0x5C, 0x5C, 0x7E, 0x7D};
    EXPECT_EQ(kv4590::escape(plain, true), stuffed);
    EXPECT_EQ(kv4590::escape(stuffed, false), plain);
    EXPECT_EQ(kv4590::escape(Bytes{0x7E, 0x5C, 0x41, 0x7D}, false), (Bytes{0x7E, 0x41, 0x7D}));
    // A CRC whose low byte is 0x7D is escaped on the line.
    EXPECT_EQ(kv4590::escape(Bytes{0x7E, 0x4B, 0x7D, 0x7D}, true),
              (Bytes{0x7E, 0x4B, 0x5C, 0x7D, 0x7D}));
    EXPECT_TRUE(kv4590::escape(Bytes{}, true).empty());
    EXPECT_EQ(kv4590::escape(Bytes{0x7E}, true), Bytes{0x7E});
}

TEST(Escape, RoundTripsRandomFrames) {
    std::mt19937 rng(7);
    for (int round = 0; round < 500; ++round) {
        Bytes b(2 + rng() % 60);
        // Bias towards the special bytes.
        for (auto& x : b) x = static_cast<std::uint8_t>(rng() % 3 ? 0x5C + rng() % 0x23 : rng());
        b.front() = 0x7E;
        b.back() = 0x7D;
        ASSERT_EQ(kv4590::escape(kv4590::escape(b, true), false), b);
    }
}

// The stuffing rules one byte at a time: the statement the run-copying forms are held to.
Bytes escapeByteByByte(const Bytes& in, bool stuff) {
    Bytes out;
    if (in.empty()) return out;
    const std::size_t last = in.size() - 1;
    out.push_back(in[0]);
    for (std::size_t i = 1; i < last; ++i) {
        std::uint8_t b = in[i];
        if (stuff) {
            if (b == 0x5C || b == 0x7D || b == 0x7E) out.push_back(0x5C);
            out.push_back(b);
        } else if (b == 0x5C) {
            out.push_back(in[++i]);  // copied whatever it is, even the last byte
            if (i == last) return out;
        } else {
            out.push_back(b);
        }
    }
    if (last > 0) out.push_back(in[last]);
    return out;
}

TEST(Escape, EveryFormFollowsTheByteRules) {
    std::mt19937 rng(4590);
    const std::uint8_t specials[] = {0x5C, 0x7D, 0x7E};
    for (int round = 0; round < 3000; ++round) {
        Bytes b(rng() % 70);
        // Runs of ordinary bytes broken by special ones, escapes next to each other and at
        // either end, and long runs with few or none (density 0: random bytes only).
        const unsigned density = rng() % 5;
        for (auto& x : b)
            x = rng() % 8 < density ? specials[rng() % 3] : static_cast<std::uint8_t>(rng());
        for (bool stuff : {true, false}) {
            const Bytes want = escapeByteByByte(b, stuff);
            ASSERT_EQ(kv4590::escape(bytex::ByteView(b), stuff), want) << "copy, round " << round;
            Bytes exact = b;
            exact.shrink_to_fit();
            ASSERT_EQ(kv4590::escape(std::move(exact), stuff), want) << "reuse, round " << round;
            Bytes roomy = b;
            roomy.reserve(2 * b.size());
            ASSERT_EQ(kv4590::escape(std::move(roomy), stuff), want) << "in place, round " << round;
        }
    }
}

// The frame layout written out field by field: the statement the encoder is held to.
Bytes encodeFieldByField(const framex::FrameModel& f) {
    Bytes out{0x7E};
    unsigned length = 13;
    for (const auto& d : f.Data) length += static_cast<std::uint8_t>(d.ItemValue.size() + 4) + 2u;
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length));
    out.insert(out.end(), f.Version.begin(), f.Version.end());
    out.push_back(f.HostID);
    out.insert(out.end(), f.TscID.begin(), f.TscID.end());
    out.insert(out.end(), {f.IntersectionID, f.FrameIndex, f.FrameType,
                           static_cast<std::uint8_t>(f.Data.size())});
    for (std::size_t i = 0; i < f.Data.size(); ++i) {
        const auto& d = f.Data[i];
        auto dataLength = static_cast<std::uint8_t>(d.ItemValue.size() + 4);
        out.insert(out.end(), {static_cast<std::uint8_t>(i + 1), dataLength, d.DataType, d.ObjID,
                               d.PropertyID, d.ItemID});
        if (dataLength > 4) out.insert(out.end(), d.ItemValue.begin(), d.ItemValue.end());
    }
    auto crc = framex::crc16BitStep(bytex::ByteView(out).subspan(1));
    out.insert(out.end(),
               {static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc), 0x7D});
    return out;
}

TEST(Frame, EncoderWritesTheLayoutExactlyAndDecodesBack) {
    std::mt19937 rng(2017);
    auto byte = [&] { return static_cast<std::uint8_t>(rng()); };
    for (int round = 0; round < 500; ++round) {
        framex::FrameModel f;
        f.Version = {byte(), byte()};
        f.HostID = byte();
        f.TscID = {byte(), byte(), byte(), byte()};
        f.IntersectionID = byte();
        f.FrameIndex = byte();
        f.FrameType = byte();
        for (unsigned i = rng() % 20; i > 0; --i) {
            framex::FrameData d;
            d.DataType = byte();
            d.ObjID = byte();
            d.PropertyID = byte();
            d.ItemID = byte();
            d.ItemValue.resize(rng() % 3 ? rng() % 24 : rng() % 252);
            for (auto& x : d.ItemValue) x = byte();
            f.Data.push_back(std::move(d));
        }
        const Bytes want = encodeFieldByField(f);
        const Bytes got = f.ToByte();
        ASSERT_EQ(got, want) << "round " << round;
        // What goes on the line comes back as the same frame.
        auto d = framex::Frames2Struct(kv4590::escape(kv4590::escape(f.ToByte(), true), false));
        ASSERT_TRUE(d) << "round " << round;
        ASSERT_EQ(d->Data, f.Data) << "round " << round;
    }
}

}  // namespace
}  // namespace quorvel
