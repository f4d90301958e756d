#pragma once
// A bounded set of threads for work that arrives from outside: the bridge's calls, the browser
// mode's connections. Threads are started as work needs them, up to a fixed number, and stay.
//
// Work that concerns one controller carries that controller's id. Of one controller's work at
// most `perKeyRunning` jobs run at once (its client does one exchange at a time anyway) and at
// most `perKeyWaiting` wait behind them; past that a job is refused at once. So a controller that
// does not answer holds one thread and a short queue, never the pool, and the work of every
// other controller goes on. Urgent work (the operator's manual commands) waits in a queue of its
// own that is served first, so it never waits behind a backlog of reads; work that may be shed
// (reads) can be refused while it waits, when its answer is already known to be a failure.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace quorvel::bridge {

class CallPool {
  public:
    struct Limits {
        std::size_t threads = 64;
        std::size_t perKeyRunning = 1;
        // For each of a key's two queues (urgent work, the rest).
        std::size_t perKeyWaiting = 8;
        // Work without a key that may wait beyond what the threads can take.
        std::size_t unkeyedWaiting = std::numeric_limits<std::size_t>::max();
    };

    // How a job of a key waits behind the others of that key.
    enum class Kind {
        Ordinary,   // in arrival order
        Sheddable,  // in arrival order, and shed() may refuse it while it waits
        Urgent,     // ahead of every Ordinary and Sheddable job waiting, in arrival order
    };

    // What a job is told when it is called: to run now, or that it will not run and why.
    struct Turn {
        bool run = false;
        // The reason given to shed(); empty when there was no room or the pool closed.
        std::string_view refusal;
    };
    // A job is called once: with run set on a thread of the pool to do its work, or without to
    // be told that it was refused (on the submitting, shedding or closing thread).
    using Job = std::function<void(const Turn&)>;

    explicit CallPool(Limits limits);
    // Closes the pool (see close()) and waits for its threads.
    ~CallPool();
    CallPool(const CallPool&) = delete;
    CallPool& operator=(const CallPool&) = delete;

    // Queues the job; false (after the job has been told) when it was refused because its key
    // already has as much work of its kind waiting as it may, the unkeyed queue is full, or the
    // pool is closed.
    bool submit(std::optional<std::int64_t> key, Job job, Kind kind = Kind::Ordinary);

    // Refuses, with `why`, the Sheddable jobs of `key` that wait (none of them has started).
    // Returns how many there were.
    std::size_t shed(std::int64_t key, std::string_view why);

    // Whether a job of `key` is running or about to run.
    bool busy(std::int64_t key) const;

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
        Kind kind = Kind::Ordinary;
    };
    struct PerKey {
        std::size_t running = 0;  // ready or running
        std::deque<Entry> urgent;
        std::deque<Entry> waiting;  // Ordinary and Sheddable
    };

    void work();
    void readyLocked(Entry e);
    void finishedLocked(const std::optional<std::int64_t>& key);

    const Limits limits_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Entry> ready_;      // may run now: urgent ones first, each in arrival order
    std::size_t urgentReady_ = 0;  // the urgent entries at the front of ready_
    std::map<std::int64_t, PerKey> keys_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;             // threads waiting for work
    std::size_t unkeyedInFlight_ = 0;  // jobs without a key, ready or running
    std::size_t keyedWaiting_ = 0;     // every key's waiting jobs
    bool closed_ = false;
};

}  // namespace quorvel::bridge
