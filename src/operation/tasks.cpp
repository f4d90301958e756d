/*
 * Runs callables on detached threads and keeps a count of a group's unfinished ones, so that its
 * owner can block until none is left. Each callable travels to its thread as a heap object,
 * because the caller's frame may be gone before the thread runs. The count goes up before the
 * thread is created and down as the task's last act.
 */
#include "operation/tasks.hpp"

#include <pthread.h>

#include <cstring>
#include <memory>

namespace quorvel::operation {

namespace {

void* runTask(void* arg) {
    // The thread owns the callable from here on and frees it on return.
    std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
    (*fn)();
    return nullptr;
}

}  // namespace

Status spawnDetached(std::function<void()> fn, std::size_t stackBytes) {
    pthread_attr_t attr;
    if (int rc = ::pthread_attr_init(&attr); rc != 0)
        return fail(std::string("thread attributes: ") + std::strerror(rc));
    ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stackBytes > 0) ::pthread_attr_setstacksize(&attr, stackBytes);
    auto* arg = new std::function<void()>(std::move(fn));
    pthread_t thread;
    int rc = ::pthread_create(&thread, &attr, runTask, arg);
    ::pthread_attr_destroy(&attr);
    if (rc != 0) {
        // No thread took the callable over, so it is still ours to free.
        delete arg;
        return fail(std::string("cannot start a thread: ") + std::strerror(rc));
    }
    return {};
}

Status TaskGroup::start(std::function<void()> fn) {
    {
        std::lock_guard lock(m_);
        // Counted before the thread exists, so that a quick task cannot decrement first.
        ++running_;
    }
    auto started = spawnDetached([this, fn = std::move(fn)]() mutable {
        fn();
        fn = nullptr;  // what the task holds goes before the group can
        finished();
    });
    if (!started) finished();
    return started;
}

void TaskGroup::finished() {
    // Notified under the lock: once the waiter sees zero it may destroy the group.
    std::lock_guard lock(m_);
    --running_;
    cv_.notify_all();
}

void TaskGroup::wait() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return running_ == 0; });
}

}  // namespace quorvel::operation
