// quorvel-sim runs what the plan screen writes: stage and plan tables written through the
// client are what the simulator reads back, what its counts and cycle lengths say, and what
// its running state follows while the plan is in force.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "signal/2017/framex/frame.hpp"
#include "signal/2017/kv4590/udp_client.hpp"
#include "support/peer.hpp"
#include "support/support.hpp"

namespace {

using namespace quorvel;
using signal::Plan;
using signal::Stage;
using Numbers = std::vector<std::int64_t>;

// One value read with a query frame built by the codec alone.
bytex::Bytes rawValue(kv4590::UdpClient& client, std::uint8_t type, std::uint8_t obj,
                      std::uint8_t prop, std::uint8_t element) {
    framex::FrameModel f;
    f.HostID = 1;
    f.TscID = client.IdByte;
    f.IntersectionID = 1;
    f.FrameIndex = 1;
    f.FrameType = framex::kQuery;
    f.Data = {test::dataItem(type, obj, prop, element)};
    auto wire = client.Request(kv4590::escape(f.ToByte(), true));
    if (!wire) return {};
    auto reply = framex::Frames2Struct(kv4590::escape(*wire, false));
    if (!reply || reply->Data.empty()) return {};
    return reply->Data[0].ItemValue;
}

Plan plan(std::int64_t no, Numbers stages, Numbers times) {
    Plan p;
    p.PlanNo = no;
    p.StageNoChain = std::move(stages);
    p.StageTimeChain = std::move(times);
    return p;
}

struct Case {
    const char* name;
    std::vector<Stage> stages;  // empty: the starting stages stay
    std::vector<Plan> plans;
    std::vector<Stage> readStages;
    std::int64_t stageCount, planCount;
    int cycle;              // plan 1's cycle length after the write
    std::int64_t running;   // stage running right after the write
    std::set<int> green;    // phases (1 to 4) green in it
    std::int64_t stepTime;  // its duration
};

TEST(SimWrittenPlan, ReadBackCountsAndRunningStateFollowTheWrite) {
    const std::vector<Case> cases = {
        {"two stages, plan 1 starting with stage 2",
         {{1, {3}}, {2, {1, 2}}},
         {plan(1, {2, 1}, {20, 25})},
         {{1, {3}}, {2, {2, 1}}},
         2,
         1,
         45,
         2,
         {1, 2},
         20},
        {"starting stages, plan 1 of one step and plan 2 kept",
         {},
         {plan(1, {3}, {30}), plan(2, {1, 3}, {40, 35})},
         {{1, {2, 1}}, {2, {1}}, {3, {4, 3}}, {4, {3}}},
         4,
         2,
         30,
         3,
         {3, 4},
         30},
        {"a stage cleared by the filler runs with every phase red",
         {{1, {4}}},
         {plan(1, {2, 1}, {15, 15})},
         {{1, {4}}},
         1,
         1,
         30,
         2,
         {},
         15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A Tuesday in working hours: the daily plan runs plan 1 in local fixed cycle.
        test::Sim sim({"--udp", "127.0.0.1:0", "--clock", "2024-03-05 10:00:00"});
        auto client = test::clientOf(sim.address());
        if (!c.stages.empty()) {
            ASSERT_TRUE(client->WritePhaseStage(c.stages));
        }
        testing::internal::CaptureStdout();  // the plan write's diagnostic line
        auto written = client->WritePlan(c.plans);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(written) << written.error().text;

        auto stages = client->ReadPhaseStage({1, 2, 3, 4});
        ASSERT_TRUE(stages) << stages.error().text;
        EXPECT_EQ(*stages, c.readStages);
        auto plans = client->ReadPlan({1, 2, 3, 4, 5, 6, 7, 8});
        ASSERT_TRUE(plans) << plans.error().text;
        std::vector<Plan> used;
        for (const auto& p : *plans)
            if (!p.StageNoChain.empty())
                used.push_back(plan(p.PlanNo, p.StageNoChain, p.StageTimeChain));
        std::sort(used.begin(), used.end(),
                  [](const Plan& a, const Plan& b) { return a.PlanNo < b.PlanNo; });
        EXPECT_EQ(used, c.plans);
        EXPECT_EQ(client->ReadPhaseStageNum().value_or(-1), c.stageCount);
        EXPECT_EQ(client->ReadPlanNum().value_or(-1), c.planCount);
        EXPECT_EQ(rawValue(*client, 9, 2, 3, 1),
                  (bytex::Bytes{static_cast<std::uint8_t>(c.cycle >> 8),
                                static_cast<std::uint8_t>(c.cycle)}));

        // The written plan starts over at its first step.
        auto r = client->ReadRunning();
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_EQ(r->Model, 33);
        EXPECT_EQ(r->Plan, 1);
        EXPECT_EQ(r->Stage, c.running);
        EXPECT_EQ(r->RunTime + r->SurplusTime, c.stepTime);
        const std::int64_t lamps[] = {r->Phase1, r->Phase2, r->Phase3, r->Phase4};
        for (int p = 1; p <= 4; ++p)
            EXPECT_EQ(lamps[p - 1], c.green.contains(p) ? 0x20 : 0x10) << "phase " << p;
    }
}

}  // namespace
