// The method table: names, argument decoding, results and failures as the transports see them.
#include "bridge/method_table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/app_methods.hpp"
#include "operation_fixture.hpp"
#include "support/peer.hpp"
#include "support/support.hpp"

namespace quorvel {
namespace {

using bridge::CallResult;
using Kind = bridge::CallResult::Kind;
using nlohmann::json;

// Each test gets a fresh registry, app and filled method table. Members are built in the order
// they are declared, so dir must stay above op, which takes its history path from it, and op above
// app, whose initializer calls publishTo(op).
class Methods : public ::testing::Test {
  protected:
    // The body runs after the member initializers below, so the table is filled from an op and an
    // app that already exist.
    Methods() { bridge::registerMethods(table, op, app); }

    test::TempDir dir;
    operation::Operation op{dir.path() / "history.yaml"};
    bridge::App app{bridge::publishTo(op)};
    bridge::MethodTable table;
};

TEST_F(Methods, EveryPageFacingNameIsRegistered) {
    // EXPECT rather than ASSERT keeps the loop going after a failure, so one run reports every
    // name that is absent, not just the first.
    for (const char* name : {"main.App.Version",
                             "operation.Operation.LoadHistory",
                             "operation.Operation.Get",
                             "operation.Operation.Add",
                             "operation.Operation.Delete",
                             "operation.Operation.ReConnect",
                             "operation.Operation.Edit",
                             "operation.Operation.LoadComm",
                             "operation.Operation.RunStatus_4590",
                             "operation.Operation.RunModel_4590",
                             "operation.Operation.ReadRunning",
                             "operation.Operation.GPSTiming",
                             "operation.Operation.AppointPlan",
                             "operation.Operation.AppointStage",
                             "operation.Operation.AppointRunModel",
                             "operation.Operation.QuitAppoint",
                             "operation.Operation.Time_4590",
                             "operation.Operation.TimeZone_4590",
                             "operation.Operation.ReadPhaseConfig_4590",
                             "operation.Operation.WritePhaseConfig_4590",
                             "operation.Operation.ReadCountDown_4590",
                             "operation.Operation.WriteCountDown_4590",
                             "operation.Operation.ReadStage_4590",
                             "operation.Operation.WriteStage_4590",
                             "operation.Operation.ReadPlan_4590",
                             "operation.Operation.WritePlan_4590",
                             "operation.Operation.ReadScheme_4590",
                             "operation.Operation.WriteScheme_4590",
                             "operation.Operation.ReadDailyPlan_4590",
                             "operation.Operation.WriteDailyPlan_4590",
                             "operation.Operation.ReadYearPlan_4590",
                             "operation.Operation.WriteYearPlan_4590"})
        EXPECT_TRUE(table.has(name)) << name;
    // heartHandle is callable on the registry from C++, as a later test does, but it must not be
    // reachable by name through the table.
    EXPECT_FALSE(table.has("operation.Operation.heartHandle"));
}

TEST_F(Methods, VersionIsZero) {
    auto r = table.call("main.App.Version", json::array());
    ASSERT_EQ(r.kind, Kind::Ok);
    EXPECT_EQ(r.value, 0);
}

TEST_F(Methods, RegistryThroughTheTable) {
    // Null arguments pass for an empty list here. With nothing registered, the result is JSON null
    // and not an empty array, so a caller has to accept both forms.
    EXPECT_EQ(table.call("operation.Operation.Get", nullptr).value, nullptr);
    // The outer braces make the argument list and the inner ones its single object:
    // [{"name":"n1","model":1,"page_only":true}].
    auto added = table.call("operation.Operation.Add",
                            json::array({{{"name", "n1"}, {"model", 1}, {"page_only", true}}}));
    ASSERT_EQ(added.kind, Kind::Ok) << added.error;
    // The first controller added to an empty registry gets id 2. The Delete below and the
    // heartHandle call in the event test depend on that number.
    EXPECT_EQ(added.value["id"], 2);
    EXPECT_EQ(added.value["name"], "n1");
    // A nested record that was not sent comes back filled with zeros, while a field the registry
    // does not know, such as page_only, is dropped and not refused.
    EXPECT_EQ(added.value["canalization"]["sidewalk2"], 0);
    EXPECT_FALSE(added.value.contains("page_only"));
    auto list = table.call("operation.Operation.Get", json::array());
    ASSERT_TRUE(list.value.is_array());
    EXPECT_EQ(list.value[0]["name"], "n1");
    // Extra arguments are ignored; a missing one is the zero value.
    EXPECT_EQ(table.call("operation.Operation.Delete", json::array({2, "extra"})).kind, Kind::Ok);
    // The absent id decodes as 0. The only controller was deleted just before, so this also shows
    // that deleting an id nobody has still succeeds.
    EXPECT_EQ(table.call("operation.Operation.Delete", json::array()).kind, Kind::Ok);
    auto empty = table.call("operation.Operation.Add", json::array());
    ASSERT_EQ(empty.kind, Kind::Ok);
    EXPECT_EQ(empty.value["model"], 0);
}

TEST_F(Methods, ArgumentsOfTheWrongTypeAreRefusedWithAClearText) {
    // `mentions` is a piece of text the error must contain: the position of the argument, counted
    // from 1, or the field at fault. For TimeZone_4590 with [2, 1, true] the boolean is third, so
    // "argument 3" is expected.
    struct Case {
        const char* name;
        json args;
        const char* mentions;
    };
    const Case cases[] = {
        {"operation.Operation.Delete", json::array({"two"}), "argument 1"},
        {"operation.Operation.Add", json::array({{{"port", "4001"}}}), "port"},
        {"operation.Operation.Add", json::array({json::array({1})}), "object"},
        {"operation.Operation.AppointStage", json::array({2, {{"no", 1}, {"time", 2.5}}}), "time"},
        {"operation.Operation.WritePlan_4590", json::array({2, {{"no", 1}}}), "argument 2"},
        {"operation.Operation.TimeZone_4590", json::array({2, 1, true}), "argument 3"},
        {"operation.Operation.Get", json{{"not", "a list"}}, "array"},
        // Whole floats beyond the 64-bit range are refused, not cast.
        {"operation.Operation.Delete", json::array({1e30}), "argument 1"},
        {"operation.Operation.AppointStage", json::array({2, {{"no", -1e19}}}), "no"},
        // In lists of numbers inside records too.
        {"operation.Operation.WriteStage_4590",
         json::array({2, {{{"no", 1}, {"phase", {1, 1.11e77}}}}}), "phase"},
        {"operation.Operation.WriteStage_4590",
         json::array({2, {{{"no", 1}, {"phase", {-1e300}}}}}), "phase"},
        {"operation.Operation.WriteStage_4590", json::array({2, {{{"phase", {2.5}}}}}), "phase"},
        {"operation.Operation.WriteStage_4590", json::array({2, {{{"phase", {"1"}}}}}), "phase"},
        {"operation.Operation.WriteStage_4590", json::array({2, {{{"phase", 1}}}}), "phase"},
    };
    for (const auto& c : cases) {
        auto r = table.call(c.name, c.args);
        EXPECT_EQ(r.kind, Kind::BadArguments) << c.name << " " << c.args.dump();
        EXPECT_NE(r.error.find(c.mentions), std::string::npos) << r.error;
    }
    // The refused Add calls must leave nothing behind: arguments are decoded before the registry
    // is touched.
    EXPECT_TRUE(op.Get().empty());
    // A whole number sent as 3.0 is the number 3, in a list too.
    EXPECT_EQ(table.call("operation.Operation.AppointPlan", json::array({2, 3.0})).kind, Kind::Ok);
    // No controller is registered at this point, so id 2 names nobody and the calls still return
    // Ok. They check the decoding alone: 1.0 passes where the 2.5 above was refused.
    EXPECT_EQ(table
                  .call("operation.Operation.WriteStage_4590",
                        json::array({2, {{{"no", 1.0}, {"phase", {1.0, 2}}}}}))
                  .kind,
              Kind::Ok);
}

TEST_F(Methods, UnknownNamesAndFailures) {
    auto unknown = table.call("operation.Operation.Nothing", json::array());
    EXPECT_EQ(unknown.kind, Kind::UnknownName);
    EXPECT_NE(unknown.error.find("operation.Operation.Nothing"), std::string::npos);

    // The address is a path inside the fresh temporary directory where no port exists. Add still
    // succeeds and shows the trouble as status 99; the connection error itself comes back only
    // from ReConnect.
    auto added =
        table.call("operation.Operation.Add",
                   json::array({{{"model", 2}, {"address", (dir.path() / "no-port").string()}}}));
    ASSERT_EQ(added.kind, Kind::Ok);
    EXPECT_EQ(added.value["status"], 99);
    auto failed = table.call("operation.Operation.ReConnect", json::array({added.value["id"]}));
    EXPECT_EQ(failed.kind, Kind::Failed);
    EXPECT_TRUE(failed.error.starts_with("Conenct error :")) << failed.error;

    // A table of its own lets the test register handlers that throw, without disturbing the real
    // methods.
    bridge::MethodTable own;
    own.add("throws", [](const json&) -> Result<json> { throw std::runtime_error("boom"); });
    own.add("refuses", [](const json&) -> Result<json> { throw bridge::ArgumentError{"bad"}; });
    // Adding a name twice throws and leaves the first handler in place: the call below still
    // answers "boom" and not 1.
    EXPECT_THROW(own.add("throws", [](const json&) -> Result<json> { return 1; }),
                 std::logic_error);
    // An exception must not escape from call(). A runtime_error becomes Failed with its what() as
    // the text, whereas ArgumentError becomes BadArguments, so a handler can choose the kind of
    // failure by what it throws.
    auto boom = own.call("throws", json::array());
    EXPECT_EQ(boom.kind, Kind::Failed);
    EXPECT_EQ(boom.error, "boom");
    EXPECT_EQ(own.call("refuses", json::array()).kind, Kind::BadArguments);
}

TEST_F(Methods, EventsReachTheSinkGivenToTheStartHook) {
    auto sink = std::make_shared<test::RecordingSink>("online");
    // The fixture built app with publishTo(op), so handing the sink to startup is enough for the
    // registry's events to reach it; the test never calls setEventSink.
    app.startup(sink);
    EXPECT_EQ(app.context(), sink);
    table.call("operation.Operation.Add", json::array({{{"model", 1}, {"status", 0}}}));
    // The heartbeat result is fed in by hand: controller 2, added with status 0, goes to 1. The
    // event carries that new status and not the id, hence the 1 expected below.
    op.heartHandle(2, 1);
    ASSERT_EQ(sink->count(), 1u);
    EXPECT_EQ(sink->events()[0].first, "online");
    EXPECT_EQ(sink->events()[0].second, 1);
}

TEST(MethodTableAsync, EachCallRunsOnATaskOfItsOwn) {
    constexpr int kCalls = 4;
    bridge::MethodTable table;
    // The latch opens only once all four handlers have arrived. If calls ran one after another,
    // the first would wait alone until its deadline and set timedOut.
    std::latch together(kCalls);
    std::atomic<bool> timedOut{false};
    table.add("wait", [&](const json& args) -> Result<json> {
        together.count_down();
        // Every call must be running at once for this to return before the deadline.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The latch is polled because std::latch::wait has no timeout; blocking on it would hang
        // the test run instead of failing it.
        while (!together.try_wait()) {
            if (std::chrono::steady_clock::now() > until) {
                timedOut = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The arguments are 0 to 3, so exactly one of the four calls fails, which the count at the
        // end checks.
        if (args.at(0) == 1) return fail("one failed");
        return args.at(0);
    });
    std::mutex m;
    std::condition_variable cv;
    std::vector<CallResult> results;
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> onCaller{false};
    for (int i = 0; i < kCalls; ++i)
        table.callAsync("wait", json::array({i}), [&](CallResult r) {
            if (std::this_thread::get_id() == caller) onCaller = true;
            std::lock_guard lock(m);
            results.push_back(std::move(r));
            // Notifying while the lock is held matters: the test thread cannot leave its wait, and
            // go on to destroy the condition variable, before notify_all has returned.
            cv.notify_all();
        });
    std::unique_lock lock(m);
    // Twenty seconds is longer than the handlers' ten, so handlers that gave up still have time to
    // report, and the timedOut check below can then tell why the test failed.
    ASSERT_TRUE(
        cv.wait_for(lock, std::chrono::seconds(20), [&] { return results.size() == kCalls; }));
    EXPECT_FALSE(timedOut);
    EXPECT_FALSE(onCaller);
    int failed = 0;
    for (auto& r : results) {
        if (r.kind == Kind::Failed) {
            EXPECT_EQ(r.error, "one failed");
            ++failed;
        } else {
            EXPECT_EQ(r.kind, Kind::Ok);
        }
    }
    EXPECT_EQ(failed, 1);
}

TEST(DecodeCall, TakesCallsAndRefusesTheRestNestingIncluded) {
    // nested(2) gives "[[]]". As the call's own object is level one, nested(63) reaches level 64
    // and is taken, while nested(64) reaches 65 and is refused.
    auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    auto withArgs = [](const std::string& args) {
        return R"({"name":"main.App.Version","args":)" + args + "}";
    };
    std::string deepObjects;  // {"k":{"k":...}} inside the args, 64 levels in all
    // These 62 objects plus the call's object and one "[" make 64 levels. The refused case wraps
    // them in "[[" and so reaches 65.
    for (int i = 0; i < 62; ++i) deepObjects += R"({"k":)";
    deepObjects += "1" + std::string(62, '}');
    struct Case {
        const char* what;
        std::string text;
        const char* refusal;  // nullptr: decodes
    };
    // A refusal text of "64" for input that is deep and also not JSON shows that the depth limit
    // is reported ahead of the syntax error.
    const std::vector<Case> cases = {
        {"a call", withArgs("[1,2]"), nullptr},
        {"no arguments", R"({"name":"main.App.Version"})", nullptr},
        {"null arguments", withArgs("null"), nullptr},
        {"the deepest nesting taken (the call's object is the first level)", withArgs(nested(63)),
         nullptr},
        {"objects as deep", withArgs("[" + deepObjects + "]"), nullptr},
        {"brackets in a text do not nest",
         withArgs(R"(["[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[)"
                  R"([[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\"[["])"),
         nullptr},
        {"one level too deep", withArgs(nested(64)), "64"},
        {"objects one level too deep", withArgs("[[" + deepObjects + "]]"), "64"},
        {"160,000 nested arrays", withArgs(nested(160'000)), "64"},
        {"deep and not even JSON", std::string(100'000, '['), "64"},
        {"no JSON", "{name:", "JSON object"},
        {"no object", "[1]", "JSON object"},
        {"no name", R"({"args":[]})", "JSON object"},
        {"a name that is no text", R"({"name":1})", "JSON object"},
        {"arguments that are no list", withArgs(R"({"a":1})"), "array"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto call = bridge::decodeCall(c.text);
        if (!c.refusal) {
            ASSERT_TRUE(call) << call.error().text;
            EXPECT_EQ(call->name, "main.App.Version");
            // Absent and null arguments must both come out as an array, so code that uses a
            // decoded call need not handle a third form.
            EXPECT_TRUE(call->args.is_array());
        } else {
            ASSERT_FALSE(call);
            EXPECT_NE(call.error().text.find(c.refusal), std::string::npos) << call.error().text;
        }
    }
    EXPECT_EQ(bridge::decodeCall(withArgs("[1,2]"))->args, json::array({1, 2}));
}

// Collects the outcomes of asynchronous calls.
class Outcomes {
  public:
    // The callback keeps a plain pointer to this object, so an Outcomes must outlive the calls it
    // was given to. That is why the tests wait for outstanding calls before they end.
    std::function<void(CallResult)> collector() {
        return [this](CallResult r) {
            std::lock_guard lock(m_);
            results_.push_back(std::move(r));
            cv_.notify_all();
        };
    }
    std::size_t count() {
        std::lock_guard lock(m_);
        return results_.size();
    }
    // Counts only the calls turned away for lack of a place. Other failures, such as a timeout,
    // are also Failed but carry a different text.
    std::size_t busy() {
        std::lock_guard lock(m_);
        return std::count_if(results_.begin(), results_.end(), [](const CallResult& r) {
            return r.kind == Kind::Failed && r.error == bridge::kBusy;
        });
    }
    // Waits for at least n outcomes and returns false after 90 seconds, a limit that leaves room
    // for exchanges which each run into their deadline.
    bool waitFor(std::size_t n) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(90), [&] { return results_.size() >= n; });
    }
    // Outcomes are kept in order of arrival, not of calling. at() throws when the index is not
    // filled yet, so wait or check the count first.
    CallResult first() { return at(0); }
    CallResult at(std::size_t i) {
        std::lock_guard lock(m_);
        return results_.at(i);
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<CallResult> results_;
};

TEST_F(Methods, ADeadControllersBacklogIsRefusedAndNeverHoldsUpOthers) {
    // A controller that never answers: each exchange waits its full deadline. The pages poll it
    // faster than that.
    test::Peer dead([](const framex::FrameModel&) { return std::nullopt; });
    test::Sim live;
    auto add = [&](const std::string& address) {
        auto r = table.call("operation.Operation.Add",
                            json::array({json(test::udpController("c", address))}));
        EXPECT_EQ(r.kind, Kind::Ok) << r.error;
        return r.value["id"];
    };
    json deadId = add(dead.address());
    json liveId = add(live.address());

    constexpr std::size_t kPolls = 30;
    // The controller's running and waiting places: one running, eight waiting.
    constexpr std::size_t kPlaces = 9;
    Outcomes polls;
    for (std::size_t i = 0; i < kPolls; ++i)
        table.callAsync("operation.Operation.RunModel_4590", json::array({deadId}),
                        polls.collector());
    // The rest were answered at once, on this thread.
    EXPECT_EQ(polls.count(), kPolls - kPlaces);
    // 30 polls less 9 places leaves 21. Since count and busy are both 21, the outcomes already in
    // are all refusals and none of the admitted polls has finished.
    EXPECT_EQ(polls.busy(), kPolls - kPlaces);
    // A timed force talks to the same controller, but the backlog of polls does not take its
    // place: it waits for the controller, ahead of them.
    Outcomes force;
    table.callAsync("operation.Operation.AppointPlanTimed", json::array({deadId, 1, 5}),
                    force.collector());
    // Nothing has come back yet, neither a result nor a refusal, although the nine places are
    // full: the force was accepted on top of them.
    EXPECT_EQ(force.count(), 0u);

    // Another controller, and the registry, are answered while that backlog waits.
    Outcomes other;
    table.callAsync("operation.Operation.RunModel_4590", json::array({liveId}), other.collector());
    ASSERT_TRUE(other.waitFor(1));
    EXPECT_EQ(other.first().kind, Kind::Ok) << other.first().error;
    // This gives the check above its meaning: the live controller's answer came while polls of the
    // dead one were still outstanding.
    EXPECT_LT(polls.count(), kPolls) << "the other controller waited for the dead one";

    Outcomes removed;
    table.callAsync("operation.Operation.Delete", json::array({deadId}), removed.collector());
    ASSERT_TRUE(removed.waitFor(1));
    EXPECT_EQ(removed.first().kind, Kind::Ok);

    ASSERT_TRUE(polls.waitFor(kPolls));
    // Still 21 after all 30 outcomes are in and the controller has been deleted: the nine admitted
    // polls may fail, but not with the busy text.
    EXPECT_EQ(polls.busy(), kPolls - kPlaces) << "a call that had its place was refused";
    ASSERT_TRUE(force.waitFor(1));
    // Only the busy refusal is ruled out. How the force ends is left open, since its controller
    // does not answer and has been deleted meanwhile.
    EXPECT_EQ(force.busy(), 0u);
    table.call("operation.Operation.Delete", json::array({liveId}));
}

// The frame types of the requests a peer received (heartbeats, which it does not decode,
// aside), in order.
std::vector<int> typesSent(const test::Peer& peer) {
    std::vector<int> types;
    for (const auto& f : peer.requests()) types.push_back(f.FrameType);
    return types;
}

// The registry's status of `id`, as the list gives it.
std::int64_t statusOf(const bridge::MethodTable& table, const json& id) {
    // An empty registry answers null, over which the loop runs zero times. The result falls
    // through to -100, which differs from the statuses these tests use: 0, 1 and 99.
    for (const auto& c : table.call("operation.Operation.Get", json::array()).value)
        if (c["id"] == id) return c["status"].get<std::int64_t>();
    return -100;
}

TEST_F(Methods, AManualCommandGoesAheadOfTheReadsWaitingForItsController) {
    // A controller that answers everything half a second late: online, and slow enough for
    // reads to pile up behind each other.
    test::Sim slow({"--udp", "127.0.0.1:0", "--delay", "500"});
    auto added = table.call("operation.Operation.Add",
                            json::array({json(test::udpController("c", slow.address()))}));
    ASSERT_EQ(added.kind, Kind::Ok) << added.error;
    json id = added.value["id"];
    ASSERT_TRUE(test::waitUntil([&] { return statusOf(table, id) == 1; }));

    std::mutex m;
    std::vector<std::string> answered;  // in the order the outcomes came
    auto note = [&](std::string what) {
        // `what` is captured by copy because note's parameter is gone by the time the outcome
        // arrives; the mutex and the list live in the test body and are captured by reference.
        return [&, what](CallResult r) {
            EXPECT_EQ(r.kind, Kind::Ok) << what << ": " << r.error;
            std::lock_guard lock(m);
            answered.push_back(what);
        };
    };
    for (int i = 1; i <= 4; ++i)
        table.callAsync("operation.Operation.RunModel_4590", json::array({id}),
                        note("read " + std::to_string(i)));
    // Called fifth, yet expected second below. Five calls fit within the nine places, so no busy
    // refusal can disturb the order.
    table.callAsync("operation.Operation.QuitAppoint", json::array({id}), note("give back"));
    ASSERT_TRUE(test::waitUntil(
        [&] {
            std::lock_guard lock(m);
            return answered.size() == 5;
        },
        std::chrono::seconds(60)));
    // The read that was running when it came goes first; the three waiting follow it.
    EXPECT_EQ(answered,
              (std::vector<std::string>{"read 1", "give back", "read 2", "read 3", "read 4"}));
    table.call("operation.Operation.Delete", json::array({id}));
}

TEST_F(Methods, ReadsOfAControllerTheHeartbeatFindsOfflineFailAtOnceWithItsError) {
    test::Peer dead([](const framex::FrameModel&) { return std::nullopt; });
    auto added = table.call("operation.Operation.Add",
                            json::array({json(test::udpController("c", dead.address(), 1))}));
    ASSERT_EQ(added.kind, Kind::Ok) << added.error;
    json id = added.value["id"];
    // The start-up task's version read has gone out, and the heartbeat has found no answer.
    ASSERT_TRUE(
        test::waitUntil([&] { return statusOf(table, id) == 0 && typesSent(dead).size() == 1; }));

    // One read goes out; the five behind it end with its error when it fails, unsent.
    Outcomes queued;
    // Six reads also stay below the limit of nine places, so the failures seen here come from the
    // dead controller and not from a full queue.
    for (int i = 0; i < 6; ++i)
        table.callAsync("operation.Operation.RunModel_4590", json::array({id}), queued.collector());
    ASSERT_TRUE(queued.waitFor(6));
    const std::string error = queued.first().error;
    EXPECT_NE(error.find("i/o timeout"), std::string::npos) << error;
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(queued.at(i).kind, Kind::Failed);
        EXPECT_EQ(queued.at(i).error, error);
    }
    // Two queries in all: one from start-up and one for the six reads. A third would mean that a
    // waiting read was sent after the first had failed.
    EXPECT_EQ(typesSent(dead), (std::vector<int>{framex::kQuery, framex::kQuery}));

    // With a read running again, the next is answered there and then, on this thread. The
    // failed read's task hands out its outcomes before it ends; a read that comes while it is
    // still ending is answered with its error at once, so reads are asked until one goes out.
    std::vector<std::unique_ptr<Outcomes>> probes;
    // Each attempt needs an Outcomes of its own, held by pointer so that its address stays the
    // same while the vector grows. A count of 0 right after the call marks the attempt that really
    // went out.
    ASSERT_TRUE(test::waitUntil([&] {
        probes.push_back(std::make_unique<Outcomes>());
        table.callAsync("operation.Operation.ReadRunning", json::array({id}),
                        probes.back()->collector());
        return probes.back()->count() == 0;
    }));
    Outcomes& probe = *probes.back();
    Outcomes next;
    table.callAsync("operation.Operation.RunModel_4590", json::array({id}), next.collector());
    // Checked without waiting, which proves that the outcome was delivered before callAsync
    // returned.
    ASSERT_EQ(next.count(), 1u);
    EXPECT_EQ(next.first().kind, Kind::Failed);
    EXPECT_EQ(next.first().error, error);
    // The probe is still unanswered, so the error given to `next` was remembered from the earlier
    // failure and does not come from this read.
    EXPECT_EQ(probe.count(), 0u);
    // A manual command is never failed unsent: it goes out once the running read has ended.
    Outcomes command;
    table.callAsync("operation.Operation.QuitAppoint", json::array({id}), command.collector());
    EXPECT_EQ(command.count(), 0u);
    ASSERT_TRUE(
        test::waitUntil([&] { return typesSent(dead).size() == 4; }, std::chrono::seconds(30)));
    // In order: the start-up read, the one read sent out of six, the probe, and the set frame of
    // QuitAppoint. The read in `next` leaves no trace because it was failed unsent.
    EXPECT_EQ(typesSent(dead),
              (std::vector<int>{framex::kQuery, framex::kQuery, framex::kQuery, framex::kSet}));

    table.call("operation.Operation.Delete", json::array({id}));
    // Both callbacks point at objects in this test, so their outcomes must have arrived before
    // those objects go out of scope.
    ASSERT_TRUE(probe.waitFor(1));
    ASSERT_TRUE(command.waitFor(1));
}

}  // namespace
}  // namespace quorvel
