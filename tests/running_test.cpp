// Running state and manual control: the pure conversions, then the request sequences against
// the simulated controller over UDP.
#include "signal/2017/kv4590/running.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>

#include "signal/2017/kv4590/request.hpp"
#include "signal/2017/kv4590/udp_client.hpp"
#include "support/peer.hpp"
#include "support/support.hpp"

namespace quorvel {
namespace {

using bytex::Bytes;

framex::FrameData item(std::uint8_t attribute, Bytes value, std::uint8_t element = 1) {
    return kv4590::setItem({13, 2, attribute, element}, std::move(value));
}

TEST(RunningRecord, Layout) {
    const Bytes wire{0x20, 0x21, 0x10, 0x40, 0x30, 0x01, 0x2C, 0xFF, 0xFF, 0x21, 0x03, 0x02};
    auto r = kv4590::runningFromValue(wire);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (signal::Running{.Model = 0x21,
                                   .Plan = 3,
                                   .Stage = 2,
                                   .StageState = 0x30,
                                   .RunTime = 300,
                                   .SurplusTime = -1,
                                   .Phase1 = 0x20,
                                   .Phase2 = 0x21,
                                   .Phase3 = 0x10,
                                   .Phase4 = 0x40}));
}

TEST(RunningRecord, TimesAreSigned16Bit) {
    struct Case {
        std::uint8_t high, low;
        std::int64_t time;
    };
    const Case cases[] = {
        {0xFF, 0xFF, -1}, {0x01, 0x2C, 300}, {0x7F, 0xFF, 32767}, {0x80, 0x00, -32768}};
    for (const auto& c : cases) {
        Bytes wire(12, 0xFF);
        wire[5] = c.high;
        wire[6] = c.low;
        wire[7] = c.high;
        wire[8] = c.low;
        auto r = kv4590::runningFromValue(wire);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->RunTime, c.time);
        EXPECT_EQ(r->SurplusTime, c.time);
        EXPECT_EQ(r->Model, 255);  // single bytes stay unsigned
    }
}

TEST(RunningRecord, OnlyExactlyTwelveBytes) {
    for (std::size_t n : {0u, 11u, 13u}) EXPECT_FALSE(kv4590::runningFromValue(Bytes(n, 1))) << n;

    auto reply = kv4590::buildRequest({0, 0, 0, 2}, framex::kQueryReply,
                                      {kv4590::setItem({203, 1, 0, 0}, Bytes(12, 0x10)),
                                       kv4590::setItem({203, 1, 0, 0}, Bytes(3, 0x99))});
    auto r = kv4590::runningFromReply(reply);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Plan, 0x10);
    reply.Data.clear();
    EXPECT_FALSE(kv4590::runningFromReply(reply));
}

TEST(StatusControlItems, Walk) {
    struct Case {
        const char* name;
        std::vector<framex::FrameData> items;
        std::optional<signal::StatusControl> status;
    };
    const Case cases[] = {
        {"mode only", {item(2, {0x21})}, signal::StatusControl{1, 0x21, 0, 0}},
        {"all three",
         {item(2, {0x14}), item(3, {4}), item(4, {7})},
         signal::StatusControl{1, 0x14, 4, 7}},
        {"later item overwrites, others ignored, first byte taken",
         {item(3, {4}), item(9, {}), item(3, {5, 6}), item(1, {0x33})},
         signal::StatusControl{1, 0, 5, 0}},
        {"no items", {}, signal::StatusControl{1, 0, 0, 0}},
        {"run mode without a value", {item(2, {})}, std::nullopt},
        {"stage without a value", {item(2, {0x21}), item(4, {})}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kv4590::statusControlFromItems(c.items), c.status) << c.name;
}

TEST(AppointStageValue, StageThenHoldTimeHighFirst) {
    struct Case {
        signal::AppointStage stage;
        Bytes wire;
    };
    const Case cases[] = {
        {{2, 300}, {0x02, 0x01, 0x2C}},
        {{2, 70000}, {0x02, 0x11, 0x70}},
        {{258, 0}, {0x02, 0x00, 0x00}},
        {{1, 65535}, {0x01, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) EXPECT_EQ(kv4590::appointStageValue(c.stage), c.wire);
}

TEST(RunningRecords, JsonKeysAndRoundTrip) {
    signal::Running r{1, 2, 3, 4, -5, 6, 7, 8, 9, 10};
    nlohmann::json j = r;
    EXPECT_EQ(j, nlohmann::json::parse(R"({"model":1,"plan":2,"stage":3,"stage_state":4,
        "runtime":-5,"surplus_time":6,"phase1":7,"phase2":8,"phase3":9,"phase4":10})"));
    EXPECT_EQ(j.get<signal::Running>(), r);

    signal::StatusControl s{1, 33, 2, 4};
    j = s;
    EXPECT_EQ(j, nlohmann::json::parse(R"({"cross":1,"model":33,"plan_no":2,"stage":4})"));
    EXPECT_EQ(j.get<signal::StatusControl>(), s);

    auto a =
        nlohmann::json::parse(R"({"no":3,"time":65535,"extra":1})").get<signal::AppointStage>();
    EXPECT_EQ(a, (signal::AppointStage{3, 65535}));
    EXPECT_EQ(nlohmann::json(a), nlohmann::json::parse(R"({"no":3,"time":65535})"));
    EXPECT_EQ(nlohmann::json::parse(R"({"no":3})").get<signal::AppointStage>().Time, 0);
}

// Against the simulated controller over UDP.

// A simulator on a port of the system's choosing, so tests may run side by side, with its clock
// on a working-day morning, when its schedule runs plan 1 in local fixed cycle.
std::vector<std::string> simArgs(std::vector<std::string> faults = {}) {
    faults.insert(faults.begin(), {"--udp", "127.0.0.1:0", "--clock", "2024-03-05 10:00:00"});
    return faults;
}

std::shared_ptr<kv4590::UdpClient> connect(const test::Sim& sim) {
    auto c = kv4590::NewUdpClientTyped(2, sim.address(), 2);
    EXPECT_TRUE(c) << c.error().text;
    return *c;
}

constexpr kv4590::Address kForceStage{17, 1, 2, 0};
constexpr kv4590::Address kForcePlan{17, 1, 3, 0};
constexpr kv4590::Address kForceRunMode{17, 1, 4, 1};

// The value the controller now holds for one object, asked directly.
Bytes stored(kv4590::UdpClient& c, kv4590::Address a) {
    auto reply = kv4590::query(c, {a});
    if (!reply || reply->Data.empty()) return {};
    return reply->Data.front().ItemValue;
}

// The run mode the controller reports now; -1 when it did not answer.
std::int64_t runMode(kv4590::UdpClient& c) {
    auto state = c.RunState(1);
    return state ? state->Model : -1;
}

TEST(RunningOnSim, StartsInLocalFixedCycle) {
    test::Sim sim(simArgs());
    auto c = connect(sim);
    auto running = c->ReadRunning();
    ASSERT_TRUE(running) << running.error().text;
    EXPECT_EQ(running->Model, 33);
    EXPECT_EQ(running->Plan, 1);
    EXPECT_GE(running->Stage, 1);
    auto state = c->RunState(7);  // the intersection argument reaches no frame
    ASSERT_TRUE(state) << state.error().text;
    EXPECT_EQ(state->Cross, 1);
    EXPECT_EQ(state->Model, 33);
    EXPECT_EQ(state->PlanNo, 1);
    EXPECT_GE(state->Stage, 1);
}

// A forced stage or plan is followed by the central mode that keeps it.
TEST(RunningOnSim, ForcedStageAndPlanThenGiveBack) {
    test::Sim sim(simArgs());
    auto c = connect(sim);

    ASSERT_TRUE(c->AppointStage(1, {2, 300}));
    EXPECT_EQ(stored(*c, kForceStage), (Bytes{0x02, 0x01, 0x2C}));
    EXPECT_EQ(stored(*c, kForceRunMode), Bytes{21});
    auto state = c->RunState(1);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->Model, 21);
    EXPECT_EQ(c->ReadRunning().value_or(signal::Running{.Model = -1}).Model, 21);

    ASSERT_TRUE(c->AppointStage(1, {2, 70000}));
    EXPECT_EQ(stored(*c, kForceStage), (Bytes{0x02, 0x11, 0x70}));

    ASSERT_TRUE(c->AppointPlan(0, 2));
    EXPECT_EQ(stored(*c, kForcePlan), Bytes{2});
    EXPECT_EQ(stored(*c, kForceRunMode), Bytes{20});
    state = c->RunState(1);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->Model, 20);
    EXPECT_EQ(state->PlanNo, 2);

    ASSERT_TRUE(c->AppointRunModel(1, 49));
    EXPECT_EQ(stored(*c, kForceRunMode), Bytes{49});
    EXPECT_EQ(runMode(*c), 49);

    ASSERT_TRUE(c->QuitAppoint(1));
    EXPECT_EQ(stored(*c, kForceRunMode), Bytes{32});
    EXPECT_EQ(runMode(*c), 33);
}

// A refused command is an error, and a refused plan or stage sends no run mode after it.
TEST(RunningOnSim, RefusedCommands) {
    {
        test::Sim sim(simArgs({"--refuse", "17.1.2.0"}));
        auto c = connect(sim);
        EXPECT_EQ(c->AppointStage(1, {2, 300}).error().text, "set error");
        EXPECT_EQ(stored(*c, kForceRunMode), Bytes{33});
    }
    {
        test::Sim sim(simArgs({"--refuse", "17.1.3.0"}));
        auto c = connect(sim);
        EXPECT_EQ(c->AppointPlan(0, 2).error().text, "set error");
        EXPECT_EQ(stored(*c, kForceRunMode), Bytes{33});
    }
    {
        // The controller itself refuses an unknown plan and run mode.
        test::Sim sim(simArgs());
        auto c = connect(sim);
        EXPECT_EQ(c->AppointPlan(0, 99).error().text, "set error");
        EXPECT_EQ(stored(*c, kForceRunMode), Bytes{33});
        EXPECT_EQ(c->AppointRunModel(1, 99).error().text, "set error");
        EXPECT_EQ(runMode(*c), 33);
    }
}

// When the run-mode frame fails the forced plan or stage stays sent; nothing is undone.
TEST(RunningOnSim, FailedRunModeLeavesTheForcedValue) {
    test::Sim sim(simArgs({"--refuse", "17.1.4.1"}));
    auto c = connect(sim);
    EXPECT_EQ(c->AppointPlan(0, 2).error().text, "set error");
    EXPECT_EQ(stored(*c, kForcePlan), Bytes{2});
    EXPECT_EQ(c->AppointStage(1, {3, 10}).error().text, "set error");
    EXPECT_EQ(stored(*c, kForceStage), (Bytes{0x03, 0x00, 0x0A}));
    EXPECT_EQ(c->QuitAppoint(1).error().text, "set error");
}

TEST(RunningOnSim, ErrorReplies) {
    test::Sim sim(simArgs({"--error-replies"}));
    auto c = connect(sim);
    EXPECT_EQ(c->ReadRunning().error().text, "read error");
    EXPECT_EQ(c->RunState(1).error().text, "read error");
    EXPECT_EQ(c->AppointRunModel(1, 21).error().text, "set error");
    EXPECT_EQ(c->QuitAppoint(1).error().text, "set error");
    EXPECT_EQ(c->AppointStage(1, {2, 300}).error().text, "set error");
    EXPECT_EQ(c->AppointPlan(0, 2).error().text, "set error");
}

// A link failure passes through with the link's own text.
TEST(RunningOnSim, LinkFailurePassesThrough) {
    test::Sim sim(simArgs({"--drop", "1"}));
    auto c = connect(sim);
    auto r = c->AppointPlan(0, 2);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text, "set error");
}

// Against a scripted controller that records the frames and answers as each case says.

struct Script {
    std::map<std::string, std::uint8_t> replyType;  // by the request's first address
    std::mutex m;
    test::Peer::Answer answer() {
        return [this](const framex::FrameModel& req) -> std::optional<Bytes> {
            std::lock_guard lock(m);
            auto it = replyType.find(test::addressOf(req.Data.at(0)));
            return test::reply(req,
                               it == replyType.end() ? std::nullopt : std::optional(it->second));
        };
    }
};

TEST(RunningFrames, CommandSequences) {
    using Call = std::function<Status(kv4590::UdpClient&)>;
    struct Case {
        const char* name;
        Call call;
        std::map<std::string, std::uint8_t> replyType;
        std::vector<std::pair<std::string, Bytes>> frames;  // one item each: address, value
        const char* error;                                  // nullptr: success
    };
    const Case cases[] = {
        {"forced stage, then central manual",
         [](auto& c) {
             return c.AppointStage(1, {2, 300});
         },
         {},
         {{"17.1.2.0", {0x02, 0x01, 0x2C}}, {"17.1.4.1", {21}}},
         nullptr},
        {"stage refused: no run mode",
         [](auto& c) {
             return c.AppointStage(1, {2, 300});
         },
         {{"17.1.2.0", framex::kSetError}},
         {{"17.1.2.0", {0x02, 0x01, 0x2C}}},
         "set error"},
        {"stage answered with another frame type still counts",
         [](auto& c) {
             return c.AppointStage(1, {2, 70000});
         },
         {{"17.1.2.0", framex::kQueryReply}},
         {{"17.1.2.0", {0x02, 0x11, 0x70}}, {"17.1.4.1", {21}}},
         nullptr},
        {"forced plan, then central adaptive",
         [](auto& c) { return c.AppointPlan(0, 3); },
         {},
         {{"17.1.3.0", {3}}, {"17.1.4.1", {20}}},
         nullptr},
        {"plan accepted only with a set reply",
         [](auto& c) { return c.AppointPlan(0, 3); },
         {{"17.1.3.0", framex::kQueryReply}},
         {{"17.1.3.0", {3}}},
         "set error"},
        {"plan refused: no run mode",
         [](auto& c) { return c.AppointPlan(0, 3); },
         {{"17.1.3.0", framex::kSetError}},
         {{"17.1.3.0", {3}}},
         "set error"},
        {"plan sent, run mode refused",
         [](auto& c) { return c.AppointPlan(0, 3); },
         {{"17.1.4.1", framex::kSetError}},
         {{"17.1.3.0", {3}}, {"17.1.4.1", {20}}},
         "set error"},
        {"run mode, low 8 bits",
         [](auto& c) { return c.AppointRunModel(1, 256 + 49); },
         {},
         {{"17.1.4.1", {49}}},
         nullptr},
        {"run mode refused",
         [](auto& c) { return c.AppointRunModel(1, 49); },
         {{"17.1.4.1", framex::kSetError}},
         {{"17.1.4.1", {49}}},
         "set error"},
        {"give control back",
         [](auto& c) { return c.QuitAppoint(1); },
         {},
         {{"17.1.4.1", {32}}},
         nullptr},
    };
    for (const auto& tc : cases) {
        Script script;
        script.replyType = tc.replyType;
        test::Peer peer(script.answer());
        auto c = test::clientOf(peer.address());
        auto r = tc.call(*c);
        if (tc.error) {
            ASSERT_FALSE(r) << tc.name;
            EXPECT_EQ(r.error().text, tc.error) << tc.name;
        } else {
            EXPECT_TRUE(r) << tc.name << ": " << r.error().text;
        }
        auto requests = peer.requests();
        ASSERT_EQ(requests.size(), tc.frames.size()) << tc.name;
        for (std::size_t i = 0; i < requests.size(); ++i) {
            const auto& f = requests[i];
            EXPECT_EQ(f.FrameType, framex::kSet) << tc.name;
            EXPECT_EQ(f.TscID, (std::array<std::uint8_t, 4>{0, 0, 0, 2}));
            EXPECT_EQ(f.IntersectionID, 1);
            ASSERT_EQ(f.Data.size(), 1u) << tc.name;
            EXPECT_EQ(test::addressOf(f.Data[0]), tc.frames[i].first) << tc.name;
            EXPECT_EQ(f.Data[0].ItemValue, tc.frames[i].second) << tc.name;
        }
    }
}

// Replies of every shape: the record, or "read error" for what cannot fill it.
TEST(RunningFrames, ReplyShapes) {
    struct Case {
        const char* name;
        std::uint8_t type;
        std::vector<framex::FrameData> items;
        bool running;        // ReadRunning, else RunState
        const char* expect;  // the record as JSON, or the error text
    };
    auto record = [](std::size_t n) { return test::dataItem(203, 1, 0, 0, Bytes(n, 0x10)); };
    const Case cases[] = {
        {"12 bytes",
         framex::kQueryReply,
         {record(12)},
         true,
         R"({"model":16,"phase1":16,"phase2":16,"phase3":16,"phase4":16,"plan":16,)"
         R"("runtime":4112,"stage":16,"stage_state":16,"surplus_time":4112})"},
        {"12 bytes and more items",
         framex::kQueryReply,
         {record(12), record(3)},
         true,
         R"({"model":16,"phase1":16,"phase2":16,"phase3":16,"phase4":16,"plan":16,)"
         R"("runtime":4112,"stage":16,"stage_state":16,"surplus_time":4112})"},
        {"11 bytes", framex::kQueryReply, {record(11)}, true, "read error"},
        {"13 bytes", framex::kQueryReply, {record(13)}, true, "read error"},
        {"no item", framex::kQueryReply, {}, true, "read error"},
        {"query error reply", framex::kQueryError, {record(12)}, true, "read error"},
        {"run mode only",
         framex::kQueryReply,
         {test::dataItem(13, 2, 2, 1, {0x21})},
         false,
         R"({"cross":1,"model":33,"plan_no":0,"stage":0})"},
        {"run mode without value",
         framex::kQueryReply,
         {test::dataItem(13, 2, 2, 1)},
         false,
         "read error"},
        {"run state refused",
         framex::kQueryError,
         {test::dataItem(13, 2, 2, 1, {0x21})},
         false,
         "read error"},
    };
    for (const auto& tc : cases) {
        test::Peer peer([&](const framex::FrameModel&) -> std::optional<Bytes> {
            return kv4590::buildRequest({0, 0, 0, 2}, tc.type, tc.items).ToByte();
        });
        auto c = test::clientOf(peer.address());
        std::string got;
        if (tc.running) {
            auto r = c->ReadRunning();
            got = r ? nlohmann::json(*r).dump() : r.error().text;
        } else {
            auto r = c->RunState(5);
            got = r ? nlohmann::json(*r).dump() : r.error().text;
        }
        EXPECT_EQ(got, tc.expect) << tc.name;
        auto requests = peer.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].FrameType, framex::kQuery);
        ASSERT_EQ(requests[0].Data.size(), 1u);
        EXPECT_EQ(test::addressOf(requests[0].Data[0]), tc.running ? "203.1.0.0" : "13.2.2.1");
        EXPECT_TRUE(requests[0].Data[0].ItemValue.empty());
    }
}

}  // namespace
}  // namespace quorvel
