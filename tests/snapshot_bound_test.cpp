// The pages' snapshot methods through the method table, against a simulated controller.
#include <gtest/gtest.h>

#include "bound_fixture.hpp"
#include "signal/2017/kv4590/udp_client.hpp"
#include "support/support.hpp"

namespace quorvel {
namespace {

using nlohmann::json;
using Kind = bridge::CallResult::Kind;

class Snapshots : public test::BoundMethods {
  protected:
    std::int64_t addSim() {
        auto info = op.Add(test::udpController("Cross", sim.sim.address())).value();
        EXPECT_TRUE(test::waitUntil([&] { return op.client(info.ID) != nullptr; }));
        return info.ID;
    }

    test::SimController sim;
};

TEST_F(Snapshots, TakeCompareAndRestoreThroughTheTable) {
    const auto id = addSim();
    EXPECT_TRUE(ok("Fingerprints", json::array()).empty());

    auto taken = ok("TakeSnapshot", {id});
    ASSERT_TRUE(taken.is_object());
    const auto yaml = taken["yaml"].get<std::string>();
    EXPECT_EQ(taken["snapshot"]["controller"]["name"], "Cross");
    EXPECT_EQ(taken["snapshot"]["configuration"]["time_zone"], 28800);
    EXPECT_EQ(ok("Fingerprints", json::array()),
              (json{{std::to_string(id), taken["fingerprint"]}}));

    // Progress: one event per family, then the fingerprint.
    std::vector<json> progress;
    for (auto& [name, data] : sink->events())
        if (name == "snapshot") progress.push_back(data);
    ASSERT_EQ(progress.size(), std::size(snapshot::kFamilies));
    EXPECT_EQ(progress.back()["family"], "annual_plans");
    EXPECT_EQ(progress.back()["n"], progress.back()["of"]);

    // A change in the field shows against the file, and the restore puts it back.
    ASSERT_TRUE(sim.client->WriteTimeZone(0));
    auto found = ok("CompareSnapshots", {{{"yaml", yaml}}, {{"id", id}}});
    ASSERT_EQ(found.size(), 1u) << found.dump();
    EXPECT_EQ(found[0]["family"], "time_zone");
    EXPECT_EQ(found[0]["before"], 28800);
    EXPECT_EQ(found[0]["after"], 0);
    EXPECT_NE(ok("Fingerprints", json::array())[std::to_string(id)], taken["fingerprint"]);

    auto report = ok("RestoreSnapshot", {id, yaml, 0});
    EXPECT_EQ(report["failed"], "");
    EXPECT_TRUE(report["read_back"].get<bool>());
    EXPECT_TRUE(report["remaining"].is_null()) << report.dump();
    EXPECT_GT(report["frames"].get<int>(), 50);
    EXPECT_EQ(ok("Fingerprints", json::array())[std::to_string(id)], taken["fingerprint"]);
    EXPECT_TRUE(ok("CompareSnapshots", {{{"yaml", yaml}}, {{"yaml", yaml}}}).is_null());

    // The configuration before the restore is kept beside the history file; the journal is
    // gone once everything is written, and the pages were told.
    const auto automatic = report["automatic"].get<std::string>();
    EXPECT_EQ(std::filesystem::path(automatic).parent_path(), dir.path());
    EXPECT_NE(test::readFile(automatic).find("time_zone: 0"), std::string::npos);
    EXPECT_FALSE(report["journal_kept"].get<bool>());
    EXPECT_TRUE(ok("InterruptedRestores", json::array()).is_null());
    bool told = false;
    for (auto& [name, data] : sink->events()) told = told || (name == "restores" && data == id);
    EXPECT_TRUE(told);
}

TEST_F(Snapshots, BadFilesAndIdsWithoutAClient) {
    auto bad = call("LoadSnapshot", {"format: 9\n"});
    EXPECT_EQ(bad.kind, Kind::Failed);
    EXPECT_NE(bad.error.find("format 9 is not known"), std::string::npos) << bad.error;
    auto refused = call("RestoreSnapshot", {42, "format: 1\nconfiguration: [", 1});
    EXPECT_EQ(refused.kind, Kind::Failed);
    EXPECT_NE(refused.error.find("line"), std::string::npos) << refused.error;

    // An id without a client: the empty result and no error.
    auto none = ok("TakeSnapshot", {42});
    EXPECT_EQ(none["yaml"], "");
    auto noLink = call("CompareSnapshots", {{{"id", 42}}, {{"id", 43}}});
    EXPECT_EQ(noLink.kind, Kind::Failed);
    EXPECT_EQ(noLink.error, "no link to controller 42");

    // A restore needs a link: for an id without one it is an error, never a success that wrote
    // nothing.
    const auto file = snapshot::toYaml(snapshot::Snapshot{});
    for (const char* method : {"RestoreSnapshot", "ResumeRestore", "RollBackRestore"}) {
        auto r = call(method, {42, file, 0, "a.yaml"});
        EXPECT_EQ(r.kind, Kind::Failed) << method << ": " << r.value.dump();
        EXPECT_EQ(r.error, "no link to controller 42") << method;
    }
    // A key that is not a journal's names no file.
    auto dismissed = call("DismissRestore", {"../history"});
    EXPECT_EQ(dismissed.kind, Kind::Failed);
    EXPECT_EQ(dismissed.error, "no unfinished restore ../history");
    EXPECT_TRUE(std::filesystem::exists(dir.path()));
}

}  // namespace
}  // namespace quorvel
