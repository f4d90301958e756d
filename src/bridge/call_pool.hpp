#pragma once
// A bounded set of threads for work that arrives from outside: the bridge's calls, the browser
// mode's connections. Threads are started as work needs them, up to a fixed number, and stay.
//
// Work that concerns one controller carries that controller's id. Of one controller's work at
// most `perKeyRunning` jobs run at once (its client does one exchange at a time anyway) and at
// most `perKeyWaiting` wait behind them; past that a job is refused at once. So a controller that
// does not answer holds a thread or two and a short queue, never the pool, and the work of
// every other controller goes on.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quorvel::bridge {

class CallPool {
  public:
    struct Limits {
        std::size_t threads = 64;
        std::size_t perKeyRunning = 2;
        std::size_t perKeyWaiting = 8;
        // Work without a key that may wait beyond what the threads can take.
        std::size_t unkeyedWaiting = std::numeric_limits<std::size_t>::max();
    };

    // A job is called once: with true on a thread of the pool to do its work, or with false to
    // be told that it was refused (on the submitting thread, or on the closing one).
    using Job = std::function<void(bool run)>;

    explicit CallPool(Limits limits);
    // Closes the pool (see close()) and waits for its threads.
    ~CallPool();
    CallPool(const CallPool&) = delete;
    CallPool& operator=(const CallPool&) = delete;

    // Queues the job; false (after job(false) has returned) when it was refused because its key
    // already has as much work as it may, the unkeyed queue is full, or the pool is closed.
    bool submit(std::optional<std::int64_t> key, Job job);

    // Ends the pool: with `runWaiting` the jobs still waiting are run, else they are refused.
    // Returns once every thread has finished. Later submissions are refused.
    void close(bool runWaiting);

    // Jobs waiting for a thread, none of which has started.
    std::size_t waiting() const;
    // Threads started so far.
    std::size_t threads() const;

  private:
    struct Entry {
        std::optional<std::int64_t> key;
        Job job;
    };
    struct PerKey {
        std::size_t running = 0;  // ready or running
        std::deque<Job> waiting;
    };

    void work();
    void finishedLocked(const std::optional<std::int64_t>& key);

    const Limits limits_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Entry> ready_;  // may run now, in arrival order
    std::map<std::int64_t, PerKey> keys_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;             // threads waiting for work
    std::size_t unkeyedInFlight_ = 0;  // jobs without a key, ready or running
    std::size_t keyedWaiting_ = 0;     // every key's waiting jobs
    bool closed_ = false;
};

}  // namespace quorvel::bridge
