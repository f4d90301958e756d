// The pool the bridge's calls and connections run on: each controller's share of it, the
// bound on its threads and on what waits, and what becomes of waiting work when it closes.
// Built with ThreadSanitizer by scripts/test as well.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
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
    // A job of `key` that waits for release() when it runs.
    CallPool::Job blocking(int key) {
        return [this, key](bool run) {
            std::unique_lock lock(mu_);
            if (!run) {
                ++refused_;
                cv_.notify_all();
                return;
            }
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

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::map<int, int> running_;
    std::map<int, int> peak_;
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
                    bool admitted = pool.submit(k, [&, key](bool run) {
                        ++told;
                        if (!run) {
                            ++refused;
                            return;
                        }
                        if (key < kKeys && ++running[key] > static_cast<int>(limits.perKeyRunning))
                            overRun = true;
                        std::this_thread::yield();
                        if (key < kKeys) --running[key];
                        ++ran;
                    });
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
