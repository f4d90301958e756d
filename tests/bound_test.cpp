// The bound operations: their conversions without any socket, the results for an id without a
// client, the caches, and the page path through the method table against a simulated controller.
#include <gtest/gtest.h>

#include <regex>

#include "bridge/app_methods.hpp"
#include "operation/convert.hpp"
#include "operation_fixture.hpp"
#include "support/support.hpp"

namespace quorvel {
namespace {

using nlohmann::json;
using operation::Plan;
using Kind = bridge::CallResult::Kind;

// --- Conversions --------------------------------------------------------------------------------

TEST(Conversions, ControllerPlansBecomeStepLists) {
    // Three shapes of a plan: chains of equal length, no chains at all, and two stages with a
    // single time. The two chains are joined by index, so stage 2 at index 1 takes the 25 at index
    // 1.
    signal::Plan full;
    full.PlanNo = 3;
    full.StageNoChain = {1, 2, 4};
    full.StageTimeChain = {30, 25, 12};
    signal::Plan empty;
    empty.PlanNo = 4;
    signal::Plan shortTimes;
    shortTimes.PlanNo = 7;
    shortTimes.StageNoChain = {2, 1};
    shortTimes.StageTimeChain = {40};

    auto pages = operation::plansForPages({full, empty, shortTimes});
    ASSERT_EQ(pages.size(), 2u);  // the plan without stages is left out
    EXPECT_EQ(json(pages[0]), json::parse(R"({"no":3,"stage":[{"stage_no":1,"duration":30},
        {"stage_no":2,"duration":25},{"stage_no":4,"duration":12}]})"));
    // A time chain shorter than the stage chain: the step without a time lasts 0.
    EXPECT_EQ(json(pages[1]), json::parse(R"({"no":7,"stage":[{"stage_no":2,"duration":40},
        {"stage_no":1,"duration":0}]})"));
    EXPECT_TRUE(operation::plansForPages({}).empty());
}

// The reverse direction splits each step list into a stage chain and a time chain of equal length.
// What the pages do not supply stays at its default: crossing number 0 and an empty appear-type
// chain.
TEST(Conversions, PagePlansBecomeTwoChains) {
    std::vector<Plan> plans{{.No = 2, .Stage = {{1, 30}, {3, 20}}}, {.No = 5, .Stage = {}}};
    auto controller = operation::plansForController(plans);
    ASSERT_EQ(controller.size(), 2u);
    EXPECT_EQ(controller[0].PlanNo, 2);
    EXPECT_EQ(controller[0].StageNoChain, (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(controller[0].StageTimeChain, (std::vector<std::int64_t>{30, 20}));
    EXPECT_EQ(controller[0].CrossNo, 0);
    EXPECT_TRUE(controller[0].AppearTypeChain.empty());
    // A plan without steps sends two empty chains.
    EXPECT_EQ(controller[1].PlanNo, 5);
    EXPECT_TRUE(controller[1].StageNoChain.empty());
    EXPECT_TRUE(controller[1].StageTimeChain.empty());
    // The way back is not lossless: plan 5 has no steps, so plansForPages leaves it out and plan 2
    // alone returns.
    EXPECT_EQ(operation::plansForPages(controller), std::vector<Plan>{plans[0]});
}

TEST(Conversions, TextsAndUnits) {
    struct Clock {
        std::int64_t hour, minute;
        const char* text;
    };
    // Hours and minutes are padded to at least two digits, but a longer hour is not cut, so 123
    // and 7 give 123:07.
    for (auto [h, m, text] : {Clock{7, 5, "07:05"}, Clock{0, 0, "00:00"}, Clock{23, 59, "23:59"},
                              Clock{123, 7, "123:07"}})
        EXPECT_EQ(operation::intervalTimeText(h, m), text);

    struct Zone {
        std::int64_t seconds, hours;
    };
    // The division drops the fraction towards zero, not downwards: -5400 seconds are -1.5 hours
    // and give -1, 19800 are 5.5 and give 5, and 3599 still give 0.
    for (auto [seconds, hours] : {Zone{-5400, -1}, Zone{19800, 5}, Zone{-18000, -5}, Zone{0, 0},
                                  Zone{28800, 8}, Zone{3599, 0}})
        EXPECT_EQ(operation::zoneHours(seconds), hours) << seconds;

    // The fields are local time: years count from 1900 and months from 0, so tm_mon 2 is March.
    // mktime and the text under test use the same zone, so the expected text does not depend on
    // where the test runs.
    std::tm tm{};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 5;
    tm.tm_hour = 7;
    tm.tm_min = 8;
    tm.tm_sec = 9;
    // A negative value lets mktime work out whether daylight saving applies on that day.
    tm.tm_isdst = -1;
    auto t = std::chrono::system_clock::from_time_t(std::mktime(&tm));
    // The 999 milliseconds are cut off, not rounded up to second 10.
    EXPECT_EQ(operation::localClockText(t + std::chrono::milliseconds(999)), "2024-03-05 07:08:09");
}

// The flash record gives only its seconds to the joined record; its phase 3 does not appear in the
// JSON. The jumper pairs keep their order.
TEST(Conversions, CountDownRecordJoinsThreeObjects) {
    auto joined = operation::joinCountDowns({.Type = 2, .Baudrate = 9600, .FlashTime = 4},
                                            {.Phase = 3, .Second = 10}, {{1, 5}, {2, 6}});
    EXPECT_EQ(json(joined), json::parse(R"({"type":2,"baudrate":9600,"flash_time":4,"second":10,
        "jumper":[{"phase":1,"address":5},{"phase":2,"address":6}]})"));
    // Nothing received: the jumper list goes to the pages as null.
    EXPECT_EQ(json(operation::joinCountDowns({}, {}, {}))["jumper"], nullptr);
}

// --- Through the method table -------------------------------------------------------------------

class Bound : public ::testing::Test {
  protected:
    // The constructor body runs once every member exists, so the table is bound to a finished
    // registry. Members are destroyed in reverse order, so the table goes before the registry and
    // app it was bound to.
    Bound() { bridge::registerMethods(table, op, app); }

    // The controller's client, so that a test can see what the controller itself holds.
    std::int64_t addSim(const test::Sim& sim) {
        // The simulators are started on port 0, which lets the system pick a free port, so the
        // address has to be asked from the running simulator. The returned id is what the page
        // methods take as their first argument.
        auto added = op.Add(test::udpController("sim", sim.address(), 1)).value();
        return added.ID;
    }
    // The arguments are one JSON array with the controller's id first. A braced {id, 2} becomes an
    // array, while {{"type", -1}} becomes an object, because nlohmann::json reads a list of pairs
    // that each start with a string as an object.
    bridge::CallResult call(const std::string& method, json args) {
        return table.call("operation.Operation." + method, args);
    }
    // EXPECT is used because gtest's ASSERT macros need a function returning void. After a failure
    // the test therefore goes on with whatever value the call carried.
    json ok(const std::string& method, json args) {
        auto r = call(method, args);
        EXPECT_EQ(r.kind, Kind::Ok) << method << " " << args.dump() << ": " << r.error;
        return r.value;
    }

    test::LogCapture log;  // first in, last out: the registry's tasks log into it
    test::TempDir dir;
    operation::Operation op{dir.path() / "history.yaml"};
    bridge::App app;
    bridge::MethodTable table;
};

TEST_F(Bound, IdWithoutAClientGetsTheEmptyResult) {
    const std::int64_t unlinked = op.Add(test::unlinkedController("no link"))->ID;
    struct Case {
        const char* method;
        json further;
        json expected;
    };
    // Each row holds the arguments after the id and the result wanted. In the rows with double
    // brackets the outer list is the argument list and the inner one is a single argument that is
    // itself a list.
    const Case cases[] = {
        {"RunStatus_4590", json::array(), json::parse(R"({"model":0,"lighting":null})")},
        {"RunModel_4590", json::array(), 0},
        {"ReadRunning", json::array(), nullptr},
        {"GPSTiming", json::array(), nullptr},
        {"AppointPlan", {3}, nullptr},
        {"AppointStage", json::parse(R"([{"no":2,"time":30}])"), nullptr},
        {"AppointRunModel", {49}, nullptr},
        {"QuitAppoint", json::array(), nullptr},
        {"Time_4590", {0}, ""},
        {"Time_4590", {1}, ""},
        {"TimeZone_4590", {0, 0}, 0},
        {"TimeZone_4590", {1, 8}, 0},
        {"ReadPhaseNum_4590", json::array(), 0},
        {"TimeZoneSeconds_4590", {0, 0}, 0},
        {"ReadPhaseConfig_4590", json::array(), nullptr},
        {"WritePhaseConfig_4590", json::parse(R"([[{"no":1}]])"), nullptr},
        {"ReadCountDown_4590", json::array(), nullptr},
        {"WriteCountDown_4590", json::parse(R"([{"type":1,"second":5}])"), nullptr},
        {"ReadStage_4590", json::array(), nullptr},
        {"WriteStage_4590", json::parse(R"([[{"no":1,"phase":[1]}]])"), nullptr},
        {"ReadPlan_4590", json::array(), nullptr},
        {"WritePlan_4590", json::parse(R"([[{"no":1}]])"), nullptr},
        {"ReadScheme_4590", json::array(), nullptr},
        {"WriteScheme_4590", json::parse(R"([[{"plan_no":1}]])"), nullptr},
        {"ReadDailyPlan_4590", {1}, nullptr},
        {"WriteDailyPlan_4590", json::parse(R"([{"no":1}])"), nullptr},
        {"ReadYearPlan_4590", {1}, nullptr},
        {"WriteYearPlan_4590", json::parse(R"([{"no":1}])"), nullptr},
    };
    // Both ways of having no client are tried: a controller that is registered but unlinked, and
    // an id that was not registered here.
    for (std::int64_t id : {unlinked, std::int64_t{999}}) {
        for (const auto& c : cases) {
            // A braced initializer that did not become an array would change which arguments are
            // sent, so the row's shape is checked before it is used.
            ASSERT_TRUE(c.further.is_array()) << c.method;
            // The id goes first and the row's arguments follow one by one, so the AppointPlan row
            // {3} is sent as [id, 3].
            json args = json::array({id});
            for (const auto& a : c.further) args.push_back(a);
            EXPECT_EQ(ok(c.method, args), c.expected) << c.method << " for id " << id;
        }
    }
    // The caches are not consulted or filled for such an id.
    EXPECT_EQ(ok("ReadPlan_4590", {unlinked}), nullptr);
    // The loop above has already run a stage write for this id, so a write that filled the cache
    // without a client would show up here as a list instead of null.
    EXPECT_EQ(ok("ReadStage_4590", {unlinked}), nullptr);
}

TEST_F(Bound, RunStatusCombinesRunModeAndLampStates) {
    test::Sim sim({"--udp", "127.0.0.1:0"});
    auto id = addSim(sim);
    auto state = ok("RunStatus_4590", {id});
    // The client is asked directly, past the method table, to get a reference for what the page
    // method combined. The lamp states are fetched the same way below.
    auto mode = op.client(id)->RunState(id);
    ASSERT_TRUE(mode);
    EXPECT_EQ(state["model"], mode->Model);
    auto lamps = op.client(id)->ReadLightingGroupState();
    ASSERT_TRUE(lamps);
    // The first lamp is indexed below, so an empty list has to stop the test here.
    ASSERT_FALSE(lamps->empty());
    EXPECT_EQ(state["lighting"].size(), lamps->size());
    EXPECT_EQ(state["lighting"][0]["no"], (*lamps)[0].No);
    EXPECT_EQ(ok("RunModel_4590", {id}), mode->Model);
}

TEST_F(Bound, FailedLampReadGivesOnlyTheErrorAndIsLogged) {
    // This simulator refuses the lamp read but still answers the run mode, so one half of
    // RunStatus succeeds and the other fails. The page must then get no partial state, just the
    // error and a null value.
    test::Sim sim({"--udp", "127.0.0.1:0", "--refuse", "3.3.2.0"});
    auto id = addSim(sim);
    auto r = call("RunStatus_4590", {id});
    EXPECT_EQ(r.kind, Kind::Failed);
    EXPECT_EQ(r.error, "read error");
    EXPECT_EQ(r.value, nullptr);
    auto errors = log.at(spdlog::level::err);
    EXPECT_NE(std::find(errors.begin(), errors.end(), "read error"), errors.end());
    // The run mode alone still reads.
    EXPECT_TRUE(ok("RunModel_4590", {id}).is_number_integer());

    // A failed run-mode read: only the error goes to the page, and it is logged.
    test::Sim refusing({"--udp", "127.0.0.1:0", "--error-replies"});
    auto refused = addSim(refusing);
    // The first half has already logged the same text, so the number of errors so far is kept and
    // the search below starts behind them. Otherwise the old entry would satisfy the check.
    const auto logged = log.at(spdlog::level::err).size();
    auto mode = call("RunModel_4590", {refused});
    EXPECT_EQ(mode.kind, Kind::Failed);
    EXPECT_EQ(mode.error, "read error");
    EXPECT_EQ(mode.value, nullptr);
    auto errorsNow = log.at(spdlog::level::err);
    ASSERT_GT(errorsNow.size(), logged);
    EXPECT_NE(std::find(errorsNow.begin() + logged, errorsNow.end(), "read error"),
              errorsNow.end());
}

TEST_F(Bound, ManualControlIsForwarded) {
    test::Sim sim({"--udp", "127.0.0.1:0"});
    auto id = addSim(sim);
    // Each command goes through the method table and its effect is then read from the controller
    // by the client, so the check does not rest on the command's own answer.
    ok("AppointPlan", {id, 2});
    auto status = op.client(id)->RunState(id);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->PlanNo, 2);
    // The stage record goes on as received, a hold time of 0 included.
    ok("AppointStage", {id, {{"no", 2}, {"time", 0}}});
    // The status has to be read again, as the earlier one still describes the state under plan 2.
    status = op.client(id)->RunState(id);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->Stage, 2);
    EXPECT_EQ(status->Model, 21);
    ok("AppointRunModel", {id, 49});
    EXPECT_EQ(ok("RunModel_4590", {id}), 49);
    ok("QuitAppoint", {id});
    auto running = ok("ReadRunning", {id});
    for (const char* key : {"model", "plan", "stage", "stage_state", "runtime", "surplus_time",
                            "phase1", "phase2", "phase3", "phase4"})
        EXPECT_TRUE(running.contains(key)) << key;

    // A controller whose link is down: the link's own error text.
    sim.stop();
    // The wording of a link error is left open. It must not be empty, and it must differ from the
    // "set error" text.
    auto down = call("QuitAppoint", {id});
    EXPECT_EQ(down.kind, Kind::Failed);
    EXPECT_FALSE(down.error.empty());
    EXPECT_NE(down.error, "set error");
}

TEST_F(Bound, PlansAreServedFromTheCacheAfterTheFirstRead) {
    test::Sim sim({"--udp", "127.0.0.1:0"});
    auto id = addSim(sim);
    // The plans are read straight from the controller first and converted with plansForPages, so
    // the page method's answer is compared with an independent read.
    auto direct = op.client(id)->ReadPlan({1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_TRUE(direct);
    auto first = ok("ReadPlan_4590", {id});
    EXPECT_EQ(first, json(operation::plansForPages(*direct)));
    ASSERT_TRUE(first.is_array());

    // No exchange any more: the controller is gone, the plans are still there.
    sim.stop();
    // With the simulator stopped, an equal answer can come only from the cache. The failing scheme
    // read after it also confirms that the controller really is out of reach.
    EXPECT_EQ(ok("ReadPlan_4590", {id}), first);
    // Crossing plans are not cached.
    EXPECT_EQ(call("ReadScheme_4590", {id}).kind, Kind::Failed);
}

TEST_F(Bound, ForgetCacheReadsTheControllerAgainAndCacheTimesSayWhen) {
    test::Sim sim({"--udp", "127.0.0.1:0"});
    auto id = addSim(sim);
    // Both times are null until the first read of each kind. Plans and stages have separate
    // entries, as the end of this test relies on.
    EXPECT_EQ(ok("CacheTimes", {id}), (json{{"plans", nullptr}, {"stages", nullptr}}));
    auto plans = ok("ReadPlan_4590", {id});
    ok("ReadStage_4590", {id});
    auto times = ok("CacheTimes", {id});
    // The time is UTC with exactly three digits of milliseconds, in the form
    // 2026-12-31T08:00:00.125Z.
    const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    for (const char* key : {"plans", "stages"}) {
        ASSERT_TRUE(times[key].is_string()) << times.dump();
        EXPECT_TRUE(std::regex_match(times[key].get<std::string>(), iso)) << times.dump();
    }

    // Changed behind the program's back: the cache still answers the old plans ...
    signal::Plan changed;
    // Plan 1 gets a new chain and is written through the client. That path does not touch the page
    // cache, so the cache and the controller now differ.
    changed.PlanNo = 1;
    changed.StageNoChain = {2, 1};
    changed.StageTimeChain = {33, 44};
    ASSERT_TRUE(op.client(id)->WritePlan({changed}));
    EXPECT_EQ(ok("ReadPlan_4590", {id}), plans);
    // ... until it is forgotten; the next read asks the controller.
    EXPECT_EQ(ok("ForgetCache", {id}), nullptr);
    EXPECT_EQ(ok("CacheTimes", {id}), (json{{"plans", nullptr}, {"stages", nullptr}}));
    auto fresh = ok("ReadPlan_4590", {id});
    ASSERT_TRUE(fresh.is_array());
    EXPECT_EQ(fresh[0], json::parse(R"({"no":1,"stage":[{"stage_no":2,"duration":33},
        {"stage_no":1,"duration":44}]})"));
    EXPECT_TRUE(ok("CacheTimes", {id})["plans"].is_string());
    // The plan read after ForgetCache fills the plans entry alone. The stages were forgotten too
    // and stay null until they are read again.
    EXPECT_TRUE(ok("CacheTimes", {id})["stages"].is_null());
}

TEST_F(Bound, WrittenPlansReadBackExactlyAsWritten) {
    test::Sim sim({"--udp", "127.0.0.1:0"});
    auto id = addSim(sim);
    // Plan 2 is put before plan 1 on purpose: the pages must get the list back in the order they
    // wrote it, not sorted by number.
    json plans = json::parse(R"([{"no":2,"stage":[{"stage_no":3,"duration":25},
        {"stage_no":1,"duration":30}]},{"no":1,"stage":[{"stage_no":2,"duration":20}]}])");
    ok("WritePlan_4590", {id, plans});
    EXPECT_EQ(ok("ReadPlan_4590", {id}), plans);

    // What the controller holds now, read without the cache.
    auto stored = op.client(id)->ReadPlan({1, 2});
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 2u);
    // The order of the controller's answer is left open, so each record is recognized by its
    // number.
    for (const auto& p : *stored) {
        if (p.PlanNo == 2) {
            EXPECT_EQ(p.StageNoChain, (std::vector<std::int64_t>{3, 1}));
        } else {
            EXPECT_EQ(p.PlanNo, 1);
            EXPECT_EQ(p.StageTimeChain, (std::vector<std::int64_t>{20}));
        }
    }
}

TEST_F(Bound, FailedStageWriteKeepsTheCachedStages) {
    test::Sim sim({"--udp", "127.0.0.1:0"});
    auto id = addSim(sim);
    auto stages = ok("ReadStage_4590", {id});
    ASSERT_TRUE(stages.is_array());
    json other = json::parse(R"([{"no":1,"phase":[1]}])");
    // The link is cut after the stages were cached and before the write, so the write fails and
    // the read after it can be answered only from the cache. Had the failed write replaced the
    // entry, the new single stage would come back.
    sim.stop();
    EXPECT_EQ(call("WriteStage_4590", {id, other}).kind, Kind::Failed);
    EXPECT_EQ(ok("ReadStage_4590", {id}), stages);
}

TEST_F(Bound, StagesWrittenAreCached) {
    test::Sim sim({"--udp", "127.0.0.1:0"});
    auto id = addSim(sim);
    json stages = json::parse(R"([{"no":1,"phase":[1,3]},{"no":2,"phase":[2]}])");
    ok("WriteStage_4590", {id, stages});
    EXPECT_EQ(ok("ReadStage_4590", {id}), stages);
}

TEST_F(Bound, SchemesWithoutAnyPlanAreNull) {
    test::Sim sim({"--udp", "127.0.0.1:0"});
    auto id = addSim(sim);
    // The controller starts with schemes, so the null at the end is the result of the empty write
    // and not of a table that was empty from the start.
    EXPECT_TRUE(ok("ReadScheme_4590", {id}).is_array());
    // Writing an empty list clears the table. The next read then gives null, not an empty list,
    // and the pages have to expect both forms.
    ok("WriteScheme_4590", {id, json::array()});
    EXPECT_EQ(ok("ReadScheme_4590", {id}), nullptr);
}

TEST_F(Bound, CountDownIsReadJoinedAndWrittenPartByPart) {
    test::Sim sim({"--udp", "127.0.0.1:0"});
    auto id = addSim(sim);
    auto before = ok("ReadCountDown_4590", {id});
    for (const char* key : {"type", "baudrate", "flash_time", "second", "jumper"})
        EXPECT_TRUE(before.contains(key)) << key;

    // Type -1 alone writes nothing.
    ok("WriteCountDown_4590", {id, {{"type", -1}}});
    // The whole record is compared, so a change to any part, the jumpers included, would be
    // noticed.
    EXPECT_EQ(ok("ReadCountDown_4590", {id}), before);
    // Only the flash lead time.
    const std::int64_t second = before["second"].get<std::int64_t>() == 15 ? 12 : 15;
    ok("WriteCountDown_4590", {id, {{"type", -1}, {"second", second}}});
    auto after = ok("ReadCountDown_4590", {id});
    EXPECT_EQ(after["second"], second);
    // Putting the old seconds back into the copy lets one comparison show that no other field
    // moved.
    after["second"] = before["second"];
    EXPECT_EQ(after, before);
    // A record without "type" writes working mode 0.
    ok("WriteCountDown_4590", {id, {{"baudrate", 4800}}});
    // A missing type is read as 0, and 0 is not the -1 that means "leave alone", so the mode and
    // the baud rate are both written.
    auto mode0 = ok("ReadCountDown_4590", {id});
    EXPECT_EQ(mode0["type"], 0);
    EXPECT_EQ(mode0["baudrate"], 4800);
}

TEST_F(Bound, CountDownWritesOnlyWhatCarriesAValue) {
    // This controller refuses every set: whatever is sent fails.
    test::Sim sim({"--udp", "127.0.0.1:0", "--error-replies"});
    auto id = addSim(sim);
    // Since anything sent to this simulator fails, an Ok here means that nothing was sent at all.
    EXPECT_EQ(call("WriteCountDown_4590", {id, {{"type", -1}}}).kind, Kind::Ok);
    // Zero seconds and a null jumper list count as no value, so neither part is sent.
    EXPECT_EQ(
        call("WriteCountDown_4590", {id, {{"type", -1}, {"second", 0}, {"jumper", nullptr}}}).kind,
        Kind::Ok);
    // Ten seconds is a value, so the flash part is sent, is refused, and its failure reaches the
    // page.
    auto flash = call("WriteCountDown_4590", {id, {{"type", -1}, {"second", 10}}});
    EXPECT_EQ(flash.kind, Kind::Failed);
    EXPECT_EQ(flash.error, "write error");
    // A failed time-zone read answers only the error.
    auto zone = call("TimeZone_4590", {id, 0, 0});
    EXPECT_EQ(zone.kind, Kind::Failed);
    EXPECT_EQ(zone.error, "read error");
}

TEST_F(Bound, TimeZoneInHours) {
    test::Sim sim({"--udp", "127.0.0.1:0"});
    auto id = addSim(sim);
    // The second argument picks the direction: 1 writes the hours given, 0 reads. A write answers
    // 0, and -5 hours arrive at the controller as -18000 seconds.
    EXPECT_EQ(ok("TimeZone_4590", {id, 1, -5}), 0);
    auto seconds = op.client(id)->ReadTimeZone();
    ASSERT_TRUE(seconds);
    EXPECT_EQ(*seconds, -18000);
    EXPECT_EQ(ok("TimeZone_4590", {id, 0, 0}), -5);
    EXPECT_EQ(ok("TimeZone_4590", {id, 1, 0}), 0);
    // On a read the hours argument is ignored: 99 is neither written nor returned, and the answer
    // is the 0 stored just before.
    EXPECT_EQ(ok("TimeZone_4590", {id, 0, 99}), 0);
    // A zone that is not a whole number of hours can be stored through the client. The hour form
    // then shows 5 for 19800 and -1 for -5400, which is why there is a method in seconds as well.
    ASSERT_TRUE(op.client(id)->WriteTimeZone(19800));
    EXPECT_EQ(ok("TimeZone_4590", {id, 0, 0}), 5);
    ASSERT_TRUE(op.client(id)->WriteTimeZone(-5400));
    EXPECT_EQ(ok("TimeZone_4590", {id, 0, 0}), -1);
}

TEST_F(Bound, TimeZoneInSecondsCarriesHalfAndQuarterHours) {
    test::Sim sim({"--udp", "127.0.0.1:0"});
    auto id = addSim(sim);
    struct Case {
        std::int64_t seconds;
        bool written;
    };
    // 20700 is 5:45 and -34200 is -9:30. The limits -43200 and 50400, which are -12 and +14 hours,
    // are still accepted, while one second beyond either is refused. The last value would not even
    // fit in 32 bits.
    for (auto [seconds, written] :
         {Case{19800, true}, Case{20700, true}, Case{-34200, true}, Case{-43200, true},
          Case{50400, true}, Case{-43201, false}, Case{50401, false}, Case{99999999999, false}}) {
        // Each round starts from 3600, a value none of the cases uses, so the read below can tell
        // a refused write from one that went through.
        ASSERT_TRUE(op.client(id)->WriteTimeZone(3600));
        auto r = call("TimeZoneSeconds_4590", {id, 1, seconds});
        EXPECT_EQ(r.kind == Kind::Ok, written) << seconds << ": " << r.error;
        // What the controller holds: the zone written, or the one it had when refused.
        EXPECT_EQ(ok("TimeZoneSeconds_4590", {id, 0, 0}), written ? seconds : 3600) << seconds;
        if (!written) {
            EXPECT_NE(r.error.find("outside -43200 to 50400"), std::string::npos) << r.error;
        }
    }
}

TEST_F(Bound, WrittenTimeIsTheTimeShown) {
    test::Sim sim({"--udp", "127.0.0.1:0"});
    auto id = addSim(sim);
    // The clock is read on both sides of the call, so the time shown must lie between the two.
    // Comparing the texts works because the year comes first and every field is padded, which
    // makes text order time order.
    const auto before = operation::localClockText(std::chrono::system_clock::now());
    auto shown = ok("Time_4590", {id, 1}).get<std::string>();
    const auto after = operation::localClockText(std::chrono::system_clock::now());
    EXPECT_TRUE(std::regex_match(shown, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << shown;
    EXPECT_LE(before, shown);
    EXPECT_LE(shown, after);
    // For a read only the form is checked, since the answer depends on the clock the simulator
    // keeps.
    auto read = ok("Time_4590", {id, 0}).get<std::string>();
    EXPECT_TRUE(std::regex_match(read, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << read;
}

TEST_F(Bound, PhaseConfigPassesThrough) {
    test::Sim sim({"--udp", "127.0.0.1:0"});
    auto id = addSim(sim);
    auto phases = ok("ReadPhaseConfig_4590", {id});
    ASSERT_TRUE(phases.is_array());
    ASSERT_FALSE(phases.empty());
    json changed = phases;
    // Adding one makes sure the value differs from the stored one. The whole list is sent back, as
    // a page does when it saves.
    changed[0]["min_green"] = changed[0]["min_green"].get<int>() + 1;
    ok("WritePhaseConfig_4590", {id, changed});
    auto back = ok("ReadPhaseConfig_4590", {id});
    // The phase is found by its number, not its position, so the test holds whatever order the
    // controller answers in.
    auto same = std::find_if(back.begin(), back.end(),
                             [&](const json& p) { return p["no"] == changed[0]["no"]; });
    ASSERT_NE(same, back.end());
    EXPECT_EQ((*same)["min_green"], changed[0]["min_green"]);
}

// A page's save with a value its field cannot carry gets the error naming it, and the
// controller keeps what it had: the write path refuses it before the first frame.
TEST_F(Bound, SavesWithAValueOutOfItsFieldsRangeChangeNothing) {
    test::Sim sim({"--udp", "127.0.0.1:0"});
    auto id = addSim(sim);
    auto phases = ok("ReadPhaseConfig_4590", {id});
    ASSERT_TRUE(phases.is_array() && !phases.empty());
    json greener = phases;
    // The largest value the field carries is 32767, so 40000 is refused. The rest of the list is
    // valid, which shows that one bad field stops the whole save.
    greener[0]["min_green"] = 40000;
    struct Case {
        const char* method;
        json value;
        std::string error;
    };
    // The errors use the controller records' field names, not the pages': the duration of a plan's
    // first step is reported as stage_time_chain[0].
    const Case cases[] = {
        {"WritePlan_4590", json::parse(R"([{"no":1,"stage":[{"stage_no":1,"duration":40000}]}])"),
         "plan 1: stage_time_chain[0] 40000 is outside 0 to 32767"},
        {"WriteScheme_4590", json::parse(R"([{"plan_no":1,"motorized":40000,"sidewalk":10}])"),
         "scheme 1: motorized 40000 is outside 0 to 32767"},
        {"WritePhaseConfig_4590", greener,
         "phase " + std::to_string(phases[0]["no"].get<int>()) +
             ": min_green 40000 is outside 0 to 32767"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        // All three tables are read before and after every save, not just the one being saved, so
        // a side effect on another table would be caught too.
        const auto before = op.client(id)->ReadPlan({1, 2, 3, 4, 5, 6, 7, 8});
        const auto schemes = op.client(id)->ReadScheme({1, 2, 3, 4, 5, 6, 7, 8});
        const auto phaseConfig = op.client(id)->ReadPhaseConfig({});
        auto r = call(c.method, {id, c.value});
        EXPECT_EQ(r.kind, Kind::Failed);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(op.client(id)->ReadPlan({1, 2, 3, 4, 5, 6, 7, 8}), before);
        EXPECT_EQ(op.client(id)->ReadScheme({1, 2, 3, 4, 5, 6, 7, 8}), schemes);
        EXPECT_EQ(op.client(id)->ReadPhaseConfig({}), phaseConfig);
    }
}

TEST_F(Bound, DailyPlansGetTheirTimeTextAndWritesAreLogged) {
    test::Sim sim({"--udp", "127.0.0.1:0"});
    auto id = addSim(sim);
    // The key page_only belongs to no field of the record. It must not make the write fail, and it
    // is gone from the logged record checked below.
    json plan = json::parse(R"({"no":1,"interval":[{"hour":0,"minute":0,"plan_no":1,"model":33},
        {"hour":7,"minute":5,"plan_no":2,"model":33}],"page_only":"x"})");
    ok("WriteDailyPlan_4590", {id, plan});
    auto read = ok("ReadDailyPlan_4590", {id, 1});
    ASSERT_TRUE(read.is_array());
    ASSERT_FALSE(read.empty());
    std::vector<std::string> times;
    // The time text is added on the way to the pages. It was not in the plan written above, where
    // the second interval had just hour 7 and minute 5.
    for (const auto& i : read[0]["interval"]) times.push_back(i["time"]);
    EXPECT_EQ(times, (std::vector<std::string>{"00:00", "07:05"}));
    EXPECT_EQ(read[0]["cross_no"], 0);

    json year = json::parse(R"({"no":2,"priority":3,"week":[1,2],"month":[1],"daily_plan_no":1})");
    ok("WriteYearPlan_4590", {id, year});
    // Id 999 has no client, so nothing is written, yet the record is still logged. That makes four
    // logged records for two real writes.
    ok("WriteDailyPlan_4590", {999, {{"no", 9}}});
    ok("WriteYearPlan_4590", {999, {{"no", 8}}});
    std::vector<json> logged;
    // Other debug lines may be in the log as well, so those starting with a brace are taken as the
    // records. They come in call order: daily 1, yearly 2, then the two for id 999.
    for (const auto& line : log.at(spdlog::level::debug))
        if (line.starts_with("{")) logged.push_back(json::parse(line));
    ASSERT_EQ(logged.size(), 4u);
    EXPECT_EQ(logged[0]["interval"][1]["minute"], 5);
    EXPECT_FALSE(logged[0].contains("page_only"));
    EXPECT_EQ(logged[1]["week"], json({1, 2}));
    // The yearly plan was sent without days, and a list that is not given is logged as null, not
    // as an empty list.
    EXPECT_EQ(logged[1]["day"], nullptr);
    EXPECT_EQ(logged[2]["no"], 9);
    EXPECT_EQ(logged[3]["no"], 8);

    auto yearly = ok("ReadYearPlan_4590", {id, 2});
    ASSERT_TRUE(yearly.is_array());
    EXPECT_EQ(yearly[0]["priority"], 3);
    // A number the controller does not have: whatever the client gives, unchanged.
    auto direct = op.client(id)->ReadSchedulingData({40});
    // Whether the controller answers an unknown number with an error or an empty list is left
    // open. The page method must match the client's own answer, with an empty list turned into
    // null.
    auto missing = call("ReadYearPlan_4590", {id, 40});
    if (direct) {
        EXPECT_EQ(missing.kind, Kind::Ok);
        EXPECT_EQ(missing.value, direct->empty() ? json(nullptr) : json(*direct));
    } else {
        EXPECT_EQ(missing.kind, Kind::Failed);
        EXPECT_EQ(missing.error, direct.error().text);
    }
}

}  // namespace
}  // namespace quorvel
