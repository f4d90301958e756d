// Add answers once the history file holds the new controller; callers that wait at the same
// time share one write. Adds ADDS controllers without a link, first from one caller, then from
// CALLERS callers at once, into a history file in a fresh directory beside the working
// directory (on the disk the program uses, not a memory file system), and prints for each how
// many file writes they cost (counted with inotify: every write renames one temporary file into
// place) and the time per add. Target: the concurrent burst needs at most half a write per add.
//
//   history_bench [ADDS] [CALLERS]
#include <spdlog/spdlog.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "operation/operation.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Burst {
    int writes = 0;
    double secondsPerAdd = 0;
};

// Counts the temporary files renamed over the history file while `run` runs.
int countWrites(const std::filesystem::path& dir, const std::function<void()>& run) {
    int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0 || ::inotify_add_watch(fd, dir.c_str(), IN_MOVED_TO) < 0) return -1;
    int writes = 0;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        alignas(inotify_event) char buf[64 * 1024];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) {
                if (done) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            for (char* p = buf; p < buf + n;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                ++writes;
                p += sizeof(inotify_event) + e->len;
            }
        }
    });
    run();
    done = true;
    reader.join();
    ::close(fd);
    return writes;
}

Burst burst(const std::filesystem::path& dir, int adds, int callers) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    quorvel::operation::Operation op(dir / "history.yaml");
    Burst b;
    const auto start = Clock::now();
    b.writes = countWrites(dir, [&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < callers; ++t) {
            threads.emplace_back([&, t] {
                for (int i = t; i < adds; i += callers) {
                    quorvel::operation::SignalInfo s;
                    s.Name = "c";
                    s.Name += std::to_string(i);
                    op.Add(s);
                }
            });
        }
        for (auto& t : threads) t.join();
    });
    b.secondsPerAdd = std::chrono::duration<double>(Clock::now() - start).count() / adds;
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    const int adds = argc > 1 ? std::atoi(argv[1]) : 400;
    const int callers = argc > 2 ? std::atoi(argv[2]) : 8;
    spdlog::set_level(spdlog::level::off);
    const auto dir =
        std::filesystem::current_path() / ("history-bench-" + std::to_string(::getpid()));
    const Burst one = burst(dir, adds, 1);
    const Burst many = burst(dir, adds, callers);
    std::filesystem::remove_all(dir);
    std::printf("adds                          %d\n", adds);
    std::printf("1 caller:   writes per add    %.3f   (%.3f ms per add)\n",
                double(one.writes) / adds, one.secondsPerAdd * 1e3);
    std::printf("%d callers: writes per add    %.3f   (%.3f ms per add)\n", callers,
                double(many.writes) / adds, many.secondsPerAdd * 1e3);
    std::printf("time per add, %d callers / 1  %.2f\n", callers,
                many.secondsPerAdd / one.secondsPerAdd);
    const bool met = many.writes * 2 <= adds;
    std::printf("target (at most 0.5 writes per add with %d callers): %s\n", callers,
                met ? "met" : "NOT MET");
    return met ? 0 : 1;
}
