/*
 * Admits jobs through submit(), which sends each one to ready_, parks it in its key's own queue or
 * refuses it on the spot. Threads in work() take from the front of ready_, and finishedLocked()
 * then moves the next parked job of that key across, so a key's queue advances only as its earlier
 * jobs end. All of them share the queues and counters under mu_, which is released before a job is
 * called. close() stops admission, then joins the threads.
 */
#include "bridge/call_pool.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace quorvel::bridge {

CallPool::CallPool(Limits limits) : limits_(limits) {}

CallPool::~CallPool() {
    close(false);
}

bool CallPool::submit(std::optional<std::int64_t> key, Job job, Kind kind) {
    std::unique_lock lock(mu_);
    bool admitted = false;
    bool ready = false;
    if (!closed_) {
        if (key) {
            PerKey& k = keys_[*key];
            auto& queue = kind == Kind::Urgent ? k.urgent : k.waiting;
            if (k.running < limits_.perKeyRunning) {
                ++k.running;
                admitted = ready = true;
            } else if (queue.size() < limits_.perKeyWaiting) {
                queue.push_back({key, std::move(job), kind});
                ++keyedWaiting_;
                admitted = true;
            }
        } else if (unkeyedInFlight_ - std::min(unkeyedInFlight_, limits_.threads) <
                   limits_.unkeyedWaiting) {
            // In-flight jobs up to the thread count don't count as waiting: with 64 threads and
            // unkeyedWaiting 2, the 66th job is admitted and the 67th refused.
            ++unkeyedInFlight_;
            admitted = ready = true;
        }
    }
    if (!admitted) {
        if (key) {
            // The lookup by keys_[*key] may have just created this entry; an idle one is not left
            // behind.
            if (auto it = keys_.find(*key); it != keys_.end() && it->second.running == 0)
                keys_.erase(it);
        }
        // The job is called unlocked, so it may call back into the pool without deadlock.
        lock.unlock();
        job({});
        return false;
    }
    if (!ready) return true;

    const bool urgent = kind == Kind::Urgent;
    readyLocked({key, std::move(job), kind});
    // idle_ still counts threads that were notified but have not woken yet, so the backlog is
    // compared with it: two ready jobs and one idle thread start another.
    if (ready_.size() > idle_ && threads_.size() < limits_.threads) {
        try {
            threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // No thread to be had: the threads there are take it, and with none it is refused.
            if (threads_.empty()) {
                // The lock has been held since readyLocked(), so the entry is still where it was
                // put: last of the urgent group, or last of all.
                auto at = urgent ? ready_.begin() + static_cast<std::ptrdiff_t>(--urgentReady_)
                                 : ready_.end() - 1;
                Entry e = std::move(*at);
                ready_.erase(at);
                if (key) {
                    finishedLocked(key);
                } else {
                    --unkeyedInFlight_;
                }
                lock.unlock();
                e.job({});
                return false;
            }
        }
    }
    lock.unlock();
    cv_.notify_one();
    return true;
}

// Urgent entries stand in front of the others, each group in arrival order.
void CallPool::readyLocked(Entry e) {
    // With one urgent and one ordinary entry ready, a new urgent one goes in at index 1, between
    // them.
    if (e.kind == Kind::Urgent)
        ready_.insert(ready_.begin() + static_cast<std::ptrdiff_t>(urgentReady_++), std::move(e));
    else
        ready_.push_back(std::move(e));
}

void CallPool::work() {
    std::unique_lock lock(mu_);
    for (;;) {
        ++idle_;
        cv_.wait(lock, [&] { return !ready_.empty() || closed_; });
        --idle_;
        // A thread may leave while keyed jobs are still parked: whichever thread runs that key's
        // current job readies the next one and loops round to take it.
        if (ready_.empty()) return;  // closed, and nothing is left to do
        if (urgentReady_ > 0) --urgentReady_;
        Entry e = std::move(ready_.front());
        ready_.pop_front();
        lock.unlock();
        try {
            e.job({.run = true, .refusal = {}});
        } catch (...) {
            // A job reports its own outcome; nothing is left to tell here.
        }
        e.job = nullptr;  // what it holds goes now, not when the next job comes
        lock.lock();
        if (e.key)
            finishedLocked(e.key);
        else
            --unkeyedInFlight_;
    }
}

// One ready or running job of `key` is done: the next waiting one of that key may run, urgent
// ones first.
void CallPool::finishedLocked(const std::optional<std::int64_t>& key) {
    // Needs mu_ held and a key that has a value. The slot is handed over, not freed: with one
    // running and two waiting, running goes 1, 0, 1 and one is left waiting.
    auto it = keys_.find(*key);
    if (it == keys_.end()) return;
    PerKey& k = it->second;
    --k.running;
    auto& next = !k.urgent.empty() ? k.urgent : k.waiting;
    if (!next.empty()) {
        ++k.running;
        readyLocked(std::move(next.front()));
        next.pop_front();
        --keyedWaiting_;
        cv_.notify_one();
    } else if (k.running == 0) {
        keys_.erase(it);
    }
}

std::size_t CallPool::shed(std::int64_t key, std::string_view why) {
    std::vector<Job> refused;
    {
        // Jobs already moved to ready_ are out of reach here, even Sheddable ones.
        std::lock_guard lock(mu_);
        auto it = keys_.find(key);
        if (it == keys_.end()) return 0;
        auto& waiting = it->second.waiting;
        for (auto e = waiting.begin(); e != waiting.end();) {
            if (e->kind != Kind::Sheddable) {
                ++e;
                continue;
            }
            refused.push_back(std::move(e->job));
            e = waiting.erase(e);
            --keyedWaiting_;
        }
        if (it->second.running == 0 && it->second.urgent.empty() && waiting.empty())
            keys_.erase(it);
    }
    for (auto& job : refused) {
        try {
            job({.refusal = why});
        } catch (...) {
        }
    }
    return refused.size();
}

bool CallPool::busy(std::int64_t key) const {
    std::lock_guard lock(mu_);
    auto it = keys_.find(key);
    return it != keys_.end() && it->second.running > 0;
}

// Must not be called from a job, as a pool thread cannot join itself. A repeated call finds no
// threads left to join.
void CallPool::close(bool runWaiting) {
    std::vector<Job> refused;
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mu_);
        closed_ = true;
        if (!runWaiting) {
            for (auto& e : ready_) {
                // These entries never started, so their slots are given back; the counts then
                // cover only jobs really running.
                if (!e.key)
                    --unkeyedInFlight_;
                else if (auto it = keys_.find(*e.key); it != keys_.end())
                    --it->second.running;
                refused.push_back(std::move(e.job));
            }
            ready_.clear();
            urgentReady_ = 0;
            for (auto& [key, k] : keys_) {
                for (auto* queue : {&k.urgent, &k.waiting}) {
                    for (auto& e : *queue) refused.push_back(std::move(e.job));
                    queue->clear();
                }
            }
            keyedWaiting_ = 0;
        }
        // Joining happens outside the lock, because the threads need mu_ to finish.
        threads.swap(threads_);
    }
    cv_.notify_all();
    for (auto& job : refused) {
        try {
            job({});
        } catch (...) {
        }
    }
    for (auto& t : threads) t.join();
}

std::size_t CallPool::waiting() const {
    std::lock_guard lock(mu_);
    // Ready jobs that idle threads are about to take are left out: 5 ready, 2 idle and 4 parked
    // give 7. The min keeps the unsigned subtraction from wrapping when more threads are idle than
    // jobs are ready.
    return ready_.size() - std::min(ready_.size(), idle_) + keyedWaiting_;
}

std::size_t CallPool::threads() const {
    std::lock_guard lock(mu_);
    return threads_.size();
}

}  // namespace quorvel::bridge
