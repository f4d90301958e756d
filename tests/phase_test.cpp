// Phases and phase safety: the reply/record conversions, then the requests against the
// simulator.
#include "signal/2017/kv4590/phase.hpp"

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

FrameData phase(std::uint8_t prop, std::uint8_t el, Bytes value = {}) {
    return dataItem(4, 2, prop, el, std::move(value));
}

FrameModel reply(std::vector<FrameData> items) {
    FrameModel f;
    f.FrameType = framex::kQueryReply;
    f.Data = std::move(items);
    return f;
}

Bytes perPhase(std::initializer_list<std::pair<int, std::uint8_t>> seconds) {
    Bytes v(64, 0);
    for (auto [k, s] : seconds) v[k] = s;
    return v;
}

PhaseConfig configFromJson(const char* text) {
    return nlohmann::json::parse(text).get<PhaseConfig>();
}

TEST(PhaseConfigConvert, AttributeSelectsField) {
    struct Case {
        const char* name;
        FrameData in;
        std::int64_t PhaseConfig::*field;
        std::int64_t want;
    };
    const Case cases[] = {
        {"lose time 2", phase(6, 3, {7}), &PhaseConfig::LoseTime2, 7},
        {"first byte only", phase(4, 3, {9, 1}), &PhaseConfig::LoseTime1, 9},
        {"start-up lose type 3", phase(25, 3, {0x31}), &PhaseConfig::StartUpLoseType3, 0x31},
        {"max green two bytes", phase(28, 3, {0x01, 0x2C}), &PhaseConfig::MaxGreen1, 300},
        {"max green signed byte", phase(28, 3, {0xFF}), &PhaseConfig::MaxGreen1, -1},
        {"min green three bytes", phase(27, 3, {0xFF, 0xFF, 0xFF}), &PhaseConfig::MinGreen,
         16777215},
        {"extend green of five bytes", phase(30, 3, {1, 2, 3, 4, 5}), &PhaseConfig::ExtendGreen, 0},
        {"max green 2 empty", phase(29, 3), &PhaseConfig::MaxGreen2, 0},
    };
    for (const auto& c : cases) {
        auto records = kv4590::toPhaseConfigs({c.in});
        ASSERT_TRUE(records) << c.name;
        ASSERT_EQ(records->size(), 1u) << c.name;
        EXPECT_EQ((*records)[0].No, 3) << c.name;
        EXPECT_EQ((*records)[0].*c.field, c.want) << c.name;
    }
}

TEST(PhaseConfigConvert, GroupsByElement) {
    auto records = kv4590::toPhaseConfigs({
        phase(4, 1, {3}), phase(4, 2, {4}),
        phase(2, 5, {0xFF}),  // the lamp set has no field here: record only
        phase(31, 1, {0, 0, 0, 0, 0, 0, 0, 0x05}),
        phase(1, 2, {9}),  // overwrites No; later items of element 2 still land in it
        phase(6, 2, {6}), phase(4, 1, {8}),  // a later item overwrites
    });
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 3u);
    PhaseConfig one;
    one.No = 1;
    one.LoseTime1 = 8;
    one.Demand = {3, 1};
    PhaseConfig two;
    two.No = 9;
    two.LoseTime1 = 4;
    two.LoseTime2 = 6;
    PhaseConfig five;
    five.No = 5;
    EXPECT_EQ(*records, (std::vector<PhaseConfig>{one, two, five}));
}

TEST(PhaseConfigConvert, MalformedItemsRefused) {
    EXPECT_FALSE(kv4590::toPhaseConfigs({phase(4, 1, {3}), phase(6, 1)}));
    EXPECT_FALSE(kv4590::toPhaseConfigs({phase(1, 1)}));
    EXPECT_FALSE(kv4590::toPhaseConfigs({phase(31, 1, {0, 0, 0, 0, 0, 0, 1})}));
    EXPECT_TRUE(kv4590::toPhaseConfigs({}));
}

TEST(PhaseConfigItems, WhatIsSent) {
    struct Case {
        const char* json;
        std::vector<FrameData> want;
    };
    const Case cases[] = {
        {R"([{"no": 2, "lose_type_1": 33, "lose_time_1": 7, "start_up_gain_type_1": -1,
             "start_up_gain_type_2": -1, "start_up_gain_type_3": -1}])",
         {phase(4, 2, {7})}},
        // A missing start-up type reads as 0, which is not -1: all three steps go out.
        {R"([{"no": 1}])",
         {phase(15, 1, {0}), phase(16, 1, {0}), phase(17, 1, {0}), phase(18, 1, {0}),
          phase(19, 1, {0}), phase(20, 1, {0})}},
        {R"([{"no": 3, "min_green": 300, "lose_type_1": 0, "lose_time_1": 5,
             "lose_type_2": 48, "lose_time_2": 3, "lose_type_3": 16, "lose_time_3": 2,
             "start_up_gain_type_1": 33, "max_green_1": 40}])",
         {phase(27, 3, {0x01, 0x2C}), phase(6, 3, {3}), phase(8, 3, {2})}},
        {R"([{"no": 1, "min_green": 0, "start_up_gain_type_1": -1, "start_up_gain_type_2": 48,
             "start_up_gain_time_2": 3, "start_up_gain_type_3": -1},
            {"no": 4, "lose_type_1": 1, "lose_time_1": 258}])",
         {phase(17, 1, {48}), phase(18, 1, {3}), phase(4, 4, {2})}},
        {"[]", {}},
    };
    for (const auto& c : cases) {
        auto configs = nlohmann::json::parse(c.json).get<std::vector<PhaseConfig>>();
        EXPECT_EQ(kv4590::phaseConfigItems(configs), c.want) << c.json;
    }
}

TEST(PhaseSets, LampsAndConflicts) {
    auto lamps = kv4590::toPhaseLamps(reply(
        {dataItem(4, 2, 2, 1, {0x80, 0, 0, 0, 0, 0, 0, 0x03}), dataItem(4, 2, 2, 2, Bytes(8, 0))}));
    ASSERT_TRUE(lamps);
    EXPECT_EQ(*lamps, (std::vector<PhaseLamp>{{1, {64, 2, 1}}, {2, {}}}));
    auto conflicts =
        kv4590::toPhaseConflicts(reply({dataItem(7, 1, 2, 3, {0, 0, 0, 0, 0, 0, 0, 0x05})}));
    ASSERT_TRUE(conflicts);
    EXPECT_EQ(*conflicts, (std::vector<PhaseConflict>{{3, {3, 1}}}));
    // A set shorter than 8 bytes is a malformed answer.
    EXPECT_FALSE(kv4590::toPhaseLamps(reply({dataItem(4, 2, 2, 1, {1, 2, 3})})));
    EXPECT_FALSE(kv4590::toPhaseConflicts(reply({dataItem(7, 1, 2, 1)})));

    EXPECT_EQ(kv4590::phaseLampItems({{2, {1, 2, 64, 65}}}),
              (std::vector<FrameData>{dataItem(4, 2, 2, 2, {0x80, 0, 0, 0, 0, 0, 0, 0x03})}));
    EXPECT_EQ(kv4590::phaseConflictItems({{1, {}}, {2, {9}}}),
              (std::vector<FrameData>{dataItem(7, 1, 2, 1, Bytes(8, 0)),
                                      dataItem(7, 1, 2, 2, {0, 0, 0, 0, 0, 0, 0x01, 0})}));
}

TEST(PhaseControls, GroupedAndWritten) {
    auto controls =
        kv4590::toPhaseControls(reply({dataItem(4, 3, 2, 1, {1}), dataItem(4, 3, 2, 2, {0}),
                                       dataItem(4, 3, 3, 1, {1}), dataItem(4, 3, 3, 2, {1})}));
    ASSERT_TRUE(controls);
    EXPECT_EQ(*controls, (std::vector<PhaseControl>{{1, 1, 1}, {2, 0, 1}}));
    EXPECT_FALSE(kv4590::toPhaseControls(reply({dataItem(4, 3, 2, 1)})));
    EXPECT_EQ(kv4590::phaseControlItems({{5, 1, 0}}),
              (std::vector<FrameData>{dataItem(4, 3, 2, 5, {1}), dataItem(4, 3, 3, 5, {0})}));
}

TEST(PerPhase, BothWays) {
    EXPECT_EQ(kv4590::perPhaseValue({{3, 5}, {70, 9}}), perPhase({{2, 5}}));
    // The later entry for a phase wins; phase 64 is the last byte; phase 0 is dropped.
    EXPECT_EQ(kv4590::perPhaseValue({{1, 4}, {1, 6}, {64, 300}, {0, 1}}),
              perPhase({{0, 6}, {63, 44}}));
    EXPECT_EQ(kv4590::perPhaseValue({}), Bytes(64, 0));

    EXPECT_EQ(kv4590::perPhaseSeconds(perPhase({{2, 5}})), (std::vector<LaterSecond>{{3, 5}}));
    EXPECT_EQ(kv4590::perPhaseSeconds(perPhase({{0, 1}, {63, 255}})),
              (std::vector<LaterSecond>{{1, 1}, {64, 255}}));
    EXPECT_TRUE(kv4590::perPhaseSeconds({}).empty());
}

TEST(LaterEarlyConvert, ItemsAndRecords) {
    auto stages = kv4590::toLaterEarlies(
        reply({dataItem(6, 2, 3, 2, perPhase({{2, 5}})), dataItem(6, 2, 3, 1, Bytes(64, 0))}));
    EXPECT_EQ(stages, (std::vector<LaterEarly>{{2, {{3, 5}}}, {1, {}}}));
    EXPECT_EQ(nlohmann::json(stages[0]),
              nlohmann::json::parse(R"({"no": 2, "second": [{"phase": 3, "second": 5}]})"));
    EXPECT_EQ(nlohmann::json(stages[1]), nlohmann::json::parse(R"({"no": 1, "second": null})"));

    auto in =
        nlohmann::json::parse(
            R"([{"no": 2, "second": [{"phase": 3, "second": 5}, {"phase": 70, "second": 9}]}])")
            .get<std::vector<LaterEarly>>();
    EXPECT_EQ(kv4590::laterEarlyItems(kv4590::kLaterStart, in),
              (std::vector<FrameData>{dataItem(6, 2, 3, 2, perPhase({{2, 5}}))}));
    EXPECT_EQ(kv4590::laterEarlyItems(kv4590::kEarlyEnd, in),
              (std::vector<FrameData>{dataItem(6, 2, 4, 2, perPhase({{2, 5}}))}));
}

TEST(GreenSeptumConvert, OwnObject) {
    EXPECT_EQ(kv4590::greenSeptumItems({{4, {{1, 3}}}}),
              (std::vector<FrameData>{dataItem(7, 2, 2, 4, perPhase({{0, 3}}))}));
    EXPECT_EQ(kv4590::toGreenSepta(reply({dataItem(7, 2, 2, 4, perPhase({{0, 3}, {5, 2}}))})),
              (std::vector<GreenSeptum>{{4, {{1, 3}, {6, 2}}}}));
}

TEST(PhaseJson, Keys) {
    EXPECT_EQ(nlohmann::json(PhaseLamp{1, {2}}), nlohmann::json::parse(R"({"No":1,"Lamp":[2]})"));
    EXPECT_EQ(nlohmann::json(PhaseControl{1, 1, 0}),
              nlohmann::json::parse(R"({"no":1,"shield":1,"forbidden":0})"));
    EXPECT_EQ(nlohmann::json(PhaseConflict{1, {}}),
              nlohmann::json::parse(R"({"no":1,"conflict":null})"));
    auto c = configFromJson(R"({"no": 2, "lose_type_1": 33, "start_up_lose_time_3": 4,
                               "min_green": 300, "max_green_1": 1, "max_green_2": 2,
                               "extend_green": 3, "demand": [5, 1]})");
    EXPECT_EQ(c.StartUpLoseTime3, 4);
    EXPECT_EQ(c.ExtendGreen, 3);
    nlohmann::json j = c;
    EXPECT_EQ(j.size(), 30u);
    EXPECT_EQ(j["demand"], nlohmann::json::parse("[5, 1]"));
    EXPECT_EQ(j["gain_time_3"], 0);
    EXPECT_EQ(j.get<PhaseConfig>(), c);
    EXPECT_TRUE(nlohmann::json(PhaseConfig{})["demand"].is_null());
}

using Controller = test::SimController;

// Element and value of every item the controller answers to one query.
std::vector<std::pair<int, Bytes>> queried(kv4590::UdpClient& client, kv4590::Address a) {
    std::vector<std::pair<int, Bytes>> out;
    if (auto r = kv4590::query(client, {a}))
        for (const auto& d : r->Data) out.emplace_back(d.ItemID, d.ItemValue);
    return out;
}

const PhaseConfig* byNo(const std::vector<PhaseConfig>& records, std::int64_t no) {
    for (const auto& r : records)
        if (r.No == no) return &r;
    return nullptr;
}

TEST(PhaseSim, ConfigReadIgnoresItsArgument) {
    Controller c;
    auto all = c.client->ReadPhaseConfig({});
    ASSERT_TRUE(all) << all.error().text;
    EXPECT_EQ(c.client->ReadPhaseConfig({0}), all);
    EXPECT_EQ(c.client->ReadPhaseConfig({5, 6}), all);
    ASSERT_EQ(all->size(), 4u);
    const auto* one = byNo(*all, 1);
    const auto* two = byNo(*all, 2);
    ASSERT_TRUE(one && two);
    // Losing times of every phase, start-up gaining steps of phase 1, minimum greens.
    EXPECT_EQ(one->LoseTime1, 3);
    EXPECT_EQ(one->LoseTime2, 3);
    EXPECT_EQ(one->LoseTime3, 2);
    EXPECT_EQ(one->StartUpGainType1, 0x31);
    EXPECT_EQ(one->StartUpGainTime1, 6);
    EXPECT_EQ(one->StartUpGainType2, 0x10);
    EXPECT_EQ(one->StartUpGainTime2, 4);
    EXPECT_EQ(one->MinGreen, 15);
    EXPECT_EQ(two->LoseTime1, 5);
    EXPECT_EQ(two->MinGreen, 8);
    // Nothing else is asked.
    EXPECT_EQ(one->LoseType1, 0);
    EXPECT_EQ(one->MaxGreen1, 0);
    EXPECT_TRUE(one->Demand.empty());
    EXPECT_EQ(two->StartUpGainType1, 0);
}

TEST(PhaseSim, ConfigReadStopsAtRefusedFrame) {
    for (const char* refused : {"4.2.20.1", "4.2.27.4", "4.2.4.1"}) {
        Controller c({"--refuse", refused});
        auto r = c.client->ReadPhaseConfig({});
        ASSERT_FALSE(r) << refused;
        EXPECT_EQ(r.error().text, "read error") << refused;
    }
}

TEST(PhaseSim, ConfigWrittenAndReadBack) {
    Controller c;
    auto in = nlohmann::json::parse(R"([
        {"no": 1, "lose_type_1": 33, "lose_time_1": 4, "min_green": 300,
         "start_up_gain_type_1": 49, "start_up_gain_time_1": 9,
         "start_up_gain_type_2": -1, "start_up_gain_type_3": -1},
        {"no": 3, "lose_type_3": 16, "lose_time_3": 5, "start_up_gain_type_1": 16}])")
                  .get<std::vector<PhaseConfig>>();
    ASSERT_TRUE(c.client->WritePhaseConfig(in));
    auto back = c.client->ReadPhaseConfig({});
    ASSERT_TRUE(back) << back.error().text;
    const auto* one = byNo(*back, 1);
    const auto* three = byNo(*back, 3);
    ASSERT_TRUE(one && three);
    EXPECT_EQ(one->LoseTime1, 4);
    EXPECT_EQ(one->MinGreen, 300);
    EXPECT_EQ(one->StartUpGainType1, 49);
    EXPECT_EQ(one->StartUpGainTime1, 9);
    EXPECT_EQ(one->StartUpGainType2, 0x10);  // left alone
    EXPECT_EQ(three->LoseTime3, 5);
    EXPECT_EQ(three->LoseTime1, 3);
}

TEST(PhaseSim, ConfigWriteStopsAtRefusedItem) {
    Controller c({"--refuse", "4.2.27.4"});
    auto in = nlohmann::json::parse(R"([
        {"no": 2, "lose_type_1": 1, "lose_time_1": 9},
        {"no": 3, "lose_type_1": 1, "lose_time_1": 8},
        {"no": 4, "min_green": 20, "lose_type_1": 1, "lose_time_1": 7}])")
                  .get<std::vector<PhaseConfig>>();
    EXPECT_EQ(c.client->WritePhaseConfig(in).error().text, "write error");
    // The two items before the refused one stay written; the one after it was never sent.
    EXPECT_EQ(queried(*c.client, {4, 2, 4, 0}),
              (std::vector<std::pair<int, Bytes>>{{1, {3}}, {2, {9}}, {3, {8}}, {4, {5}}}));
}

TEST(PhaseSim, EmptyConfigWriteMakesNoExchange) {
    Controller c({"--drop", "1"});
    EXPECT_TRUE(c.client->WritePhaseConfig({}));
    EXPECT_TRUE(c.client->WritePhaseConfig(
        nlohmann::json::parse(R"([{"no": 2, "start_up_gain_type_1": 5}])")
            .get<std::vector<PhaseConfig>>()));
}

TEST(PhaseSim, LampsControlsAndConflicts) {
    Controller c;
    EXPECT_EQ(c.client->ReadPhaseNum(), 4);
    EXPECT_EQ(c.client->ReadPhaseLamp(),
              (std::vector<PhaseLamp>{{1, {1}}, {2, {2}}, {3, {3}}, {4, {4}}}));
    ASSERT_TRUE(c.client->WritePhaseLamp({{2, {5, 2}}}));
    EXPECT_EQ(c.client->ReadPhaseLamp()->at(1), (PhaseLamp{2, {5, 2}}));

    ASSERT_TRUE(c.client->WritePhaseControl({{2, 1, 1}}));
    EXPECT_EQ(c.client->ReadPhaseControl(),
              (std::vector<PhaseControl>{{1, 0, 0}, {2, 1, 1}, {3, 0, 0}, {4, 0, 0}}));

    EXPECT_EQ(c.client->ReadPhaseConflict({}),
              (std::vector<PhaseConflict>{{1, {4, 3}}, {2, {3}}, {3, {2, 1}}, {4, {1}}}));
    ASSERT_TRUE(c.client->WritePhaseConflict({{4, {1, 3}}}));
    EXPECT_EQ(c.client->ReadPhaseConflict({4, 1}),
              (std::vector<PhaseConflict>{{4, {3, 1}}, {1, {4, 3}}}));
}

TEST(PhaseSim, LateStartEarlyEndAndGreenIntervals) {
    Controller c;
    EXPECT_EQ(c.client->ReadLaterStart({3, 2}), (std::vector<LaterEarly>{{3, {{3, 3}}}, {2, {}}}));
    EXPECT_EQ(c.client->ReadLaterStart({})->size(), 4u);
    ASSERT_TRUE(c.client->WriteLaterStart({{2, {{3, 5}, {70, 9}}}}));
    EXPECT_EQ(c.client->ReadLaterStart({2}), (std::vector<LaterEarly>{{2, {{3, 5}}}}));

    EXPECT_EQ(c.client->ReadEarlyEnd(),
              (std::vector<LaterEarly>{{1, {{2, 2}}}, {2, {}}, {3, {{4, 2}}}, {4, {}}}));
    ASSERT_TRUE(c.client->WriteEarlyEnd({{4, {{1, 1}}}}));
    EXPECT_EQ(c.client->ReadEarlyEnd()->at(3), (LaterEarly{4, {{1, 1}}}));

    EXPECT_EQ(c.client->ReadGreenSeptum({2, 1}),
              (std::vector<GreenSeptum>{{2, {{3, 7}}}, {1, {{3, 5}, {4, 5}}}}));
    ASSERT_TRUE(c.client->WriteGreenSeptum({{2, {{3, 6}, {4, 6}}}}));
    EXPECT_EQ(c.client->ReadGreenSeptum({2}), (std::vector<GreenSeptum>{{2, {{3, 6}, {4, 6}}}}));
    // The conflict list is a different object and is untouched.
    EXPECT_EQ(c.client->ReadPhaseConflict({2}), (std::vector<PhaseConflict>{{2, {3}}}));
}

TEST(PhaseSim, RefusedRepliesAndEmptyWrites) {
    Controller c({"--error-replies"});
    // Each empty-list write still sends its one set frame.
    EXPECT_EQ(c.client->WritePhaseLamp({}).error().text, "write error");
    EXPECT_EQ(c.client->WritePhaseControl({}).error().text, "write error");
    EXPECT_EQ(c.client->WriteLaterStart({}).error().text, "write error");
    EXPECT_EQ(c.client->WriteEarlyEnd({}).error().text, "write error");
    EXPECT_EQ(c.client->WritePhaseConflict({}).error().text, "write error");
    EXPECT_EQ(c.client->WriteGreenSeptum({}).error().text, "write error");
    EXPECT_EQ(
        c.client->WritePhaseConfig({configFromJson(R"({"no": 2, "lose_type_1": 1})")}).error().text,
        "write error");
    EXPECT_EQ(c.client->ReadPhaseNum().error().text, "read error");
    EXPECT_EQ(c.client->ReadPhaseControl().error().text, "read error");
    EXPECT_EQ(c.client->ReadGreenSeptum({}).error().text, "read error");
}

TEST(PhaseSim, TooManyItemsRefusedBeforeSending) {
    Controller c({"--drop", "1"});
    // Without an exchange these fail at once instead of waiting for the missing reply.
    EXPECT_EQ(c.client->ReadLaterStart(std::vector<std::int64_t>(256, 1)).error().text,
              "read error");
    EXPECT_EQ(c.client->WritePhaseControl(std::vector<PhaseControl>(128)).error().text,
              "write error");
}

// Against a scripted controller that records the frames: what goes on the wire.

// The request's items as "address=value" texts.
using test::itemsOf;

// Answers every request as a well-behaved controller would, each item with one value byte 7,
// except the request naming `refused`, which gets the error reply of its kind.
test::Peer::Answer answering(std::string refused = {}) {
    return [refused](const FrameModel& req) -> std::optional<Bytes> {
        if (!req.Data.empty() && test::addressOf(req.Data[0]) == refused)
            return test::reply(
                req, req.FrameType == framex::kQuery ? framex::kQueryError : framex::kSetError);
        return test::reply(req, std::nullopt, [](const FrameData&) { return Bytes{7}; });
    };
}

TEST(PhaseFrames, ConfigReadSendsTheSameFramesWhateverTheArgument) {
    std::vector<std::string> want;
    for (int p = 1; p <= 4; ++p)
        for (int a : {4, 6, 8})
            want.push_back("4.2." + std::to_string(a) + "." + std::to_string(p));
    for (int a = 15; a <= 20; ++a) want.push_back("4.2." + std::to_string(a) + ".1");
    for (int p = 1; p <= 4; ++p) want.push_back("4.2.27." + std::to_string(p));
    for (const auto& args : std::vector<std::vector<std::int64_t>>{{}, {0}, {5, 6}}) {
        test::Peer peer(answering());
        auto c = test::clientOf(peer.address());
        auto records = c->ReadPhaseConfig(args);
        ASSERT_TRUE(records) << records.error().text;
        EXPECT_EQ(records->size(), 4u);
        auto requests = peer.requests();
        EXPECT_EQ(test::addressesOf(requests), want);
        for (const auto& r : requests) {
            EXPECT_EQ(r.FrameType, framex::kQuery);
            EXPECT_EQ(r.HostID, 1);
            EXPECT_EQ(r.IntersectionID, 1);
            EXPECT_EQ(r.FrameIndex, 1);
            EXPECT_TRUE(r.Data.at(0).ItemValue.empty());
        }
    }
}

TEST(PhaseFrames, ConfigReadStopsAtARefusedFrame) {
    // The last of the losing-time and start-up frames, and the last frame of all.
    for (auto [refused, sent] : {std::pair{"4.2.20.1", 18u}, std::pair{"4.2.27.4", 22u}}) {
        test::Peer peer(answering(refused));
        auto c = test::clientOf(peer.address());
        auto records = c->ReadPhaseConfig({});
        ASSERT_FALSE(records) << refused;
        EXPECT_EQ(records.error().text, "read error");
        EXPECT_EQ(peer.requests().size(), sent) << refused;
    }
}

TEST(PhaseFrames, ConfigWriteOneItemAFrameStoppingAtTheRefusedOne) {
    test::Peer peer(answering("4.2.6.1"));
    auto c = test::clientOf(peer.address());
    auto in = nlohmann::json::parse(R"([{"no": 1, "min_green": 300, "lose_type_1": 1,
        "lose_time_1": 4, "lose_type_2": 1, "lose_time_2": 3, "lose_type_3": 1, "lose_time_3": 2}])")
                  .get<std::vector<PhaseConfig>>();
    EXPECT_EQ(c->WritePhaseConfig(in).error().text, "write error");
    auto requests = peer.requests();
    std::vector<std::vector<std::string>> sent;
    for (const auto& r : requests) {
        EXPECT_EQ(r.FrameType, framex::kSet);
        sent.push_back(itemsOf(r));
    }
    EXPECT_EQ(sent, (std::vector<std::vector<std::string>>{
                        {"4.2.27.1=01 2C"}, {"4.2.4.1=04"}, {"4.2.6.1=03"}}));
}

TEST(PhaseFrames, OneFrameOperations) {
    using Call = std::function<bool(kv4590::UdpClient&)>;
    const auto seconds = bytex::hex(perPhase({{2, 5}}));
    struct Case {
        Call call;
        std::uint8_t type;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {[](auto& c) { return bool(c.ReadPhaseNum()); }, framex::kQuery, {"4.1.0.0="}},
        {[](auto& c) { return bool(c.ReadPhaseLamp()); }, framex::kQuery, {"4.2.2.0="}},
        {[](auto& c) { return bool(c.ReadPhaseControl()); },
         framex::kQuery,
         {"4.3.2.0=", "4.3.3.0="}},
        {[](auto& c) {
             return bool(c.ReadLaterStart({3, 258}));
         },
         framex::kQuery,
         {"6.2.3.3=", "6.2.3.2="}},
        {[](auto& c) { return bool(c.ReadLaterStart({})); }, framex::kQuery, {"6.2.3.0="}},
        {[](auto& c) { return bool(c.ReadEarlyEnd()); }, framex::kQuery, {"6.2.4.0="}},
        {[](auto& c) { return bool(c.ReadPhaseConflict({})); }, framex::kQuery, {"7.1.2.0="}},
        {[](auto& c) {
             return bool(c.ReadPhaseConflict({4, 1}));
         },
         framex::kQuery,
         {"7.1.2.4=", "7.1.2.1="}},
        {[](auto& c) { return bool(c.ReadGreenSeptum({})); }, framex::kQuery, {"7.2.2.0="}},
        {[](auto& c) { return bool(c.ReadGreenSeptum({2})); }, framex::kQuery, {"7.2.2.2="}},
        {[](auto& c) {
             return bool(c.WritePhaseLamp({{2, {1, 64}}}));
         },
         framex::kSet,
         {"4.2.2.2=80 00 00 00 00 00 00 01"}},
        {[](auto& c) {
             return bool(c.WritePhaseControl({{3, 1, 0}}));
         },
         framex::kSet,
         {"4.3.2.3=01", "4.3.3.3=00"}},
        {[](auto& c) {
             return bool(c.WritePhaseConflict({{1, {3, 1}}}));
         },
         framex::kSet,
         {"7.1.2.1=00 00 00 00 00 00 00 05"}},
        {[](auto& c) {
             return bool(c.WriteLaterStart({{2, {{3, 5}, {70, 9}}}}));
         },
         framex::kSet,
         {"6.2.3.2=" + seconds}},
        {[](auto& c) {
             return bool(c.WriteEarlyEnd({{2, {{3, 5}}}}));
         },
         framex::kSet,
         {"6.2.4.2=" + seconds}},
        {[](auto& c) {
             return bool(c.WriteGreenSeptum({{2, {{3, 5}}}}));
         },
         framex::kSet,
         {"7.2.2.2=" + seconds}},
        // An empty list still sends its set frame, with no item.
        {[](auto& c) { return bool(c.WritePhaseLamp({})); }, framex::kSet, {}},
        {[](auto& c) { return bool(c.WriteGreenSeptum({})); }, framex::kSet, {}},
    };
    for (const auto& tc : cases) {
        test::Peer peer(answering());
        auto c = test::clientOf(peer.address());
        // Reads fail on a one-byte set or seconds value, which is fine: only the frame counts.
        tc.call(*c);
        auto requests = peer.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].FrameType, tc.type);
        EXPECT_EQ(itemsOf(requests[0]), tc.items);
    }
}

}  // namespace
}  // namespace quorvel
