// Many threads at once: pages calling bound operations through the method table while
// controllers are added, deleted, reconnected and reloaded and heartbeats report. Meant to run
// under ThreadSanitizer as well; it checks that nothing deadlocks and that the registry, its
// events and the history file agree at the end.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "bridge/app_methods.hpp"
#include "operation/history.hpp"
#include "operation_fixture.hpp"
#include "support/support.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Like the pages: every "online" or "list" event fetches the list again, on the thread that
// sent it.
class ListFetchingSink final : public operation::EventSink {
  public:
    explicit ListFetchingSink(bridge::MethodTable& table) : table_(table) {}
    void emit(const std::string& event, const json&) override {
        ASSERT_TRUE(event == "online" || event == operation::kListEvent) << event;
        auto r = table_.call("operation.Operation.Get", json::array());
        ASSERT_EQ(r.kind, bridge::CallResult::Kind::Ok);
        ++events;
    }
    std::atomic<int> events{0};

  private:
    bridge::MethodTable& table_;
};

TEST(RegistryStress, ConcurrentPagesRegistryAndHeartbeats) {
    constexpr int kControllers = 4;
    constexpr auto kRun = 1500ms;
    // The program sets its log up before any thread starts; so does this test (the logger
    // registry lives in the uninstrumented spdlog library, whose first use would otherwise
    // race in the sanitizer's eyes).
    spdlog::default_logger()->set_level(spdlog::level::info);
    test::Sim sim({"--udp", "127.0.0.1:0", "--count", std::to_string(kControllers)}, kControllers);
    test::TempDir dir;
    const auto history = dir.path() / "history.yaml";

    bridge::MethodTable table;
    auto sink = std::make_shared<ListFetchingSink>(table);
    {
        operation::Operation op(history);
        bridge::App app(bridge::publishTo(op));
        bridge::registerMethods(table, op, app);
        app.startup(sink);

        for (int i = 0; i < kControllers; ++i)
            op.Add(test::udpController("c" + std::to_string(i), sim.address(i)));
        op.Add(test::unlinkedController("plain"));
        op.waitForHistoryWrites();

        std::atomic<bool> stop{false};
        std::atomic<std::int64_t> highestId{2 + kControllers};
        std::atomic<int> diskPhase{0};  // odd while the disk is full
        std::atomic<int> refused{0};    // adds the file could not hold
        std::atomic<int> calls{0};
        auto randomId = [&](std::mt19937& rng) {
            return std::uniform_int_distribution<std::int64_t>(2, highestId.load())(rng);
        };

        std::vector<std::thread> threads;
        // Pages.
        const std::vector<std::pair<const char*, json>> pageCalls{
            {"ReadPlan_4590", json::array()},
            {"ReadStage_4590", json::array()},
            {"ReadRunning", json::array()},
            {"RunStatus_4590", json::array()},
            {"RunModel_4590", json::array()},
            {"ReadCountDown_4590", json::array()},
            {"WriteStage_4590", json::array({json::parse(R"([{"no":1,"phase":[1,2]}])")})},
            {"WritePlan_4590",
             json::array({json::parse(R"([{"no":1,"stage":[{"stage_no":1,"duration":30}]}])")})},
            {"TimeZone_4590", {0, 0}},
            {"Get", json::array()},
        };
        for (int t = 0; t < 6; ++t) {
            threads.emplace_back([&, t] {
                std::mt19937 rng(t);
                while (!stop) {
                    const auto& [method, further] = pageCalls[rng() % pageCalls.size()];
                    json args = json::array({randomId(rng)});
                    for (const auto& a : further) args.push_back(a);
                    auto r = table.call(std::string("operation.Operation.") + method, args);
                    EXPECT_NE(r.kind, bridge::CallResult::Kind::BadArguments) << r.error;
                    EXPECT_NE(r.kind, bridge::CallResult::Kind::UnknownName);
                    ++calls;
                }
            });
        }
        // The controller list screen.
        for (int t = 0; t < 2; ++t) {
            threads.emplace_back([&, t] {
                std::mt19937 rng(100 + t);
                while (!stop) {
                    switch (rng() % 5) {
                        case 0: {
                            auto added =
                                op.Add(test::udpController("n" + std::to_string(rng() % 1000),
                                                           sim.address(rng() % kControllers)));
                            if (!added) {  // the disk was full
                                ++refused;
                                break;
                            }
                            std::int64_t seen = highestId.load();
                            while (added->ID > seen &&
                                   !highestId.compare_exchange_weak(seen, added->ID)) {
                            }
                            break;
                        }
                        case 1: {
                            const int phase = diskPhase;
                            auto deleted = op.Delete(randomId(rng));
                            // Only a write while the disk was full may fail.
                            if (phase % 2 == 0 && diskPhase == phase) {
                                EXPECT_TRUE(deleted);
                            }
                            break;
                        }
                        case 2:
                            op.ReConnect(randomId(rng));
                            break;
                        case 3:
                            op.heartHandle(randomId(rng), static_cast<int>(rng() % 2));
                            break;
                        default:
                            op.Get();
                    }
                    std::this_thread::sleep_for(2ms);
                }
            });
        }
        // Asynchronous calls as the transports make them.
        threads.emplace_back([&] {
            std::mt19937 rng(7);
            std::atomic<int> pending{0};
            while (!stop) {
                ++pending;
                table.callAsync("operation.Operation.ReadRunning", json::array({randomId(rng)}),
                                [&](bridge::CallResult) { --pending; });
                std::this_thread::sleep_for(5ms);
            }
            while (pending > 0) std::this_thread::sleep_for(1ms);
        });

        std::this_thread::sleep_for(kRun / 3);
        op.LoadHistory();  // the pages loaded again in the middle of it all
        {
            // A third of the run with the disk filling up: changes fail and are taken back while
            // everything else goes on.
            ++diskPhase;
            test::FileSizeLimit filling(1024);  // about five controllers
            std::this_thread::sleep_for(kRun / 3);
        }
        ++diskPhase;
        std::this_thread::sleep_for(kRun / 3);
        stop = true;
        for (auto& t : threads) t.join();
        EXPECT_GT(calls.load(), 0);
        EXPECT_GT(refused.load(), 0);

        // The file ends with the newest table.
        op.waitForHistoryWrites();
        op.writeHistory();
        auto parsed = operation::parseHistory([&] {
            std::ifstream in(history);
            return std::string(std::istreambuf_iterator<char>(in), {});
        }());
        EXPECT_TRUE(parsed.problem.empty()) << parsed.problem;
        std::set<std::int64_t> inFile, inTable;
        for (auto& s : parsed.history.Signal) inFile.insert(s.ID);
        for (auto& s : op.Get()) inTable.insert(s.ID);
        EXPECT_EQ(inFile, inTable);
        // Every listed UDP controller has its client.
        for (auto& s : op.Get())
            if (s.Model == operation::kModelUdp) {
                EXPECT_TRUE(op.client(s.ID)) << s.ID;
            }
    }
    EXPECT_GT(sink->events.load(), 0);
}

}  // namespace
}  // namespace quorvel
