// Configuration snapshots: the file form, the comparison, and take/restore against real
// simulated controllers; the command-line client's backup, diff and restore.
#include "snapshot/snapshot.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "signal/2017/kv4590/udp_client.hpp"
#include "snapshot/diff.hpp"
#include "snapshot/restore.hpp"
#include "support/peer.hpp"
#include "support/support.hpp"

namespace quorvel {
namespace {

using snapshot::Configuration;

// Every plan slot as the controller holds it, for a write that keeps the others (a plan write
// clears the slots it is not given).
std::vector<signal::Plan> plansOf(kv4590::UdpClient& c) {
    // Asks for slots 1 to 8. A failed read marks the test as failed and gives an empty list. The
    // streamed text is evaluated only on failure, so error() is not touched when the read
    // succeeded.
    auto plans = c.ReadPlan({1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_TRUE(plans) << plans.error().text;
    return plans ? *plans : std::vector<signal::Plan>{};
}

// Takes a snapshot's configuration and turns a failure into a recorded test failure plus an empty
// Configuration. ASSERT macros return without a value, so they cannot be used in a helper that
// returns one; EXPECT with a fallback does the job.
Configuration taken(kv4590::UdpClient& c) {
    auto cfg = snapshot::take(c);
    EXPECT_TRUE(cfg) << cfg.error().text;
    return cfg ? *cfg : Configuration{};
}

// Keeps the order of the differences, so a test comparing this list checks the order in which diff
// reports them as well as the wording.
std::vector<std::string> described(const std::vector<snapshot::Difference>& ds) {
    std::vector<std::string> out;
    for (const auto& d : ds) out.push_back(snapshot::describe(d));
    return out;
}

// One configuration made of values that are easy to lose in a text file: quotes, non-ASCII text, a
// negative number, NUL bytes and empty lists. Several tests below replace pieces of its YAML by
// exact text or count on its list sizes, so a change here must be followed there.
snapshot::Snapshot sample() {
    snapshot::Snapshot s;
    s.Taken = "2026-12-31T08:00:00Z";
    s.Controller = {"东门路口 \"north\"", "127.0.0.1:4001", "1.2.0.0"};
    s.Config.Ident.Product = "12345";  // digits stay a text
    // The colon with a space, the space with a hash, the backslash and the single quotes can each
    // be read as YAML syntax, so this text survives only if the writer quotes and escapes it.
    s.Config.Ident.InstallCross = "Centre St: #1 \\ 'east'";
    s.Config.Ident.Network = {"10.1.2.3", "255.255.255.0", "10.1.2.1"};
    s.Config.TimeZone = -18000;
    // The length 4 is given because a string built from the literal alone would end at its first
    // NUL and be empty.
    s.Config.Detectors = {{1, 2, 60, 60, std::string("\0\0AB", 4)}};
    // Stage 2 has no phases, so an empty list inside a record has to come back as an empty list.
    s.Config.Stage.List = {{1, {2, 1}}, {2, {}}};
    s.Config.Plans = {{1, 0, 0, 0, 0, {1, 2}, {30, 10}, {16, 16}}, {2, 0, 0, 0, 0, {}, {}, {}}};
    // Two periods here and two plans above: the too-long cases below add to these counts to get
    // just past the limits.
    s.Config.DailyPlans = {{1, 0, {}, {{0, 0, 1, 33, "00:00"}, {6, 30, 2, 33, "06:30"}}}};
    s.Config.AnnualPlans = {{4, 0, 1, {1, 7}, {1, 31}, {12}, 2}};
    return s;
}

TEST(SnapshotFile, KeepsEveryValueThroughTheFile) {
    const auto s = sample();
    const auto text = snapshot::toYaml(s);
    auto back = snapshot::fromYaml(text);
    ASSERT_TRUE(back) << back.error().text << "\n" << text;
    EXPECT_EQ(back->Config, s.Config);
    EXPECT_EQ(back->Controller, s.Controller);
    EXPECT_EQ(back->Taken, s.Taken);
    // Follows from the equal configurations only if the fingerprint depends on the values and not
    // on where they were loaded from; a backup file and a live controller can then be compared by
    // it.
    EXPECT_EQ(snapshot::fingerprint(back->Config), snapshot::fingerprint(s.Config));
    EXPECT_NE(text.find("format: 1"), std::string::npos);
}

// Each case spoils the good text in one place, or writes a bad text from scratch, and fromYaml
// must refuse it with an error that tells the user where to look. Reading part of a file and
// filling in the rest with defaults would count as a failure here.
TEST(SnapshotFile, RefusesWhatDoesNotReadWholeNamingThePlace) {
    const auto good = snapshot::toYaml(sample());
    // Builds the oversized cases. In the alias case one daily plan has 48 periods of 5 fields,
    // which is 240 values, and 1000 aliases to it stand for 240000. That is well over the 50000
    // limit although the text itself is short.
    auto repeated = [](const std::string& text, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) out += text;
        return out;
    };
    // Changes only the first match, which is why replacing "plan_no: 1" reaches the first plan and
    // not a daily plan's period. If the text is not found, the failure is recorded and the good
    // text returned, so a change in the writer's layout cannot quietly turn a case into a test of
    // nothing.
    auto replaced = [&](const std::string& from, const std::string& to) {
        auto t = good;
        auto at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? t : t.replace(at, from.size(), to);
    };
    // The first member only labels the case in failure messages; the text is what gets parsed.
    struct Case {
        const char* what;
        std::string text;
        const char* error;  // a regular expression the error must match
    };
    // The list cases go one past their limit: 7 plans added to the sample's 2 make 9, 47 periods
    // added to its 2 make 49, and the long chain holds 17 steps. In the nested case the two outer
    // mappings are levels 1 and 2 and the first bracket is at column 6, so the fifteenth bracket,
    // at column 20, opens level 17 where 16 are allowed.
    const Case cases[] = {
        {"truncated", good.substr(0, good.size() / 2), "missing key|line \\d+"},
        {"empty", "", "empty"},
        {"not a snapshot", "- 1\n- 2\n", "not a configuration snapshot"},
        {"unknown format", replaced("format: 1", "format: 2"),
         "line 2: format: format 2 is not known"},
        {"text for a number", replaced("time_zone: -18000", "time_zone: east"),
         "line \\d+: configuration.time_zone: must be a whole number, not \"east\""},
        {"quoted number", replaced("time_zone: -18000", "time_zone: \"-18000\""),
         "configuration.time_zone: must be a whole number"},
        {"unknown key", replaced("time_zone: -18000", "time_zon: -18000"),
         "missing key configuration.time_zone|unknown key \"time_zon\""},
        {"list for a record", replaced("  countdown:\n", "  countdown: [1, 2]\n  x:\n"),
         "line \\d+"},
        {"too many steps",
         replaced("stage_no_chain: [1, 2]",
                  "stage_no_chain: [1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1]"),
         "configuration.plans\\[0\\]: 17 steps, at most 16"},
        {"month 13", replaced("month: [12]", "month: [13]"),
         "configuration.annual_plans\\[0\\].month: 13 is outside 1 to 12"},
        {"broken YAML", replaced("time_zone: -18000", "time_zone: [1,"),
         "line \\d+, column \\d+: not valid YAML"},
        // Bounds, checked before anything of the file is built.
        {"over 4 MiB", good + "# " + std::string(4 << 20, 'x') + "\n",
         "^file: larger than the 4194304 bytes \\(4 MiB\\)"},
        {"a daily plan repeated by aliases",
         replaced("  daily_plans:\n", "  daily_plans:\n    - &p {no: 1, cross_no: 0, interval: [" +
                                          repeated("{hour: 6, minute: 0, plan_no: 1, model: 33, "
                                                   "time: \"\"}, ",
                                                   48) +
                                          "]}\n" + repeated("    - *p\n", 1000)),
         "^line \\d+, column \\d+: more than 50000 values \\(aliases counted as what they "
         "repeat\\)"},
        {"a text of 100 000 bytes",
         replaced("install_cross: \"", "install_cross: \"" + std::string(100000, 'x')),
         "^line \\d+, column \\d+: a text of 100\\d{3} bytes; a snapshot's texts hold at most "
         "251$"},
        {"nested 2000 deep",
         "format: 1\nconfiguration:\n  x: " + std::string(2000, '[') + std::string(2000, ']'),
         "^line 3, column 20: lists and mappings nested more than 16 deep"},
        {"an alias inside itself", replaced("  schemes:\n    []", "  schemes: &s [*s]"),
         "^line \\d+, column \\d+: an alias to a list or mapping that contains it"},
        // Lists longer than their slots, checked as each is read.
        {"nine plans",
         replaced("  plans:\n",
                  "  plans:\n" + repeated("    - {plan_no: 3, cross_no: 0, period: 0, "
                                          "coordinate: 0, offset: 0, "
                                          "stage_no_chain: [1], "
                                          "stage_time_chain: [30], "
                                          "appear_type_chain: []}\n",
                                          7)),
         "^line \\d+: configuration.plans: 9 plans, at most 8$"},
        {"49 periods",
         replaced("      interval:\n",
                  "      interval:\n" + repeated("        - {hour: 1, minute: 0, plan_no: 1, "
                                                 "model: 33, time: \"\"}\n",
                                                 47)),
         "^line \\d+: configuration.daily_plans\\[0\\]: 49 periods, at most 48$"},
        // Values that their write would cut, or that would read back as other numbers.
        {"stage time 40000",
         replaced("stage_time_chain: [30, 10]", "stage_time_chain: [40000, 10]"),
         "^configuration.plans\\[0\\].stage_time_chain\\[0\\]: 40000 is outside 0 to 32767$"},
        {"stage time 70000",
         replaced("stage_time_chain: [30, 10]", "stage_time_chain: [30, 70000]"),
         "^configuration.plans\\[0\\].stage_time_chain\\[1\\]: 70000 is outside 0 to 32767$"},
        {"negative stage time",
         replaced("stage_time_chain: [30, 10]", "stage_time_chain: [-5, 10]"),
         "^configuration.plans\\[0\\].stage_time_chain\\[0\\]: -5 is outside 0 to 32767$"},
        {"stage number 300", replaced("stage_no_chain: [1, 2]", "stage_no_chain: [1, 300]"),
         "^configuration.plans\\[0\\].stage_no_chain\\[1\\]: 300 is outside 0 to 255$"},
        {"plan number 258", replaced("plan_no: 1", "plan_no: 258"),
         "^configuration.plans\\[0\\].plan_no: 258 is outside 0 to 255$"},
        {"time zone 99999999999", replaced("time_zone: -18000", "time_zone: 99999999999"),
         "^configuration.time_zone: 99999999999 is outside -2147483648 to 2147483647$"},
    };
    for (const auto& c : cases) {
        auto r = snapshot::fromYaml(c.text);
        // A result that succeeded holds no error to look at, so the case is reported and skipped
        // before error() is called.
        if (r) {
            ADD_FAILURE() << c.what << ": read without error";
            continue;
        }
        // regex_search accepts a match anywhere in the message, so only the patterns with ^ and $
        // fix its beginning or end. Those starting with ^configuration also pin that a value out
        // of range is named by its path alone, without a line number.
        EXPECT_TRUE(std::regex_search(r.error().text, std::regex(c.error)))
            << c.what << ": " << r.error().text;
    }
}

// Edits a copy in several families and compares the full list of descriptions, so a missing, an
// extra or a misplaced difference fails the test.
TEST(SnapshotDiff, NamesEachDifferenceByFamilyAndItem) {
    const auto a = sample().Config;
    auto b = a;
    b.Plans[0].StageTimeChain[1] = 12;
    // Only the stage chain grows, so step 3 exists on one side only and its stage is described as
    // none → 3.
    b.Plans[0].StageNoChain.push_back(3);
    // Sets are described by what was added or removed: {12} to {1, 12} gives months +1, and {1, 7}
    // to {7} below gives weekdays -1.
    b.AnnualPlans[0].Month = {1, 12};
    b.AnnualPlans[0].Week = {7};
    b.TimeZone = 28800;
    b.Ident.Network.Ip = "10.1.2.4";
    b.Stage.List[0].Phase = {1, 2};  // the same phases in another order
    // The period's text field still says 06:30, yet the expected description says 06:45, so the
    // description is made from the hour and minute.
    b.DailyPlans[0].Interval[1].Minute = 45;
    b.Detectors.clear();
    // The expected order is that of the families and not of the edits above: identity comes first
    // although it was changed after the plans. The reordered phases of stage 1 give no entry,
    // since they are compared as a set.
    EXPECT_EQ(described(snapshot::diff(a, b)),
              (std::vector<std::string>{
                  "identity: network ip \"10.1.2.3\" → \"10.1.2.4\"",
                  "time zone: -18000 → 28800",
                  "detector 1: only in the first",
                  "plan 1 step 2: 10 s → 12 s",
                  "plan 1 step 3: stage none → 3",
                  "daily plan 1 period 2: 06:30 mode 33 plan 2 → 06:45 mode 33 plan 2",
                  "annual plan 4: months +1",
                  "annual plan 4: weekdays -1",
              }));
    EXPECT_TRUE(snapshot::diff(a, a).empty());
    // The third argument limits the comparison to the named families, so of the eight differences
    // only one is left.
    EXPECT_EQ(snapshot::diff(a, b, {"time_zone"}).size(), 1u);
}

TEST(SnapshotLive, RestoredIntoAnotherControllerComparesEqual) {
    test::SimController from, to;
    // The second controller holds other values in several families.
    ASSERT_TRUE(to.client->WriteTimeZone(-18000));
    auto plans = plansOf(*to.client);
    plans[1].StageTimeChain = {20, 20, 20, 20};
    ASSERT_TRUE(to.client->WritePlan(plans));
    ASSERT_TRUE(to.client->WriteSchedulingData({{4, 0, 3, {1}, {1}, {1, 2, 12}, 2}}));
    ASSERT_TRUE(to.client->WriteInstallCross("Elsewhere"));

    const auto original = taken(*from.client);
    // Guards the test itself: if both controllers already held the same values, the equality
    // checked after the restore would prove nothing.
    ASSERT_FALSE(snapshot::diff(original, taken(*to.client)).empty());

    std::vector<std::string> seen;
    // With the identity option the restore covers all eleven families; without it, identity is
    // left out and ten remain. The callback gets a count that starts at 1, the total and the
    // family's name, collected here as texts like "1/11 identity".
    auto report =
        snapshot::restore(*to.client, original, {.identity = true},
                          [&](int n, int of, std::string_view family, std::uint64_t) {
                              seen.push_back(std::to_string(n) + "/" + std::to_string(of) + " " +
                                             std::string(family));
                          });
    // On failure this prints the write error, the read-back error and the differences left over,
    // which together tell at what point the restore went wrong.
    EXPECT_TRUE(report.Matches()) << report.Error << report.ReadBackError
                                  << testing::PrintToString(described(report.Remaining));
    EXPECT_EQ(report.Written.size(), std::size(snapshot::kFamilies));
    EXPECT_GT(report.Frames, 50u);
    ASSERT_EQ(seen.size(), std::size(snapshot::kFamilies));
    EXPECT_EQ(seen.front(), "1/11 identity");
    EXPECT_EQ(seen.back(), "11/11 annual_plans");

    // Reads the controller again independently, so the result does not rest on the restore's own
    // read-back.
    const auto after = taken(*to.client);
    EXPECT_TRUE(snapshot::diff(original, after).empty())
        << testing::PrintToString(described(snapshot::diff(original, after)));
    EXPECT_EQ(snapshot::fingerprint(after), snapshot::fingerprint(original));
}

TEST(SnapshotLive, AControllerThatStopsAnsweringEndsTheReadingAtOnce) {
    // Gone before the first read: the snapshot fails on it and asks nothing more (against a
    // silent controller each further read would wait out the link's time-out for nothing).
    test::SimController sim;
    sim.sim.stop();
    // Counted as a difference, because the client may have sent frames before the test got hold of
    // it.
    const auto before = sim.client->FramesSent();
    auto taken = snapshot::take(*sim.client);
    ASSERT_FALSE(taken);
    // rfind with position 0 can match only at the start, so this tests for a prefix: the error
    // begins with the family whose read failed, here the first one.
    EXPECT_EQ(taken.error().text.rfind("identity: ", 0), 0u) << taken.error().text;
    EXPECT_EQ(sim.client->FramesSent() - before, 1u);
}

TEST(SnapshotLive, OneWriteShowsAsExactlyOneDifference) {
    test::SimController sim;
    const auto before = taken(*sim.client);
    // All plans are read, one time is changed and all are written back. Writing plan 2 alone would
    // clear the other slots and show up as more than one difference.
    auto plans = plansOf(*sim.client);
    plans[1].StageTimeChain[2] = 36;
    ASSERT_TRUE(sim.client->WritePlan(plans));
    const auto after = taken(*sim.client);
    auto found = snapshot::diff(before, after);
    ASSERT_EQ(found.size(), 1u) << testing::PrintToString(described(found));
    EXPECT_EQ(snapshot::describe(found[0]), "plan 2 step 3: 35 s → 36 s");
    EXPECT_NE(snapshot::fingerprint(before), snapshot::fingerprint(after));
}

TEST(SnapshotLive, RefusalHalfWayReportsWhatWasAndWasNotWritten) {
    test::SimController from;
    // Plan writes are refused; everything can still be read.
    test::SimController to({"--refuse-set", "9.2.0.0"});
    // The three edits lie before, at and after the refused family: the time zone is written, the
    // plan is refused, and the scheme is never reached.
    auto wanted = taken(*from.client);
    wanted.TimeZone = 3600;
    wanted.Plans[0].StageTimeChain[0] = 31;
    wanted.Schemes[0].Motorized = 41;

    auto report = snapshot::restore(*to.client, wanted);
    EXPECT_FALSE(report.Matches());
    EXPECT_EQ(report.Failed, "plans");
    EXPECT_EQ(report.Error, "write error");
    EXPECT_EQ(report.Written, (std::vector<std::string>{"time_zone", "lamp_groups", "phases",
                                                        "detectors", "countdown", "stages"}));
    // The refused family itself counts as not written. With the six above this makes ten; identity
    // is in neither list because the restore was not asked to write it.
    EXPECT_EQ(report.NotWritten,
              (std::vector<std::string>{"plans", "schemes", "daily_plans", "annual_plans"}));
    // The controller is read back even though the writing stopped, so Remaining is measured and
    // not inferred from the two lists.
    EXPECT_TRUE(report.ReadBack);
    // What was written holds; what was not shows in the read-back comparison.
    EXPECT_EQ(described(report.Remaining),
              (std::vector<std::string>{"plan 1 step 1: 31 s → 30 s",
                                        "scheme 1: motorized 41 s → 40 s"}));
}

// The value is checked before the first frame goes out, although the plans come after other
// families in the writing order. Otherwise the families ahead of them would already have been
// changed on the controller.
TEST(SnapshotRestore, NothingIsSentOfAConfigurationHoldingAValueItsFieldCannotCarry) {
    // The peer would answer if asked, so an empty request list at the end means the client held
    // back and not that the exchange failed.
    test::Objects objects;
    test::Peer peer(objects.answer());
    auto client = test::clientOf(peer.address());
    auto config = sample().Config;
    config.Plans[0].StageTimeChain[0] = 40000;  // would read back as -25536

    auto report = snapshot::restore(*client, config, {.identity = true});
    EXPECT_FALSE(report.Matches());
    // Failed names the family of the bad value although no write was tried, and NotWritten
    // therefore holds every family, identity included.
    EXPECT_EQ(report.Failed, "plans");
    EXPECT_EQ(report.Error,
              "configuration.plans[0].stage_time_chain[0]: 40000 is outside 0 to 32767");
    EXPECT_TRUE(report.Written.empty());
    EXPECT_EQ(report.NotWritten.size(), std::size(snapshot::kFamilies));
    // Nothing was changed, so there is no read-back either; not even a query reaches the peer.
    EXPECT_FALSE(report.ReadBack);
    EXPECT_TRUE(peer.requests().empty());
}

// The command line must give the library's message unchanged behind the file name and exit with
// status 1, without any request to the controller.
TEST(SnapshotCli, RestoreRefusesAFileWithAValueOutOfRangeWholeAndSendsNothing) {
    test::TempDir dir;
    test::Objects objects;
    test::Peer peer(objects.answer());
    const auto good = snapshot::toYaml(sample());
    struct Case {
        std::string from, to, error;
    };
    const Case cases[] = {
        {"stage_time_chain: [30, 10]", "stage_time_chain: [30, 40000]",
         "configuration.plans[0].stage_time_chain[1]: 40000 is outside 0 to 32767"},
        {"stage_time_chain: [30, 10]", "stage_time_chain: [-5, 10]",
         "configuration.plans[0].stage_time_chain[0]: -5 is outside 0 to 32767"},
        {"time_zone: -18000", "time_zone: 99999999999",
         "configuration.time_zone: 99999999999 is outside -2147483648 to 2147483647"},
    };
    for (const auto& c : cases) {
        auto text = good;
        // If the text to replace is missing, find gives npos and replace throws, so a stale case
        // fails instead of passing with a good file.
        text.replace(text.find(c.from), c.from.size(), c.to);
        const auto file = dir.path() / "bad.yaml";
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before the client opens it.
        std::ofstream(file) << text;
        auto r = test::cli("--udp " + peer.address() + " restore " + file.string());
        EXPECT_EQ(r.status, 1) << c.to;
        // Compared whole, so neither a progress line nor a second message may appear on the error
        // output.
        EXPECT_EQ(r.err, file.string() + ": " + c.error + "\n");
        EXPECT_TRUE(peer.requests().empty()) << c.to;
    }
}

// The diff command answers like the usual diff tool: 0 for equal, 1 for different, 2 when it could
// not compare. The steps depend on each other, since b keeps the time zone written here until the
// restore puts it back.
TEST(SnapshotCli, BackupDiffAndRestoreWithDiffExitCodes) {
    test::TempDir dir;
    test::SimController a, b;
    const auto file = (dir.path() / "a.yaml").string();
    auto r = test::cli("--udp " + a.sim.address() + " backup " + file);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");

    // Both simulators start with the same configuration, so a's file shows no difference against
    // b.
    r = test::cli("--udp " + b.sim.address() + " diff " + file);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");

    ASSERT_TRUE(b.client->WriteTimeZone(0));
    r = test::cli("--udp " + b.sim.address() + " diff " + file);
    EXPECT_EQ(r.status, 1) << r.err;
    // The file is the left side and the controller the right, so a 28800 in the file and a 0 on
    // the controller read as 28800 → 0.
    EXPECT_EQ(r.out, "time zone: 28800 → 0\n");

    const auto second = (dir.path() / "b.yaml").string();
    ASSERT_EQ(test::cli("--udp " + b.sim.address() + " backup " + second).status, 0);
    r = test::cli("diff " + file + " " + second);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "time zone: 28800 → 0\n");

    // The file is of controller a: b takes it only when told so, and the output names both.
    const auto journal = (dir.path() / "journal").string();
    std::filesystem::create_directory(journal);
    r = test::cli("--udp " + b.sim.address() + " restore --journal " + journal + " " + file);
    EXPECT_EQ(r.status, 1) << r.err;
    // Both simulators report device id 1, so in this message only the addresses tell them apart.
    EXPECT_NE(r.err.find(file + " was taken from another controller, " + a.sim.address() +
                         " (device id 1); this is " + b.sim.address() +
                         " (device id 1). Nothing was written; give --to-other"),
              std::string::npos)
        << r.err;
    // No progress line for the first family means that the refusal came before the restore began.
    EXPECT_EQ(r.err.find("family 1 of"), std::string::npos) << r.err;
    // The 0 written above is still there, which shows on the controller itself that the refused
    // restore changed nothing.
    EXPECT_EQ(test::cli("--udp " + b.sim.address() + " ReadTimeZone").out, "0\n");

    r = test::cli("--udp " + b.sim.address() + " restore --to-other --journal " + journal + " " +
                  file);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("restoring " + file + ", taken "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" from " + a.sim.address() + " (device id 1), to " + b.sim.address()),
              std::string::npos)
        << r.err;
    // The configuration before the restore is read with all 11 families, but only 10 are written,
    // because identity is left out unless --with-identity is given. Hence the two totals.
    EXPECT_NE(r.err.find("before: family 11 of 11: annual_plans"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("family 10 of 10: annual_plans"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the controller holds the file's configuration"), std::string::npos);
    EXPECT_EQ(test::cli("--udp " + b.sim.address() + " diff " + file).status, 0);

    r = test::cli("diff " + file + " " + (dir.path() / "missing.yaml").string());
    // An unreadable file gives 2 and not 1, so a script cannot mistake it for a found difference.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("missing.yaml: cannot be read"), std::string::npos);
    EXPECT_EQ(test::cli("diff " + file).status, 2);  // a usage error: no controller to compare
}

TEST(SnapshotCli, NothingIsSentFromAFileThatDoesNotReadWhole) {
    test::TempDir dir;
    test::Objects objects;
    test::Peer peer(objects.answer());
    const auto file = dir.path() / "bad.yaml";
    // Cut after 400 bytes, the file begins well and ends in the middle. The beginning must not be
    // restored on its own.
    std::ofstream(file) << snapshot::toYaml(sample()).substr(0, 400);
    auto r = test::cli("--udp " + peer.address() + " restore --with-identity " + file.string());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("bad.yaml: "), std::string::npos) << r.err;
    EXPECT_TRUE(peer.requests().empty());
}

}  // namespace
}  // namespace quorvel
