// The registry killed with SIGKILL at random moments while three callers add and delete
// controllers: after every kill the history file must read whole and hold every change that
// was acknowledged (Add or Delete had answered), and the next run must start from it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "operation/history.hpp"
#include "operation/operation.hpp"
#include "operation_fixture.hpp"
#include "support/support.hpp"

namespace quorvel {
namespace {

using test::readFile;

using operation::SignalInfo;

// One line to the parent; a line this short goes through a pipe in one piece.
void tell(int fd, const std::string& line) {
    const std::string text = line + "\n";
    [[maybe_unused]] auto n = ::write(fd, text.data(), text.size());
}

// The child: loads the history as the program does at start, then three callers add
// controllers (some with a serial link that cannot be made, stored with status 99) and delete
// listed ones until the process is killed. "A name" and "D name" follow an answered Add or
// Delete, "d name" precedes a Delete.
[[noreturn]] void runRegistry(const std::filesystem::path& history, int fd, int run) {
    spdlog::set_level(spdlog::level::off);
    operation::Operation op(history);
    op.LoadHistory();
    tell(fd, "L");
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t) {
        callers.emplace_back([&, t] {
            std::mt19937 rng(static_cast<unsigned>(run * 7 + t));
            for (int n = 0;; ++n) {
                if (rng() % 4 != 0) {
                    const std::string name = "r" + std::to_string(run) + "c" + std::to_string(t) +
                                             "n" + std::to_string(n);
                    SignalInfo info = test::unlinkedController(name);
                    if (n % 5 == 0) {
                        info.Model = operation::kModelSerial;
                        info.Address = (history.parent_path() / "no-adapter").string();
                    }
                    if (!op.Add(info)) continue;
                    tell(fd, "A " + name);
                } else {
                    auto listed = op.Get();
                    if (listed.empty()) continue;
                    const SignalInfo& victim = listed[rng() % listed.size()];
                    tell(fd, "d " + victim.Name);
                    op.Delete(victim.ID);
                    tell(fd, "D " + victim.Name);
                }
            }
        });
    }
    for (auto& c : callers) c.join();
    ::_exit(0);
}

// Reads the child's lines; an empty optional at end of file or after `timeout`.
class Lines {
  public:
    explicit Lines(int fd) : fd_(fd) {}
    ~Lines() { ::close(fd_); }
    std::optional<std::string> next(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        for (;;) {
            if (auto end = buffered_.find('\n'); end != std::string::npos) {
                std::string line = buffered_.substr(0, end);
                buffered_.erase(0, end + 1);
                return line;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
            char buf[4096];
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) return std::nullopt;
            buffered_.append(buf, static_cast<std::size_t>(n));
        }
    }

  private:
    int fd_;
    std::string buffered_;
};

TEST(HistoryCrash, EveryAcknowledgedChangeSurvivesSigkill) {
    constexpr int kKills = 30;
    test::TempDir dir;
    const auto history = dir.path() / "history.yaml";
    std::mt19937 rng(20261231);

    std::set<std::string> added;     // Add answered
    std::set<std::string> deleting;  // a Delete began (it may or may not have happened)
    std::set<std::string> deleted;   // Delete answered
    std::size_t acknowledged = 0;
    std::size_t leftTemporaries = 0;  // temporary files found after a kill
    for (int run = 0; run < kKills; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            runRegistry(history, fds[1], run);
        }
        ::close(fds[1]);
        Lines lines(fds[0]);
        auto take = [&](const std::string& line) {
            const std::string name = line.size() > 2 ? line.substr(2) : std::string();
            switch (line[0]) {
                case 'A':
                    added.insert(name);
                    ++acknowledged;
                    return true;
                case 'd':
                    deleting.insert(name);
                    return false;
                case 'D':
                    deleted.insert(name);
                    ++acknowledged;
                    return true;
                default:
                    return false;
            }
        };
        // Loaded, then a random number of answered calls and a random moment on top.
        auto first = lines.next();
        ASSERT_EQ(first, std::optional<std::string>("L"));
        const int answers = std::uniform_int_distribution<int>(1, 40)(rng);
        for (int seen = 0; seen < answers;) {
            auto line = lines.next();
            ASSERT_TRUE(line) << "the child stopped answering";
            if (take(*line)) ++seen;
        }
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(rng)));
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        // What the child wrote before it died is still in the pipe.
        while (auto line = lines.next(std::chrono::milliseconds(0))) take(*line);

        const std::string text = readFile(history);
        auto parsed = operation::parseHistory(text);
        ASSERT_TRUE(parsed.problem.empty()) << parsed.problem << " in\n" << text;
        std::multiset<std::string> stored;
        for (const auto& s : parsed.history.Signal) stored.insert(s.Name);
        std::vector<std::string> lost, revived;
        for (const auto& name : added)
            if (!deleting.contains(name) && !stored.contains(name)) lost.push_back(name);
        for (const auto& name : deleted)
            if (stored.contains(name)) revived.push_back(name);
        ASSERT_TRUE(lost.empty()) << lost.size() << " acknowledged adds lost, first "
                                  << lost.front();
        ASSERT_TRUE(revived.empty())
            << revived.size() << " acknowledged deletes undone, first " << revived.front();
        for (const auto& s : parsed.history.Signal) {
            ASSERT_EQ(stored.count(s.Name), 1u) << s.Name << " stored twice";
            if (s.Model == operation::kModelSerial) {
                EXPECT_EQ(s.Status, 99) << s.Name;
            }
        }
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().filename().string().starts_with("history.yaml.tmp-")) ++leftTemporaries;
    }
    EXPECT_GT(acknowledged, static_cast<std::size_t>(kKills));

    // A last start: the stale temporary files go, the file itself is left as it is, and the
    // registry lists exactly what it holds.
    const std::string before = readFile(history);
    const auto writtenAt = std::filesystem::last_write_time(history);
    operation::Operation op(history);
    op.LoadHistory();
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_FALSE(e.path().filename().string().starts_with("history.yaml.tmp-")) << e.path();
    }
    EXPECT_EQ(readFile(history), before);
    EXPECT_EQ(std::filesystem::last_write_time(history), writtenAt);
    EXPECT_EQ(op.Get().size(), operation::parseHistory(before).history.Signal.size());
    RecordProperty("acknowledged", std::to_string(acknowledged));
    RecordProperty("temporaries_left_by_kills", std::to_string(leftTemporaries));
    std::cout << acknowledged << " acknowledged changes over " << kKills << " kills; "
              << leftTemporaries << " temporary files found after kills\n";
}

}  // namespace
}  // namespace quorvel
