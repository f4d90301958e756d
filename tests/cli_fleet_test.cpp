// quorvel-cli fleet as a script runs it: real processes against simulated controllers, files in
// a temporary folder, one line per target and the exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fleet/fleet.hpp"
#include "operation/history.hpp"
#include "support/support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::cli;

// Runs the fleet commands backup, diff and push as child processes and checks the exit status, the
// outcome lines on standard output, the progress on standard error and the files left behind. The
// fixture gives a test its own temporary folder and two simulated controllers, so what one step
// writes is what the next one reads: a backup fills the folder, diff compares controllers with it,
// and push sends one section of a snapshot back. The helpers cut output into lines and then into
// outcome and target, which leaves paths and details to separate checks.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The first two words of each line: the outcome and the target.
std::vector<std::string> heads(const std::string& text) {
    std::vector<std::string> out;
    for (const auto& l : lines(text)) {
        auto second = l.find(' ', l.find(' ') + 1);
        out.push_back(l.substr(0, second));
    }
    return out;
}

// Members are initialized in the order they are declared, so `dir` has to stay above `folder`,
// which is built from its path. GoogleTest makes a new fixture for each test, so neither files nor
// changed plans carry over to the next one.
class CliFleet : public ::testing::Test {
  protected:
    std::string target(std::size_t i) const { return "udp:" + sims.address(i); }

    test::TempDir dir;
    test::Sim sims{{"--udp", "127.0.0.1:0", "--count", "2"}, 2};
    const std::string folder = (dir.path() / "backups").string();
    // An address taken from a free port, with no simulator started on it, for the outcomes of a
    // controller that does not answer.
    const std::string dead = "udp:127.0.0.1:" + std::to_string(test::freeUdpPort());
};

TEST_F(CliFleet, BackupDiffAndPushPrintOneLinePerTarget) {
    auto backup = cli("fleet backup " + folder + " " + target(0) + " " + target(1));
    EXPECT_EQ(backup.status, 0) << backup.err;
    EXPECT_EQ(heads(backup.out), (std::vector<std::string>{"ok " + target(0), "ok " + target(1)}));
    // The targets are given as bare addresses, so the name part is empty and the file is found by
    // address alone.
    const auto fileA = fs::path(folder) / fleet::backupFileName("", sims.address(0));
    const auto fileB = fs::path(folder) / fleet::backupFileName("", sims.address(1));
    EXPECT_NE(backup.out.find(fileA.string()), std::string::npos) << backup.out;
    EXPECT_TRUE(fs::exists(fileB));
    // Progress on standard error: reading family by family, then done.
    EXPECT_NE(backup.err.find(target(1) + ": reading 11 of 11 (annual_plans)"), std::string::npos)
        << backup.err;
    EXPECT_NE(backup.err.find(target(1) + ": done"), std::string::npos);

    auto same = cli("fleet diff " + folder + " " + target(0) + " " + target(1));
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(heads(same.out),
              (std::vector<std::string>{"same " + target(0), "same " + target(1)}));

    // A plan changed behind the program's back with the command-line client.
    auto plans = cli("--udp " + sims.address(1) + " ReadPlan '[1,2,3,4,5,6,7,8]'");
    ASSERT_EQ(plans.status, 0) << plans.err;
    auto list = nlohmann::json::parse(plans.out);
    // Index 1 of the list and index 0 of its stage times are what the diff below calls "plan 2
    // step 1". Only this one value changes, hence "1 fields differ in plans".
    list[1]["stage_time_chain"][0] = list[1]["stage_time_chain"][0].get<int>() + 4;
    ASSERT_EQ(cli("--udp " + sims.address(1) + " WritePlan '" + list.dump() + "'").status, 0);

    // The backup above named only the two simulators, so the folder has no snapshot for `dead` and
    // its outcome is "missing". One target that differs or is missing is enough for exit status 1.
    auto drift = cli("fleet diff " + folder + " " + target(0) + " " + target(1) + " " + dead);
    EXPECT_EQ(drift.status, 1);
    EXPECT_EQ(
        heads(drift.out),
        (std::vector<std::string>{"same " + target(0), "differs " + target(1), "missing " + dead}));
    // Lines come in the order of the targets on the command line, so index 1 is controller B.
    const auto differs = lines(drift.out)[1];
    EXPECT_NE(differs.find("1 fields differ in plans"), std::string::npos) << differs;
    EXPECT_NE(differs.find("plan 2 step 1"), std::string::npos) << differs;

    // Pushed back from its snapshot: first what would change, then the write.
    const std::string push =
        "fleet push plans " + fileB.string() + " " + target(1) + " " + target(0);
    auto preview = cli(push);
    // A preview that finds differences exits with 1, as diff does, so a script can tell it from
    // one with nothing to change.
    EXPECT_EQ(preview.status, 1);
    // A holds the same plans as B's snapshot: nothing would change there.
    EXPECT_EQ(heads(preview.out),
              (std::vector<std::string>{"differs " + target(1), "same " + target(0)}));
    EXPECT_EQ(cli("fleet diff " + folder + " " + target(1)).status, 1);  // nothing was sent
    const auto journal = dir.path() / "journal";
    // The journal folder is made here, before the push that is told to use it.
    fs::create_directories(journal);
    auto applied = cli(push + " --apply --journal " + journal.string());
    EXPECT_EQ(applied.status, 0) << applied.out << applied.err;
    // With --apply the outcome is "ok" for A too, although the preview called it "same".
    EXPECT_EQ(heads(applied.out), (std::vector<std::string>{"ok " + target(1), "ok " + target(0)}));
    // Both hold their snapshots' configuration again.
    auto again = cli("fleet diff " + folder + " " + target(0) + " " + target(1));
    EXPECT_EQ(again.status, 0) << again.out;
    // One line of the operator action log per controller written.
    const auto log = lines(test::readFile(journal / "actions.jsonl"));
    // A is logged as well as B, though its plans already matched, so there are two entries and not
    // one.
    ASSERT_EQ(log.size(), 2u);
    for (const auto& l : log) {
        auto entry = nlohmann::json::parse(l);
        EXPECT_EQ(entry["command"], "PushSection");
        EXPECT_EQ(entry["value"]["section"], "plans");
        EXPECT_EQ(entry["result"], "ok");
    }
}

TEST_F(CliFleet, AHistoryFileGivesEveryControllerWithItsName) {
    operation::History h;
    for (std::size_t i = 0; i < 2; ++i) {
        operation::SignalInfo s;
        s.ID = static_cast<std::int64_t>(i + 1);
        // The first name has a space and non-ASCII characters, which the file name must keep. The
        // second has to be changed before it can be used as one.
        s.Name = i == 0 ? "路口 1" : "CON";
        s.Model = operation::kModelUdp;
        s.Address = sims.address(i);
        h.Signal.push_back(s);
    }
    // An entry without a link has nothing to read from. It must be passed over without a line of
    // its own, so the output below has three lines for four targets.
    operation::SignalInfo none;
    none.Name = "no link";
    none.Model = operation::kModelNoLink;
    h.Signal.push_back(none);
    const auto history = dir.path() / "history.yaml";
    // The temporary stream is closed at the end of this statement, so the whole file is on disk
    // before the command reads it.
    std::ofstream(history) << operation::historyToYaml(h);

    auto r = cli("fleet backup " + folder + " --history " + history.string() + " " + dead);
    // One offline controller makes the status 1, but the other two are still backed up.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(heads(r.out),
              (std::vector<std::string>{"ok " + target(0), "ok " + target(1), "offline " + dead}));
    EXPECT_TRUE(fs::exists(fs::path(folder) /
                           ("路口 1@" + fleet::safeFileStem(sims.address(0)) + ".yaml")));
    // A Windows device name is never a file's name, nor the start of one.
    EXPECT_TRUE(
        fs::exists(fs::path(folder) / ("_CON@" + fleet::safeFileStem(sims.address(1)) + ".yaml")));
}

TEST_F(CliFleet, AnUnfinishedPushIsFinishedInItsSectionOnly) {
    // A third controller, apart from the fixture's two, so that the snapshot can come from one
    // that works and be pushed to one that refuses it.
    test::Sim refusing({"--udp", "127.0.0.1:0", "--refuse-set", "9.2.0.0"});  // plan writes
    ASSERT_EQ(cli("fleet backup " + folder + " " + target(0)).status, 0);
    const auto file = fs::path(folder) / fleet::backupFileName("", sims.address(0));
    const auto journal = dir.path().string();
    auto pushed = cli("fleet push plans " + file.string() + " udp:" + refusing.address() +
                      " --apply --journal " + journal);
    EXPECT_EQ(pushed.status, 1);
    EXPECT_NE(pushed.out.find("failed udp:" + refusing.address() + " plans: "), std::string::npos)
        << pushed.out;
    // Only the start of the kept file's name is matched, as the rest is not fixed by this test.
    EXPECT_NE(
        pushed.out.find("the configuration before is kept in " + journal + "/restore-before-"),
        std::string::npos)
        << pushed.out;
    // The next restore names the ways out as pushes of that section, never a whole restore.
    auto next =
        cli("--udp " + refusing.address() + " restore --journal " + journal + " " + file.string());
    // The advice must be a command that can be run as it stands, so the same file, target and
    // journal are expected in it. The restore finds the unfinished push only because it is given
    // the same journal folder.
    EXPECT_NE(next.err.find("run it again: quorvel-cli fleet push plans " + file.string() +
                            " udp:" + refusing.address() + " --apply --journal " + journal),
              std::string::npos)
        << next.err;
    EXPECT_NE(
        next.err.find("roll back:    quorvel-cli fleet push plans " + journal + "/restore-before-"),
        std::string::npos)
        << next.err;
}

TEST_F(CliFleet, UsageErrorsExitTwo) {
    // This file is never created, so the cases that name it, as a history and as a snapshot, fail
    // for want of it.
    const auto history = dir.path() / "missing.yaml";
    const std::string cases[] = {
        "fleet",
        "fleet restore d udp:127.0.0.1:9",
        "fleet backup",
        "fleet backup " + folder,
        "fleet backup " + folder + " tcp:127.0.0.1:9",
        "fleet backup " + folder + " udp:",
        "fleet backup " + folder + " udp:127.0.0.1:9 udp:127.0.0.1:9",
        "fleet backup " + folder + " --history " + history.string(),
        "fleet diff " + folder + " udp:127.0.0.1:9 --apply",
        "fleet push identity x.yaml udp:127.0.0.1:9",
        "fleet push plans " + history.string() + " udp:127.0.0.1:9",
        "--udp 127.0.0.1:9 fleet backup " + folder + " udp:127.0.0.1:9",
    };
    for (const auto& args : cases) {
        auto r = cli(args);
        // Status 2 keeps a wrong command apart from status 1, which the tests above expect when a
        // target differs or fails. Standard output stays empty, so a script never takes a usage
        // error for an outcome line.
        EXPECT_EQ(r.status, 2) << args << "\n" << r.err;
        EXPECT_EQ(r.out, "") << args;
        EXPECT_FALSE(r.err.empty()) << args;
    }
}

}  // namespace
}  // namespace quorvel
