#include <windows.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/stdout_lines.hpp"

namespace quorvel::platform {

namespace {

constexpr std::size_t kQueuedBytes = 256 * 1024;

// false when standard output is gone (a reader that went away).
bool writeWhole(HANDLE out, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD n = 0;
        if (!::WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) ||
            n == 0)
            return false;
        bytes.remove_prefix(n);
    }
    return true;
}

// The lines waiting for the writer thread; shared with it, since a writer held up in WriteFile
// at the end of the program is left to end with the process.
struct Queue {
    HANDLE out;
    std::mutex mu;
    std::condition_variable ready;
    std::deque<std::string> lines;
    std::size_t bytes = 0;
    bool stopping = false;
    bool closed = false;
};

void drain(const std::shared_ptr<Queue>& q) {
    std::unique_lock lock(q->mu);
    for (;;) {
        q->ready.wait(lock, [&] { return q->stopping || !q->lines.empty(); });
        if (q->lines.empty()) return;
        std::string line = std::move(q->lines.front());
        q->lines.pop_front();
        q->bytes -= line.size();
        lock.unlock();
        const bool ok = writeWhole(q->out, line);
        lock.lock();
        if (!ok) {
            q->closed = true;  // nobody will read again
            q->lines.clear();
            q->bytes = 0;
            return;
        }
    }
}

}  // namespace

// A disk file takes each line at once. A console or a pipe can hold a write up indefinitely
// (an unread pipe; a console window in which text is being selected), and Windows has no write
// that gives up instead: a thread of its own writes to them, from a queue that drops new lines
// while it holds more than kQueuedBytes.
class StdoutLines::Impl {
  public:
    Impl() : out_(::GetStdHandle(STD_OUTPUT_HANDLE)) {
        if (out_ == nullptr || out_ == INVALID_HANDLE_VALUE) {
            out_ = nullptr;  // a program of the windows subsystem, or a closed standard output
            return;
        }
        if (::GetFileType(out_) != FILE_TYPE_DISK) {
            queue_ = std::make_shared<Queue>();
            queue_->out = out_;
            std::thread([q = queue_] { drain(q); }).detach();
        }
    }
    ~Impl() {
        if (!queue_) return;
        {
            std::lock_guard lock(queue_->mu);
            queue_->stopping = true;
        }
        queue_->ready.notify_all();
    }

    void write(std::string_view line) {
        if (!out_) return;
        if (!queue_) {
            if (!writeWhole(out_, line)) out_ = nullptr;
            return;
        }
        {
            std::lock_guard lock(queue_->mu);
            if (queue_->closed || queue_->bytes + line.size() > kQueuedBytes) return;
            queue_->lines.emplace_back(line);
            queue_->bytes += line.size();
        }
        queue_->ready.notify_one();
    }

  private:
    HANDLE out_;
    std::shared_ptr<Queue> queue_;
};

StdoutLines::StdoutLines() : impl_(std::make_unique<Impl>()) {}
StdoutLines::~StdoutLines() = default;

void StdoutLines::write(std::string_view line) {
    impl_->write(line);
}

}  // namespace quorvel::platform
