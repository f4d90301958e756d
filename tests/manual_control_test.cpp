// Manual control through the method table against a simulated controller: the action log, the
// automatic release sent by the back end, its file beside the history across restarts, and the
// "manual" event. One release "minute" is shortened through the test hook.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "bridge/app_methods.hpp"
#include "operation_fixture.hpp"
#include "signal/2017/kv4590/udp_client.hpp"
#include "support/support.hpp"

namespace quorvel {
namespace {

using nlohmann::json;
using Kind = bridge::CallResult::Kind;
using namespace std::chrono_literals;

constexpr int kMinuteMs = 300;  // one release minute in these tests

json readJson(const std::filesystem::path& p) {
    std::ifstream in(p);
    return json::parse(in, nullptr, false);
}

std::vector<json> logLines(const std::filesystem::path& p) {
    std::vector<json> out;
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
}

// One program run: a registry over `dir`, its method table and a recording event sink.
struct Program {
    explicit Program(const std::filesystem::path& dir) : op(dir / "history.yaml") {
        bridge::registerMethods(table, op, app);
        op.setEventSink(sink);
    }
    bridge::CallResult call(const std::string& method, json args) {
        return table.call("operation.Operation." + method, std::move(args));
    }
    json ok(const std::string& method, json args) {
        auto r = call(method, args);
        EXPECT_EQ(r.kind, Kind::Ok) << method << " " << args.dump() << ": " << r.error;
        return r.value;
    }
    std::shared_ptr<test::RecordingSink> sink = std::make_shared<test::RecordingSink>();
    operation::Operation op;
    bridge::App app;
    bridge::MethodTable table;
};

class ManualControl : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ::setenv("QUORVEL_RELEASE_MINUTE_MS", std::to_string(kMinuteMs).c_str(), 1);
    }
    static void TearDownTestSuite() { ::unsetenv("QUORVEL_RELEASE_MINUTE_MS"); }

    std::int64_t add(Program& p) {
        return p.op.Add(test::udpController("cross", sim.address(), 1))->ID;
    }
    // The run mode the controller itself reports.
    std::int64_t mode() {
        auto r = peer->ReadRunning();
        return r ? r->Model : -1;
    }

    test::LogCapture log;
    test::TempDir dir;
    test::Sim sim{{"--udp", "127.0.0.1:0"}};
    std::shared_ptr<kv4590::UdpClient> peer = test::clientOf(sim.address());
};

TEST_F(ManualControl, EveryCommandIsLoggedAndKeepsThePendingReleaseInStep) {
    Program p(dir.path());
    const auto id = add(p);
    const auto scheduled = mode();
    ASSERT_GT(scheduled, 0);
    struct Case {
        const char* method;
        json args;          // after the id
        std::int64_t mode;  // what the controller runs afterwards
        bool pending;       // a release is pending afterwards
    };
    const Case cases[] = {
        {"AppointRunModelTimed", {49, 1000}, 49, true},
        {"AppointPlan", {2}, 20, false},  // a force without release replaces the pending one
        {"AppointStageTimed", {{{"no", 2}, {"time", 0}}, 1000}, 21, true},
        {"QuitAppoint", json::array(), scheduled, false},
        {"AppointPlanTimed", {3, 1000}, 20, true},
        {"AppointRunModel", {32}, scheduled, false},  // mode 32 gives control back too
    };
    for (const auto& c : cases) {
        json args = json::array({id});
        for (const auto& a : c.args) args.push_back(a);
        p.ok(c.method, args);
        EXPECT_EQ(mode(), c.mode) << c.method;
        auto pending = p.ok("PendingReleases", json::array());
        EXPECT_EQ(pending.is_array() && pending.size() == 1, c.pending) << c.method << pending;
        if (c.pending) {
            EXPECT_EQ(pending[0]["id"], id);
            EXPECT_EQ(pending[0]["minutes"], 1000);
            EXPECT_GT(pending[0]["left"].get<std::int64_t>(), 0);
        }
    }
    // Newest first, one entry per command, with what was asked and what came of it.
    auto entries = p.ok("ActionLog", {id, 0});
    ASSERT_EQ(entries.size(), std::size(cases));
    EXPECT_EQ(entries[0]["command"], "AppointRunModel");
    EXPECT_EQ(entries[0]["value"], 32);
    EXPECT_EQ(entries[5]["command"], "AppointRunModel");
    EXPECT_EQ(entries[5]["release"], 1000);
    EXPECT_EQ(entries[3]["value"], json::parse(R"({"no":2,"time":0})"));
    EXPECT_FALSE(entries[2].contains("release"));  // a give-back carries none
    for (const auto& e : entries) {
        EXPECT_EQ(e["result"], "ok");
        EXPECT_EQ(e["by"], "operator");
        EXPECT_EQ(e["address"], sim.address());
        EXPECT_TRUE(e["time"].is_string());
    }
    EXPECT_EQ(p.ok("ActionLog", {id, 2}).size(), 2u);
    // The file holds the same lines, oldest first.
    auto lines = logLines(dir.path() / operation::kActionLogFile);
    ASSERT_EQ(lines.size(), std::size(cases));
    EXPECT_EQ(lines.front()["command"], "AppointRunModel");
    EXPECT_EQ(lines.front()["value"], 49);
    // Every change of the pending releases was told to the pages.
    std::size_t manualEvents = 0;
    for (const auto& [name, data] : p.sink->events()) manualEvents += name == "manual";
    EXPECT_EQ(manualEvents, std::size(cases));
}

TEST_F(ManualControl, RefusedAndFailedCommandsLeaveThePendingReleaseAlone) {
    Program p(dir.path());
    const auto id = add(p);
    p.ok("AppointPlanTimed", {id, 2, 1000});
    // A release time out of range sends nothing; a plan the controller refuses fails.
    struct Case {
        const char* method;
        json args;
        std::string error;
    };
    const Case cases[] = {
        {"AppointPlanTimed", {id, 2, 1441}, "release after must be 0 to 1440 minutes"},
        {"AppointRunModelTimed", {id, 49, -1}, "release after must be 0 to 1440 minutes"},
        {"AppointPlanTimed", {id, 99, 5}, "set error"},
    };
    for (const auto& c : cases) {
        auto r = p.call(c.method, c.args);
        EXPECT_EQ(r.kind, Kind::Failed) << c.method;
        EXPECT_EQ(r.error, c.error) << c.method;
    }
    EXPECT_EQ(mode(), 20);
    auto pending = p.ok("PendingReleases", json::array());
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0]["value"], 2);
    // The out-of-range ones were never sent, so only the refused plan is logged.
    auto entries = p.ok("ActionLog", {id, 0});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["value"], 99);
    EXPECT_EQ(entries[0]["result"], "set error");
    // A controller without a link: nothing sent, nothing logged, the Part's plain success.
    const auto unlinked = p.op.Add(test::unlinkedController("none"))->ID;
    p.ok("AppointRunModelTimed", {unlinked, 50, 5});
    EXPECT_EQ(p.ok("ActionLog", {unlinked, 0}), json(nullptr));
    EXPECT_EQ(p.ok("PendingReleases", json::array()).size(), 1u);
}

TEST_F(ManualControl, TheBackEndReleasesByItselfWhenTheTimeIsUp) {
    Program p(dir.path());
    const auto id = add(p);
    const auto scheduled = mode();
    const auto before = p.sink->count();
    p.ok("AppointRunModelTimed", {id, 50, 1});
    EXPECT_EQ(mode(), 50);
    ASSERT_TRUE(test::waitUntil([&] { return mode() == scheduled; }, 10s));
    ASSERT_TRUE(
        test::waitUntil([&] { return p.ok("PendingReleases", json::array()).is_null(); }, 5s));
    EXPECT_TRUE(readJson(dir.path() / operation::kPendingReleaseFile)["pending"].empty());
    auto entries = p.ok("ActionLog", {id, 0});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["command"], "QuitAppoint");
    EXPECT_EQ(entries[0]["by"], "release");
    EXPECT_EQ(entries[0]["result"], "ok");
    EXPECT_EQ(entries[0]["after"],
              json::parse(R"({"command":"AppointRunModel","value":50,"minutes":1})"));
    // Armed and released: two events.
    EXPECT_TRUE(p.sink->waitForCount(before + 2));
}

TEST_F(ManualControl, PendingReleasesOutliveTheProgram) {
    test::Sim second{{"--udp", "127.0.0.1:0"}};
    auto secondPeer = test::clientOf(second.address());
    auto secondMode = [&] {
        auto r = secondPeer->ReadRunning();
        return r ? r->Model : -1;
    };
    const auto scheduled = mode();
    {
        Program p(dir.path());
        const auto id = add(p);
        const auto other = p.op.Add(test::udpController("other", second.address(), 1))->ID;
        p.ok("AppointPlanTimed", {id, 2, 1000});       // still pending at the next start
        p.ok("AppointRunModelTimed", {other, 49, 5});  // falls due while the program is down
        p.op.waitForHistoryWrites();
    }
    // The program is down; the second controller's release falls due meanwhile.
    const auto file = dir.path() / operation::kPendingReleaseFile;
    const auto due = readJson(file)["pending"];
    ASSERT_EQ(due.size(), 2u);
    std::this_thread::sleep_until(std::chrono::system_clock::time_point(std::chrono::milliseconds(
        std::min(due[0]["due"].get<std::int64_t>(), due[1]["due"].get<std::int64_t>()))));
    EXPECT_EQ(secondMode(), 49);

    // At start, before the pages load the list: sent over a link of its own.
    Program restarted(dir.path());
    ASSERT_TRUE(test::waitUntil([&] { return secondMode() != 49; }, 10s));
    EXPECT_EQ(mode(), 20);
    json pending;
    ASSERT_TRUE(test::waitUntil([&] {
        pending = restarted.ok("PendingReleases", json::array());
        return pending.size() == 1;
    }));
    EXPECT_EQ(pending[0]["address"], sim.address());
    EXPECT_EQ(pending[0]["id"], 0);  // not registered yet
    restarted.op.LoadHistory();
    const auto ids = restarted.op.Get();
    ASSERT_EQ(ids.size(), 2u);
    pending = restarted.ok("PendingReleases", json::array());
    EXPECT_EQ(pending[0]["id"], ids[0].Address == sim.address() ? ids[0].ID : ids[1].ID);
    // The release that fell due is logged under the controller it went to.
    const auto otherId = ids[0].Address == second.address() ? ids[0].ID : ids[1].ID;
    auto entries = restarted.ok("ActionLog", {otherId, 0});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["by"], "release");
    EXPECT_EQ(entries[0]["result"], "ok");
    // And the one still pending is released by the operator's click.
    restarted.ok("QuitAppoint", {pending[0]["id"]});
    EXPECT_EQ(mode(), scheduled);
    EXPECT_TRUE(restarted.ok("PendingReleases", json::array()).is_null());
}

TEST_F(ManualControl, AFileThatDoesNotParseIsKeptAsideAndHalfWrittenOnesGo) {
    const auto file = dir.path() / operation::kPendingReleaseFile;
    const auto halfWritten = dir.path() / (std::string(operation::kActionLogFile) + ".tmp-Ab12Cd");
    std::ofstream(file) << "{\"pending\": [ {\"address\": ";
    std::ofstream(halfWritten) << "{";  // left by a run that ended in the middle of a write
    Program p(dir.path());
    EXPECT_FALSE(std::filesystem::exists(halfWritten));
    EXPECT_TRUE(p.ok("PendingReleases", json::array()).is_null());
    bool kept = false;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        kept |= e.path().filename().string().starts_with(
            std::string(operation::kPendingReleaseFile) + ".bad-");
    EXPECT_TRUE(kept);
    // The log keeps a line it cannot read and goes on after it.
    { std::ofstream(dir.path() / operation::kActionLogFile) << "not json\n"; }
    Program again(dir.path());
    const auto id = again.op.Add(test::udpController("cross", sim.address(), 1))->ID;
    again.ok("AppointRunModel", {id, 50});
    EXPECT_EQ(again.ok("ActionLog", {id, 0}).size(), 1u);
    std::ifstream in(dir.path() / operation::kActionLogFile);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "not json");
}

TEST_F(ManualControl, AReleaseThatCannotBeSentIsKeptAndTriedAgain) {
    Program p(dir.path());
    const auto id = add(p);
    p.ok("AppointRunModelTimed", {id, 51, 1});
    sim.stop();
    ASSERT_TRUE(test::waitUntil(
        [&] {
            auto pending = p.ok("PendingReleases", json::array());
            return pending.size() == 1 && !pending[0]["error"].get<std::string>().empty();
        },
        10s));
    auto entries = p.ok("ActionLog", {id, 0});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["by"], "release");
    EXPECT_NE(entries[0]["result"], "ok");
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

std::vector<std::filesystem::path> badCopies(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().starts_with(std::string(operation::kPendingReleaseFile) +
                                                     ".bad-"))
            out.push_back(e.path());
    return out;
}

// With the disk full, no command is answered as done that the files do not hold: a force whose
// release cannot be stored is not sent, and what was pending stays, in memory as in the file.
TEST_F(ManualControl, AFullDiskSendsNoForceWhoseReleaseCannotBeStored) {
    Program p(dir.path());
    const auto id = add(p);
    const auto scheduled = mode();
    p.ok("AppointRunModelTimed", {id, 49, 1000});
    const auto file = dir.path() / operation::kPendingReleaseFile;
    const std::string stored = test::readFile(file);
    const auto logged = test::readFile(dir.path() / operation::kActionLogFile);
    {
        test::FileSizeLimit full(8);  // not even an empty list fits
        struct Case {
            const char* method;
            json args;
            std::string error;  // how the call fails
            std::int64_t mode;  // what the controller runs afterwards
        };
        const Case cases[] = {
            {"AppointPlanTimed", {id, 2, 20}, "AppointPlan not sent: the automatic release", 49},
            {"AppointStage", {id, {{"no", 2}, {"time", 0}}}, "AppointStage not sent", 49},
            // Control goes back (the safe way), but the call says what the file still holds.
            {"QuitAppoint",
             {id},
             "QuitAppoint sent, but the automatic release still stands",
             scheduled},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.method);
            auto r = p.call(c.method, c.args);
            ASSERT_EQ(r.kind, Kind::Failed);
            EXPECT_TRUE(r.error.starts_with(c.error)) << r.error;
            EXPECT_NE(r.error.find("File too large"), std::string::npos) << r.error;
            EXPECT_EQ(mode(), c.mode);
            EXPECT_EQ(test::readFile(file), stored);
            auto pending = p.ok("PendingReleases", json::array());
            ASSERT_EQ(pending.size(), 1u);
            EXPECT_EQ(pending[0]["minutes"], 1000);
        }
    }
    // Not one line was half written.
    EXPECT_EQ(test::readFile(dir.path() / operation::kActionLogFile).substr(0, logged.size()),
              logged);
    for (const auto& line : logLines(dir.path() / operation::kActionLogFile))
        EXPECT_TRUE(line.is_object());
    // After a restart the release is the one the operator was last told of.
    Program restarted(dir.path());
    auto pending = restarted.ok("PendingReleases", json::array());
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0]["minutes"], 1000);
}

TEST_F(ManualControl, ACommandWhoseLogLineCannotBeStoredSaysItWasSent) {
    Program p(dir.path());
    const auto id = add(p);
    p.ok("AppointRunModel", {id, 49});
    const auto log = dir.path() / operation::kActionLogFile;
    const std::string logged = test::readFile(log);
    {
        test::FileSizeLimit full(logged.size() + 10);  // the next line does not fit
        auto r = p.call("AppointRunModel", {id, 50});
        ASSERT_EQ(r.kind, Kind::Failed);
        EXPECT_TRUE(r.error.starts_with("AppointRunModel sent, but not written to the action log"))
            << r.error;
        EXPECT_EQ(mode(), 50);
    }
    // The line that did not fit is not left half in the file.
    EXPECT_EQ(test::readFile(log), logged);
    p.ok("AppointRunModel", {id, 51});
    auto entries = p.ok("ActionLog", {id, 0});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["value"], 51);
}

// An entry of manual-control.json is acted on only when its values are in range and it names a
// controller of the history file; any other is set aside, named in the log, kept in the copy.
TEST_F(ManualControl, AnEntryOutOfRangeOrOfNoStoredControllerIsSetAside) {
    {
        Program first(dir.path());
        add(first);  // the history file names this controller
    }
    const std::int64_t soon = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  (std::chrono::system_clock::now() + 10min).time_since_epoch())
                                  .count();
    auto entry = [&](json change) {
        json e{{"address", sim.address()},     {"model", 3},  {"id", 2},       {"name", "cross"},
               {"command", "AppointRunModel"}, {"value", 49}, {"minutes", 20}, {"due", soon}};
        e.update(change);
        return e;
    };
    struct Case {
        const char* name;
        json entry;
        bool used;
    };
    const Case cases[] = {
        {"in range", entry(json::object()), true},
        {"due past what the clock holds", entry({{"due", INT64_MAX}}), false},
        {"due a fraction", entry({{"due", 1e300}}), false},
        {"due in the far future", entry({{"due", 10000000000000000LL}}), false},
        {"due before 1970", entry({{"due", -5}}), false},
        {"negative minutes", entry({{"minutes", -3}}), false},
        {"minutes past a day", entry({{"minutes", 1000000000000000000LL}}), false},
        {"another address", entry({{"address", "127.0.0.1:1"}}), false},
        {"another model", entry({{"model", 2}}), false},
        {"not a force", entry({{"command", "QuitAppoint"}}), false},
    };
    const auto file = dir.path() / operation::kPendingReleaseFile;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& bad : badCopies(dir.path())) std::filesystem::remove(bad);
        const std::string text = json{{"pending", json::array({c.entry})}}.dump();
        std::ofstream(file) << text;
        test::LogCapture captured;
        Program p(dir.path());
        auto pending = p.ok("PendingReleases", json::array());
        if (c.used) {
            ASSERT_EQ(pending.size(), 1u);
            EXPECT_EQ(pending[0]["due"], soon);
            EXPECT_TRUE(badCopies(dir.path()).empty());
            continue;
        }
        EXPECT_TRUE(pending.is_null()) << pending;
        auto errors = captured.at(spdlog::level::err);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find("entry 1 (name \"cross\", address"), std::string::npos)
            << errors[0];
        EXPECT_NE(errors[0].find("set aside"), std::string::npos) << errors[0];
        auto copies = badCopies(dir.path());
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(test::readFile(copies[0]), text);
        EXPECT_NE(errors[0].find(copies[0].string()), std::string::npos) << errors[0];
        EXPECT_TRUE(readJson(file)["pending"].empty());
    }
    EXPECT_NE(mode(), 49);  // nothing was ever sent
}

// A release whose QuitAppoint was on its way when the program ended may or may not have reached
// the controller: it is not sent again at the next start, but stays listed for the operator.
TEST_F(ManualControl, AReleaseSentWhenTheProgramEndedIsNotSentAgain) {
    test::Sim second{{"--udp", "127.0.0.1:0"}};
    auto secondPeer = test::clientOf(second.address());
    std::int64_t id, other;
    {
        Program p(dir.path());
        id = add(p);
        other = p.op.Add(test::udpController("other", second.address(), 1))->ID;
        p.ok("AppointRunModelTimed", {id, 49, 1000});
        p.ok("AppointRunModelTimed", {other, 50, 1000});
    }
    // As a run that ended in the middle of sending the first one leaves the file; the second is
    // due too.
    const auto file = dir.path() / operation::kPendingReleaseFile;
    auto stored = readJson(file);
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    for (auto& e : stored["pending"]) {
        e["due"] = now - 1000;
        if (e["address"] == sim.address()) e["sending"] = now - 500;
    }
    std::ofstream(file) << stored.dump();

    Program restarted(dir.path());
    // The second goes out at start, so the timer has looked at both.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            auto r = secondPeer->ReadRunning();
            return r && r->Model != 50;
        },
        10s));
    ASSERT_TRUE(test::waitUntil(
        [&] { return restarted.ok("PendingReleases", json::array()).size() == 1; }));
    auto pending = restarted.ok("PendingReleases", json::array());
    EXPECT_EQ(pending[0]["address"], sim.address());
    EXPECT_NE(pending[0]["error"].get<std::string>().find("not sent again"), std::string::npos)
        << pending[0];
    EXPECT_EQ(mode(), 49);
    EXPECT_TRUE(readJson(file)["pending"][0].contains("sending"));
    // The operator's give-back ends it.
    restarted.op.LoadHistory();
    for (const auto& s : restarted.op.Get())
        if (s.Address == sim.address()) restarted.ok("QuitAppoint", {s.ID});
    EXPECT_TRUE(restarted.ok("PendingReleases", json::array()).is_null());
}

// The action log is appended to, never rewritten, and older entries are read from the rotated
// files.
TEST_F(ManualControl, TheActionLogGrowsByAppendingOnly) {
    const auto log = dir.path() / operation::kActionLogFile;
    const std::string earlier =
        R"({"time":"2026-01-01T00:00:00+00:00","id":2,"name":"cross","address":")" + sim.address() +
        R"(","command":"QuitAppoint","value":null,"by":"operator","result":"ok"})";
    std::ofstream(log) << earlier << "\n";
    struct stat before {};
    ASSERT_EQ(::stat(log.c_str(), &before), 0);
    Program p(dir.path());
    const auto id = add(p);
    p.ok("AppointRunModel", {id, 49});
    struct stat after {};
    ASSERT_EQ(::stat(log.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // the same file, one line longer
    auto lines = logLines(log);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], json::parse(earlier));
    auto entries = p.ok("ActionLog", {id, 5});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["value"], 49);
    EXPECT_EQ(entries[1]["command"], "QuitAppoint");
}

}  // namespace
}  // namespace quorvel
