#pragma once
// Short-lived and long-running tasks of the registry: each on a detached thread of its own,
// counted so that the owner can wait until all of them have ended.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

#include "bytex/result.hpp"

namespace quorvel::operation {

// A heartbeat task spends its life waiting on a timer and doing one small exchange at a time;
// with a thousand controllers the default 8 MiB stack reservation per thread would be wasted.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr std::size_t kTaskStackBytes = 2 * 1024 * 1024;  // sanitizers need more stack
#else
inline constexpr std::size_t kTaskStackBytes = 256 * 1024;
#endif

// Runs `fn` on a new detached thread with a stack of `stackBytes`.
Status spawnDetached(std::function<void()> fn, std::size_t stackBytes = kTaskStackBytes);

class TaskGroup {
  public:
    TaskGroup() = default;
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;
    ~TaskGroup() { wait(); }

    // Starts `fn` as a task of this group; an error when no thread could be made (`fn` has not
    // run then).
    Status start(std::function<void()> fn);
    // Returns once every task started so far has ended.
    void wait();

  private:
    void finished();

    std::mutex m_;
    std::condition_variable cv_;
    std::size_t running_ = 0;
};

}  // namespace quorvel::operation
