// The pages' fleet methods through the method table, against simulated controllers: jobs that
// answer at once, rows as "fleet" events, the operator action log and the restore journal.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "bound_fixture.hpp"
#include "fleet/fleet.hpp"
#include "signal/2017/kv4590/udp_client.hpp"
#include "snapshot/journal.hpp"
#include "support/support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Kind = bridge::CallResult::Kind;

class FleetMethods : public test::BoundMethods {
  protected:
    // Add returns before the link is necessarily there, so this waits until the operation layer
    // hands out a client. Without the wait, a job started straight away could find no link and
    // report a failed row.
    std::int64_t add(const std::string& name, const std::string& address) {
        auto info = op.Add(test::udpController(name, address)).value();
        EXPECT_TRUE(test::waitUntil([&] { return op.client(info.ID) != nullptr; }));
        return info.ID;
    }
    // Starts a job and returns its report once the "fleet" event says it has ended.
    json finished(const std::string& method, json args) {
        // The start call answers with just a job number. A missing number becomes 0, which the
        // check below rejects, since no event could then be matched to the job.
        auto started = ok(method, args);
        const auto job = started.value("job", 0);
        EXPECT_GT(job, 0) << started.dump();
        // The sink keeps its past events and each poll scans them from the beginning, so a job
        // that ends before the wait starts is still noticed. Row events lack "finished", which is
        // how the closing event is told apart from them.
        EXPECT_TRUE(test::waitUntil(
            [&] {
                for (auto& [name, data] : sink->events())
                    if (name == "fleet" && data.value("job", 0) == job && data.contains("finished"))
                        return true;
                return false;
            },
            std::chrono::seconds(30)));
        auto report = ok("FleetJob", {job});
        EXPECT_FALSE(report["running"].get<bool>());
        return report;
    }
    // Keeps the order of the rows, so a test can compare it with the order in which the
    // controllers were chosen.
    std::vector<std::string> states(const json& report) {
        std::vector<std::string> out;
        for (const auto& r : report["rows"]) out.push_back(r["state"]);
        return out;
    }
};

TEST_F(FleetMethods, BackupDriftAndPushThroughTheTable) {
    test::Sim sims({"--udp", "127.0.0.1:0", "--count", "2"}, 2);
    const auto a = add("十字路口 A", sims.address(0));
    const auto b = add("Cross B", sims.address(1));
    const auto folder = (dir.path() / "backups").string();

    // The second a adds no row, which leaves row 0 for A and row 1 for B. The checks below rely on
    // those positions.
    auto backup = finished("FleetBackup", {{a, b, a}, folder});  // chosen twice: once
    EXPECT_EQ(states(backup), (std::vector<std::string>{"done", "done"})) << backup.dump();
    EXPECT_EQ(backup["kind"], "backup");
    EXPECT_EQ(backup["summary"]["done"], 2);
    EXPECT_EQ(backup["summary"]["failed"], 0);
    const auto fileA = backup["rows"][0]["file"].get<std::string>();
    EXPECT_EQ(fs::path(fileA).filename(),
              "十字路口 A@" + fleet::safeFileStem(sims.address(0)) + ".yaml");
    EXPECT_EQ(ok("FleetFileName", {a}), fs::path(fileA).filename().string());
    // The rows went out as events as they moved, with their index.
    bool reading = false;
    // Looks for B's row, index 1, while it was being read. The default of -1 keeps events that
    // carry no index from matching.
    for (auto& [name, data] : sink->events())
        if (name == "fleet" && data.value("index", -1) == 1 && data["row"]["state"] == "reading")
            reading = reading || data["row"]["of"] == 11;
    EXPECT_TRUE(reading);
    // Each controller read whole has its fingerprint.
    EXPECT_EQ(ok("Fingerprints", json::array())[std::to_string(a)],
              backup["rows"][0]["fingerprint"]);

    // B's plans changed behind the program's back: drift shows exactly that.
    {
        // This client talks to the simulator directly, not through the operation layer, so the
        // change leaves no entry in the action log. The count of one at the end of the test
        // depends on that.
        auto c = test::clientOf(sims.address(1));
        auto plans = c->ReadPlan({1, 2, 3, 4, 5, 6, 7, 8});
        ASSERT_TRUE(plans);
        (*plans)[0].StageTimeChain[0] += 3;
        ASSERT_TRUE(c->WritePlan(*plans));
    }
    auto drift = finished("FleetDrift", {{a, b}, folder});
    EXPECT_EQ(states(drift), (std::vector<std::string>{"same", "differs"})) << drift.dump();
    EXPECT_EQ(drift["rows"][1]["sections"], json::array({"plans"}));
    EXPECT_EQ(drift["rows"][1]["differences"][0]["family"], "plans");

    // Pushed back from B's own snapshot: the preview says what would change, the apply writes.
    const auto fileB = drift["rows"][1]["file"].get<std::string>();
    // A preview compares and writes nothing, so its row ends as "differs", not "done". The single
    // difference is the one stage time raised by 3 above.
    auto preview = finished("FleetPushPreview", {{b}, "plans", fileB});
    EXPECT_EQ(states(preview), std::vector<std::string>{"differs"});
    EXPECT_EQ(preview["rows"][0]["differences"].size(), 1u);
    // The trailing 1 is the stop-at-first-failure choice, which the report gives back as true.
    auto pushed = finished("FleetPushApply", {{b}, "plans", fileB, 1});
    EXPECT_EQ(states(pushed), std::vector<std::string>{"done"}) << pushed.dump();
    EXPECT_EQ(pushed["stop_at_first_failure"], true);
    // A second drift against the same files proves that the push really put B's plans back, beyond
    // the job merely reporting "done".
    auto after = finished("FleetDrift", {{a, b}, folder});
    EXPECT_EQ(states(after), (std::vector<std::string>{"same", "same"}));

    // One entry in the operator action log.
    auto logged = ok("ActionLog", {b, 10});
    // Backup, both drifts and the preview leave nothing in the log; the apply alone is recorded.
    ASSERT_EQ(logged.size(), 1u) << logged.dump();
    EXPECT_EQ(logged[0]["command"], "PushSection");
    EXPECT_EQ(logged[0]["value"]["section"], "plans");
    EXPECT_EQ(logged[0]["result"], "ok");
    EXPECT_EQ(logged[0]["address"], sims.address(1));
}

TEST_F(FleetMethods, AManualCommandGoesThroughWhileAFleetJobReadsItsController) {
    // Every reply 40 ms late: a backup of this controller takes a second or so.
    test::SimController slow({"--delay", "40"});
    const auto id = add("Slow", slow.sim.address());
    auto started = ok("FleetBackup", {{id}, (dir.path() / "b").string()});
    const auto job = started["job"].get<std::int64_t>();
    // Waits for the row to be in the middle of its reading. A command sent earlier might run
    // before the job touches the controller and would prove nothing.
    ASSERT_TRUE(test::waitUntil([&] {
        auto rows = ok("FleetJob", {job})["rows"];
        return rows[0]["state"] == "reading";
    }));
    // The operator's force, as the pages send it, is answered while the job is still reading.
    std::mutex mu;
    std::condition_variable cv;
    std::optional<bridge::CallResult> answer;
    // The answer may arrive on another thread, so it is stored under the mutex and signalled. The
    // callback refers to this test's local variables.
    table.callAsync("operation.Operation.AppointPlan", {id, 2}, [&](bridge::CallResult r) {
        std::lock_guard lock(mu);
        answer = std::move(r);
        cv.notify_all();
    });
    {
        std::unique_lock lock(mu);
        // The predicate covers an answer that came before the wait began; no notification is
        // needed in that case.
        ASSERT_TRUE(
            cv.wait_for(lock, std::chrono::seconds(10), [&] { return answer.has_value(); }));
    }
    EXPECT_EQ(answer->kind, Kind::Ok) << answer->error;
    auto report = ok("FleetJob", {job});
    // The job must still be running at this point. Otherwise the command might simply have waited
    // for the backup to end.
    EXPECT_TRUE(report["running"].get<bool>()) << report.dump();
    ASSERT_TRUE(test::waitUntil([&] { return !ok("FleetJob", {job})["running"].get<bool>(); },
                                std::chrono::seconds(30)));
    // The command in between did not spoil the backup: its row still ends as done.
    EXPECT_EQ(ok("FleetJob", {job})["rows"][0]["state"], "done");
}

TEST_F(FleetMethods, RefusalsComeAtOnceAndAnUnknownIdIsAFailedRow) {
    test::SimController sim;
    const auto a = add("A", sim.sim.address());
    struct Case {
        const char* method;
        json args;
        std::string error;
    };
    // No file is created at this path. The "identity" and "plan" cases still get their own errors,
    // so the section name is checked before the file is opened, and just the valid "plans" gets as
    // far as "cannot be read".
    const auto file = (dir.path() / "x.yaml").string();
    const Case cases[] = {
        {"FleetBackup", {json::array(), "f"}, "no controllers chosen"},
        {"FleetBackup", {{a}, ""}, "no folder chosen"},
        {"FleetDrift", {{a}, (dir.path() / "none").string()}, "not a folder"},
        {"FleetPushPreview", {{a}, "identity", file}, "identity belongs to one controller"},
        {"FleetPushApply", {{a}, "plan", file, 0}, "unknown section plan (one of time_zone"},
        {"FleetPushPreview", {{a}, "plans", file}, "x.yaml: cannot be read"},
        {"FleetJob", {99}, "no job 99"},
        {"FleetCancel", {99}, "no job 99"},
    };
    for (const auto& c : cases) {
        // The plain call is used because a refusal starts no job, so there would be no closing
        // event to wait for. The expected texts are matched as parts of the error.
        auto r = call(c.method, c.args);
        EXPECT_EQ(r.kind, Kind::Failed) << c.method << " " << r.value.dump();
        EXPECT_NE(r.error.find(c.error), std::string::npos) << c.method << ": " << r.error;
    }
    EXPECT_EQ(ok("FleetSections", json::array()), json(fleet::pushableSections()));

    // An id that is not registered does not refuse the whole job. It becomes a failed row in its
    // chosen place, and A after it is still backed up.
    auto backup = finished("FleetBackup", {{42, a}, (dir.path() / "b").string()});
    EXPECT_EQ(states(backup), (std::vector<std::string>{"failed", "done"}));
    EXPECT_EQ(backup["rows"][0]["error"], "no link to controller 42");
}

TEST_F(FleetMethods, APushThatIsRefusedLeavesAJournalOfThatSectionOnly) {
    test::SimController source;
    // Plan writes are refused here; everything else is written and read.
    test::SimController target({"--refuse-set", "9.2.0.0"});
    const auto from = add("From", source.sim.address());
    const auto to = add("To", target.sim.address());
    // The backup goes into the test directory itself, the same one searched for journals below.
    // The source accepts everything, so its file is complete and the failure can come from the
    // target alone.
    auto backup = finished("FleetBackup", {{from}, dir.path().string()});
    const auto file = backup["rows"][0]["file"].get<std::string>();

    auto pushed = finished("FleetPushApply", {{to}, "plans", file, 0});
    EXPECT_EQ(states(pushed), std::vector<std::string>{"failed"});
    EXPECT_NE(pushed["rows"][0]["error"].get<std::string>().find("plans: "), std::string::npos)
        << pushed.dump();
    // The refused push leaves exactly one journal behind, and its total of 1 shows that it covers
    // the pushed section and not a whole restore.
    auto journals = snapshot::interruptedRestores(dir.path());
    ASSERT_EQ(journals.size(), 1u);
    EXPECT_EQ(journals[0].Journal.Families, std::vector<std::string>{"plans"});
    EXPECT_EQ(journals[0].Journal.Total, 1);
    // A failed push is logged as well, with a result that names the section where a successful one
    // has "ok".
    auto logged = ok("ActionLog", {to, 10});
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0]["result"].get<std::string>().find("plans"), std::string::npos);

    // Finishing it, or rolling it back, writes that section and nothing else.
    for (const char* way : {"ResumeRestore", "RollBackRestore"}) {
        auto report = ok(way, {to});
        EXPECT_EQ(report["failed"], "plans") << way;
        EXPECT_TRUE(report["written"].is_null()) << way << report.dump();
        EXPECT_EQ(report["not_written"], json::array({"plans"})) << way;
    }
}

}  // namespace
}  // namespace quorvel
