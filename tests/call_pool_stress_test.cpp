// The pool the bridge's calls and connections run on: each controller's share of it, the
// bound on its threads and on what waits, and what becomes of waiting work when it closes.
// Built with ThreadSanitizer by scripts/test as well.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/call_pool.hpp"

namespace quorvel {
namespace {

using bridge::CallPool;
using namespace std::chrono_literals;

// Jobs that block until the test lets them go, counting what runs. Declared before the pool,
// with a Release after it, so that a failed assertion still lets the pool's threads end.
class Jobs {
  public:
    // A job of `key` that waits for release() when it runs; order() names it by `label`.
    CallPool::Job blocking(int key, int label = 0) {
        return [this, key, label](const CallPool::Turn& turn) {
            std::unique_lock lock(mu_);
            if (!turn.run) {
                ++refused_;
                refusals_.emplace_back(turn.refusal);
                cv_.notify_all();
                return;
            }
            order_.push_back(label);
            int now = ++running_[key];
            peak_[key] = std::max(peak_[key], now);
            cv_.notify_all();
            cv_.wait(lock, [&] { return released_; });
            --running_[key];
            ++done_;
            cv_.notify_all();
        };
    }

    void release() {
        std::lock_guard lock(mu_);
        released_ = true;
        cv_.notify_all();
    }

    // Waits (up to a minute, for a loaded machine) until `ready` holds; whether it did.
    template <class F>
    bool until(F ready) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, 60s, [&] { return ready(*this); });
    }

    struct Release {
        Jobs& jobs;
        ~Release() { jobs.release(); }
    };

    int running(int key) const { return running_.contains(key) ? running_.at(key) : 0; }
    int peak(int key) const { return peak_.contains(key) ? peak_.at(key) : 0; }
    int done() const { return done_; }
    int refused() const { return refused_; }
    // The labels of the jobs in the order they started.
    const std::vector<int>& order() const { return order_; }
    const std::vector<std::string>& refusals() const { return refusals_; }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::map<int, int> running_;
    std::map<int, int> peak_;
    std::vector<int> order_;
    std::vector<std::string> refusals_;
    int done_ = 0;
    int refused_ = 0;
    bool released_ = false;
};

TEST(CallPool, EachControllerGetsItsShareAndNoMore) {
    // Controller 1 does not answer: its calls block. Controller 2's calls still run at once,
    // and controller 1's beyond its running and waiting places are refused there and then.
    Jobs jobs;
    CallPool pool({.threads = 16, .perKeyRunning = 2, .perKeyWaiting = 3});
    Jobs::Release release{jobs};
    int admitted = 0;
    for (int i = 0; i < 10; ++i) admitted += pool.submit(1, jobs.blocking(1));
    EXPECT_EQ(admitted, 5);
    EXPECT_EQ(jobs.refused(), 5);  // told before submit returned
    ASSERT_TRUE(jobs.until([](const Jobs& j) { return j.running(1) == 2; }));

    EXPECT_TRUE(pool.submit(2, jobs.blocking(2)));
    EXPECT_TRUE(pool.submit(2, jobs.blocking(2)));
    ASSERT_TRUE(jobs.until([](const Jobs& j) { return j.running(2) == 2; }))
        << "controller 2 waited behind controller 1";
    EXPECT_EQ(pool.waiting(), 3u);

    jobs.release();
    ASSERT_TRUE(jobs.until([](const Jobs& j) { return j.done() == 7; }));
    EXPECT_EQ(jobs.peak(1), 2);
    EXPECT_EQ(jobs.refused(), 5);
    // Its places are free again once it has caught up.
    EXPECT_TRUE(pool.submit(1, jobs.blocking(1)));
    ASSERT_TRUE(jobs.until([](const Jobs& j) { return j.done() == 8; }));
}

TEST(CallPool, UrgentWorkGoesAheadOfWhatWaitsAndHasRoomOfItsOwn) {
    Jobs jobs;
    CallPool pool({.threads = 8, .perKeyRunning = 1, .perKeyWaiting = 2});
    Jobs::Release release{jobs};
    using Kind = CallPool::Kind;
    ASSERT_TRUE(pool.submit(1, jobs.blocking(1, 1)));
    ASSERT_TRUE(jobs.until([](const Jobs& j) { return j.running(1) == 1; }));
    EXPECT_TRUE(pool.busy(1));
    EXPECT_FALSE(pool.busy(2));
    // The queue of reads and writes is full ...
    EXPECT_TRUE(pool.submit(1, jobs.blocking(1, 2), Kind::Sheddable));
    EXPECT_TRUE(pool.submit(1, jobs.blocking(1, 3)));
    EXPECT_FALSE(pool.submit(1, jobs.blocking(1, 99), Kind::Sheddable));
    // ... and a command still has its place, ahead of them, after the commands before it.
    EXPECT_TRUE(pool.submit(1, jobs.blocking(1, 4), Kind::Urgent));
    EXPECT_TRUE(pool.submit(1, jobs.blocking(1, 5), Kind::Urgent));
    EXPECT_FALSE(pool.submit(1, jobs.blocking(1, 98), Kind::Urgent));
    EXPECT_EQ(pool.waiting(), 4u);
    jobs.release();
    ASSERT_TRUE(jobs.until([](const Jobs& j) { return j.done() == 5; }));
    EXPECT_EQ(jobs.order(), (std::vector<int>{1, 4, 5, 2, 3}));
    EXPECT_EQ(jobs.peak(1), 1);
    EXPECT_EQ(jobs.refused(), 2);
    EXPECT_FALSE(pool.busy(1));
}

TEST(CallPool, SheddingRefusesTheWaitingSheddableJobsOfOneKeyOnly) {
    Jobs jobs;
    CallPool pool({.threads = 8, .perKeyRunning = 1, .perKeyWaiting = 4});
    Jobs::Release release{jobs};
    using Kind = CallPool::Kind;
    ASSERT_TRUE(pool.submit(1, jobs.blocking(1, 1), Kind::Sheddable));
    ASSERT_TRUE(pool.submit(2, jobs.blocking(2, 10), Kind::Sheddable));
    ASSERT_TRUE(jobs.until([](const Jobs& j) { return j.running(1) == 1 && j.running(2) == 1; }));
    ASSERT_TRUE(pool.submit(1, jobs.blocking(1, 2), Kind::Sheddable));
    ASSERT_TRUE(pool.submit(1, jobs.blocking(1, 3)));
    ASSERT_TRUE(pool.submit(1, jobs.blocking(1, 4), Kind::Sheddable));
    ASSERT_TRUE(pool.submit(1, jobs.blocking(1, 5), Kind::Urgent));
    ASSERT_TRUE(pool.submit(2, jobs.blocking(2, 11), Kind::Sheddable));
    // The running one is left alone, and so are the other kinds and the other key.
    EXPECT_EQ(pool.shed(1, "read udp: i/o timeout"), 2u);
    EXPECT_EQ(jobs.refusals(),
              (std::vector<std::string>{"read udp: i/o timeout", "read udp: i/o timeout"}));
    EXPECT_EQ(pool.shed(3, "nothing there"), 0u);
    EXPECT_EQ(pool.waiting(), 3u);
    jobs.release();
    ASSERT_TRUE(jobs.until([](const Jobs& j) { return j.done() == 5; }));
    std::vector<int> one;
    for (int label : jobs.order())
        if (label < 10) one.push_back(label);
    EXPECT_EQ(one, (std::vector<int>{1, 5, 3}));
    // A refusal for want of room says no reason.
    CallPool full({.threads = 1, .perKeyRunning = 0, .perKeyWaiting = 0});
    EXPECT_FALSE(full.submit(1, jobs.blocking(1)));
    EXPECT_EQ(jobs.refusals().back(), "");
}

TEST(CallPool, ThreadsAndTheSharedQueueAreBounded) {
    Jobs jobs;
    CallPool pool({.threads = 4, .perKeyRunning = 1, .perKeyWaiting = 1, .unkeyedWaiting = 3});
    Jobs::Release release{jobs};
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(pool.submit(std::nullopt, jobs.blocking(0)));
    ASSERT_TRUE(jobs.until([](const Jobs& j) { return j.running(0) == 4; }));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(pool.submit(std::nullopt, jobs.blocking(0)));
    EXPECT_FALSE(pool.submit(std::nullopt, jobs.blocking(0)));
    // A controller's call is taken (its own queue has room) and waits for a thread.
    EXPECT_TRUE(pool.submit(7, jobs.blocking(7)));
    EXPECT_EQ(pool.threads(), 4u);
    EXPECT_EQ(pool.waiting(), 4u);

    jobs.release();
    ASSERT_TRUE(jobs.until([](const Jobs& j) { return j.done() == 8; }));
    EXPECT_EQ(jobs.refused(), 1);
    EXPECT_EQ(jobs.peak(0), 4);
    EXPECT_EQ(pool.threads(), 4u);
}

TEST(CallPool, WithoutABoundOnTheSharedQueueNothingIsRefused) {
    // As browser mode queues its connections: every one is served in time, none is dropped.
    Jobs jobs;
    CallPool pool({.threads = 2});
    Jobs::Release release{jobs};
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(pool.submit(std::nullopt, jobs.blocking(0)));
    ASSERT_TRUE(jobs.until([](const Jobs& j) { return j.running(0) == 2; }));
    EXPECT_EQ(pool.waiting(), 48u);
    jobs.release();
    ASSERT_TRUE(jobs.until([](const Jobs& j) { return j.done() == 50; }));
    EXPECT_EQ(jobs.refused(), 0);
}

TEST(CallPool, ClosingRunsOrRefusesWhatWaits) {
    for (bool runWaiting : {true, false}) {
        SCOPED_TRACE(runWaiting ? "run waiting" : "refuse waiting");
        Jobs jobs;
        auto pool = std::make_unique<CallPool>(
            CallPool::Limits{.threads = 2, .perKeyRunning = 1, .perKeyWaiting = 4});
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool->submit(1, jobs.blocking(1)));
        ASSERT_TRUE(pool->submit(std::nullopt, jobs.blocking(0)));
        ASSERT_TRUE(
            jobs.until([](const Jobs& j) { return j.running(1) == 1 && j.running(0) == 1; }));
        Jobs::Release release{jobs};
        std::thread closer([&] { pool->close(runWaiting); });
        // The running jobs hold the close until they end; the waiting ones are refused first.
        if (!runWaiting) {
            EXPECT_TRUE(jobs.until([](const Jobs& j) { return j.refused() == 2; }));
        }
        jobs.release();
        closer.join();
        EXPECT_EQ(jobs.done(), runWaiting ? 4 : 2);
        EXPECT_EQ(jobs.refused(), runWaiting ? 0 : 2);
        EXPECT_FALSE(pool->submit(1, jobs.blocking(1)));
        EXPECT_EQ(pool->threads(), 0u);
    }
}

TEST(CallPool, ManySubmittersKeepEveryBound) {
    constexpr int kSubmitters = 8;
    constexpr int kEach = 2000;
    constexpr int kKeys = 5;
    CallPool::Limits limits{.threads = 6, .perKeyRunning = 2, .perKeyWaiting = 4};
    std::atomic<int> ran{0};
    std::atomic<int> refused{0};
    std::atomic<int> told{0};
    std::atomic<bool> overRun{false};
    std::vector<std::atomic<int>> running(kKeys);
    {
        CallPool pool(limits);
        std::vector<std::thread> submitters;
        for (int s = 0; s < kSubmitters; ++s)
            submitters.emplace_back([&, s] {
                for (int i = 0; i < kEach; ++i) {
                    int key = (s + i) % (kKeys + 1);  // kKeys: no key
                    std::optional<std::int64_t> k;
                    if (key < kKeys) k = key;
                    // Every kind of work, and now and then the waiting reads of a key shed.
                    auto kind = static_cast<CallPool::Kind>(i % 3);
                    if (k && i % 50 == 0) pool.shed(*k, "shed");
                    bool admitted = pool.submit(
                        k,
                        [&, key](const CallPool::Turn& turn) {
                            ++told;
                            if (!turn.run) {
                                ++refused;
                                return;
                            }
                            if (key < kKeys &&
                                ++running[key] > static_cast<int>(limits.perKeyRunning))
                                overRun = true;
                            std::this_thread::yield();
                            if (key < kKeys) --running[key];
                            ++ran;
                        },
                        kind);
                    EXPECT_LE(pool.threads(), limits.threads);
                    (void)admitted;
                }
            });
        for (auto& t : submitters) t.join();
        pool.close(true);
    }
    EXPECT_FALSE(overRun);
    EXPECT_EQ(told.load(), kSubmitters * kEach);
    EXPECT_EQ(ran + refused, kSubmitters * kEach);
    EXPECT_GT(ran.load(), 0);
}

}  // namespace
}  // namespace quorvel
