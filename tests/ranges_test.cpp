// The writes refuse, before any frame, a value that its field's bytes cannot carry or that the
// read would give back as another number; the error names the field, the value and the range.
// Against the simulated controller, so that what is accepted is also read back unchanged.
#include "signal/2017/kv4590/ranges.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "signal/2017/kv4590/udp_client.hpp"
#include "support/peer.hpp"
#include "support/support.hpp"

namespace quorvel {
namespace {

using Client = kv4590::UdpClient;

// The fields that are read back as signed 16-bit numbers, each written alone and read back.
struct TwoByteField {
    // Doubles as the start of the expected error text, so it must be spelt exactly as the write
    // reports the field. Its ending also picks out min_green in the loop below.
    const char* name;
    // Puts the value under test into one field and keeps the record's other fields acceptable, so
    // that a refusal can come from that field alone.
    std::function<Status(Client&, std::int64_t)> write;
    // Fetches the same field from the controller again, after an accepted write.
    std::function<std::int64_t(Client&)> readBack;
    // Both ends are inclusive: they are written and expected back, while one step past either is
    // refused.
    kv4590::Range range;
};

// Takes the given member of the first record read. A failed or empty read is reported here and
// yields -999999, which no signed 16-bit field can hold, so it cannot match an edge by chance.
// EXPECT is used because ASSERT can't leave a function that returns a value.
std::int64_t first(const auto& result, auto member) {
    EXPECT_TRUE(result && !result->empty()) << (result ? "empty" : result.error().text);
    return result && !result->empty() ? (result->front().*member) : -999999;
}

TEST(FieldRanges, TwoByteFieldsReadBackSignedAreRefusedPastTheirEdges) {
    test::SimController sim;
    const TwoByteField fields[] = {
        {"scheme 1: motorized",
         [](Client& c, std::int64_t v) {
             return c.WriteScheme({{1, v, 5}});
         },
         [](Client& c) { return first(c.ReadScheme({1}), &signal::Scheme::Motorized); },
         kv4590::kTwoByteTime},
        {"scheme 1: sidewalk",
         [](Client& c, std::int64_t v) {
             return c.WriteScheme({{1, 5, v}});
         },
         [](Client& c) { return first(c.ReadScheme({1}), &signal::Scheme::Sidewalk); },
         kv4590::kTwoByteTime},
        {"plan 1: stage_time_chain[0]",
         [](Client& c, std::int64_t v) {
             signal::Plan p;
             p.PlanNo = 1;
             p.StageNoChain = {1};
             p.StageTimeChain = {v};
             return c.WritePlan({p});
         },
         [](Client& c) {
             // The plan is read back whole, and its first stage time is the one written, since the
             // plan has a single stage.
             auto plans = c.ReadPlan({1});
             EXPECT_TRUE(plans && plans->size() == 1);
             return plans && !plans->front().StageTimeChain.empty()
                        ? plans->front().StageTimeChain[0]
                        : 0;  // a zero duration is not listed
         },
         kv4590::kTwoByteTime},
        {"phase 2: min_green",
         [](Client& c, std::int64_t v) {
             signal::PhaseConfig p;
             p.No = 2;
             p.MinGreen = v;
             return c.WritePhaseConfig({p});
         },
         [](Client& c) {
             // The read is not narrowed to one phase, so phase 2 is searched for by number and not
             // taken by position.
             auto all = c.ReadPhaseConfig({});
             EXPECT_TRUE(all) << all.error().text;
             for (const auto& p : all ? *all : std::vector<signal::PhaseConfig>{})
                 if (p.No == 2) return p.MinGreen;
             // The type is spelt out because a lambda with a deduced return type needs the same
             // type from each return.
             return std::int64_t{-999999};
         },
         kv4590::kTwoByteTime},
        {"detector 1: flux_period",
         [](Client& c, std::int64_t v) {
             return c.WriteDetectorConfig({1, 2, v, 60, "A"});
         },
         [](Client& c) {
             // value_or puts a default record in place of a failed read, so the error itself is
             // not shown here; the caller just compares the number.
             return c.ReadDetectorConfig(1).value_or(signal::DetectorConfig{}).FluxPeriod;
         },
         kv4590::kTwoByteSigned},
        {"detector 1: occupancy_period",
         [](Client& c, std::int64_t v) {
             return c.WriteDetectorConfig({1, 2, 60, v, "A"});
         },
         [](Client& c) {
             return c.ReadDetectorConfig(1).value_or(signal::DetectorConfig{}).OccupancyPeriod;
         },
         kv4590::kTwoByteSigned},
    };
    for (const auto& f : fields) {
        const auto [min, max] = f.range;
        // min_green 0 means "not written": its lower edge is checked one up.
        const std::int64_t low = std::string(f.name).ends_with("min_green") ? min + 1 : min;
        // The edges are the values most easily lost to an off-by-one check, so both must be
        // accepted and come back the same.
        for (std::int64_t v : {low, max}) {
            SCOPED_TRACE(std::string(f.name) + " " + std::to_string(v));
            auto w = f.write(*sim.client, v);
            ASSERT_TRUE(w) << w.error().text;
            EXPECT_EQ(f.readBack(*sim.client), v);
        }
        // For a range of 0 to 32767 this tries -1, 32768, 40000 and 70000. 40000 fits 16 bits but
        // reads back signed as -25536; 70000 does not fit and would be cut to 4464. The lower
        // value starts from min, not low, so min_green is tried with -1 and its special 0 is left
        // out.
        for (std::int64_t v : {min - 1, max + 1, std::int64_t{40000}, std::int64_t{70000}}) {
            SCOPED_TRACE(std::string(f.name) + " " + std::to_string(v));
            // Counted anew for each value, because the accepted writes and reads above have
            // already sent frames.
            const auto before = sim.client->FramesSent();
            auto w = f.write(*sim.client, v);
            ASSERT_FALSE(w);
            EXPECT_EQ(w.error().text, std::string(f.name) + " " + std::to_string(v) +
                                          " is outside " + std::to_string(min) + " to " +
                                          std::to_string(max));
            EXPECT_EQ(sim.client->FramesSent(), before);  // nothing was sent
        }
    }
}

// Every family's write: a value its bytes cannot carry is refused with nothing sent; fields the
// write leaves out, and entries it drops, are not held against it.
TEST(FieldRanges, EachWriteRefusesWhatItWouldCutAndOnlyThat) {
    test::Objects store;
    test::Peer peer(store.answer());
    auto client = test::clientOf(peer.address());
    // Builds a list holding phase 1 alone, with the case's change applied last. The start-up types
    // are set to -1 first, which leaves those steps as they are; a case that wants one written
    // sets its type itself.
    auto phase1 = [](auto change) {
        signal::PhaseConfig p;
        p.No = 1;
        p.StartUpGainType1 = p.StartUpGainType2 = p.StartUpGainType3 = -1;
        change(p);
        return std::vector{p};
    };
    struct Case {
        const char* what;
        std::function<Status(Client&)> write;
        std::string error;  // empty: accepted
    };
    const Case cases[] = {
        {"plan number 258",
         [](Client& c) {
             // Cut to one byte, 258 would become 2 and the write would land on another plan.
             return c.WritePlan({{258, 0, 0, 0, 0, {1}, {30}, {}}});
         },
         "plan 258: plan_no 258 is outside 0 to 255"},
        {"stage 300 in a plan",
         [](Client& c) {
             // The index in the error counts from zero, so the second stage is stage_no_chain[1].
             return c.WritePlan({{1, 0, 0, 0, 0, {1, 300}, {30, 30}, {}}});
         },
         "plan 1: stage_no_chain[1] 300 is outside 0 to 255"},
        {"negative stage time",
         [](Client& c) {
             return c.WritePlan({{1, 0, 0, 0, 0, {1}, {-5}, {}}});
         },
         "plan 1: stage_time_chain[0] -5 is outside 0 to 32767"},
        {"a plan's unsent period",
         [](Client& c) {
             // The 99999 is far past two bytes, yet it passes because this write does not send the
             // period.
             return c.WritePlan({{1, 0, 99999, 0, 0, {1}, {30}, {}}});
         },
         ""},
        {"losing time 256",
         [&](Client& c) {
             return c.WritePhaseConfig(
                 phase1([](auto& p) { p.LoseType1 = 33, p.LoseTime1 = 256; }));
         },
         "phase 1: lose_time_1 256 is outside 0 to 255"},
        {"losing time of an unmarked step",
         [&](Client& c) {
             // The first step has a time but no type, so its 256 is not checked. The second step
             // is a valid one beside it, as an accepted case must also reach the peer.
             return c.WritePhaseConfig(
                 phase1([](auto& p) { p.LoseTime1 = 256, p.LoseType2 = 33, p.LoseTime2 = 5; }));
         },
         ""},
        {"start-up step kept as it is",
         [&](Client& c) {
             // Type 2 is still -1 from phase1, so the 300 beside it is not held against the write.
             return c.WritePhaseConfig(phase1(
                 [](auto& p) { p.StartUpGainTime2 = 300, p.LoseType2 = 33, p.LoseTime2 = 5; }));
         },
         ""},
        {"start-up step written",
         [&](Client& c) {
             // The same 300 as in the case before, but type 0 makes the step one that is written,
             // and now it is refused.
             return c.WritePhaseConfig(
                 phase1([](auto& p) { p.StartUpGainType2 = 0, p.StartUpGainTime2 = 300; }));
         },
         "phase 1: start_up_gain_time_2 300 is outside 0 to 255"},
        {"shield 256",
         [](Client& c) {
             return c.WritePhaseControl({{2, 256, 0}});
         },
         "phase 2: shield 256 is outside 0 to 255"},
        {"late start 300 s",
         [](Client& c) {
             return c.WriteLaterStart({{2, {{3, 300}}}});
         },
         "stage 2: second[0].second 300 is outside 0 to 255"},
        {"late start of phase 70, dropped",
         [](Client& c) {
             // The entry goes as a whole, so its 300 seconds are not checked either, unlike those
             // of phase 3 above.
             return c.WriteLaterStart({{2, {{70, 300}}}});
         },
         ""},
        {"conflict with phase 65, dropped",
         [](Client& c) {
             // Phase 2 stays in the list beside the dropped 65.
             return c.WritePhaseConflict({{1, {65, 2}}});
         },
         ""},
        {"green interval 256",
         [](Client& c) {
             return c.WriteGreenSeptum({{1, {{2, 256}}}});
         },
         "phase 1: second[0].second 256 is outside 0 to 255"},
        {"detector type 256",
         [](Client& c) {
             return c.WriteDetectorConfig({1, 256, 0, 0, ""});
         },
         "detector 1: type 256 is outside 0 to 255"},
        {"stage number 300",
         [](Client& c) {
             return c.WritePhaseStage({{300, {1}}});
         },
         "stage 300: no 300 is outside 0 to 255"},
        {"stage demand -1",
         [](Client& c) {
             // In an unsigned byte -1 would turn into 255.
             return c.WritePhaseStageControl({{1, -1, 0, 0}});
         },
         "stage 1: demand -1 is outside 0 to 255"},
        {"priority 256",
         [](Client& c) {
             return c.WritePriorityConfig({{1, 2, 256, 0}});
         },
         "priority entry 1: priority 256 is outside 0 to 255"},
        {"emergency stage 999",
         [](Client& c) {
             return c.WriteExigenceConfig({{1, 999, 0, 0}});
         },
         "emergency entry 1: stage_no 999 is outside 0 to 255"},
        {"period at 24:00",
         [](Client& c) {
             // 24 would fit the byte; here the clock sets the limit, so the last hour accepted is
             // 23.
             return c.WriteDailyPlan({{1, 0, {}, {{24, 0, 1, 33, ""}}}});
         },
         "daily plan 1: interval[0].hour 24 is outside 0 to 23"},
        {"period's plan 258",
         [](Client& c) {
             // Cut to a byte, this period would run plan 2 in place of 258.
             return c.WriteDailyPlan({{1, 0, {}, {{6, 0, 258, 33, ""}}}});
         },
         "daily plan 1: interval[0].plan_no 258 is outside 0 to 255"},
        {"annual plan's daily plan 300",
         [](Client& c) {
             return c.WriteSchedulingData({{1, 0, 1, {1}, {1}, {1}, 300}});
         },
         "annual plan 1: daily_plan_no 300 is outside 0 to 255"},
        {"weekday 9, which sets no bit",
         [](Client& c) {
             return c.WriteSchedulingData({{1, 0, 1, {9}, {1}, {1}, 1}});
         },
         ""},
        {"time zone 99999999999", [](Client& c) { return c.WriteTimeZone(99999999999); },
         "time_zone 99999999999 is outside -2147483648 to 2147483647"},
        {"time zone UTC+14", [](Client& c) { return c.WriteTimeZone(50400); }, ""},
        {"device id beyond four bytes", [](Client& c) { return c.WriteDeviceID(1LL << 31); },
         "device_id 2147483648 is outside -2147483648 to 2147483647"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // One peer serves all the cases and its list of requests grows, so each case compares with
        // the count at its own start.
        const auto before = peer.requests().size();
        auto w = c.write(*client);
        if (c.error.empty()) {
            EXPECT_TRUE(w) << w.error().text;
            // Success alone is not enough: a write that returned without sending anything would
            // pass the line above.
            EXPECT_GT(peer.requests().size(), before);
        } else {
            // Stops the test if the write was accepted, since there would be no error to read
            // below.
            ASSERT_FALSE(w);
            EXPECT_EQ(w.error().text, c.error);
            EXPECT_EQ(peer.requests().size(), before);
        }
    }
}

// Runs the same check from the command line, where the refusal has to become an exit status and a
// message. The peer is new and serves this one call, so its list of requests must be empty, not
// merely unchanged.
TEST(FieldRanges, CommandLineWriteSaysWhichFieldAndSendsNothing) {
    test::Objects store;
    test::Peer peer(store.answer());
    auto r = test::cli("--udp " + peer.address() +
                       R"( WriteScheme '[{"plan_no":1,"motorized":40000,"sidewalk":0}]')");
    EXPECT_EQ(r.status, 1);
    // The whole of the error output is compared, so an added prefix or a second line would fail
    // the test as well.
    EXPECT_EQ(r.err, "scheme 1: motorized 40000 is outside 0 to 32767\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(peer.requests().empty());
}

}  // namespace
}  // namespace quorvel
