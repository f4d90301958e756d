// The restore journal: the automatic snapshot kept before the first write, the journal kept
// while the writes go out, what a refused write and a killed process leave behind, and the two
// ways out (run it again, roll back) from the command-line client and from the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>

#include "operation/operation.hpp"
#include "operation_fixture.hpp"
#include "signal/2017/kv4590/udp_client.hpp"
#include "snapshot/journal.hpp"
#include "support/support.hpp"

extern char** environ;

namespace quorvel {
namespace {

namespace fs = std::filesystem;

snapshot::Configuration taken(signal::Client& c) {
    auto cfg = snapshot::take(c);
    EXPECT_TRUE(cfg) << cfg.error().text;
    return cfg ? *cfg : snapshot::Configuration{};
}

// The controller's configuration with other values in the first family written (time zone),
// in a middle one (plans) and in the last (annual plans), so a restore cut short shows.
snapshot::Snapshot changedFrom(signal::Client& c, const std::string& address) {
    snapshot::Snapshot s;
    s.Taken = snapshot::utcNow();
    s.Controller = {"Cross J", address, "1.2.0.0"};
    s.Config = taken(c);
    s.Config.TimeZone = 3600;
    s.Config.Plans.at(1).StageTimeChain = {21, 22, 23, 24};
    s.Config.AnnualPlans.at(0).Month = {2, 3};
    return s;
}

std::vector<std::string> described(const std::vector<snapshot::Difference>& ds) {
    std::vector<std::string> out;
    for (const auto& d : ds) out.push_back(snapshot::describe(d));
    return out;
}

std::vector<fs::path> filesStartingWith(const fs::path& dir, const std::string& prefix) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

snapshot::RestoreJournal journalAt(const fs::path& path) {
    auto j = nlohmann::json::parse(test::readFile(path), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return {};
    return j.get<snapshot::RestoreJournal>();
}

// quorvel-cli as a process of its own, killed at a moment the test chooses.
class CliProcess {
  public:
    CliProcess(const std::vector<std::string>& args, const fs::path& err) {
        std::vector<std::string> argv{test::binPath("quorvel-cli")};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> raw;
        for (auto& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        EXPECT_EQ(posix_spawn(&pid_, raw[0], &actions, nullptr, raw.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~CliProcess() { kill(); }
    // Ends it as a power cut would: no chance to clean up.
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    bool running() {
        if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) != 0) pid_ = -1;  // ended: reaped
        return pid_ > 0;
    }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

// Starts `quorvel-cli restore FILE` against `address` and kills it once its own journal (not one
// an earlier run left) says that `done` families are written; returns the journal it left.
snapshot::RestoreJournal restoreKilledMidway(const std::string& address, const fs::path& file,
                                             const fs::path& dir, std::int64_t done = 1) {
    const auto journal = snapshot::journalPath(dir, snapshot::journalKey(address));
    CliProcess cli({"--udp", address, "restore", "--journal", dir.string(), file.string()},
                   dir / "killed.err");
    snapshot::RestoreJournal seen;
    EXPECT_TRUE(test::waitUntil(
        [&] {
            seen = journalAt(journal);
            return seen.Pid == cli.pid() && seen.Done >= done;
        },
        std::chrono::seconds(60)))
        << test::readFile(dir / "killed.err");
    EXPECT_TRUE(cli.running()) << "the restore ended before it could be cut short";
    cli.kill();
    EXPECT_LT(seen.Done, seen.Total);
    return journalAt(journal);
}

void writeSnapshot(const fs::path& path, const snapshot::Snapshot& s) {
    std::ofstream(path) << snapshot::toYaml(s);
}

TEST(RestoreJournalKeys, AreMadeFromTheAddressAndCheckedBeforeTheyNameAFile) {
    const std::pair<const char*, const char*> keys[] = {
        {"127.0.0.1:4001", "127.0.0.1_4001"},
        {"/dev/ttyUSB0", "_dev_ttyUSB0"},
        {"COM3", "COM3"},
        {"", "_"},
        {"a b/../c", "a_b_.._c"},
    };
    for (const auto& [address, key] : keys) {
        EXPECT_EQ(snapshot::journalKey(address), key) << address;
        EXPECT_TRUE(snapshot::validJournalKey(key)) << key;
    }
    for (const char* bad : {"", ".", "..", "../history", "a/b", "x:1", "a\\b"})
        EXPECT_FALSE(snapshot::validJournalKey(bad)) << bad;
    EXPECT_EQ(snapshot::journalPath("d", "127.0.0.1_4001"),
              "d/restore-journal-127.0.0.1_4001.json");
}

TEST(RestoreJournal, KeepsTheConfigurationBeforeAndGoesOnceEverythingIsWritten) {
    test::TempDir dir;
    test::SimController sim;
    const auto before = taken(*sim.client);
    const auto file = changedFrom(*sim.client, sim.sim.address());
    const auto journal = snapshot::journalPath(dir.path(), snapshot::journalKey(sim.sim.address()));

    snapshot::RestoreTarget target{
        dir.path(), {"Cross J", sim.sim.address(), ""}, "cross.yaml", "", snapshot::toYaml(file)};
    std::vector<std::string> checks;
    auto report = snapshot::restoreWithJournal(
        *sim.client, file, target, {}, [&](int n, int, std::string_view family, std::uint64_t) {
            if (n != 3) return;
            // While it runs: the journal says how far it got, nobody reports it as unfinished,
            // and a second restore of the same controller is refused.
            const auto j = journalAt(journal);
            checks.push_back(std::to_string(j.Done) + "/" + std::to_string(j.Total) + " " +
                             j.Current + " " + std::string(family) + " " + j.File);
            checks.push_back(std::to_string(snapshot::interruptedRestores(dir.path()).size()));
            auto again = snapshot::restoreWithJournal(*sim.client, file, target);
            checks.push_back(again ? "ran" : again.error().text);
            auto dismissed =
                snapshot::dismissRestore(dir.path(), snapshot::journalKey(sim.sim.address()));
            checks.push_back(dismissed ? "dismissed" : dismissed.error().text);
        });
    ASSERT_TRUE(report) << report.error().text;
    EXPECT_TRUE(report->Matches());
    EXPECT_FALSE(report->JournalKept);
    EXPECT_EQ(checks, (std::vector<std::string>{
                          "2/10 phases phases cross.yaml", "0",
                          "a restore of " + sim.sim.address() + " is already running",
                          "the restore of " + sim.sim.address() + " is still running"}));

    // Afterwards: no journal, no copy of the file, and the automatic snapshot holds what the
    // controller held before, as a snapshot file like any other.
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_TRUE(filesStartingWith(dir.path(), "restore-file-").empty());
    EXPECT_TRUE(snapshot::interruptedRestores(dir.path()).empty());
    const auto automatic = filesStartingWith(dir.path(), "restore-before-");
    ASSERT_EQ(automatic, std::vector<fs::path>{fs::path(report->Automatic)});
    auto kept = snapshot::readSnapshotFile(automatic[0]);
    ASSERT_TRUE(kept) << kept.error().text;
    EXPECT_EQ(kept->Config, before);
    EXPECT_EQ(kept->Controller.Address, sim.sim.address());
    EXPECT_EQ(described(snapshot::diff(file.Config, taken(*sim.client))),
              std::vector<std::string>{});
}

TEST(RestoreJournal, ARefusedWriteKeepsTheJournalAndTheNextRestoreKeepsItsAutomaticSnapshot) {
    test::TempDir dir;
    // Plan writes are refused; everything else is written and read.
    test::SimController sim({"--refuse-set", "9.2.0.0"});
    const auto file = changedFrom(*sim.client, sim.sim.address());
    const std::string key = snapshot::journalKey(sim.sim.address());
    snapshot::RestoreTarget target{
        dir.path(), {"", sim.sim.address(), ""}, "cross.yaml", "", snapshot::toYaml(file)};

    auto first = snapshot::restoreWithJournal(*sim.client, file, target);
    ASSERT_TRUE(first) << first.error().text;
    EXPECT_EQ(first->Failed, "plans");
    EXPECT_TRUE(first->JournalKept);
    auto listed = snapshot::interruptedRestores(dir.path());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].Key, key);
    EXPECT_TRUE(listed[0].Problem.empty());
    EXPECT_TRUE(listed[0].AutomaticKept);
    const auto& j = listed[0].Journal;
    EXPECT_EQ(j.Address, sim.sim.address());
    EXPECT_EQ(j.DeviceId, 1);
    EXPECT_EQ(j.File, "cross.yaml");
    EXPECT_EQ(j.Automatic, first->Automatic);
    EXPECT_EQ(j.Done, 6);
    EXPECT_EQ(j.Total, 10);
    EXPECT_EQ(j.Current, "plans");
    EXPECT_EQ(j.Stopped, "plans: write error");
    EXPECT_EQ(j.Pid, ::getpid());
    // The copy of the file it keeps reads back as the file.
    auto copy = snapshot::readSnapshotFile(j.Snapshot);
    ASSERT_TRUE(copy) << copy.error().text;
    EXPECT_EQ(copy->Config, file.Config);

    // The controller is half written now: a second restore keeps the first one's automatic
    // snapshot, the configuration before either, and takes no new one.
    auto second = snapshot::restoreWithJournal(*sim.client, file, target);
    ASSERT_TRUE(second) << second.error().text;
    EXPECT_EQ(second->Automatic, first->Automatic);
    EXPECT_EQ(filesStartingWith(dir.path(), "restore-before-").size(), 1u);
    EXPECT_EQ(filesStartingWith(dir.path(), "restore-file-").size(), 1u);

    // Dismissed: the journal and the copy go, the automatic snapshot stays.
    EXPECT_EQ(snapshot::dismissRestore(dir.path(), "../" + key).error().text,
              "no unfinished restore ../" + key);
    ASSERT_TRUE(snapshot::dismissRestore(dir.path(), key));
    EXPECT_TRUE(snapshot::interruptedRestores(dir.path()).empty());
    EXPECT_TRUE(filesStartingWith(dir.path(), "restore-file-").empty());
    EXPECT_TRUE(fs::exists(first->Automatic));
    EXPECT_FALSE(snapshot::dismissRestore(dir.path(), key));
}

TEST(RestoreJournal, NothingIsWrittenWithoutTheAutomaticSnapshotOrTheJournal) {
    test::SimController sim;
    const auto before = taken(*sim.client);
    const auto file = changedFrom(*sim.client, sim.sim.address());
    test::TempDir dir;
    // A journal directory that cannot be written.
    const auto missing = dir.path() / "missing";
    snapshot::RestoreTarget nowhere{
        missing, {"", sim.sim.address(), ""}, "cross.yaml", "", snapshot::toYaml(file)};
    auto refused = snapshot::restoreWithJournal(*sim.client, file, nowhere);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text.starts_with("create " + missing.string() + "/restore-before-"))
        << refused.error().text;
    EXPECT_TRUE(refused.error().text.ends_with("; nothing was written")) << refused.error().text;
    // A value no write could send: refused as a plain restore refuses it, nothing kept.
    auto unsendable = file;
    unsendable.Config.TimeZone = std::int64_t{1} << 40;
    snapshot::RestoreTarget here{dir.path(), {"", sim.sim.address(), ""}, "cross.yaml", "", ""};
    auto cut = snapshot::restoreWithJournal(*sim.client, unsendable, here);
    ASSERT_TRUE(cut) << cut.error().text;
    EXPECT_EQ(cut->Failed, "time_zone");
    EXPECT_FALSE(cut->JournalKept);
    EXPECT_TRUE(cut->Written.empty());
    EXPECT_TRUE(fs::is_empty(dir.path()));

    // A controller that refuses the read of its configuration gets no write either.
    test::SimController silent({"--error-replies"});
    snapshot::RestoreTarget target{
        dir.path(), {"", silent.sim.address(), ""}, "cross.yaml", "", snapshot::toYaml(file)};
    auto r = snapshot::restoreWithJournal(*silent.client, file, target);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text,
              "the configuration before the restore could not be read (identity: read error); "
              "nothing was written");
    EXPECT_TRUE(fs::is_empty(dir.path()));
    EXPECT_EQ(taken(*sim.client), before);
}

TEST(RestoreJournalCli, ARestoreKilledMidwayIsReportedAndRunAgainByTheProgram) {
    test::TempDir dir;
    // Slow replies, so that the restore can be cut short between two families.
    test::SimController sim({"--delay", "4"});
    test::SimController elsewhere;
    const auto before = taken(*sim.client);
    const auto file = changedFrom(*sim.client, sim.sim.address());
    const auto path = dir.path() / "cross.yaml";
    writeSnapshot(path, file);

    const auto left = restoreKilledMidway(sim.sim.address(), path, dir.path());
    EXPECT_EQ(left.File, path.string());
    EXPECT_EQ(left.Snapshot, path.string());
    EXPECT_EQ(left.Stopped, "");
    EXPECT_EQ(left.DeviceId, 1);
    // Half written: the time zone is new, the plans are old.
    auto now = taken(*sim.client);
    EXPECT_EQ(now.TimeZone, 3600);
    EXPECT_EQ(now.Plans, before.Plans);
    // The automatic snapshot holds the configuration before the restore.
    auto kept = snapshot::readSnapshotFile(left.Automatic);
    ASSERT_TRUE(kept) << kept.error().text;
    EXPECT_EQ(kept->Config, before);

    // The next restore, of another controller, reports it with its two ways out.
    const auto other = dir.path() / "other.yaml";
    ASSERT_EQ(test::cli("--udp " + elsewhere.sim.address() + " backup " + other.string()).status,
              0);
    auto r = test::cli("--udp " + elsewhere.sim.address() + " restore --journal " +
                       dir.path().string() + " " + other.string());
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string head = "quorvel-cli --udp " + sim.sim.address() + " restore --journal " +
                             dir.path().string() + " ";
    EXPECT_NE(r.err.find("unfinished restore: " + path.string() + " to " + sim.sim.address() +
                         " (device id 1): " + std::to_string(left.Done) +
                         " of 10 families written, started " + left.Started + "\n" +
                         "  run it again: " + head + path.string() + "\n" +
                         "  roll back:    " + head + left.Automatic + "\n"),
              std::string::npos)
        << r.err;

    // The program's next start lists it under the id of the controller at that address, and
    // runs it again: the same automatic snapshot, the file's configuration, no journal after.
    test::LogCapture log;
    operation::Operation op{dir.path() / "history.yaml"};
    const auto id = op.Add(test::udpController("Cross J", sim.sim.address()))->ID;
    ASSERT_TRUE(test::waitUntil([&] { return op.client(id) != nullptr; }));
    auto listed = op.InterruptedRestores();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].Id, id);
    EXPECT_EQ(listed[0].Journal, left);
    bool logged = false;
    for (const auto& line : log.at(spdlog::level::warn))
        logged = logged || line.starts_with("unfinished restore of " + sim.sim.address());
    EXPECT_TRUE(logged);

    auto again = op.ResumeRestore(id);
    ASSERT_TRUE(again) << again.error().text;
    EXPECT_TRUE(again->Matches());
    EXPECT_EQ(again->Automatic, left.Automatic);
    EXPECT_TRUE(op.InterruptedRestores().empty());
    EXPECT_EQ(described(snapshot::diff(file.Config, taken(*sim.client))),
              std::vector<std::string>{});
    EXPECT_EQ(op.ResumeRestore(id).error().text,
              "no unfinished restore of controller " + std::to_string(id));
}

TEST(RestoreJournalCli, KilledTwiceRollsBackToTheConfigurationBeforeTheFirst) {
    test::TempDir dir;
    test::SimController sim({"--delay", "4"});
    const auto before = taken(*sim.client);
    const auto path = dir.path() / "cross.yaml";
    writeSnapshot(path, changedFrom(*sim.client, sim.sim.address()));

    const auto first = restoreKilledMidway(sim.sim.address(), path, dir.path());
    // Run again from the command line and cut short once more: the automatic snapshot is still
    // the one taken before the first restore, not the half-written state.
    const auto second = restoreKilledMidway(sim.sim.address(), path, dir.path());
    EXPECT_EQ(second.Automatic, first.Automatic);
    EXPECT_EQ(filesStartingWith(dir.path(), "restore-before-").size(), 1u);

    operation::Operation op{dir.path() / "history.yaml"};
    auto sink = std::make_shared<test::RecordingSink>("restores");
    op.setEventSink(sink);
    const auto id = op.Add(test::udpController("Cross J", sim.sim.address()))->ID;
    ASSERT_TRUE(test::waitUntil([&] { return op.client(id) != nullptr; }));
    auto back = op.RollBackRestore(id);
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_TRUE(back->Matches());
    EXPECT_EQ(taken(*sim.client), before);
    EXPECT_TRUE(op.InterruptedRestores().empty());
    EXPECT_TRUE(fs::exists(first.Automatic));
    EXPECT_EQ(sink->count(), 1u);
}

TEST(RestoreJournalCli, ASnapshotOfAnotherControllerIsRefusedUnlessAsked) {
    test::TempDir dir;
    test::SimController sim;
    const auto file = (dir.path() / "mine.yaml").string();
    ASSERT_EQ(test::cli("--udp " + sim.sim.address() + " backup " + file).status, 0);
    const auto restore =
        "--udp " + sim.sim.address() + " restore --journal " + dir.path().string() + " ";

    // The same address with another device id: another controller now answers there.
    ASSERT_EQ(test::cli("--udp " + sim.sim.address() + " WriteDeviceID 7").status, 0);
    auto r = test::cli(restore + file);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(file + " was taken from another controller, " + sim.sim.address() +
                         " (device id 1); this is " + sim.sim.address() + " (device id 7)"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(filesStartingWith(dir.path(), "restore-").empty());

    // Its own snapshot (same address, same device id) needs no option.
    const auto own = (dir.path() / "own.yaml").string();
    ASSERT_EQ(test::cli("--udp " + sim.sim.address() + " backup " + own).status, 0);
    r = test::cli(restore + own);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("the configuration before the restore is kept in " + dir.path().string() +
                         "/restore-before-"),
              std::string::npos)
        << r.err;
}

}  // namespace
}  // namespace quorvel
