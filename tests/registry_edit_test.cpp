// Editing a registered controller in place, the "list" event of adds and deletes, and the INFO
// lines the registry writes, against simulated controllers over UDP and a pseudo-terminal with
// the history file in a temporary directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "operation/history.hpp"
#include "operation/operation.hpp"
#include "operation_fixture.hpp"
#include "signal/2017/kv4590/udp_client.hpp"
#include "support/support.hpp"

namespace quorvel {
namespace {

using operation::Operation;
using operation::SignalInfo;
using test::readFile;
using test::RecordingSink;
using test::waitUntil;

class RegistryEdit : public ::testing::Test {
  protected:
    RegistryEdit() { op->setEventSink(std::make_shared<test::FanOutSink>(online, list)); }

    std::optional<SignalInfo> find(std::int64_t id) {
        for (auto& s : op->Get())
            if (s.ID == id) return s;
        return std::nullopt;
    }
    std::int64_t statusOf(std::int64_t id) { return find(id) ? find(id)->Status : -100; }
    std::vector<SignalInfo> stored() {
        op->waitForHistoryWrites();
        return operation::parseHistory(readFile(history)).history.Signal;
    }

    test::TempDir dir;
    std::filesystem::path history = dir.path() / "history.yaml";
    std::shared_ptr<RecordingSink> online = std::make_shared<RecordingSink>("online");
    std::shared_ptr<RecordingSink> list = std::make_shared<RecordingSink>("list");
    std::unique_ptr<Operation> op = std::make_unique<Operation>(history);
};

SignalInfo serialAt(const std::string& name, const std::string& port) {
    SignalInfo s;
    s.Name = name;
    s.Model = operation::kModelSerial;
    s.Address = port;
    return s;
}

// Each case starts from a controller as it was added and edits it; the edit keeps the id,
// closes the old client, stores the new fields, writes the file and sends "online".
TEST_F(RegistryEdit, KeepsTheIdReplacesTheClientAndWritesTheFile) {
    test::Sim first({"--udp", "127.0.0.1:0"});
    test::Sim second({"--udp", "127.0.0.1:0"});
    test::Sim line({"--pty"});
    const std::string gonePort = (dir.path() / "ttyUSB-gone").string();

    struct Case {
        const char* what;
        SignalInfo before;
        SignalInfo after;
        bool comesOnline;          // the new link answers
        std::int64_t statusAfter;  // status right after the edit returns
    };
    SignalInfo renamed = test::udpController("north renamed", first.address());
    renamed.Canalization = {.Type = 1, .LeftIn = 5, .RightIn = 6, .Sidewalk = 7, .Sidewalk2 = 8};
    const Case cases[] = {
        {"serial adapter back under another name", serialAt("cabinet", gonePort),
         serialAt("cabinet", line.address()), true, 0},
        {"UDP controller moved to another port", test::udpController("east", first.address()),
         test::udpController("east", second.address()), true, 0},
        {"name and sketch only, same link", test::udpController("north", first.address()), renamed,
         true, 1},
        {"new link that cannot be made", test::udpController("west", first.address()),
         serialAt("west", gonePort), false, 99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SignalInfo added = op->Add(c.before).value();
        auto old = op->client(added.ID);
        if (old) {
            ASSERT_TRUE(waitUntil([&] { return statusOf(added.ID) == 1; }));
        }
        const std::size_t eventsBefore = online->count();

        SignalInfo change = c.after;
        change.ID = added.ID;
        change.Status = 42;         // not the page's to set
        change.Version = "forged";  // nor this
        auto edited = op->Edit(change);
        ASSERT_TRUE(edited) << edited.error().text;
        EXPECT_EQ(edited->ID, added.ID);
        EXPECT_EQ(edited->Name, c.after.Name);
        EXPECT_EQ(edited->Canalization, c.after.Canalization);
        EXPECT_EQ(edited->Status, c.statusAfter);
        EXPECT_NE(edited->Version, "forged");
        const std::string address = c.after.Model == operation::kModelUdp
                                        ? c.after.Ip + ":" + std::to_string(c.after.Port)
                                        : c.after.Address;
        EXPECT_EQ(edited->Address, address);

        // The old client let go of its socket or port.
        if (old) {
            EXPECT_FALSE(old->ReadDeviceVersion());
        }
        auto now = op->client(added.ID);
        if (c.comesOnline) {
            ASSERT_TRUE(now);
            EXPECT_NE(now, old);
            EXPECT_TRUE(waitUntil([&] { return statusOf(added.ID) == 1; }));
            EXPECT_TRUE(waitUntil([&] { return !find(added.ID)->Version.empty(); }));
        } else {
            EXPECT_FALSE(now);
            EXPECT_EQ(statusOf(added.ID), 99);
        }
        EXPECT_GT(online->count(), eventsBefore);

        // The file holds the edited controller, once.
        int seen = 0;
        for (const auto& s : stored()) {
            if (s.Name != c.after.Name) continue;
            ++seen;
            EXPECT_EQ(s.Address, address);
            EXPECT_EQ(s.Model, c.after.Model);
            EXPECT_EQ(s.Canalization, c.after.Canalization);
        }
        EXPECT_EQ(seen, 1);
        ASSERT_TRUE(op->Delete(added.ID));
    }
}

// The fixed-wait choice of a serial controller: stored, kept by an edit, back after a restart,
// and handed to the client that the registry makes.
TEST_F(RegistryEdit, TheFixedWaitChoiceSurvivesAnEditAndARestart) {
    test::Sim line({"--pty"});
    auto fixedWaitOf = [&](std::int64_t id) {
        auto c = std::dynamic_pointer_cast<kv4590::UdpClient>(op->client(id));
        return c && c->fixedWait();
    };
    SignalInfo cabinet = serialAt("cabinet", line.address());
    cabinet.FixedWait = true;
    const auto added = op->Add(cabinet).value();
    EXPECT_TRUE(added.FixedWait);
    EXPECT_TRUE(fixedWaitOf(added.ID));
    EXPECT_NE(readFile(history).find("fixed_wait: true"), std::string::npos);

    // An edit of the name keeps what the page sends back; one that clears it clears it.
    SignalInfo renamed = added;
    renamed.Name = "cabinet 2";
    ASSERT_TRUE(op->Edit(renamed));
    EXPECT_TRUE(find(added.ID)->FixedWait);
    EXPECT_TRUE(fixedWaitOf(added.ID));
    EXPECT_TRUE(stored().at(0).FixedWait);
    renamed.FixedWait = false;
    ASSERT_TRUE(op->Edit(renamed));
    EXPECT_FALSE(fixedWaitOf(added.ID));
    EXPECT_FALSE(stored().at(0).FixedWait);
    renamed.FixedWait = true;
    ASSERT_TRUE(op->Edit(renamed));

    // A restart: a new registry on the same file.
    op->waitForHistoryWrites();
    op.reset();
    op = std::make_unique<Operation>(history);
    op->setEventSink(std::make_shared<test::FanOutSink>(online, list));
    op->LoadHistory();
    auto listed = op->Get();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed[0].FixedWait);
    EXPECT_TRUE(fixedWaitOf(listed[0].ID));
    nlohmann::json page = listed[0];
    EXPECT_EQ(page["fixed_wait"], true);
}

TEST_F(RegistryEdit, AFileWithoutTheFixedWaitKeyLoadsItAsOff) {
    std::ofstream(history) << "signal:\n  - id: 2\n    name: \"old\"\n    address: \"/dev/ttyS9\"\n"
                              "    status: 0\n    version: \"\"\n    model: 2\n";
    auto parsed = operation::parseHistory(readFile(history));
    ASSERT_EQ(parsed.history.Signal.size(), 1u);
    EXPECT_FALSE(parsed.history.Signal[0].FixedWait);
    EXPECT_EQ(parsed.history.Signal[0].Name, "old");
}

TEST_F(RegistryEdit, AnIdThatIsNotRegisteredIsAnErrorAndChangesNothing) {
    SignalInfo kept = op->Add(test::unlinkedController("kept")).value();
    op->waitForHistoryWrites();
    const std::string file = readFile(history);
    const std::size_t events = online->count();

    SignalInfo change = test::unlinkedController("ghost");
    change.ID = 999;
    auto edited = op->Edit(change);
    ASSERT_FALSE(edited);
    EXPECT_EQ(edited.error().text, "no controller with id 999");
    ASSERT_EQ(op->Get().size(), 1u);
    EXPECT_EQ(op->Get()[0].Name, "kept");
    EXPECT_EQ(op->Get()[0].ID, kept.ID);
    op->waitForHistoryWrites();
    EXPECT_EQ(readFile(history), file);
    EXPECT_EQ(online->count(), events);
}

// Adds, deletes and failed reconnects tell every page that the list changed, failed links
// included; loading the history file does not (its controllers report through their start-up
// tasks).
TEST_F(RegistryEdit, AddsDeletesAndFailedReconnectsSendTheListEvent) {
    SignalInfo plain = op->Add(test::unlinkedController("plain")).value();
    SignalInfo failed = op->Add(serialAt("failed", (dir.path() / "none").string())).value();
    ASSERT_EQ(failed.Status, 99);
    ASSERT_TRUE(op->Delete(plain.ID));
    ASSERT_TRUE(op->Delete(12345));  // not registered: nothing to tell
    ASSERT_FALSE(op->ReConnect(failed.ID));
    ASSERT_EQ(statusOf(failed.ID), -1);
    op->waitForHistoryWrites();
    op->LoadHistory();
    auto events = list->events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].second, plain.ID);
    EXPECT_EQ(events[1].second, failed.ID);
    EXPECT_EQ(events[2].second, plain.ID);
    EXPECT_EQ(events[3].second, failed.ID);
}

TEST_F(RegistryEdit, EveryChangeIsOneInfoLineNamingTheController) {
    test::LogCapture log;
    test::Sim sim({"--udp", "127.0.0.1:0"});
    const std::string gone = (dir.path() / "ttyGone").string();
    SignalInfo a = op->Add(test::udpController("Cross A", sim.address())).value();
    ASSERT_TRUE(waitUntil([&] { return statusOf(a.ID) == 1; }));
    SignalInfo b = op->Add(serialAt("Cabinet B", gone)).value();
    ASSERT_FALSE(op->ReConnect(b.ID));
    SignalInfo moved = serialAt("Cabinet B", gone + "2");
    moved.ID = b.ID;
    ASSERT_TRUE(op->Edit(moved));
    sim.stop();
    op->heartHandle(a.ID, 0);
    ASSERT_TRUE(op->Delete(a.ID));
    op->waitForHistoryWrites();
    {
        // The next start: one line for the file, one for each link that cannot be made.
        Operation restarted(history);
        restarted.LoadHistory();
    }

    const std::string udp = "\"Cross A\" [" + sim.address() + "]";
    const std::string serial = "\"Cabinet B\" [" + gone + "]";
    const std::string serial2 = "\"Cabinet B\" [" + gone + "2]";
    const std::vector<std::string> wanted = {
        "controller " + udp + " added",
        "controller " + udp + " online",
        "controller " + serial + " added: the link cannot be made: ",
        "controller " + serial + " not reconnected: ",
        "controller " + serial2 + " edited: the link cannot be made: ",
        "controller " + udp + " offline",
        "controller " + udp + " deleted",
        "controller " + serial2 + " loaded: the link cannot be made: ",
        "1 controller loaded from " + history.string(),
    };
    auto info = log.at(spdlog::level::info);
    std::size_t from = 0;
    for (const auto& w : wanted) {
        auto it = std::find_if(info.begin() + from, info.end(),
                               [&](const std::string& l) { return l.starts_with(w); });
        ASSERT_NE(it, info.end()) << "no INFO line starting with: " << w;
        from = static_cast<std::size_t>(it - info.begin()) + 1;
    }
}

}  // namespace
}  // namespace quorvel
