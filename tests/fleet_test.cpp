// The fleet engine against real simulated controllers and real files in a temporary folder:
// backups named for each controller, a replaced file kept, drift, push with its preview.
#include "fleet/fleet.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "signal/2017/kv4590/udp_client.hpp"
#include "snapshot/journal.hpp"
#include "support/support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// Plan 2's first step made `longer` seconds longer, behind the engine's back (a plan write
// writes every slot: the others go as they were).
void changePlanTwo(const std::string& address, std::int64_t longer) {
    auto c = test::clientOf(address);
    auto plans = c->ReadPlan({1, 2, 3, 4, 5, 6, 7, 8});
    // A failed ASSERT returns from this helper alone, so the calling test carries on and fails
    // later at its own checks.
    ASSERT_TRUE(plans) << plans.error().text;
    bool found = false;
    for (auto& p : *plans)
        if (p.PlanNo == 2 && !p.StageTimeChain.empty()) {
            p.StageTimeChain[0] += longer;
            found = true;
        }
    // Without a plan 2 that has a stage, nothing would have been altered and the tests would go on
    // to compare equal configurations.
    ASSERT_TRUE(found);
    ASSERT_TRUE(c->WritePlan(*plans));
}

// Simulated controllers on consecutive UDP ports of one process.
class Fleet : public ::testing::Test {
  protected:
    static constexpr std::size_t kControllers = 3;

    // Builds the target for simulator i, with Id i + 1. An index past the simulators gets the dead
    // address instead: with three of them, target(1) has Id 2 and a live address, while target(99)
    // has Id 100 and is offline. Without a name the engine has only the address to go by.
    fleet::Target target(std::size_t i, std::string name = {}) {
        fleet::Target t;
        t.Id = static_cast<std::int64_t>(i + 1);
        t.Name = std::move(name);
        t.Address = i < sims.addresses().size() ? sims.address(i) : deadAddress;
        t.CloseAfter = true;
        // The address is captured by copy because t is a local that is gone when the engine calls
        // this. No client exists until then.
        t.Open = [address = t.Address]() -> Result<std::shared_ptr<signal::Client>> {
            auto c = kv4590::NewUdpClientTyped(2, address, 2);
            if (!c) return std::unexpected(c.error());
            return std::shared_ptr<signal::Client>(*c);
        };
        return t;
    }
    std::vector<fleet::Target> all() {
        std::vector<fleet::Target> out;
        for (std::size_t i = 0; i < kControllers; ++i)
            out.push_back(target(i, "Cross " + std::to_string(i + 1)));
        return out;
    }
    // Each call makes a fresh job over the same folder, so a second run in a test meets the files
    // the first one left. The journal folder lies inside the backup folder and therefore shows up
    // in directory listings of it.
    fleet::Job job(fleet::Kind kind) {
        fleet::Job j;
        j.kind = kind;
        j.Folder = dir.path();
        j.JournalDir = dir.path() / "journal";
        fs::create_directories(j.JournalDir);
        return j;
    }

    // Members are built in this order and destroyed in reverse: the simulators go before the
    // folder does, and the free port for the dead address is looked for after the simulators have
    // been constructed.
    test::TempDir dir;
    test::Sim sims{{"--udp", "127.0.0.1:0", "--count", std::to_string(kControllers)}, kControllers};
    // Nothing answers there: a controller that is offline (a short wait keeps the test quick).
    std::string deadAddress = "127.0.0.1:" + std::to_string(test::freeUdpPort());
};

TEST_F(Fleet, BackupWritesOneFilePerControllerAndKeepsTheOneItReplaces) {
    auto j = job(fleet::Kind::Backup);
    std::mutex mu;
    std::map<std::size_t, std::vector<std::string>> seen;  // states each row went through
    // Controllers are read in parallel, so calls for different rows can overlap; the lock guards
    // the map they share.
    j.OnRow = [&](std::size_t i, const fleet::Row& r) {
        std::lock_guard lock(mu);
        std::string state = r.State;
        if (r.State == "reading")
            state += " " + std::to_string(r.N) + " of " + std::to_string(r.Of);
        // Only a change of state is recorded, so a progress step reported twice in a row counts
        // once.
        if (seen[i].empty() || seen[i].back() != state) seen[i].push_back(state);
    };
    auto rows = fleet::run(j, all());
    ASSERT_EQ(rows.size(), kControllers);
    for (std::size_t i = 0; i < kControllers; ++i) {
        const auto& r = rows[i];
        EXPECT_EQ(r.State, "done") << r.Error;
        const auto file = dir.path() / fleet::backupFileName(r.Name, r.Address);
        EXPECT_EQ(r.File, file.string());
        // The folder held no backup yet, so there was nothing to set aside.
        EXPECT_TRUE(r.Kept.empty());
        auto s = snapshot::readSnapshotFile(file);
        ASSERT_TRUE(s) << s.error().text;
        EXPECT_EQ(s->Controller.Name, r.Name);
        EXPECT_EQ(s->Controller.Address, r.Address);
        EXPECT_EQ(s->Controller.Version, "1.2.0.0");
        // The fingerprint is worked out again from the configuration read off the disk, which ties
        // the row's value to what the file really holds.
        EXPECT_EQ(snapshot::fingerprint(s->Config), r.Fingerprint);
        EXPECT_GT(r.Frames, 0u);
        // reading 1 of 11 ... 11 of 11, then done.
        const auto& states = seen[i];
        // Three entries are the least that give a first reading, a last reading and the final
        // state; with fewer, the index size - 2 below could repeat the first entry or wrap around.
        ASSERT_GE(states.size(), 3u);
        EXPECT_EQ(states.front(), "reading 1 of 11");
        EXPECT_EQ(states[states.size() - 2], "reading 11 of 11");
        EXPECT_EQ(states.back(), "done");
    }
    // Taken now because the next run puts a new file at this same path.
    const auto first = test::readFile(rows[0].File);

    // Again: the new file replaces the old one, which stays beside it under its date.
    auto c = test::clientOf(sims.address(0));
    // A changed setting makes the two backups tell apart: the new file must show 3600, the kept
    // one must match the old text byte for byte.
    ASSERT_TRUE(c->WriteTimeZone(3600));
    auto again = fleet::run(job(fleet::Kind::Backup), all());
    ASSERT_EQ(again[0].State, "done") << again[0].Error;
    ASSERT_FALSE(again[0].Kept.empty());
    auto old = snapshot::readSnapshotFile(again[0].Kept);
    ASSERT_TRUE(old);
    // The kept file's name carries the old snapshot's own time with the colons left out, so a time
    // part 10:20:30 is looked for as 102030.
    std::string date;
    for (char ch : old->Taken)
        if (ch != ':') date += ch;
    EXPECT_NE(again[0].Kept.find(date), std::string::npos) << again[0].Kept;
    EXPECT_EQ(test::readFile(again[0].Kept), first);
    auto now = snapshot::readSnapshotFile(again[0].File);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->Config.TimeZone, 3600);

    // A file there that is no snapshot is kept too, under the time it was last written.
    std::ofstream(again[1].File) << "not a snapshot\n";
    // Row 1's file no longer parses. That must not fail the backup: its text is set aside as it
    // is, and a readable snapshot takes its place.
    auto third = fleet::run(job(fleet::Kind::Backup), all());
    ASSERT_EQ(third[1].State, "done") << third[1].Error;
    EXPECT_EQ(test::readFile(third[1].Kept), "not a snapshot\n");
    EXPECT_TRUE(snapshot::readSnapshotFile(third[1].File));
}

TEST_F(Fleet, AFailureNeverStopsTheOthersAndAFullDiskKeepsTheOldFile) {
    auto targets = all();
    // The dead controller goes in second place, so rows 0, 2 and 3 are the live ones and the
    // failure has neighbours on both sides.
    targets.insert(targets.begin() + 1, target(99, "Gone"));
    auto rows = fleet::run(job(fleet::Kind::Backup), targets);
    ASSERT_EQ(rows.size(), kControllers + 1);
    EXPECT_EQ(rows[1].State, "offline");
    EXPECT_NE(rows[1].Error.find("identity: "), std::string::npos) << rows[1].Error;
    for (std::size_t i : {0u, 2u, 3u}) EXPECT_EQ(rows[i].State, "done") << rows[i].Error;
    EXPECT_FALSE(fs::exists(dir.path() / fleet::backupFileName("Gone", deadAddress)));

    // A disk that cannot hold the new file: the old one stays as it was, nothing else is left.
    const auto before = test::readFile(rows[0].File);
    // Lists the top level of the folder before the failing run. Comparing names as sets afterwards
    // catches both a leftover partial file and a lost old one.
    const auto files = [&] {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path()))
            names.insert(e.path().filename().string());
        return names;
    }();
    // Declared outside the block so that the size limit is lifted before the checks below run,
    // while the rows stay available to them.
    std::vector<fleet::Row> full;
    {
        test::FileSizeLimit limit(100);
        full = fleet::run(job(fleet::Kind::Backup), {target(0, "Cross 1")});
    }
    EXPECT_EQ(full[0].State, "failed");
    EXPECT_NE(full[0].Error.find("cannot be written"), std::string::npos) << full[0].Error;
    EXPECT_EQ(test::readFile(rows[0].File), before);
    std::set<std::string> after;
    for (const auto& e : fs::directory_iterator(dir.path()))
        after.insert(e.path().filename().string());
    EXPECT_EQ(after, files);
}

TEST_F(Fleet, LanesRunOneAfterAnotherAndAtMostSixteenAtOnce) {
    // Twenty targets: the three controllers again and again, each its own lane, or all in one.
    std::atomic<int> running{0}, most{0};
    // Takes the targets by value and wraps Open in the copies only. The caller's list stays
    // unwrapped, so it can go through here again for the second run without counting each opening
    // twice.
    auto counted = [&](std::vector<fleet::Target> targets) {
        for (auto& t : targets) {
            auto open = t.Open;
            t.Open = [&, open] {
                const int now = ++running;
                // Raises the peak to now without losing a higher value from another thread. With
                // now at 5 and the peak at 3 it stores 5; if another thread stores 7 first, the
                // exchange fails, m becomes 7 and the loop ends.
                for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {
                }
                return open();
            };
        }
        return targets;
    };
    auto j = job(fleet::Kind::Backup);
    std::vector<fleet::Target> many;
    // Forty rows share three simulators, so index 0, 3, 6 and so on reach the same one. Each needs
    // a name of its own, n0 to n39, because the backup file is named from name and address.
    for (std::size_t i = 0; i < 40; ++i) {
        many.push_back(target(i % kControllers));
        many.back().Name = "n" + std::to_string(i);
    }
    j.OnRow = [&](std::size_t, const fleet::Row& r) {
        // The counterpart of the increment in Open: a target counts as running from its opening to
        // its finished row. Every row opened must finish once, which brings the count back to zero
        // for the second run.
        if (r.finished()) --running;
    };
    auto rows = fleet::run(j, counted(many));
    for (const auto& r : rows) EXPECT_EQ(r.State, "done") << r.Error;
    EXPECT_LE(most.load(), static_cast<int>(fleet::kMaxParallel));
    // A peak of 1 would satisfy the upper limit as well, so this shows that separate lanes really
    // overlap.
    EXPECT_GT(most.load(), 1);

    most = 0;
    // The lane is only a shared key here. Open still goes to the UDP simulators, so the peak of
    // exactly 1 comes from the engine's ordering and not from a busy port.
    for (auto& t : many) t.Lane = "/dev/ttyS0";
    rows = fleet::run(j, counted(many));
    for (const auto& r : rows) EXPECT_EQ(r.State, "done") << r.Error;
    EXPECT_EQ(most.load(), 1);
}

TEST_F(Fleet, ASerialControllerIsBackedUpAndNamedForItsPort) {
    test::Sim serial({"--pty"});
    fleet::Target t;
    t.Address = serial.address();
    t.Lane = t.Address;
    t.CloseAfter = true;
    t.Open = [address = t.Address]() -> Result<std::shared_ptr<signal::Client>> {
        auto c = kv4590::NewUdpClientTyped(2, address, kv4590::kSerial);
        if (!c) return std::unexpected(c.error());
        return std::shared_ptr<signal::Client>(*c);
    };
    // Neither target has a name, so both files are named from the address, and a serial and a UDP
    // controller go through one run.
    auto rows = fleet::run(job(fleet::Kind::Backup), {t, target(0)});
    EXPECT_EQ(rows[0].State, "done") << rows[0].Error;
    EXPECT_EQ(rows[1].State, "done") << rows[1].Error;
    EXPECT_EQ(fs::path(rows[0].File).filename(), fleet::safeFileStem(serial.address()) + ".yaml");
    // Drift finds the backup by the same naming rule, so this also shows that a device path leads
    // back to its own file.
    EXPECT_EQ(fleet::run(job(fleet::Kind::Drift), {t})[0].State, "same");
}

TEST_F(Fleet, ACancelledJobStartsNoOtherControllerAndFinishesTheOneUnderWay) {
    std::vector<fleet::Target> many;
    for (std::size_t i = 0; i < 6; ++i) {
        many.push_back(target(i % kControllers, "n" + std::to_string(i)));
        // One lane for all six fixes the order: row 1 cannot start before row 0 has finished,
        // which makes the outcome below predictable.
        many.back().Lane = "one port";
    }
    std::atomic<bool> cancel{false};
    auto j = job(fleet::Kind::Backup);
    j.Cancel = &cancel;
    j.OnRow = [&](std::size_t i, const fleet::Row& r) {
        // Set from inside row 1's own progress report, when row 0 is done and rows 2 to 5 have not
        // begun. That leaves 6 - 2 = 4 cancelled rows.
        if (i == 1 && r.State == "reading") cancel = true;
    };
    auto rows = fleet::run(j, many);
    EXPECT_EQ(rows[0].State, "done");
    EXPECT_EQ(rows[1].State, "done") << rows[1].Error;  // under way when cancelled
    for (std::size_t i = 2; i < rows.size(); ++i) EXPECT_EQ(rows[i].State, "cancelled");
    EXPECT_EQ(fleet::summarize(rows, 0).Cancelled, 4);
}

TEST_F(Fleet, DriftTellsSameDiffersMissingAndOffline) {
    ASSERT_EQ(fleet::run(job(fleet::Kind::Backup), all())[0].State, "done");
    // Changed after the backup, so the file still holds the old stage time and only row 1 can
    // differ.
    changePlanTwo(sims.address(1), 5);

    auto targets = all();
    targets.push_back(target(7, "Never backed up"));
    targets.back().Address = "127.0.0.1:9";  // missing: never asked
    auto gone = target(99, "Cross 1");       // its file is there; the controller is not
    gone.Address = deadAddress;
    // Backup names depend on the address too. Without this copy under the dead address the row
    // would end as missing and never reach the controller.
    std::filesystem::copy_file(dir.path() / fleet::backupFileName("Cross 1", sims.address(0)),
                               dir.path() / fleet::backupFileName("Cross 1", deadAddress));
    targets.push_back(gone);
    auto rows = fleet::run(job(fleet::Kind::Drift), targets);
    ASSERT_EQ(rows.size(), kControllers + 2);
    EXPECT_EQ(rows[0].State, "same") << rows[0].Error;
    EXPECT_TRUE(rows[0].Differences.empty());
    EXPECT_FALSE(rows[0].Taken.empty());
    EXPECT_EQ(rows[1].State, "differs");
    EXPECT_EQ(rows[1].Sections, std::vector<std::string>{"plans"});
    ASSERT_EQ(rows[1].Differences.size(), 1u);
    const auto& d = rows[1].Differences[0];
    ASSERT_FALSE(d.Item.empty());
    EXPECT_EQ(d.Item[0].Kind, "plan");
    EXPECT_EQ(d.Item[0].No, 2);
    EXPECT_EQ(rows[2].State, "same");
    EXPECT_EQ(rows[3].State, "missing");
    // No frames at all: the missing file is noticed before anything is sent.
    EXPECT_EQ(rows[3].Frames, 0u);
    EXPECT_EQ(rows[4].State, "offline");

    // A snapshot file that does not read is a failure that names it, not a drift.
    std::ofstream(rows[0].File) << "format: 1\nconfiguration: [";
    // The file now ends inside an unclosed list. The controller itself answers, so the failure can
    // only come from the file.
    auto bad = fleet::run(job(fleet::Kind::Drift), {target(0, "Cross 1")});
    EXPECT_EQ(bad[0].State, "failed");
    EXPECT_NE(bad[0].Error.find(rows[0].File), std::string::npos) << bad[0].Error;
}

TEST_F(Fleet, PushPreviewsWithoutSendingThenWritesAndReadsBack) {
    // The source: controller 1 with another plan 2.
    changePlanTwo(sims.address(0), 7);
    ASSERT_EQ(fleet::run(job(fleet::Kind::Backup), {target(0, "Source")})[0].State, "done");
    const auto file = dir.path() / fleet::backupFileName("Source", sims.address(0));

    auto j = job(fleet::Kind::Preview);
    j.Section = "plans";
    j.Source = *snapshot::readSnapshotFile(file);
    j.SourceFile = file.string();
    const std::vector<fleet::Target> others{target(1, "B"), target(2, "C")};
    // Read straight from the controller, apart from the engine, to serve as the reference both for
    // the preview and for the push.
    auto before = snapshot::take(*test::clientOf(sims.address(1)));
    ASSERT_TRUE(before);
    auto preview = fleet::run(j, others);
    for (const auto& r : preview) {
        EXPECT_EQ(r.State, "differs") << r.Error;
        EXPECT_EQ(r.Sections, std::vector<std::string>{"plans"});
        ASSERT_EQ(r.Differences.size(), 1u);
        EXPECT_EQ(r.Differences[0].Family, "plans");
    }
    // Nothing was sent.
    EXPECT_EQ(*snapshot::take(*test::clientOf(sims.address(1))), *before);

    // The same job goes on with only its kind switched, so the push sends what was previewed.
    j.kind = fleet::Kind::Push;
    std::mutex mu;
    std::vector<std::pair<std::int64_t, std::string>> logged;
    j.LogAction = [&](const fleet::Target& t, const fleet::Row& r) -> Status {
        std::lock_guard lock(mu);
        logged.emplace_back(t.Id, r.State);
        return {};
    };
    auto pushed = fleet::run(j, others);
    for (const auto& r : pushed) {
        EXPECT_EQ(r.State, "done") << r.Error;
        EXPECT_TRUE(r.Differences.empty());
        EXPECT_TRUE(fs::exists(r.Automatic));
    }
    EXPECT_EQ(logged.size(), 2u);
    // The section is there, and nothing else changed.
    auto after = snapshot::take(*test::clientOf(sims.address(1)));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->Plans, j.Source.Config.Plans);
    // What the controller should now hold: its old configuration with only the plans replaced. An
    // empty diff against it shows that the other sections were left alone.
    auto expected = *before;
    expected.Plans = j.Source.Config.Plans;
    EXPECT_TRUE(snapshot::diff(expected, *after).empty());
    // A finished push must leave no journal entry that reads as an interrupted restore.
    EXPECT_TRUE(snapshot::interruptedRestores(j.JournalDir).empty());
    // Previewed again, nothing would change.
    j.kind = fleet::Kind::Preview;
    for (const auto& r : fleet::run(j, others)) EXPECT_EQ(r.State, "same");
}

TEST_F(Fleet, APushStoppedAtTheFirstFailureSkipsTheRestAndLogsEachOneTried) {
    ASSERT_EQ(fleet::run(job(fleet::Kind::Backup), {target(0, "Source")})[0].State, "done");
    const auto file = dir.path() / fleet::backupFileName("Source", sims.address(0));
    auto j = job(fleet::Kind::Push);
    j.Section = "schemes";
    j.Source = *snapshot::readSnapshotFile(file);
    j.SourceFile = file.string();
    j.StopAtFirstFailure = true;
    std::vector<std::string> logged;
    j.LogAction = [&](const fleet::Target& t, const fleet::Row& r) -> Status {
        logged.push_back(t.Address + " " + r.State);
        // Id 2 is target(1), the first in the list below, so its write succeeds and only the
        // logging fails.
        if (t.Id == 2) return fail("disk full");
        return {};
    };
    // The dead controller comes second on purpose: it must end as skipped, not offline, which
    // shows it was never tried.
    auto rows = fleet::run(j, {target(1), target(99), target(2)});
    EXPECT_EQ(rows[0].State, "failed");  // written, but its log line could not be
    EXPECT_NE(rows[0].Error.find("written, but the action log failed: disk full"),
              std::string::npos)
        << rows[0].Error;
    EXPECT_EQ(rows[1].State, "skipped");
    EXPECT_EQ(rows[2].State, "skipped");
    // The row is handed to the log as done and turns to failed only once the log reports its
    // error, hence the single line with done.
    EXPECT_EQ(logged, std::vector<std::string>{sims.address(1) + " done"});

    // Without the option every one is tried, and the one that does not answer is logged too.
    j.StopAtFirstFailure = false;
    logged.clear();
    j.LogAction = [&](const fleet::Target& t, const fleet::Row& r) -> Status {
        logged.push_back(t.Address + " " + r.State);
        return {};
    };
    // The dead controller now comes first, and its failure must not keep the second from being
    // written.
    rows = fleet::run(j, {target(99), target(2)});
    EXPECT_EQ(rows[0].State, "offline");
    EXPECT_EQ(rows[1].State, "done") << rows[1].Error;
    std::sort(logged.begin(), logged.end());
    EXPECT_EQ(logged.size(), 2u);
}

}  // namespace
}  // namespace quorvel
