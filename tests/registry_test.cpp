// The device registry against simulated controllers over UDP and a pseudo-terminal, with the
// history file in a temporary directory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "operation/history.hpp"
#include "operation/operation.hpp"
#include "operation_fixture.hpp"
#include "support/support.hpp"

namespace quorvel {
namespace {

using test::readFile;

using namespace std::chrono_literals;
using operation::Operation;
using operation::SignalInfo;
using test::readFile;
using test::RecordingSink;
using test::waitUntil;

void writeFile(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

std::vector<std::filesystem::path> filesIn(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

class Registry : public ::testing::Test {
  protected:
    Registry() { op->setEventSink(sink); }

    std::optional<SignalInfo> find(std::int64_t id) {
        for (auto& s : op->Get())
            if (s.ID == id) return s;
        return std::nullopt;
    }
    std::int64_t statusOf(std::int64_t id) { return find(id) ? find(id)->Status : -100; }

    test::TempDir dir;
    std::filesystem::path history = dir.path() / "history.yaml";
    // The status events: adds and deletes also send "list", which the tests here do not count.
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>("online");
    std::unique_ptr<Operation> op = std::make_unique<Operation>(history);
};

TEST_F(Registry, IdsStartAtTwoAndAreNeverReused) {
    EXPECT_EQ(op->Add(test::unlinkedController("a"))->ID, 2);
    EXPECT_EQ(op->Add(test::unlinkedController("b"))->ID, 3);
    ASSERT_TRUE(op->Delete(3));
    SignalInfo given = test::unlinkedController("c");
    given.ID = 77;  // an id passed in is ignored
    EXPECT_EQ(op->Add(given)->ID, 4);
    EXPECT_EQ(op->Get().size(), 2u);
}

TEST_F(Registry, UdpControllerGetsItsAddressAndComesOnline) {
    test::Sim sim({"--udp", "127.0.0.1:0"});
    SignalInfo info = test::udpController("north", sim.address());
    info.Address = "whatever the page sent";
    SignalInfo added = op->Add(info).value();
    EXPECT_EQ(added.Address, sim.address());
    EXPECT_EQ(added.Status, 0);
    ASSERT_TRUE(op->client(added.ID));

    // The start-up task's event and the one status change 0 -> 1.
    ASSERT_TRUE(sink->waitForCount(2));
    ASSERT_TRUE(
        waitUntil([&] { return statusOf(added.ID) == 1 && !find(added.ID)->Version.empty(); }));
    EXPECT_EQ(find(added.ID)->Address, sim.address());
    for (auto& [name, data] : sink->events()) {
        EXPECT_EQ(name, "online");
        EXPECT_EQ(data, 1);
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(sink->count(), 2u);
}

TEST_F(Registry, EachStatusChangeGivesExactlyOneEvent) {
    test::Sim sim({"--udp", "127.0.0.1:0"});
    // Stored as online: the first beat changes nothing, only the start-up task reports.
    SignalInfo added = op->Add(test::udpController("east", sim.address(), 1)).value();
    ASSERT_TRUE(sink->waitForCount(1));
    ASSERT_TRUE(waitUntil([&] { return !find(added.ID)->Version.empty(); }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(sink->count(), 1u);

    struct Beat {
        int status;
        std::size_t eventsAfter;
    };
    for (auto [status, eventsAfter] :
         {Beat{1, 1}, Beat{0, 2}, Beat{0, 2}, Beat{0, 2}, Beat{1, 3}, Beat{1, 3}}) {
        op->heartHandle(added.ID, status);
        EXPECT_EQ(statusOf(added.ID), status);
        EXPECT_EQ(sink->count(), eventsAfter) << "after a beat with status " << status;
        EXPECT_EQ(sink->events().back().second, status);
    }
    // A beat for an id that is not registered changes nothing.
    op->heartHandle(999, 0);
    EXPECT_EQ(sink->count(), 3u);
}

TEST_F(Registry, SilentControllerIsReportedOffline) {
    std::string nobody = "127.0.0.1:" + std::to_string(test::freeUdpPort());
    SignalInfo added = op->Add(test::udpController("gone", nobody, 1)).value();
    ASSERT_TRUE(waitUntil([&] { return statusOf(added.ID) == 0; }));
    // The start-up event (1) and the change to 0, in either order.
    ASSERT_TRUE(sink->waitForCount(2));
    std::this_thread::sleep_for(100ms);
    auto events = sink->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].second.get<int>() + events[1].second.get<int>(), 1);
    EXPECT_EQ(find(added.ID)->Version, "");
}

TEST_F(Registry, LinkThatCannotBeMadeGivesStatus99AndNoEventButIsStored) {
    SignalInfo serial;
    serial.Name = "cabinet";
    serial.Model = operation::kModelSerial;
    serial.Address = (dir.path() / "no-such-port").string();
    SignalInfo added = op->Add(serial).value();
    EXPECT_EQ(added.Status, 99);
    EXPECT_FALSE(op->client(added.ID));
    ASSERT_TRUE(find(added.ID));
    EXPECT_EQ(find(added.ID)->Status, 99);
    EXPECT_EQ(sink->count(), 0u);
    // Stored by the time Add answers, without waiting for some later change.
    auto parsed = operation::parseHistory(readFile(history));
    ASSERT_EQ(parsed.history.Signal.size(), 1u);
    EXPECT_EQ(parsed.history.Signal[0].Name, "cabinet");
    EXPECT_EQ(parsed.history.Signal[0].Status, 99);
    EXPECT_EQ(parsed.history.Signal[0].Address, serial.Address);

    // A reconnect that fails again marks the controller -1.
    auto again = op->ReConnect(added.ID);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().text.starts_with("Conenct error :")) << again.error().text;
    EXPECT_GT(again.error().text.size(), std::string("Conenct error :").size());
    EXPECT_EQ(statusOf(added.ID), -1);
}

TEST_F(Registry, ReconnectReplacesAndClosesTheClient) {
    test::Sim sim({"--udp", "127.0.0.1:0"});
    SignalInfo added = op->Add(test::udpController("west", sim.address())).value();
    ASSERT_TRUE(waitUntil([&] { return statusOf(added.ID) == 1; }));
    auto old = op->client(added.ID);
    ASSERT_TRUE(old);
    op->heartHandle(added.ID, 0);  // as if the controller had been away

    ASSERT_TRUE(op->ReConnect(added.ID));
    auto now = op->client(added.ID);
    ASSERT_TRUE(now);
    EXPECT_NE(now, old);
    // The replaced client no longer holds its socket; the new one speaks for the same id.
    EXPECT_FALSE(old->ReadDeviceVersion());
    EXPECT_TRUE(now->ReadDeviceVersion());
    EXPECT_TRUE(waitUntil([&] { return statusOf(added.ID) == 1; }));
    // Reconnecting an id that is not registered does nothing.
    EXPECT_TRUE(op->ReConnect(999));
}

TEST_F(Registry, SerialControllerOnAPseudoTerminal) {
    test::Sim sim({"--pty"});
    SignalInfo serial;
    serial.Name = "line";
    serial.Model = operation::kModelSerial;
    serial.Address = sim.address();
    SignalInfo added = op->Add(serial).value();
    EXPECT_EQ(added.Address, sim.address());
    ASSERT_TRUE(
        waitUntil([&] { return statusOf(added.ID) == 1 && !find(added.ID)->Version.empty(); }));
}

TEST_F(Registry, DeleteClosesTheClientAndRewritesTheFile) {
    test::Sim sim({"--udp", "127.0.0.1:0"});
    SignalInfo a = op->Add(test::udpController("a", sim.address())).value();
    SignalInfo b = op->Add(test::unlinkedController("b")).value();
    auto client = op->client(a.ID);
    ASSERT_TRUE(client);

    ASSERT_TRUE(op->Delete(a.ID));
    EXPECT_FALSE(op->client(a.ID));
    EXPECT_FALSE(find(a.ID));
    EXPECT_FALSE(client->ReadDeviceVersion());
    op->waitForHistoryWrites();
    auto parsed = operation::parseHistory(readFile(history));
    ASSERT_EQ(parsed.history.Signal.size(), 1u);
    EXPECT_EQ(parsed.history.Signal[0].Name, "b");

    // An id that is not registered: no error, nothing changes, the file is not rewritten.
    auto before = std::filesystem::last_write_time(history);
    EXPECT_TRUE(op->Delete(999));
    op->waitForHistoryWrites();
    EXPECT_EQ(std::filesystem::last_write_time(history), before);
    EXPECT_EQ(op->Get().size(), 1u);

    // Deleting the last one leaves an empty list.
    ASSERT_TRUE(op->Delete(b.ID));
    op->waitForHistoryWrites();
    EXPECT_TRUE(op->Get().empty());
    auto empty = operation::parseHistory(readFile(history));
    EXPECT_TRUE(empty.problem.empty());
    EXPECT_TRUE(empty.history.Signal.empty());
    EXPECT_NE(readFile(history).find("signal"), std::string::npos);
}

// Two callers delete the same controller: the one that finds it gone already answers only once
// the file no longer holds it, so neither is told "deleted" of a record a crash would bring back.
TEST_F(Registry, ADeleteOfOneBeingDeletedAnswersOnceTheFileNoLongerHoldsIt) {
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string name = "twice" + std::to_string(round);
        SignalInfo s = op->Add(test::unlinkedController(name)).value();
        std::thread first([&] { op->Delete(s.ID); });
        // Out of the table: the first Delete is writing the file (with a sync: milliseconds),
        // or has written it. Watched closely, so the second comes while the first writes.
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (find(s.ID)) {
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "the first Delete did not begin";
            std::this_thread::yield();
        }
        EXPECT_TRUE(op->Delete(s.ID));
        EXPECT_EQ(readFile(history).find(name), std::string::npos);
        first.join();
    }
}

std::set<std::string> namesIn(const std::vector<SignalInfo>& list) {
    std::set<std::string> out;
    for (const auto& s : list) out.insert(s.Name);
    return out;
}

// With the disk full, Add, Edit and Delete fail with the write's error, and the table stays as
// the file has it: nothing failed is listed, nothing failed comes back after a restart.
TEST_F(Registry, AChangeTheFileCannotHoldFailsAndIsTakenBack) {
    test::Sim sim({"--udp", "127.0.0.1:0"});
    const SignalInfo linked = op->Add(test::udpController("linked", sim.address())).value();
    const SignalInfo plain = op->Add(test::unlinkedController("plain")).value();
    ASSERT_TRUE(waitUntil([&] { return statusOf(linked.ID) == operation::kStatusOnline; }));
    const std::string stored = readFile(history);
    const std::set<std::string> names{"linked", "plain"};
    {
        test::FileSizeLimit full(16);  // no list of two controllers fits
        SignalInfo renamed = plain;
        renamed.Name = "renamed";
        struct Case {
            const char* change;
            std::function<Status()> call;
        };
        const Case cases[] = {
            {"add",
             [&]() -> Status {
                 auto r = op->Add(test::unlinkedController("new"));
                 return r ? Status{} : std::unexpected(r.error());
             }},
            {"add with a link",
             [&]() -> Status {
                 auto r = op->Add(test::udpController("new udp", sim.address()));
                 return r ? Status{} : std::unexpected(r.error());
             }},
            {"edit",
             [&]() -> Status {
                 auto r = op->Edit(renamed);
                 return r ? Status{} : std::unexpected(r.error());
             }},
            {"delete", [&] { return op->Delete(plain.ID); }},
            {"delete of a linked one", [&] { return op->Delete(linked.ID); }},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.change);
            auto done = c.call();
            ASSERT_FALSE(done);
            EXPECT_NE(done.error().text.find("File too large"), std::string::npos)
                << done.error().text;
            EXPECT_NE(done.error().text.find(history.string()), std::string::npos);
            EXPECT_EQ(namesIn(op->Get()), names);
            EXPECT_EQ(readFile(history), stored);
        }
    }
    // The controller whose delete failed still has its link, and it still beats.
    ASSERT_TRUE(op->client(linked.ID));
    EXPECT_TRUE(op->client(linked.ID)->ReadDeviceVersion());
    EXPECT_EQ(find(plain.ID)->Name, "plain");
    Operation restarted(history);
    restarted.LoadHistory();
    EXPECT_EQ(namesIn(restarted.Get()), names);
}

// A burst of adds while the disk fills up: every add answered is in the file, every one refused
// is neither listed nor stored.
TEST_F(Registry, OnAFillingDiskEveryAnsweredAddIsInTheFile) {
    std::mutex m;
    std::set<std::string> answered, refused;
    {
        test::FileSizeLimit filling(4096);  // room for about twenty controllers
        std::vector<std::thread> callers;
        for (int t = 0; t < 3; ++t)
            callers.emplace_back([&, t] {
                for (int n = 0; n < 30; ++n) {
                    const std::string name = "c" + std::to_string(t) + "-" + std::to_string(n);
                    const bool ok = op->Add(test::unlinkedController(name)).has_value();
                    std::lock_guard lock(m);
                    (ok ? answered : refused).insert(name);
                }
            });
        for (auto& c : callers) c.join();
    }
    EXPECT_FALSE(answered.empty());
    EXPECT_FALSE(refused.empty());
    EXPECT_EQ(namesIn(op->Get()), answered);
    EXPECT_EQ(namesIn(operation::parseHistory(readFile(history)).history.Signal), answered);
}

TEST_F(Registry, HistoryRoundTrip) {
    test::Sim sim({"--udp", "127.0.0.1:0"});
    SignalInfo failing;
    failing.Name = "串口";
    failing.Model = operation::kModelSerial;
    failing.Address = (dir.path() / "ttyGone").string();
    failing.Status = 0;
    op->Add(failing);
    SignalInfo plain = test::unlinkedController("路口 1");
    plain.Status = 1;
    plain.Canalization = {.Type = 2, .LeftIn = 1, .RightIn = 0, .Sidewalk = 1, .Sidewalk2 = 3};
    op->Add(plain);
    SignalInfo udp = op->Add(test::udpController("udp: \"quoted\"", sim.address())).value();
    ASSERT_TRUE(waitUntil([&] { return statusOf(udp.ID) == 1; }));
    op->waitForHistoryWrites();

    struct stat st {};
    ASSERT_EQ(::stat(history.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // Only the file itself: no temporary file is left behind.
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::filesystem::path>{history});
    const std::string stored = readFile(history);

    op.reset();
    Operation loaded(history);
    loaded.LoadHistory();
    auto list = loaded.Get();
    std::sort(list.begin(), list.end(), [](auto& x, auto& y) { return x.ID < y.ID; });
    ASSERT_EQ(list.size(), 3u);
    // New ids in file order; the stored status; version "none" until a start-up task reads it.
    EXPECT_EQ(list[0].ID, 2);
    EXPECT_EQ(list[0].Name, "串口");
    EXPECT_EQ(list[0].Status, 99);
    EXPECT_EQ(list[0].Version, "none");
    EXPECT_EQ(list[1].ID, 3);
    EXPECT_EQ(list[1].Name, "路口 1");
    EXPECT_EQ(list[1].Status, 1);
    EXPECT_EQ(list[1].Version, "none");
    EXPECT_EQ(list[1].Canalization, plain.Canalization);
    EXPECT_EQ(list[2].ID, 4);
    EXPECT_EQ(list[2].Name, udp.Name);
    EXPECT_EQ(list[2].Address, sim.address());
    EXPECT_EQ(list[2].Port, udp.Port);
    EXPECT_TRUE(waitUntil([&] {
        for (auto& s : loaded.Get())
            if (s.ID == 4) return s.Version != "none" && !s.Version.empty();
        return false;
    }));
    // Loading does not rewrite the file.
    loaded.waitForHistoryWrites();
    EXPECT_EQ(readFile(history), stored);
}

// A missing file is how every first start begins: said at INFO, not as an error.
TEST_F(Registry, MissingOrUnreadableFileLeavesTheRegistryEmpty) {
    for (bool asDirectory : {false, true}) {
        SCOPED_TRACE(asDirectory ? "a directory" : "missing");
        if (asDirectory) std::filesystem::create_directory(history);
        test::LogCapture log;
        Operation fresh(history);
        fresh.LoadHistory();
        EXPECT_TRUE(fresh.Get().empty());
        auto errors = log.at(spdlog::level::err);
        ASSERT_EQ(errors.size(), asDirectory ? 1u : 0u);
        const auto said = asDirectory ? errors : log.at(spdlog::level::info);
        ASSERT_FALSE(said.empty());
        EXPECT_NE(said[0].find(history.string()), std::string::npos) << said[0];
    }
}

TEST_F(Registry, FileThatCannotBeReadIsMovedAsideBeforeAnyWrite) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads through permission bits";
    const std::string stored = "signal:\n  - name: a\n    model: 1\n";
    writeFile(history, stored);
    ::chmod(history.c_str(), 0200);
    {
        Operation fresh(history);
        fresh.LoadHistory();
        EXPECT_TRUE(fresh.Get().empty());
        fresh.Add(test::unlinkedController("new"));
        fresh.waitForHistoryWrites();
    }
    auto files = filesIn(dir.path());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(files[1].filename().string().starts_with("history.yaml.bad-")) << files[1];
    ::chmod(files[1].c_str(), 0600);
    EXPECT_EQ(readFile(files[1]), stored);
}

TEST_F(Registry, FileThatDoesNotParseIsKeptAside) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t loaded;
    };
    const Case cases[] = {
        {"not YAML", "signal:\n  - id: 2\n    name: [unterminated\n", 0},
        {"a field of the wrong type",
         "signal:\n  - name: a\n    model: 1\n    port: not-a-number\n  - name: b\n    model: 1\n",
         2},
        {"the top level is a list", "- name: a\n", 0},
        // Hand-edited and saved in GBK: "路口" is C2 B7 BF DA there.
        {"not UTF-8", "signal:\n  - name: \"\xC2\xB7\xBF\xDA\"\n    model: 1\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir own;
        auto file = own.path() / "history.yaml";
        writeFile(file, c.text);
        test::LogCapture log;
        {
            Operation fresh(file);
            fresh.LoadHistory();
            EXPECT_EQ(fresh.Get().size(), c.loaded);
            auto errors = log.at(spdlog::level::err);
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_NE(errors[0].find("kept as"), std::string::npos) << errors[0];
            // The next add rewrites the history from what could be read...
            fresh.Add(test::unlinkedController("new"));
            fresh.waitForHistoryWrites();
        }
        auto files = filesIn(own.path());
        ASSERT_EQ(files.size(), 2u);
        EXPECT_EQ(files[0], file);
        EXPECT_TRUE(files[1].filename().string().starts_with("history.yaml.bad-")) << files[1];
        // ...and the original stays as it was.
        EXPECT_EQ(readFile(files[1]), c.text);
        EXPECT_EQ(operation::parseHistory(readFile(file)).history.Signal.size(), c.loaded + 1);
    }
}

TEST_F(Registry, LoadingRemovesUnfinishedWritesAndWritesNothing) {
    const std::string stored = "signal:\n  - name: a\n    model: 1\n";
    writeFile(history, stored);
    const auto writtenAt = std::filesystem::last_write_time(history);
    for (const char* name : {"history.yaml.tmp-a1B2c3", "history.yaml.tmp-ZZZZZZ"})
        writeFile(dir.path() / name, "signal:\n  - name: half");
    // Not of the temporary files' making: left alone.
    writeFile(dir.path() / "history.yaml.tmp-kept", "x");
    writeFile(dir.path() / "other.yaml.tmp-a1B2c3", "x");

    op->LoadHistory();
    ASSERT_EQ(op->Get().size(), 1u);
    EXPECT_EQ(op->Get()[0].Name, "a");
    EXPECT_EQ(filesIn(dir.path()),
              (std::vector<std::filesystem::path>{history, dir.path() / "history.yaml.tmp-kept",
                                                  dir.path() / "other.yaml.tmp-a1B2c3"}));
    EXPECT_EQ(readFile(history), stored);
    EXPECT_EQ(std::filesystem::last_write_time(history), writtenAt);
}

TEST_F(Registry, AnAddWhileLoadingNeverStoresAHalfLoadedTable) {
    constexpr std::size_t kStored = 2000;
    operation::History stored;
    for (std::size_t i = 0; i < kStored; ++i)
        stored.Signal.push_back(test::unlinkedController("stored " + std::to_string(i)));
    writeFile(history, operation::historyToYaml(stored));

    std::thread loading([&] { op->LoadHistory(); });
    // From the first controller back in the table until loading is over, add more.
    while (op->Get().empty()) std::this_thread::yield();
    std::vector<std::size_t> storedAfterEachAdd;
    for (int i = 0; i < 5; ++i) {
        op->Add(test::unlinkedController("added " + std::to_string(i)));
        std::size_t count = 0;
        for (const auto& s : operation::parseHistory(readFile(history)).history.Signal)
            count += s.Name.starts_with("stored ");
        storedAfterEachAdd.push_back(count);
    }
    loading.join();
    EXPECT_EQ(storedAfterEachAdd, std::vector<std::size_t>(5, kStored));
    EXPECT_EQ(op->Get().size(), kStored + 5);
}

std::vector<std::pair<std::int64_t, std::string>> idsAndNames(std::vector<SignalInfo> list) {
    std::vector<std::pair<std::int64_t, std::string>> out;
    for (const auto& s : list) out.emplace_back(s.ID, s.Name);
    std::sort(out.begin(), out.end());
    return out;
}

// Every page loads the history file when it opens (another tab, the window reloaded). The ids
// the pages already open hold keep reaching the same controllers through the same clients, and
// a controller deleted meanwhile is not brought back from the file.
TEST_F(Registry, LoadingAgainKeepsEveryIdAndClient) {
    test::Sim sim({"--udp", "127.0.0.1:0"});
    auto list = std::make_shared<RecordingSink>("list");
    op->setEventSink(std::make_shared<test::FanOutSink>(sink, list));
    operation::History stored;
    stored.Signal = {test::udpController("north", sim.address()), test::unlinkedController("twin"),
                     test::unlinkedController("twin"), test::unlinkedController("gone")};
    writeFile(history, operation::historyToYaml(stored));
    op->LoadHistory();
    auto before = idsAndNames(op->Get());
    ASSERT_EQ(before.size(), 4u);
    const auto id = [&](const std::string& name) {
        for (const auto& [i, n] : before)
            if (n == name) return i;
        return std::int64_t{0};
    };
    ASSERT_TRUE(waitUntil([&] { return statusOf(id("north")) == 1; }));
    auto client = op->client(id("north"));
    ASSERT_TRUE(client);
    ASSERT_TRUE(op->Delete(id("gone")));
    std::erase_if(before, [](const auto& e) { return e.second == "gone"; });
    const auto listEvents = list->count();
    const auto onlineEvents = sink->count();

    op->LoadHistory();
    op->LoadHistory();
    EXPECT_EQ(idsAndNames(op->Get()), before);
    EXPECT_EQ(op->client(id("north")), client);
    EXPECT_TRUE(client->ReadDeviceVersion());
    EXPECT_EQ(statusOf(id("north")), 1);
    EXPECT_EQ(list->count(), listEvents);
    EXPECT_EQ(sink->count(), onlineEvents);
    op->waitForHistoryWrites();
    EXPECT_EQ(operation::parseHistory(readFile(history)).history.Signal.size(), 3u);
}

// A controller registered before the file is first read (its add answered once the file held
// it) is listed once, under the id it has; what the file holds beyond it is added.
TEST_F(Registry, TheFirstLoadKeepsWhatIsAlreadyRegistered) {
    test::Sim sim({"--udp", "127.0.0.1:0"});
    SignalInfo north = op->Add(test::udpController("north", sim.address())).value();
    SignalInfo plain = op->Add(test::unlinkedController("plain")).value();
    op->waitForHistoryWrites();
    auto client = op->client(north.ID);
    ASSERT_TRUE(client);
    auto file = operation::parseHistory(readFile(history)).history;
    ASSERT_EQ(file.Signal.size(), 2u);
    file.Signal.push_back(test::unlinkedController("stored only"));
    writeFile(history, operation::historyToYaml(file));

    op->LoadHistory();
    auto listed = idsAndNames(op->Get());
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0], std::make_pair(north.ID, std::string("north")));
    EXPECT_EQ(listed[1], std::make_pair(plain.ID, std::string("plain")));
    EXPECT_EQ(listed[2].second, "stored only");
    EXPECT_GT(listed[2].first, plain.ID);
    EXPECT_EQ(op->client(north.ID), client);
}

TEST(HistoryText, WritesEveryKeyInOrder) {
    operation::History h;
    SignalInfo s;
    s.ID = 2;
    s.Name = "";
    s.Model = 3;
    s.Ip = "10.0.0.5";
    s.Port = 4001;
    s.Address = "10.0.0.5:4001";
    h.Signal.push_back(s);
    std::string text = operation::historyToYaml(h);
    std::size_t at = 0;
    for (const char* key :
         {"signal:", "id:", "name:", "address:", "status:", "version:", "model:", "ip:", "port:",
          "canalization:", "type:", "left_in:", "right_in:", "sidewalk:", "sidewalk2:"}) {
        auto found = text.find(key, at);
        ASSERT_NE(found, std::string::npos) << key << " in\n" << text;
        at = found;
    }
    auto back = operation::parseHistory(text);
    EXPECT_TRUE(back.problem.empty());
    EXPECT_EQ(back.history, h);
    // No controllers: an empty list, and an empty file reads as no controllers.
    EXPECT_TRUE(operation::parseHistory(operation::historyToYaml({})).history.Signal.empty());
    EXPECT_TRUE(operation::parseHistory("").problem.empty());
}

TEST(OpenFileLimit, IsRaisedToTheHardLimit) {
    rlimit r{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &r), 0);
    EXPECT_EQ(operation::raiseOpenFileLimit(), r.rlim_max);
}

}  // namespace
}  // namespace quorvel
