// Daily plans and the yearly scheduling table: slot layouts, masks, converters, and the frames
// the operations exchange with a scripted controller and with the simulator.
#include "signal/2017/kv4590/schedule.hpp"

#include <gtest/gtest.h>

#include "signal/2017/kv4590/request.hpp"
#include "signal/2017/kv4590/udp_client.hpp"
#include "support/peer.hpp"
#include "support/support.hpp"

using namespace quorvel;
using signal::DailyPlan;
using signal::Interval;
using signal::YearlyPlan;
using Numbers = std::vector<std::int64_t>;
using Strings = std::vector<std::string>;

using test::clientOf;

namespace {

bytex::Bytes zerosThen(std::size_t zeros, std::initializer_list<std::uint8_t> tail) {
    bytex::Bytes b(zeros, 0);
    b.insert(b.end(), tail);
    return b;
}

DailyPlan daily(std::int64_t no, std::vector<Interval> intervals) {
    DailyPlan p;
    p.No = no;
    p.Interval = std::move(intervals);
    return p;
}

std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>> times(
    const DailyPlan& p) {
    std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>> out;
    for (const auto& i : p.Interval) out.emplace_back(i.Hour, i.Minute, i.PlanNo, i.Model);
    return out;
}

YearlyPlan yearly(std::int64_t no, Numbers week, Numbers month, Numbers day) {
    YearlyPlan p;
    p.No = no;
    p.Priority = 2;
    p.Week = std::move(week);
    p.Month = std::move(month);
    p.Day = std::move(day);
    p.DailyPlanNo = 3;
    return p;
}

}  // namespace

TEST(DailyPlanItems, SlotLayout) {
    auto items =
        kv4590::transformModel2DailyPlan({daily(1, {{6, 30, 1, 33, ""}, {22, 0, 0, 49, ""}})});
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(test::addressOf(items[0]), "11.2.3.1");
    EXPECT_EQ(test::addressOf(items[1]), "11.2.4.1");
    EXPECT_EQ(test::addressOf(items[2]), "11.2.5.1");
    EXPECT_EQ(items[0].ItemValue, zerosThen(92, {22, 0, 6, 30}));
    EXPECT_EQ(items[1].ItemValue, zerosThen(46, {0, 1}));
    EXPECT_EQ(items[2].ItemValue, zerosThen(46, {49, 33}));

    auto empty = kv4590::transformModel2DailyPlan({daily(2, {})});
    EXPECT_EQ(empty[0].ItemValue, bytex::Bytes(96, 0));
    EXPECT_EQ(empty[1].ItemValue, bytex::Bytes(48, 0));
    EXPECT_EQ(empty[2].ItemValue, bytex::Bytes(48, 0));

    // Slot 48 is the first byte (pair) of each value.
    std::vector<Interval> full(48, Interval{1, 2, 3, 33, ""});
    full.back() = {23, 59, 8, 34, ""};
    auto all = kv4590::transformModel2DailyPlan({daily(3, full)});
    EXPECT_EQ(all[0].ItemValue[0], 23);
    EXPECT_EQ(all[0].ItemValue[1], 59);
    EXPECT_EQ(all[1].ItemValue[0], 8);
    EXPECT_EQ(all[2].ItemValue[0], 34);
}

TEST(DailyPlanItems, ReadBackInTimeOrder) {
    DailyPlan p;
    p.No = 1;
    ASSERT_TRUE(kv4590::transformDailyPlan2Model(p, 3, zerosThen(90, {7, 5, 22, 0, 6, 30})));
    ASSERT_TRUE(kv4590::transformDailyPlan2Model(p, 5, zerosThen(45, {255, 49, 33})));
    ASSERT_TRUE(kv4590::transformDailyPlan2Model(p, 4, zerosThen(45, {9, 0, 1})));
    ASSERT_TRUE(kv4590::transformDailyPlan2Model(p, 2, bytex::Bytes{4}));
    ASSERT_TRUE(
        kv4590::transformDailyPlan2Model(p, 9, bytex::Bytes{}));  // other attributes ignored
    p.Interval = kv4590::intervalsInUse(p);
    EXPECT_EQ(p.CrossNo, 4);
    // Slot 3 (07:05) has mode 255: not in use. Slot 2 (22:00) sorts after slot 1 (06:30).
    EXPECT_EQ(times(p), (decltype(times(p)){{6, 30, 1, 33}, {22, 0, 0, 49}}));
    EXPECT_EQ(p.Interval[0].Time, "");

    // Written out of time order, read back sorted.
    auto items = kv4590::transformModel2DailyPlan(
        {daily(1, {{12, 0, 2, 33, ""}, {0, 0, 1, 33, ""}, {6, 15, 3, 34, ""}})});
    DailyPlan back;
    for (const auto& d : items)
        ASSERT_TRUE(kv4590::transformDailyPlan2Model(back, d.PropertyID, d.ItemValue));
    back.Interval = kv4590::intervalsInUse(back);
    EXPECT_EQ(times(back), (decltype(times(back)){{0, 0, 1, 33}, {6, 15, 3, 34}, {12, 0, 2, 33}}));

    // Values shorter than their layout are malformed.
    DailyPlan bad;
    EXPECT_FALSE(kv4590::transformDailyPlan2Model(bad, 3, bytex::Bytes(95, 0)));
    EXPECT_FALSE(kv4590::transformDailyPlan2Model(bad, 4, bytex::Bytes(47, 0)));
    EXPECT_FALSE(kv4590::transformDailyPlan2Model(bad, 5, bytex::Bytes{}));
    EXPECT_FALSE(kv4590::transformDailyPlan2Model(bad, 2, bytex::Bytes{}));
}

TEST(SchedulingMasks, Encode) {
    struct Case {
        Numbers week, month, day;
        bytex::Bytes weekMask, monthMask, dayMask;
    };
    const Case cases[] = {
        {{1, 7}, {1, 12}, {1}, {0x83}, {0xF0, 0x03}, {0x80, 0x00, 0x00, 0x01}},
        {{1, 2, 3, 4, 5, 6, 7}, {}, {}, {0xFF}, {0xE0, 0x01}, {0x80, 0, 0, 0}},
        {{}, {}, {}, {0x80}, {0xE0, 0x01}, {0x80, 0, 0, 0}},
        {{0, 8, -1, 3, 3}, {0, 13}, {0, 32}, {0x89}, {0xE0, 0x01}, {0x80, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kv4590::weekMask(c.week), c.weekMask);
        EXPECT_EQ(kv4590::monthMask(c.month), c.monthMask);
        EXPECT_EQ(kv4590::dayMask(c.day), c.dayMask);
    }
    Numbers allDays;
    for (int d = 1; d <= 31; ++d) allDays.push_back(d);
    EXPECT_EQ(kv4590::dayMask(allDays), (bytex::Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(kv4590::bitString(kv4590::monthMask({1, 12})), "1111000000000011");
}

TEST(SchedulingMasks, Decode) {
    EXPECT_EQ(kv4590::weekFromMask(bytex::Bytes{0x83}), (Numbers{1, 7}));
    EXPECT_EQ(kv4590::weekFromMask(bytex::Bytes{0xFF}), (Numbers{6, 5, 4, 3, 2, 1, 7}));
    EXPECT_EQ(kv4590::weekFromMask(bytex::Bytes{0x80}), Numbers{});
    EXPECT_EQ(kv4590::monthFromMask(bytex::Bytes{0xF0, 0x03}), (Numbers{12, 1}));
    EXPECT_EQ(kv4590::monthFromMask(bytex::Bytes{0xE0, 0x01}), Numbers{});
    EXPECT_EQ(kv4590::dayFromMask(bytex::Bytes{0x80, 0x00, 0x00, 0x01}), (Numbers{1}));
    EXPECT_EQ(kv4590::dayFromMask(bytex::Bytes{0x40, 0x00, 0x00, 0x02}).front(), 31);
}

TEST(YearlyPlanItems, BothWays) {
    // The masks' diagnostic line goes to the program log, never to standard output.
    testing::internal::CaptureStdout();
    test::LogLines log;
    auto items = kv4590::transformModel2YearlyPlan({yearly(4, {1, 7}, {1, 12}, {1})});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(log.lines().back(),
              "debug|10000011 1111000000000011 10000000000000000000000000000001");
    ASSERT_EQ(items.size(), 5u);
    Strings addresses;
    for (const auto& d : items) addresses.push_back(test::addressOf(d));
    EXPECT_EQ(addresses, (Strings{"12.2.3.4", "12.2.4.4", "12.2.5.4", "12.2.6.4", "12.2.7.4"}));
    EXPECT_EQ(items[0].ItemValue, bytex::Bytes{2});
    EXPECT_EQ(items[4].ItemValue, bytex::Bytes{3});

    YearlyPlan back;
    back.No = 4;
    for (const auto& d : items)
        ASSERT_TRUE(kv4590::transformYearlyPlan2Model(back, d.PropertyID, d.ItemValue));
    EXPECT_EQ(back, yearly(4, {1, 7}, {12, 1}, {1}));
    ASSERT_TRUE(kv4590::transformYearlyPlan2Model(back, 2, bytex::Bytes{9}));
    EXPECT_EQ(back.CrossNo, 9);

    struct Bad {
        std::uint8_t attribute;
        bytex::Bytes value;
    };
    for (const auto& b :
         {Bad{3, {}}, Bad{4, {}}, Bad{5, {0xF0}}, Bad{6, {0x80, 0, 0}}, Bad{7, {}}}) {
        YearlyPlan p;
        EXPECT_FALSE(kv4590::transformYearlyPlan2Model(p, b.attribute, b.value))
            << int(b.attribute);
    }
}

TEST(ScheduleRecords, RoundTripThroughJson) {
    auto d = daily(1, {{7, 5, 1, 33, "07:05"}});
    d.Temp[1] = {1, 1, 1, 1, ""};
    nlohmann::json j = d;
    EXPECT_EQ(
        j.dump(),
        R"({"cross_no":0,"interval":[{"hour":7,"minute":5,"model":33,"plan_no":1,"time":"07:05"}],"no":1})");
    auto back = j.get<DailyPlan>();
    EXPECT_TRUE(back.Temp.empty());
    EXPECT_EQ(back.Interval, d.Interval);
    EXPECT_EQ(nlohmann::json(daily(2, {})).at("interval"), nullptr);

    auto y = yearly(1, {1, 2}, {1}, {});
    EXPECT_EQ(
        nlohmann::json(y).dump(),
        R"({"cross_no":0,"daily_plan_no":3,"day":null,"month":[1],"no":1,"priority":2,"week":[1,2]})");
    EXPECT_EQ(nlohmann::json(y).get<YearlyPlan>(), y);
}

TEST(DailyPlanExchange, WritesThreeFramesAndReadsBack) {
    test::Objects store;
    store.put("11.2.2.1", {1});
    store.put("11.1.0.0", {16});
    test::Peer peer(store.answer());
    auto client = clientOf(peer.address());

    ASSERT_TRUE(client->WriteDailyPlan({daily(1, {{22, 0, 0, 49, ""}, {6, 30, 1, 33, ""}})}));
    EXPECT_EQ(test::addressesOf(peer.requests()), (Strings{"11.2.3.1", "11.2.4.1", "11.2.5.1"}));
    auto plans = client->ReadDailyPlan({1});
    ASSERT_TRUE(plans) << plans.error().text;
    ASSERT_EQ(plans->size(), 1u);
    EXPECT_EQ((*plans)[0].No, 1);
    EXPECT_EQ(times((*plans)[0]), (decltype(times((*plans)[0])){{6, 30, 1, 33}, {22, 0, 0, 49}}));
    auto sent = test::addressesOf(peer.requests());
    EXPECT_EQ(Strings(sent.begin() + 3, sent.end()), (Strings{"11.2.3.1", "11.2.5.1", "11.2.4.1"}));
    EXPECT_EQ(*client->ReadDailyPlanNum(), 16);

    auto before = peer.requests().size();
    EXPECT_TRUE(client->WriteDailyPlan({}));
    EXPECT_EQ(*client->ReadDailyPlan({}), std::vector<DailyPlan>{});
    // A forty-ninth interval has no slot: nothing is sent.
    EXPECT_EQ(client->WriteDailyPlan({daily(1, std::vector<Interval>(49, {1, 0, 1, 33, ""}))})
                  .error()
                  .text,
              "write error");
    EXPECT_EQ(peer.requests().size(), before);
}

TEST(DailyPlanExchange, FailureStopsTheOperation) {
    test::Objects store;
    store.refuseAt("11.2.5.2");
    test::Peer peer(store.answer());
    auto client = clientOf(peer.address());

    EXPECT_TRUE(client->WriteDailyPlan({daily(1, {{1, 0, 1, 33, ""}})}));
    auto r = client->ReadDailyPlan({1, 2});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "read error");
    EXPECT_EQ(peer.requests().size(), 3u + 5u);  // plan 1, then plan 2 up to its run modes

    auto w = client->WriteDailyPlan({daily(1, {}), daily(2, {})});
    EXPECT_EQ(w.error().text, "write error");
    EXPECT_EQ(peer.requests().size(), 8u + 6u);  // stops at 11.2.5.2, the last item
    EXPECT_EQ(store.at("11.2.5.1"), bytex::Bytes(48, 0));

    // Values shorter than their layout.
    store.refuseAt("");
    store.put("11.2.3.1", bytex::Bytes(10, 0));
    EXPECT_EQ(client->ReadDailyPlan({1}).error().text, "read error");
}

TEST(YearlyPlanExchange, WritesFiveFramesAndReadsBack) {
    test::Objects store;
    store.put("12.1.0.0", {2});
    test::Peer peer(store.answer());
    auto client = clientOf(peer.address());

    testing::internal::CaptureStdout();
    auto w = client->WriteSchedulingData({yearly(1, {1, 2}, {3}, {4, 5})});
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(w) << w.error().text;
    EXPECT_EQ(test::addressesOf(peer.requests()),
              (Strings{"12.2.3.1", "12.2.4.1", "12.2.5.1", "12.2.6.1", "12.2.7.1"}));
    auto plans = client->ReadSchedulingData({1});
    ASSERT_TRUE(plans) << plans.error().text;
    EXPECT_EQ(*plans, (std::vector<YearlyPlan>{yearly(1, {2, 1}, {3}, {5, 4})}));
    auto sent = test::addressesOf(peer.requests());
    EXPECT_EQ(Strings(sent.begin() + 5, sent.end()),
              (Strings{"12.2.3.1", "12.2.4.1", "12.2.5.1", "12.2.6.1", "12.2.7.1"}));
    EXPECT_EQ(*client->ReadSchedulingNum(), 2);

    store.refuseAt("12.2.6.1");
    EXPECT_EQ(client->ReadSchedulingData({1}).error().text, "read error");
}

// Every item is still sent after a refusal, and the refusal is reported.
TEST(YearlyPlanExchange, WriteSendsEverythingAndReportsTheFirstFailure) {
    test::Objects store;
    store.refuseAt("12.2.4.1");
    test::Peer peer(store.answer());
    auto client = clientOf(peer.address());

    testing::internal::CaptureStdout();
    auto w = client->WriteSchedulingData({yearly(1, {1}, {1}, {1}), yearly(2, {2}, {2}, {2})});
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().text, "write error");
    EXPECT_EQ(peer.requests().size(), 10u);
    EXPECT_EQ(store.at("12.2.7.2"), bytex::Bytes{3});
    EXPECT_EQ(store.at("12.2.3.1"), bytex::Bytes{2});
}

// A controller that never answers: every frame is tried and the link error comes back.
TEST(YearlyPlanExchange, WriteToASilentControllerReportsTheLinkError) {
    auto client = clientOf("127.0.0.1:" + std::to_string(test::freeUdpPort()));
    testing::internal::CaptureStdout();
    auto w = client->WriteSchedulingData({yearly(1, {1}, {1}, {1})});
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(w);
    EXPECT_NE(w.error().text, "write error");
    EXPECT_FALSE(w.error().text.empty());
}

TEST(ScheduleSim, DailyAndYearlyPlansRoundTrip) {
    test::Sim sim({"--udp", "127.0.0.1:0"});
    auto client = clientOf(sim.address());
    auto plans = client->ReadDailyPlan({1});
    ASSERT_TRUE(plans) << plans.error().text;
    EXPECT_EQ(times(plans->at(0)), (decltype(times(plans->at(0))){{0, 0, 1, 33}}));

    ASSERT_TRUE(client->WriteDailyPlan({daily(4, {{18, 0, 2, 33, ""}, {6, 30, 1, 34, ""}})}));
    plans = client->ReadDailyPlan({4});
    ASSERT_TRUE(plans);
    EXPECT_EQ(times(plans->at(0)), (decltype(times(plans->at(0))){{6, 30, 1, 34}, {18, 0, 2, 33}}));

    auto yearlyPlans = client->ReadSchedulingData({1});
    ASSERT_TRUE(yearlyPlans);
    EXPECT_EQ(yearlyPlans->at(0).Week, (Numbers{5, 4, 3, 2, 1}));
    EXPECT_EQ(yearlyPlans->at(0).Month.size(), 12u);
    EXPECT_EQ(yearlyPlans->at(0).Day.size(), 31u);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(client->WriteSchedulingData({yearly(3, {6, 7}, {12}, {24, 25})}));
    testing::internal::GetCapturedStdout();
    yearlyPlans = client->ReadSchedulingData({3});
    ASSERT_TRUE(yearlyPlans);
    EXPECT_EQ(yearlyPlans->at(0), yearly(3, {6, 7}, {12}, {25, 24}));
}

// Over a serial line where every second reply is lost: the write goes on after the link error
// and the last item still arrives, and the error is reported.
TEST(ScheduleSim, YearlyWriteGoesOnAfterALostReply) {
    test::Sim sim({"--pty", "--drop", "2"});
    auto client = clientOf(sim.address(), 1);
    testing::internal::CaptureStdout();
    auto w = client->WriteSchedulingData({yearly(3, {1}, {1}, {1})});
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().text, "no response");
    // The sixth reply is lost as well; the seventh carries the daily plan number.
    EXPECT_FALSE(kv4590::query(*client, {{12, 2, 7, 3}}));
    auto last = kv4590::query(*client, {{12, 2, 7, 3}});
    ASSERT_TRUE(last) << last.error().text;
    EXPECT_EQ(last->Data.at(0).ItemValue, bytex::Bytes{3});
}
