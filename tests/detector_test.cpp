// Detectors: the reply/record conversions, then the requests against the simulator.
#include "signal/2017/kv4590/detector.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "signal/2017/kv4590/request.hpp"
#include "signal/2017/kv4590/udp_client.hpp"
#include "support/peer.hpp"
#include "support/support.hpp"

namespace quorvel {
namespace {

using bytex::Bytes;
using framex::FrameData;
using framex::FrameModel;
using namespace signal;

// A detector item (class 5) as a reply carries it.
FrameData item(std::uint8_t obj, std::uint8_t prop, std::uint8_t el, Bytes value = {}) {
    return test::dataItem(5, obj, prop, el, std::move(value));
}

FrameModel reply(std::vector<FrameData> items) {
    FrameModel f;
    f.FrameType = framex::kQueryReply;
    f.Data = std::move(items);
    return f;
}

// Right-aligns the text in a zero-filled field: "AB" becomes 126 zeros followed by 0x41 0x42. The
// text must not be longer than size, because the copy would then start before the vector's first
// byte.
Bytes padded(std::string_view text, std::size_t size = 128) {
    Bytes v(size, 0);
    std::copy(text.begin(), text.end(), v.end() - static_cast<std::ptrdiff_t>(text.size()));
    return v;
}

TEST(DetectorConvert, Position) {
    EXPECT_EQ(kv4590::positionValue("AB"), padded("AB"));
    EXPECT_EQ(kv4590::positionValue(""), Bytes(128, 0));
    // These are the two sides of the field width. 128 bytes fill it with no padding, and 200 bytes
    // come out whole, neither cut nor padded.
    const std::string exact(128, 'x'), longer(200, 'y');
    EXPECT_EQ(kv4590::positionValue(exact), Bytes(exact.begin(), exact.end()));
    EXPECT_EQ(kv4590::positionValue(longer), Bytes(longer.begin(), longer.end()));
}

TEST(DetectorConvert, Plate) {
    struct Case {
        Bytes in;
        std::string want;
    };
    // Plates travel last character first, so 43 42 41 after the zeros reads "CBA" and is turned
    // round to "ABC". The zero inside the last row survives, and its expected string needs the
    // explicit length 3 because a plain literal would end at that zero.
    const Case cases[] = {
        {{0x00, 0x00, 0x43, 0x42, 0x41}, "ABC"},
        {{0x00, 0x00, 0x00}, ""},
        {{}, ""},
        {{0x41, 0x00, 0x42}, std::string("B\0A", 3)},  // only the leading zeros are dropped
    };
    for (const auto& c : cases) EXPECT_EQ(kv4590::plateText(c.in), c.want);
}

TEST(DetectorConvert, ConfigItems) {
    // The values are chosen to overflow. Number 300 leaves 44 as the element (300 - 256), type 258
    // leaves the single byte 02, and the periods take two bytes each, high byte first: 300 is 01
    // 2C and -1 is FF FF. The number itself gets no item of its own.
    DetectorConfig c{300, 258, 300, -1, "AB"};
    EXPECT_EQ(kv4590::detectorConfigItems(c),
              (std::vector<FrameData>{item(2, 2, 44, {0x02}), item(2, 3, 44, {0x01, 0x2C}),
                                      item(2, 4, 44, {0xFF, 0xFF}), item(2, 5, 44, padded("AB"))}));
}

TEST(DetectorConvert, ConfigFromReply) {
    // Fields are picked by property. The type takes just the first byte of {1, 7}, FF FE is read
    // as a signed 16-bit -2, and the unknown property 9 is passed over even though its value is
    // empty.
    auto c = kv4590::toDetectorConfig(reply({
        item(2, 1, 3, {3}),
        item(2, 2, 9, {1, 7}),  // elements are not looked at
        item(2, 3, 3, {0xFF, 0xFE}),
        item(2, 4, 3, {1, 2, 3, 4, 5}),  // no 1..4-byte number: 0
        item(2, 5, 3, padded("AB")),
        item(2, 9, 3),
    }));
    ASSERT_TRUE(c);
    EXPECT_EQ(*c, (DetectorConfig{3, 1, -2, 0, std::string(126, '\0') + "AB"}));

    // Without a property 1 item the number stays 0; it is not taken from element 4. An empty value
    // for a known property is different: it fails the whole conversion.
    auto none = kv4590::toDetectorConfig(reply({item(2, 2, 4, {6})}));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->No, 0);
    EXPECT_FALSE(kv4590::toDetectorConfig(reply({item(2, 2, 4)})));
}

TEST(DetectorConvert, DataFromReply) {
    // Property 3 comes twice and the later value, 61, wins. The line length is read high byte
    // first, so 00 00 01 00 is 256.
    auto d = kv4590::toDetectorData(reply({
        item(3, 1, 2, {2}),
        item(3, 2, 2, {1}),
        item(3, 3, 2, {60}),
        item(3, 4, 2, {4}),
        item(3, 5, 2, {0, 0, 0x43, 0x42, 0x41}),
        item(3, 6, 2, {0x00, 0x00, 0x01, 0x00}),
        item(3, 3, 2, {61}),
    }));
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, (DetectorData{2, 1, 61, 4, "ABC", 256}));
    EXPECT_FALSE(kv4590::toDetectorData(reply({item(3, 3, 2)})));
    // The sign comes from the value's own width: a lone FF is -1, not 255.
    EXPECT_EQ(kv4590::toDetectorData(reply({item(3, 6, 2, {0xFF})}))->LineLength, -1);
}

TEST(DetectorJson, KeysRoundTrip) {
    DetectorConfig c{1, 2, 3, 4, "AB"};
    nlohmann::json j = c;
    EXPECT_EQ(j, nlohmann::json::parse(
                     R"({"no":1,"type":2,"flux_period":3,"occupancy_period":4,"position":"AB"})"));
    EXPECT_EQ(j.get<DetectorConfig>(), c);
    DetectorData d{1, 1, 50, 2, "ABC", 7};
    nlohmann::json k = d;
    EXPECT_EQ(
        k,
        nlohmann::json::parse(
            R"({"id":1,"has_car":1,"car_speed":50,"car_type":2,"plate":"ABC","line_length":7})"));
    EXPECT_EQ(k.get<DetectorData>(), d);
}

using Controller = test::SimController;

TEST(DetectorSim, ReadsSeededDetectors) {
    Controller c;
    EXPECT_EQ(c.client->ReadDetectorNum(), 4);
    auto config = c.client->ReadDetectorConfig(2);
    ASSERT_TRUE(config) << config.error().text;
    // 115 zeros and the 13 characters of "west approach" make up the 128-byte field; reading does
    // not strip the padding.
    EXPECT_EQ(*config, (DetectorConfig{2, 1, 60, 300, std::string(115, '\0') + "west approach"}));
    // Only the low 8 bits of the number are sent: 258 asks detector 2.
    EXPECT_EQ(c.client->ReadDetectorConfig(258), config);
    EXPECT_EQ(c.client->ReadDetectorData(1), (DetectorData{1, 1, 42, 1, "A12345", 12}));
    EXPECT_EQ(c.client->ReadDetectorData(2), (DetectorData{2, 0, 0, 0, "", 0}));
}

TEST(DetectorSim, ConfigWrittenAndReadBack) {
    Controller c;
    ASSERT_TRUE(c.client->WriteDetectorConfig({3, 2, 300, -1, "AB"}));
    // The position comes back padded as the controller keeps it.
    EXPECT_EQ(c.client->ReadDetectorConfig(3),
              (DetectorConfig{3, 2, 300, -1, std::string(126, '\0') + "AB"}));
}

TEST(DetectorSim, Refusals) {
    Controller c({"--error-replies"});
    EXPECT_EQ(c.client->WriteDetectorConfig({1, 1, 1, 1, "x"}).error().text, "write error");
    EXPECT_EQ(c.client->ReadDetectorConfig(1).error().text, "read error");
    EXPECT_EQ(c.client->ReadDetectorData(1).error().text, "read error");
    EXPECT_EQ(c.client->ReadDetectorNum().error().text, "read error");
}

TEST(DetectorSim, OverlongPositionRefusedBeforeSending) {
    // A position over 128 bytes is not shortened to fit, as the 200-byte case above shows, so this
    // one has to be refused for its length. The caller gets the same text as when the controller
    // refuses a write.
    Controller c({"--drop", "1"});
    EXPECT_EQ(c.client->WriteDetectorConfig({1, 1, 1, 1, std::string(252, 'p')}).error().text,
              "write error");
}

// Against a scripted controller that records the frames: what goes on the wire.

// The request's items as "address=value" texts.
using test::itemsOf;

TEST(DetectorFrames, WhatEachOperationSends) {
    using Call = std::function<void(kv4590::UdpClient&)>;
    struct Case {
        Call call;
        std::uint8_t type;
        std::vector<std::string> items;
    };
    const auto position = bytex::hex(padded("AB"));
    // A read names property 0 with an empty value, while a write names each property it sets.
    // Number 300 again goes out as element 44. The results are discarded because only the recorded
    // frames matter here.
    const Case cases[] = {
        {[](auto& c) { (void)c.ReadDetectorNum(); }, framex::kQuery, {"5.1.0.0="}},
        {[](auto& c) { (void)c.ReadDetectorConfig(300); }, framex::kQuery, {"5.2.0.44="}},
        {[](auto& c) { (void)c.ReadDetectorData(2); }, framex::kQuery, {"5.3.0.2="}},
        {[](auto& c) {
             (void)c.WriteDetectorConfig({3, 2, 300, -1, "AB"});
         },
         framex::kSet,
         {"5.2.2.3=02", "5.2.3.3=01 2C", "5.2.4.3=FF FF", "5.2.5.3=" + position}},
    };
    for (const auto& tc : cases) {
        // A new peer for each case keeps its recorded requests apart from those of the case
        // before.
        test::Peer peer([](const FrameModel& req) -> std::optional<Bytes> {
            return test::reply(req, std::nullopt, [](const FrameData&) { return Bytes{1}; });
        });
        auto c = test::clientOf(peer.address());
        tc.call(*c);
        auto requests = peer.requests();
        // One frame per operation: the four items of a write travel together. The assertion also
        // guards the indexing below.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].FrameType, tc.type);
        EXPECT_EQ(itemsOf(requests[0]), tc.items);
    }
}

}  // namespace
}  // namespace quorvel
