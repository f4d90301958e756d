// Countdown displays, flash trigger and jumper addresses: converters, and the frames the
// operations exchange with a scripted controller and with the simulator.
#include "signal/2017/kv4590/countdown.hpp"

#include <gtest/gtest.h>

#include "signal/2017/kv4590/request.hpp"
#include "signal/2017/kv4590/udp_client.hpp"
#include "support/peer.hpp"
#include "support/support.hpp"

using namespace quorvel;
using signal::CountDown;
using signal::FlashConfig;
using signal::JumperAddress;
using test::dataItem;
using Items = std::vector<framex::FrameData>;
using Strings = std::vector<std::string>;

using test::clientOf;

namespace {}  // namespace

TEST(CountDownItems, ReadByAttribute) {
    struct Case {
        Items items;
        std::optional<CountDown> record;
    };
    const Case cases[] = {
        {{dataItem(201, 2, 1, 0, {2}), dataItem(201, 2, 2, 0, {0, 0, 0x12, 0xC0}),
          dataItem(201, 2, 5, 0, {5})},
         CountDown{2, 4800, 5}},
        // Other attributes ignored, a later item overwrites, class and element not looked at.
        {{dataItem(201, 2, 1, 0, {1}), dataItem(201, 2, 9, 0, {7}), dataItem(9, 9, 1, 3, {0})},
         CountDown{0, 0, 0}},
        {{dataItem(201, 2, 2, 0, {0, 0, 0x25, 0x80, 0xFF})},
         CountDown{0, 9600, 0}},  // first four bytes
        {{}, CountDown{0, 0, 0}},
        // Malformed: a short baud rate or a one-byte field without its byte.
        {{dataItem(201, 2, 2, 0, {0x25, 0x80})}, std::nullopt},
        {{dataItem(201, 2, 1, 0)}, std::nullopt},
        {{dataItem(201, 2, 5, 0)}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(kv4590::countDownFromItems(c.items), c.record);
}

TEST(CountDownItems, WriteOnlyFieldsWithAValue) {
    struct Case {
        CountDown record;
        Strings addresses;
        std::vector<bytex::Bytes> values;
    };
    const Case cases[] = {
        {{-1, 0, 0}, {}, {}},
        {{0, 0, 0}, {"201.2.1.0"}, {{0}}},  // 0 is a working mode; only -1 leaves it alone
        {{2, 0, 5}, {"201.2.1.0", "201.2.5.0"}, {{2}, {5}}},
        {{-1, 9600, 0}, {"201.2.2.0"}, {{0, 0, 0x25, 0x80}}},
        {{1, 2400, 10}, {"201.2.1.0", "201.2.2.0", "201.2.5.0"}, {{1}, {0, 0, 0x09, 0x60}, {10}}},
        {{0x102, 0, 0}, {"201.2.1.0"}, {{0x02}}},  // low 8 bits
    };
    for (const auto& c : cases) {
        auto items = kv4590::countDownItems(c.record);
        Strings addresses;
        std::vector<bytex::Bytes> values;
        for (const auto& d : items) {
            addresses.push_back(test::addressOf(d));
            values.push_back(d.ItemValue);
        }
        EXPECT_EQ(addresses, c.addresses);
        EXPECT_EQ(values, c.values);
    }
}

TEST(FlashConfigItems, BothWays) {
    EXPECT_EQ(kv4590::flashConfigFromItems({dataItem(201, 3, 2, 0, {12})}), (FlashConfig{0, 12}));
    EXPECT_EQ(
        kv4590::flashConfigFromItems({dataItem(201, 3, 1, 0, {3}), dataItem(201, 3, 2, 0, {9})}),
        (FlashConfig{3, 9}));
    EXPECT_EQ(kv4590::flashConfigFromItems({dataItem(201, 3, 2, 0)}), std::nullopt);

    auto items = kv4590::flashConfigItems({0, 10});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(test::addressOf(items[0]), "201.3.2.0");
    EXPECT_EQ(items[0].ItemValue, bytex::Bytes{10});
    EXPECT_EQ(test::addressOf(kv4590::flashConfigItems({4, 0}).at(0)), "201.3.1.0");
    EXPECT_TRUE(kv4590::flashConfigItems({0, 0}).empty());
}

TEST(JumperAddressItems, OneEntryPerItem) {
    auto list = kv4590::jumperAddressesFromItems(
        {dataItem(201, 4, 2, 1, {7}), dataItem(201, 4, 3, 2, {9}), dataItem(201, 4, 2, 2, {31}),
         dataItem(201, 4, 2, 2, {30})});
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, (std::vector<JumperAddress>{{1, 7}, {2, 0}, {2, 31}, {2, 30}}));
    // Attribute 2 without its byte is malformed; another attribute needs no byte.
    EXPECT_EQ(kv4590::jumperAddressesFromItems({dataItem(201, 4, 2, 1)}), std::nullopt);
    EXPECT_TRUE(kv4590::jumperAddressesFromItems({dataItem(201, 4, 3, 1)}));

    auto items = kv4590::jumperAddressItems({{3, 17}, {1, 4}});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(test::addressOf(items[0]), "201.4.2.3");
    EXPECT_EQ(items[0].ItemValue, bytex::Bytes{17});
    EXPECT_EQ(test::addressOf(items[1]), "201.4.2.1");
}

TEST(CountDownRecords, RoundTripThroughJson) {
    signal::CountDowns all;
    all.Type = 2;
    all.Baudrate = 9600;
    all.FlashTime = 4;
    all.Second = 10;
    all.Jumper = {{1, 3}, {2, 4}};
    nlohmann::json j = all;
    EXPECT_EQ(
        j.dump(),
        R"({"baudrate":9600,"flash_time":4,"jumper":[{"address":3,"phase":1},{"address":4,"phase":2}],"second":10,"type":2})");
    EXPECT_EQ(j.get<signal::CountDowns>(), all);
    EXPECT_EQ(nlohmann::json(signal::CountDowns{}).at("jumper"), nullptr);
    EXPECT_EQ(nlohmann::json(CountDown{-1, 0, 3}).get<CountDown>(), (CountDown{-1, 0, 3}));
    EXPECT_EQ(nlohmann::json::parse(R"({"type":-1})").get<CountDown>(), (CountDown{-1, 0, 0}));
}

TEST(CountDownExchange, ReadsThreeObjectsAndWritesBack) {
    test::Objects store;
    store.values = {{"201.2.1.0", {1}}, {"201.2.2.0", {0, 0, 0x12, 0xC0}},
                    {"201.2.5.0", {6}}, {"201.3.2.0", {15}},
                    {"201.4.2.1", {1}}, {"201.4.2.2", {2}},
                    {"201.4.2.3", {3}}, {"201.4.2.4", {4}}};
    test::Peer peer(store.answer());
    auto client = clientOf(peer.address());

    auto cd = client->ReadCountDown();
    ASSERT_TRUE(cd) << cd.error().text;
    EXPECT_EQ(*cd, (CountDown{1, 4800, 6}));
    auto flash = client->ReadFlashConfig();
    ASSERT_TRUE(flash);
    EXPECT_EQ(*flash, (FlashConfig{0, 15}));
    auto jumpers = client->ReadJumperAddress();
    ASSERT_TRUE(jumpers);
    EXPECT_EQ(*jumpers, (std::vector<JumperAddress>{{1, 1}, {2, 2}, {3, 3}, {4, 4}}));
    EXPECT_EQ(test::addressesOf(peer.requests()),
              (Strings{"201.2.1.0", "201.2.2.0", "201.2.5.0", "201.3.2.0", "201.4.2.1", "201.4.2.2",
                       "201.4.2.3", "201.4.2.4"}));
    for (const auto& r : peer.requests()) {
        EXPECT_EQ(r.FrameType, framex::kQuery);
        EXPECT_EQ(r.HostID, 1);
        EXPECT_EQ(r.IntersectionID, 1);
        EXPECT_EQ(r.FrameIndex, 1);
        EXPECT_EQ(r.TscID, (std::array<std::uint8_t, 4>{0, 0, 0, 2}));
        EXPECT_TRUE(r.Data.at(0).ItemValue.empty());
    }

    ASSERT_TRUE(client->WriteCountDown({2, 9600, 0}));
    ASSERT_TRUE(client->WriteFlashConfig({0, 10}));
    ASSERT_TRUE(client->WriteJumperAddress({{1, 9}, {2, 8}}));
    EXPECT_EQ(store.at("201.2.1.0"), bytex::Bytes{2});
    EXPECT_EQ(store.at("201.2.2.0"), (bytex::Bytes{0, 0, 0x25, 0x80}));
    EXPECT_EQ(store.at("201.2.5.0"), bytex::Bytes{6});
    EXPECT_EQ(store.at("201.3.2.0"), bytex::Bytes{10});
    EXPECT_EQ(*client->ReadJumperAddress(),
              (std::vector<JumperAddress>{{1, 9}, {2, 8}, {3, 3}, {4, 4}}));
}

TEST(CountDownExchange, NothingToWriteSendsNothing) {
    test::Objects store;
    test::Peer peer(store.answer());
    auto client = clientOf(peer.address());
    EXPECT_TRUE(client->WriteCountDown({-1, 0, 0}));
    EXPECT_TRUE(client->WriteFlashConfig({0, 0}));
    EXPECT_TRUE(client->WriteJumperAddress({}));
    EXPECT_TRUE(peer.requests().empty());
}

TEST(CountDownExchange, RefusedFrameStopsTheOperation) {
    test::Objects store;
    store.values = {{"201.4.2.1", {1}}, {"201.4.2.2", {2}}, {"201.4.2.4", {4}}};
    store.refuseAt("201.4.2.3");
    test::Peer peer(store.answer());
    auto client = clientOf(peer.address());

    auto jumpers = client->ReadJumperAddress();
    ASSERT_FALSE(jumpers);
    EXPECT_EQ(jumpers.error().text, "read error");
    EXPECT_EQ(peer.requests().size(), 3u);  // the fourth is not asked

    store.refuseAt("201.4.2.2");
    auto w = client->WriteJumperAddress({{1, 11}, {2, 12}, {3, 13}, {4, 14}});
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().text, "write error");
    EXPECT_EQ(peer.requests().size(), 5u);               // two sets
    EXPECT_EQ(store.at("201.4.2.1"), bytex::Bytes{11});  // the first stays written
    EXPECT_EQ(store.at("201.4.2.4"), bytex::Bytes{4});
}

TEST(CountDownExchange, MalformedAndErrorReplies) {
    // A baud rate of two bytes passes the query test but cannot be read.
    test::Peer shortBaud([](const framex::FrameModel& req) -> std::optional<bytex::Bytes> {
        return test::reply(req, std::nullopt,
                           [](const framex::FrameData&) { return bytex::Bytes{0x25}; });
    });
    auto client = clientOf(shortBaud.address());
    auto cd = client->ReadCountDown();
    ASSERT_FALSE(cd);
    EXPECT_EQ(cd.error().text, "read error");

    // A reply of the wrong kind that is not an error reply is accepted by both tests.
    test::Peer odd([](const framex::FrameModel& req) -> std::optional<bytex::Bytes> {
        return test::reply(req, 0x20, [](const framex::FrameData&) { return bytex::Bytes{3}; });
    });
    auto oddClient = clientOf(odd.address());
    EXPECT_TRUE(oddClient->WriteCountDown({1, 0, 0}));
    EXPECT_EQ(*oddClient->ReadFlashConfig(), (FlashConfig{0, 3}));

    // A reply without any item answers nothing.
    test::Peer empty([](const framex::FrameModel& req) -> std::optional<bytex::Bytes> {
        auto r = req;
        r.FrameType = framex::kQueryReply;
        r.Data.clear();
        return r.ToByte();
    });
    auto emptyClient = clientOf(empty.address());
    EXPECT_EQ(emptyClient->ReadFlashConfig().error().text, "read error");

    // A datagram too short to be a frame fails the reply tests.
    test::Peer garbage([](const framex::FrameModel&) -> std::optional<bytex::Bytes> {
        return bytex::Bytes{0x7E, 1, 0x7D};
    });
    auto garbageClient = clientOf(garbage.address());
    EXPECT_EQ(garbageClient->ReadCountDown().error().text, "read error");
    EXPECT_EQ(garbageClient->WriteCountDown({1, 0, 0}).error().text, "write error");
}

TEST(CountDownSim, ReadWriteAndRefusal) {
    test::Sim sim({"--udp", "127.0.0.1:0", "--refuse", "201.4.2.4"});
    auto client = clientOf(sim.address());
    EXPECT_EQ(*client->ReadCountDown(), (CountDown{2, 9600, 4}));
    EXPECT_EQ(*client->ReadFlashConfig(), (FlashConfig{0, 10}));

    ASSERT_TRUE(client->WriteCountDown({-1, 4800, 0}));
    ASSERT_TRUE(client->WriteFlashConfig({0, 12}));
    EXPECT_EQ(*client->ReadCountDown(), (CountDown{2, 4800, 4}));
    EXPECT_EQ(*client->ReadFlashConfig(), (FlashConfig{0, 12}));

    // The fourth display is refused: the first three stay written, the read fails on it.
    auto w = client->WriteJumperAddress({{1, 9}, {2, 8}, {3, 7}, {4, 6}});
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().text, "write error");
    EXPECT_EQ(client->ReadJumperAddress().error().text, "read error");
    auto third = kv4590::query(*client, {{201, 4, 2, 3}});
    ASSERT_TRUE(third);
    EXPECT_EQ(third->Data.at(0).ItemValue, bytex::Bytes{7});
}

TEST(CountDownSim, ErrorReplies) {
    test::Sim sim({"--udp", "127.0.0.1:0", "--error-replies"});
    auto client = clientOf(sim.address());
    EXPECT_EQ(client->ReadCountDown().error().text, "read error");
    EXPECT_EQ(client->WriteCountDown({1, 0, 0}).error().text, "write error");
}
