#include "bridge/call_pool.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace quorvel::bridge {

CallPool::CallPool(Limits limits) : limits_(limits) {}

CallPool::~CallPool() {
    close(false);
}

bool CallPool::submit(std::optional<std::int64_t> key, Job job) {
    std::unique_lock lock(mu_);
    bool admitted = false;
    bool ready = false;
    if (!closed_) {
        if (key) {
            PerKey& k = keys_[*key];
            if (k.running < limits_.perKeyRunning) {
                ++k.running;
                admitted = ready = true;
            } else if (k.waiting.size() < limits_.perKeyWaiting) {
                k.waiting.push_back(std::move(job));
                ++keyedWaiting_;
                admitted = true;
            }
        } else if (unkeyedInFlight_ - std::min(unkeyedInFlight_, limits_.threads) <
                   limits_.unkeyedWaiting) {
            ++unkeyedInFlight_;
            admitted = ready = true;
        }
    }
    if (!admitted) {
        lock.unlock();
        job(false);
        return false;
    }
    if (!ready) return true;

    ready_.push_back({key, std::move(job)});
    if (ready_.size() > idle_ && threads_.size() < limits_.threads) {
        try {
            threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // No thread to be had: the threads there are take it, and with none it is refused.
            if (threads_.empty()) {
                Entry e = std::move(ready_.back());
                ready_.pop_back();
                if (key) {
                    finishedLocked(key);
                } else {
                    --unkeyedInFlight_;
                }
                lock.unlock();
                e.job(false);
                return false;
            }
        }
    }
    lock.unlock();
    cv_.notify_one();
    return true;
}

void CallPool::work() {
    std::unique_lock lock(mu_);
    for (;;) {
        ++idle_;
        cv_.wait(lock, [&] { return !ready_.empty() || closed_; });
        --idle_;
        if (ready_.empty()) return;  // closed, and nothing is left to do
        Entry e = std::move(ready_.front());
        ready_.pop_front();
        lock.unlock();
        try {
            e.job(true);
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

// One ready or running job of `key` is done: the next waiting one of that key may run.
void CallPool::finishedLocked(const std::optional<std::int64_t>& key) {
    auto it = keys_.find(*key);
    if (it == keys_.end()) return;
    PerKey& k = it->second;
    --k.running;
    if (!k.waiting.empty()) {
        ++k.running;
        ready_.push_back({key, std::move(k.waiting.front())});
        k.waiting.pop_front();
        --keyedWaiting_;
        cv_.notify_one();
    } else if (k.running == 0) {
        keys_.erase(it);
    }
}

void CallPool::close(bool runWaiting) {
    std::vector<Job> refused;
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mu_);
        closed_ = true;
        if (!runWaiting) {
            for (auto& e : ready_) {
                if (!e.key)
                    --unkeyedInFlight_;
                else if (auto it = keys_.find(*e.key); it != keys_.end())
                    --it->second.running;
                refused.push_back(std::move(e.job));
            }
            ready_.clear();
            for (auto& [key, k] : keys_) {
                for (auto& job : k.waiting) refused.push_back(std::move(job));
                k.waiting.clear();
            }
            keyedWaiting_ = 0;
        }
        threads.swap(threads_);
    }
    cv_.notify_all();
    for (auto& job : refused) {
        try {
            job(false);
        } catch (...) {
        }
    }
    for (auto& t : threads) t.join();
}

std::size_t CallPool::waiting() const {
    std::lock_guard lock(mu_);
    return ready_.size() - std::min(ready_.size(), idle_) + keyedWaiting_;
}

std::size_t CallPool::threads() const {
    std::lock_guard lock(mu_);
    return threads_.size();
}

}  // namespace quorvel::bridge
