// Lamp groups: the reply/record conversions, then the requests against the simulator.
#include "signal/2017/kv4590/lamp.hpp"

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

// An item as a reply carries it.
using test::dataItem;

FrameModel reply(std::vector<FrameData> items) {
    FrameModel f;
    f.FrameType = framex::kQueryReply;
    f.Data = std::move(items);
    return f;
}

TEST(LampConvert, StatesTakeElementAndFirstByte) {
    auto states = kv4590::toLightingGroupStates(
        reply({dataItem(3, 3, 2, 1, {0x21}), dataItem(3, 3, 9, 2, {0x10, 0xFF}),
               dataItem(3, 3, 2, 7, {0xAB})}));
    ASSERT_TRUE(states);
    // The attribute is not looked at; an unknown code passes through as it came.
    EXPECT_EQ(*states, (std::vector<LightingGroupState>{{1, 33}, {2, 16}, {7, 0xAB}}));
}

TEST(LampConvert, ItemWithoutValueIsRefused) {
    EXPECT_FALSE(
        kv4590::toLightingGroupStates(reply({dataItem(3, 3, 2, 1, {0x20}), dataItem(3, 3, 2, 2)})));
    EXPECT_FALSE(kv4590::toLightingGroupConfigs(reply({dataItem(3, 2, 2, 1)})));
    EXPECT_FALSE(kv4590::toLightingGroupControls(reply({dataItem(3, 4, 3, 1)})));
}

TEST(LampConvert, ConfigsKeepReplyOrder) {
    auto configs = kv4590::toLightingGroupConfigs(
        reply({dataItem(3, 2, 2, 5, {2}), dataItem(3, 2, 2, 1, {1}), dataItem(3, 2, 2, 3, {4})}));
    ASSERT_TRUE(configs);
    EXPECT_EQ(*configs, (std::vector<LightingGroupConfig>{{5, 2}, {1, 1}, {3, 4}}));
}

TEST(LampConvert, ControlsGroupedByElement) {
    auto controls = kv4590::toLightingGroupControls(reply({
        dataItem(3, 4, 2, 2, {1}), dataItem(3, 4, 2, 1, {0}), dataItem(3, 4, 3, 2, {1}),
        dataItem(3, 4, 7, 3),  // other attribute: makes the record, changes nothing
        dataItem(3, 4, 3, 1, {1}), dataItem(3, 4, 3, 1, {0}),  // a later item overwrites
    }));
    ASSERT_TRUE(controls);
    EXPECT_EQ(*controls, (std::vector<LightingGroupControl>{{2, 1, 1}, {1, 0, 0}, {3, 0, 0}}));
}

TEST(LampConvert, WriteItems) {
    EXPECT_EQ(kv4590::lightingGroupControlItems({{3, 1, 0}}),
              (std::vector<FrameData>{dataItem(3, 4, 2, 3, {1}), dataItem(3, 4, 3, 3, {0})}));
    // Numbers go out as their low 8 bits.
    EXPECT_EQ(kv4590::lightingGroupConfigItems({{300, 258}, {1, 2}}),
              (std::vector<FrameData>{dataItem(3, 2, 2, 44, {2}), dataItem(3, 2, 2, 1, {2})}));
    EXPECT_EQ(kv4590::lightingGroupStateItems({{4, 0x31}}),
              (std::vector<FrameData>{dataItem(3, 3, 2, 4, {0x31})}));
    EXPECT_TRUE(kv4590::lightingGroupConfigItems({}).empty());
}

TEST(LampJson, KeysRoundTrip) {
    LightingGroupControl c{3, 1, 0};
    nlohmann::json j = c;
    EXPECT_EQ(j, nlohmann::json::parse(R"({"no":3,"shield":1,"forbid":0})"));
    EXPECT_EQ(j.get<LightingGroupControl>(), c);
    EXPECT_EQ(nlohmann::json(LightingGroupState{2, 32}),
              nlohmann::json::parse(R"({"no":2,"state":32})"));
    EXPECT_EQ(nlohmann::json::parse(R"({"no":4,"type":3,"x":1})").get<LightingGroupConfig>(),
              (LightingGroupConfig{4, 3}));
    EXPECT_THROW(nlohmann::json::parse(R"({"no":"4"})").get<LightingGroupConfig>(),
                 nlohmann::json::type_error);
}

using Controller = test::SimController;

TEST(LampSim, CountTypesAndStates) {
    Controller c;
    EXPECT_EQ(c.client->ReadLightingGroupNum(), 4);
    EXPECT_EQ(c.client->ReadLightingGroupConfig(),
              (std::vector<LightingGroupConfig>{{1, 1}, {2, 3}, {3, 1}, {4, 3}}));
    auto states = c.client->ReadLightingGroupState();
    ASSERT_TRUE(states) << states.error().text;
    ASSERT_EQ(states->size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ((*states)[i].No, static_cast<std::int64_t>(i + 1));
}

TEST(LampSim, RefusedFourthStateQueryGivesNoEntries) {
    Controller c({"--refuse", "3.3.2.4"});
    auto states = c.client->ReadLightingGroupState();
    ASSERT_FALSE(states);
    EXPECT_EQ(states.error().text, "read error");
}

TEST(LampSim, SwitchesWrittenAndReadBack) {
    Controller c;
    ASSERT_TRUE(c.client->WriteLightingGroupControl({{3, 1, 0}, {4, 0, 1}}));
    auto controls = c.client->ReadLightingGroupControl();
    ASSERT_TRUE(controls) << controls.error().text;
    EXPECT_EQ(*controls,
              (std::vector<LightingGroupControl>{{1, 0, 0}, {2, 0, 0}, {3, 1, 0}, {4, 0, 1}}));
    ASSERT_TRUE(c.client->WriteLightingGroupConfig({{2, 1}}));
    EXPECT_EQ(c.client->ReadLightingGroupConfig()->at(1), (LightingGroupConfig{2, 1}));
}

TEST(LampSim, RefusedWritesAreSetErrors) {
    Controller c({"--error-replies"});
    // An empty list still sends its one frame, which the controller refuses.
    EXPECT_EQ(c.client->WriteLightingGroupConfig({}).error().text, "set error");
    EXPECT_EQ(c.client->WriteLightingGroupState({{1, 0x20}}).error().text, "set error");
    EXPECT_EQ(c.client->WriteLightingGroupControl({{1, 0, 0}}).error().text, "set error");
    EXPECT_EQ(c.client->ReadLightingGroupNum().error().text, "read error");
    EXPECT_EQ(c.client->ReadLightingGroupControl().error().text, "read error");
}

TEST(LampSim, TooManyItemsRefusedBeforeSending) {
    Controller c({"--drop", "1"});
    // Refused at once: an exchange would wait out the reply that never comes.
    std::vector<LightingGroupState> many(256, LightingGroupState{1, 0x20});
    EXPECT_EQ(c.client->WriteLightingGroupState(many).error().text, "set error");
    EXPECT_EQ(
        c.client->WriteLightingGroupControl(std::vector<LightingGroupControl>(128)).error().text,
        "set error");
}

TEST(LampSim, LinkErrorEndsStateReadUnchanged) {
    Controller c({"--drop", "2"});
    auto states = c.client->ReadLightingGroupState();
    ASSERT_FALSE(states);
    EXPECT_NE(states.error().text, "read error");
}

// Against a scripted controller that records the frames: what goes on the wire.

// The request's items as "address=value" texts.
using test::itemsOf;

TEST(LampFrames, StateReadAsksGroupsOneToFourInOrder) {
    // The reply to lamp group 2 carries two items: both land at its place in the list.
    test::Peer peer([](const FrameModel& req) -> std::optional<Bytes> {
        auto r = test::reply(req, std::nullopt, [](const FrameData& d) {
            return Bytes{static_cast<std::uint8_t>(0x10 * d.ItemID)};
        });
        if (test::addressOf(req.Data.at(0)) != "3.3.2.2") return r;
        auto f = *framex::Frames2Struct(r);
        f.Data.push_back(dataItem(3, 3, 2, 9, {0x21}));
        return f.ToByte();
    });
    auto c = test::clientOf(peer.address());
    auto states = c->ReadLightingGroupState();
    ASSERT_TRUE(states) << states.error().text;
    EXPECT_EQ(*states, (std::vector<LightingGroupState>{
                           {1, 0x10}, {2, 0x20}, {9, 0x21}, {3, 0x30}, {4, 0x40}}));
    auto requests = peer.requests();
    EXPECT_EQ(test::addressesOf(requests),
              (std::vector<std::string>{"3.3.2.1", "3.3.2.2", "3.3.2.3", "3.3.2.4"}));
    for (const auto& r : requests) EXPECT_EQ(r.FrameType, framex::kQuery);
}

TEST(LampFrames, OneFrameOperations) {
    using Call = std::function<bool(kv4590::UdpClient&)>;
    struct Case {
        Call call;
        std::uint8_t type;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {[](auto& c) { return bool(c.ReadLightingGroupNum()); }, framex::kQuery, {"3.1.0.0="}},
        {[](auto& c) { return bool(c.ReadLightingGroupConfig()); }, framex::kQuery, {"3.2.2.0="}},
        {[](auto& c) { return bool(c.ReadLightingGroupControl()); }, framex::kQuery, {"3.4.0.0="}},
        {[](auto& c) {
             return bool(c.WriteLightingGroupConfig({{1, 3}, {258, 1}}));
         },
         framex::kSet,
         {"3.2.2.1=03", "3.2.2.2=01"}},
        {[](auto& c) {
             return bool(c.WriteLightingGroupState({{4, 0x31}}));
         },
         framex::kSet,
         {"3.3.2.4=31"}},
        {[](auto& c) {
             return bool(c.WriteLightingGroupControl({{3, 1, 0}}));
         },
         framex::kSet,
         {"3.4.2.3=01", "3.4.3.3=00"}},
        // An empty list still sends its set frame, with no item.
        {[](auto& c) { return bool(c.WriteLightingGroupConfig({})); }, framex::kSet, {}},
    };
    for (const auto& tc : cases) {
        test::Peer peer([](const FrameModel& req) -> std::optional<Bytes> {
            return test::reply(req, std::nullopt, [](const FrameData&) { return Bytes{1}; });
        });
        auto c = test::clientOf(peer.address());
        EXPECT_TRUE(tc.call(*c));
        auto requests = peer.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].FrameType, tc.type);
        EXPECT_EQ(itemsOf(requests[0]), tc.items);
    }
}

TEST(LampFrames, AnyDecodedReplyButASetErrorIsSuccess) {
    for (auto [type, ok] :
         {std::pair{framex::kSetReply, true}, std::pair{framex::kQueryReply, true},
          std::pair{framex::kSetError, false}}) {
        test::Peer peer([type](const FrameModel& req) -> std::optional<Bytes> {
            return test::reply(req, type);
        });
        auto c = test::clientOf(peer.address());
        auto r = c->WriteLightingGroupState({{1, 0x20}});
        EXPECT_EQ(bool(r), ok) << int(type);
        if (!r) {
            EXPECT_EQ(r.error().text, "set error");
        }
    }
}

}  // namespace
}  // namespace quorvel
