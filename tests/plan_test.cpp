// Fixed-cycle plans and crossing schemes: value layouts, converters, and the frames the
// operations exchange with a scripted controller and with the simulator.
#include "signal/2017/kv4590/plan.hpp"

#include <gtest/gtest.h>

#include "signal/2017/kv4590/udp_client.hpp"
#include "support/peer.hpp"
#include "support/support.hpp"

using namespace quorvel;
using signal::Plan;
using signal::Scheme;
using test::dataItem;
using Items = std::vector<framex::FrameData>;
using Numbers = std::vector<std::int64_t>;
using Strings = std::vector<std::string>;

using test::clientOf;

namespace {

// The addresses of the items, in order.
Strings addresses(const Items& items) {
    return test::addressesOf(items);
}

bytex::Bytes zerosThen(std::size_t zeros, std::initializer_list<std::uint8_t> tail) {
    bytex::Bytes b(zeros, 0);
    b.insert(b.end(), tail);
    return b;
}

Plan plan(std::int64_t no, Numbers stages, Numbers times) {
    Plan p;
    p.PlanNo = no;
    p.StageNoChain = std::move(stages);
    p.StageTimeChain = std::move(times);
    return p;
}

}  // namespace

TEST(StageTimes, Layout) {
    EXPECT_EQ(kv4590::transformStageTimeInt2Byte({30, 25, 40}),
              zerosThen(26, {0x00, 0x28, 0x00, 0x19, 0x00, 0x1E}));
    EXPECT_EQ(kv4590::transformStageTimeInt2Byte({}), bytex::Bytes(32, 0));
    EXPECT_EQ(kv4590::transformStageTimeInt2Byte({40000}), zerosThen(30, {0x9C, 0x40}));
    EXPECT_EQ(kv4590::transformStageTimeInt2Byte(Numbers(17, 1)).size(), 34u);  // not cut

    struct Case {
        bytex::Bytes value;
        std::optional<Numbers> durations;
    };
    const Case cases[] = {
        {zerosThen(26, {0x00, 0x28, 0x00, 0x19, 0x00, 0x1E}), Numbers{30, 25, 40}},
        {{0x00, 0x0A, 0x00, 0x00}, Numbers{10}},  // a zero step is skipped
        {zerosThen(30, {0x9C, 0x40}), Numbers{-25536}},
        {{0x00, 0x05, 0x00, 0x00, 0x00, 0x07}, Numbers{7, 5}},
        {{}, Numbers{}},
        {{0x00, 0x1E, 0x00}, std::nullopt},  // odd length
    };
    for (const auto& c : cases) EXPECT_EQ(kv4590::transformStageTimeByte2Int(c.value), c.durations);
}

TEST(PlanItems, ModelToItems) {
    auto items = kv4590::transformModel2Plan(plan(1, {1, 2, 3}, {30, 25, 40}));
    EXPECT_EQ(addresses(items), (Strings{"9.2.6.1", "9.2.7.1"}));
    EXPECT_EQ(items[0].ItemValue, zerosThen(13, {3, 2, 1}));
    EXPECT_EQ(items[1].ItemValue, zerosThen(26, {0x00, 0x28, 0x00, 0x19, 0x00, 0x1E}));

    // Fillers for exactly the slots the list does not carry, in slot order after the list.
    auto one = kv4590::planItems({plan(5, {1}, {9})});
    ASSERT_EQ(one.size(), 16u);
    EXPECT_EQ(addresses(one)[0], "9.2.6.5");
    EXPECT_EQ(addresses(one)[2], "9.2.6.1");
    EXPECT_EQ(addresses(one)[8], "9.2.6.4");
    EXPECT_EQ(addresses(one)[10], "9.2.6.6");
    EXPECT_EQ(addresses(one)[15], "9.2.7.8");
    EXPECT_EQ(one[2].ItemValue, bytex::Bytes(16, 0));
    EXPECT_EQ(one[3].ItemValue, bytex::Bytes(32, 0));
    // Nine plans all numbered 0 carry no slot of 1 to 8: all eight are cleared after them.
    EXPECT_EQ(kv4590::planItems(std::vector<Plan>(9)).size(), 34u);
    EXPECT_EQ(kv4590::planItems({}).size(), 16u);

    // Plans 1..n in order: the frames the page has always sent.
    auto first = kv4590::planItems({plan(1, {1}, {9}), plan(2, {2}, {8})});
    Strings expected;
    for (int no = 1; no <= 8; ++no)
        for (int attr : {6, 7})
            expected.push_back("9.2." + std::to_string(attr) + "." + std::to_string(no));
    EXPECT_EQ(addresses(first), expected);
}

TEST(SchemeItems, FillersAreTheSlotsNotListed) {
    struct Case {
        std::vector<Scheme> schemes;
        std::vector<int> slots;  // element of each pair of items, in order
    };
    const Case cases[] = {
        {{{1, 5, 5}, {2, 6, 6}}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {{{2, 5, 5}}, {2, 1, 3, 4, 5, 6, 7, 8}},
        {{{8, 5, 5}, {3, 1, 1}}, {8, 3, 1, 2, 4, 5, 6, 7}},
        {{}, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const auto& c : cases) {
        auto items = kv4590::schemeItems(c.schemes);
        std::vector<int> slots;
        for (std::size_t i = 0; i < items.size(); i += 2) slots.push_back(items[i].ItemID);
        EXPECT_EQ(slots, c.slots);
    }
}

TEST(PlanItems, AttributesToModel) {
    struct Case {
        std::uint8_t attribute;
        bytex::Bytes value;
        bool ok;
        std::int64_t Plan::*field;
        std::int64_t expected;
    };
    const Case cases[] = {
        {2, {5, 9}, true, &Plan::CrossNo, 5},
        {3, {0x00, 0x78}, true, &Plan::Period, 120},
        {3, {0xFF, 0xFF}, true, &Plan::Period, -1},
        {3,
         {0x01, 0x02, 0x03, 0x04, 0x05},
         true,
         &Plan::Period,
         0},  // a length the number reading does not take
        {4, {0xC8}, true, &Plan::Coordinate, 200},
        {5, {0xFF, 0xFF, 0xFF}, true, &Plan::Offset, 16777215},
        {2, {}, false, &Plan::CrossNo, 0},
        {4, {}, false, &Plan::Coordinate, 0},
    };
    for (const auto& c : cases) {
        Plan p;
        EXPECT_EQ(kv4590::transformPlan2Model(p, c.attribute, c.value), c.ok) << int(c.attribute);
        EXPECT_EQ(p.*(c.field), c.expected) << int(c.attribute);
    }
    Plan p;
    EXPECT_TRUE(kv4590::transformPlan2Model(p, 6, zerosThen(12, {4, 0, 2, 1})));
    EXPECT_EQ(p.StageNoChain, (Numbers{1, 2, 4}));  // the zero step drops out of this chain only
    EXPECT_TRUE(kv4590::transformPlan2Model(p, 8, zerosThen(14, {32, 16})));
    EXPECT_EQ(p.AppearTypeChain, (Numbers{16, 32}));
    EXPECT_FALSE(kv4590::transformPlan2Model(p, 7, bytex::Bytes{0x00}));
    EXPECT_TRUE(kv4590::transformPlan2Model(p, 9, {}));
}

TEST(PlanItems, GroupedByPlanNumber) {
    auto plans = kv4590::plansFromItems({dataItem(9, 2, 6, 1, zerosThen(14, {2, 1})),
                                         dataItem(9, 2, 7, 1, zerosThen(28, {0, 20, 0, 10})),
                                         dataItem(9, 2, 6, 2, bytex::Bytes(16, 0)),
                                         dataItem(9, 2, 7, 2, bytex::Bytes(32, 0))});
    ASSERT_TRUE(plans);
    EXPECT_EQ(*plans, (std::vector<Plan>{plan(1, {1, 2}, {10, 20}),
                                         plan(2, {}, {})}));  // empty plans are kept
    EXPECT_EQ(kv4590::plansFromItems({dataItem(9, 2, 7, 1, {1, 2, 3})}), std::nullopt);
}

TEST(SchemeItems, BothWays) {
    auto items = kv4590::schemeItems({{1, 30, 15}, {2, 40000, 0}});
    ASSERT_EQ(items.size(), 16u);
    EXPECT_EQ(addresses(items)[0], "202.2.2.1");
    EXPECT_EQ(addresses(items)[1], "202.2.3.1");
    EXPECT_EQ(items[0].ItemValue, (bytex::Bytes{0x00, 0x1E}));
    EXPECT_EQ(items[2].ItemValue, (bytex::Bytes{0x9C, 0x40}));
    EXPECT_EQ(addresses(items)[15], "202.2.3.8");
    EXPECT_EQ(items[15].ItemValue, (bytex::Bytes{0, 0}));

    auto schemes = kv4590::schemesFromItems(
        {dataItem(202, 2, 2, 1, {0x00, 0x1E}), dataItem(202, 2, 3, 1, {0x00, 0x0F}),
         dataItem(202, 2, 2, 2, {0x9C, 0x40}), dataItem(202, 2, 3, 2, {0, 0}),
         dataItem(202, 2, 2, 3, {0, 0}), dataItem(202, 2, 3, 3, {0, 0})});
    ASSERT_TRUE(schemes);
    EXPECT_EQ(*schemes,
              (std::vector<Scheme>{{1, 30, 15}, {2, -25536, 0}}));  // both times zero: dropped
}

TEST(PlanRecords, RoundTripThroughJson) {
    Plan p = plan(1, {1, 2}, {30, 25});
    p.Period = 55;
    nlohmann::json j = p;
    EXPECT_EQ(
        j.dump(),
        R"({"appear_type_chain":null,"coordinate":0,"cross_no":0,"offset":0,"period":55,"plan_no":1,"stage_no_chain":[1,2],"stage_time_chain":[30,25]})");
    EXPECT_EQ(j.get<Plan>(), p);
    EXPECT_EQ(nlohmann::json(Scheme{3, 20, 10}).dump(),
              R"({"motorized":20,"plan_no":3,"sidewalk":10})");
    EXPECT_EQ(nlohmann::json(Scheme{3, 20, 10}).get<Scheme>(), (Scheme{3, 20, 10}));
}

TEST(PlanExchange, WritesEightSlotsAndReadsThemBack) {
    test::Objects store;
    store.put("9.1.0.0", {8});
    test::Peer peer(store.answer());
    auto client = clientOf(peer.address());

    // The diagnostic line goes to the program log, never to standard output.
    testing::internal::CaptureStdout();
    test::LogLines log;
    auto w = client->WritePlan({plan(1, {1, 2, 3}, {30, 25, 40})});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(log.lines().front(), "debug|_len :  1 ap  :  7");
    ASSERT_TRUE(w) << w.error().text;
    auto sent = peer.requests();
    ASSERT_EQ(sent.size(), 16u);
    EXPECT_EQ(test::addressesOf(sent)[0], "9.2.6.1");
    EXPECT_EQ(test::addressesOf(sent)[1], "9.2.7.1");
    EXPECT_EQ(test::addressesOf(sent)[15], "9.2.7.8");
    EXPECT_EQ(sent[0].Data[0].ItemValue, zerosThen(13, {3, 2, 1}));
    EXPECT_EQ(sent[0].FrameType, framex::kSet);

    auto plans = client->ReadPlan({1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_TRUE(plans) << plans.error().text;
    ASSERT_EQ(plans->size(), 8u);  // also the cleared slots
    EXPECT_EQ(plans->front(), plan(1, {1, 2, 3}, {30, 25, 40}));
    EXPECT_EQ((*plans)[1], plan(2, {}, {}));
    EXPECT_EQ(peer.requests().size(), 32u);
    EXPECT_EQ(*client->ReadPlanNum(), 8);

    auto before = peer.requests().size();
    EXPECT_EQ(*client->ReadPlan({}), std::vector<Plan>{});
    EXPECT_EQ(peer.requests().size(), before);
}

TEST(PlanExchange, WriteLimits) {
    test::Objects store;
    test::Peer peer(store.answer());
    auto client = clientOf(peer.address());

    {
        test::LogLines log;
        std::vector<Plan> nine;
        for (int no = 1; no <= 9; ++no) nine.push_back(plan(no, {1}, {1}));
        ASSERT_TRUE(client->WritePlan(nine));
        EXPECT_EQ(log.lines().front(), "debug|_len :  9 ap  :  -1");
    }
    EXPECT_EQ(peer.requests().size(), 18u);  // no filler

    // A seventeenth step has no room in the layout: nothing is sent.
    auto w = client->WritePlan({plan(1, {1}, {1}), plan(2, Numbers(17, 1), Numbers(17, 5))});
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().text, "write error");
    w = client->WritePlan({plan(1, {1}, Numbers(17, 5))});
    ASSERT_FALSE(w);
    EXPECT_EQ(peer.requests().size(), 18u);
    EXPECT_TRUE(client->WritePlan({plan(1, Numbers(16, 2), Numbers(16, 9))}));
}

TEST(PlanExchange, WritingOnePlanKeepsItAndClearsTheOthers) {
    // Plan 2 alone: it is written, then slots 1 and 3 to 8 cleared; slot 2 keeps what was sent.
    test::SimController sim;
    auto& client = sim.client;
    ASSERT_TRUE(client->WritePlan({plan(2, {3, 1}, {44, 22})}));
    auto plans = client->ReadPlan({1, 2, 3});
    ASSERT_TRUE(plans) << plans.error().text;
    std::sort(plans->begin(), plans->end(),
              [](const Plan& a, const Plan& b) { return a.PlanNo < b.PlanNo; });
    EXPECT_EQ(*plans,
              (std::vector<Plan>{plan(1, {}, {}), plan(2, {3, 1}, {44, 22}), plan(3, {}, {})}));

    ASSERT_TRUE(client->WriteScheme({{5, 31, 17}}));
    EXPECT_EQ(*client->ReadScheme({1, 2, 3, 4, 5, 6, 7, 8}), (std::vector<Scheme>{{5, 31, 17}}));
}

TEST(PlanExchange, ErrorRepliesAreRefused) {
    test::Objects store;
    store.refuseAt("9.2.7.2");
    test::Peer peer(store.answer());
    auto client = clientOf(peer.address());

    // A set error reply is a failed write, not a success.
    auto w = client->WritePlan({plan(1, {1}, {10}), plan(2, {2}, {20})});
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().text, "write error");
    EXPECT_EQ(peer.requests().size(), 4u);
    EXPECT_EQ(store.at("9.2.6.2"), zerosThen(15, {2}));  // written before the refusal

    // A query error reply is no data.
    auto r = client->ReadPlan({1, 2, 3});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "read error");
    EXPECT_EQ(peer.requests().size(), 8u);

    // A stage-time value of odd length cannot be read.
    store.refuseAt("");
    store.put("9.2.7.1", {0, 1, 2});
    EXPECT_EQ(client->ReadPlan({1}).error().text, "read error");
}

TEST(SchemeExchange, WritesEightSlotsAndListsTheUsedOnes) {
    test::Objects store;
    test::Peer peer(store.answer());
    auto client = clientOf(peer.address());

    ASSERT_TRUE(client->WriteScheme({{1, 30, 15}, {2, 40, 20}}));
    EXPECT_EQ(peer.requests().size(), 16u);
    EXPECT_EQ(store.at("202.2.3.8"), (bytex::Bytes{0, 0}));
    auto schemes = client->ReadScheme({1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_TRUE(schemes);
    EXPECT_EQ(*schemes, (std::vector<Scheme>{{1, 30, 15}, {2, 40, 20}}));
    EXPECT_EQ(test::addressesOf(peer.requests())[16], "202.2.2.1");
    EXPECT_EQ(test::addressesOf(peer.requests())[17], "202.2.3.1");

    auto before = peer.requests().size();
    EXPECT_EQ(*client->ReadScheme({}), std::vector<Scheme>{});
    EXPECT_EQ(peer.requests().size(), before);

    store.refuseAt("202.2.3.2");
    EXPECT_EQ(client->WriteScheme({{1, 5, 5}, {2, 6, 6}}).error().text, "write error");
    EXPECT_EQ(peer.requests().size(), before + 4);
    EXPECT_EQ(client->ReadScheme({1, 2}).error().text, "read error");
}

TEST(PlanSim, ReadWriteAndRefusal) {
    test::Sim sim({"--udp", "127.0.0.1:0", "--refuse", "9.2.7.3"});
    auto client = clientOf(sim.address());
    auto plans = client->ReadPlan({1, 2});
    ASSERT_TRUE(plans) << plans.error().text;
    EXPECT_EQ(plans->at(0), plan(1, {1, 2, 3, 4}, {30, 10, 30, 10}));

    testing::internal::CaptureStdout();
    auto w = client->WritePlan({plan(1, {2, 1}, {15, 25}), plan(2, {3}, {50}), plan(3, {1}, {9})});
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().text, "write error");
    plans = client->ReadPlan({1, 2});
    ASSERT_TRUE(plans);
    EXPECT_EQ(*plans, (std::vector<Plan>{plan(1, {2, 1}, {15, 25}), plan(2, {3}, {50})}));
    EXPECT_EQ(client->ReadPlan({3}).error().text, "read error");

    EXPECT_EQ(*client->ReadScheme({1, 2, 3, 4, 5, 6, 7, 8}),
              (std::vector<Scheme>{{1, 40, 20}, {2, 60, 25}}));
    ASSERT_TRUE(client->WriteScheme({{1, 33, 11}}));
    EXPECT_EQ(*client->ReadScheme({1, 2, 3, 4, 5, 6, 7, 8}), (std::vector<Scheme>{{1, 33, 11}}));
}

TEST(PlanSim, ErrorReplies) {
    test::Sim sim({"--udp", "127.0.0.1:0", "--error-replies"});
    auto client = clientOf(sim.address());
    EXPECT_EQ(client->ReadPlan({1}).error().text, "read error");
    testing::internal::CaptureStdout();
    EXPECT_EQ(client->WritePlan({}).error().text, "write error");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(client->ReadPlanNum().error().text, "read error");
}
