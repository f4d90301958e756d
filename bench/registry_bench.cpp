// A thousand UDP controllers, all served by one quorvel-sim --count 1000, registered as a fleet
// of that size comes into the program: from the history file at start (LoadHistory, which writes
// nothing; an interactive Add waits for its own history write, see history_bench), with the
// program log writing to its file as in production. Prints how long
// until all are online, whether each later heartbeat sweep stays inside its 10-second period
// (three sweeps observed), and the threads, memory and CPU of the registry while the pages are
// idle. Targets: every sweep inside its period, under 150 MB RSS, under 5 % of one core idle.
//
//   registry_bench [CONTROLLERS] [SWEEPS]
#include <signal.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logging/log.hpp"
#include "operation/history.hpp"
#include "operation/operation.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;
using quorvel::operation::Operation;
using quorvel::operation::SignalInfo;

constexpr auto kPeriod = 10s;
// The fixed heartbeat frame as the link logs it when sending.
constexpr std::string_view kBeatLine =
    "send ========> : 7E 00 0C 01 00 01 00 00 00 01 01 00 70 AF 86 7D";

// Every heartbeat the link sends, by the thread that sent it: one heartbeat thread per client.
class BeatRecorder final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    std::map<std::size_t, std::vector<Clock::time_point>> beats() {
        std::lock_guard lock(mutex_);
        return beats_;
    }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        if (std::string_view(msg.payload.data(), msg.payload.size()) == kBeatLine)
            beats_[msg.thread_id].push_back(msg.time);
    }
    void flush_() override {}

  private:
    std::map<std::size_t, std::vector<Clock::time_point>> beats_;
};

class CountingSink final : public quorvel::operation::EventSink {
  public:
    void emit(const std::string&, const nlohmann::json& data) override {
        (data == 1 ? online : offline)++;
    }
    std::atomic<long> online{0}, offline{0};
};

struct Sim {
    pid_t pid = -1;
    std::vector<std::string> addresses;
};

Sim startSim(int count) {
    Sim sim;
    int out[2];
    if (::pipe(out) != 0) return sim;
    std::string bin = std::string(QUORVEL_BIN_DIR) + "/quorvel-sim";
    std::string n = std::to_string(count);
    sim.pid = ::fork();
    if (sim.pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execl(bin.c_str(), bin.c_str(), "--udp", "127.0.0.1:0", "--count", n.c_str(), nullptr);
        std::_Exit(127);
    }
    ::close(out[1]);
    FILE* f = ::fdopen(out[0], "r");
    char line[256];
    while (static_cast<int>(sim.addresses.size()) < count && std::fgets(line, sizeof line, f)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        if (s.rfind("udp ", 0) == 0) sim.addresses.push_back(s.substr(4));
    }
    std::fclose(f);
    return sim;
}

long statusField(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string k;
    while (in >> k) {
        if (k == key) {
            long v = 0;
            in >> v;
            return v;
        }
        in.ignore(1 << 16, '\n');
    }
    return -1;
}

double cpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int controllers = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int sweeps = argc > 2 ? std::atoi(argv[2]) : 3;
    // Every UDP controller holds a socket (and the simulator started below inherits the limit).
    const auto fileLimit = quorvel::operation::raiseOpenFileLimit();
    std::printf("open-file limit          %llu\n", static_cast<unsigned long long>(fileLimit));

    auto dir = std::filesystem::temp_directory_path() /
               ("quorvel-registry-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto logger = quorvel::logging::makeProgramLogger(dir / "log" / "quorvel.log", {}, false);
    auto recorder = std::make_shared<BeatRecorder>();
    logger->sinks().push_back(recorder);
    spdlog::set_default_logger(logger);

    Sim sim = startSim(controllers);
    if (static_cast<int>(sim.addresses.size()) < controllers) {
        std::fprintf(stderr, "quorvel-sim did not serve %d controllers\n", controllers);
        return 1;
    }

    int rc = 0;
    {
        auto events = std::make_shared<CountingSink>();
        Operation op(dir / "history.yaml");
        op.setEventSink(events);
        const long threadsBefore = statusField("Threads:");
        const long rssBefore = statusField("VmRSS:");

        quorvel::operation::History stored;
        for (int i = 0; i < controllers; ++i) {
            SignalInfo s;
            s.Name = "c";  // built in two steps: g++ 12 misreads "c" + to_string(i) (-Wrestrict)
            s.Name += std::to_string(i);
            s.Model = quorvel::operation::kModelUdp;
            const auto& a = sim.addresses[static_cast<std::size_t>(i)];
            s.Ip = a.substr(0, a.rfind(':'));
            s.Port = std::stoll(a.substr(a.rfind(':') + 1));
            stored.Signal.push_back(s);
        }
        if (!quorvel::operation::writeFileReplacing(dir / "history.yaml",
                                                    quorvel::operation::historyToYaml(stored))) {
            std::fprintf(stderr, "cannot write the history file\n");
            return 1;
        }
        const auto start = Clock::now();
        op.LoadHistory();
        const auto registered = Clock::now();
        auto allOnline = [&] {
            auto list = op.Get();
            return std::all_of(list.begin(), list.end(), [](auto& s) {
                return s.Status == 1 && !s.Version.empty() && s.Version != "none";
            });
        };
        while (!allOnline() && Clock::now() - start < 60s) std::this_thread::sleep_for(5ms);
        const auto online = Clock::now();
        op.waitForHistoryWrites();
        std::printf("controllers              %d\n", controllers);
        std::printf("registered (LoadHistory) %.3f s\n", seconds(registered - start));
        std::printf("all online with version  %.3f s%s\n", seconds(online - start),
                    allOnline() ? "" : "  (NOT ALL ONLINE)");
        if (!allOnline()) rc = 1;

        // Idle: the pages call nothing; only the heartbeats run.
        const double cpu0 = cpuSeconds();
        const auto idle0 = Clock::now();
        const long offlineBefore = events->offline.load();
        // Until every controller has made `sweeps` more beats after its first, plus a margin.
        auto firstBeat = [&] {
            Clock::time_point latest{};
            for (auto& [t, b] : recorder->beats()) latest = std::max(latest, b.front());
            return latest;
        }();
        const auto until = firstBeat + kPeriod * sweeps + 2s;
        while (Clock::now() < until) std::this_thread::sleep_for(100ms);
        const auto idle1 = Clock::now();
        const double cpu1 = cpuSeconds();

        const long threads = statusField("Threads:");
        const long rss = statusField("VmRSS:");
        const long hwm = statusField("VmHWM:");

        // Sweep k: the k-th beat after the first of every controller. It is inside its period
        // when all its beats fall within one period and no controller missed a tick. (The first
        // period starts once the first beat's callback has returned; for a controller coming
        // online that includes its version read, so the first gap is a little longer.)
        auto beats = recorder->beats();
        std::printf("heartbeat threads seen   %zu\n", beats.size());
        bool insidePeriods = beats.size() == static_cast<std::size_t>(controllers);
        for (int k = 1; k <= sweeps; ++k) {
            const auto at = static_cast<std::size_t>(k);
            std::size_t done = 0;
            Clock::duration maxGap{}, minGap = Clock::duration::max();
            Clock::time_point first = Clock::time_point::max(), last{};
            for (auto& [t, b] : beats) {
                if (b.size() <= at) continue;
                ++done;
                maxGap = std::max(maxGap, b[at] - b[at - 1]);
                minGap = std::min(minGap, b[at] - b[at - 1]);
                first = std::min(first, b[at]);
                last = std::max(last, b[at]);
            }
            const bool inside =
                done == beats.size() && last - first < kPeriod && maxGap < kPeriod + kPeriod / 2;
            insidePeriods = insidePeriods && inside;
            std::printf(
                "sweep %d                  %zu beats within %.3f s, gaps %.3f to %.3f s: %s\n", k,
                done, seconds(last - first), seconds(minGap), seconds(maxGap),
                inside ? "inside its period" : "OUTSIDE ITS PERIOD");
        }
        const double idleSeconds = seconds(idle1 - idle0);
        const double cpuShare = (cpu1 - cpu0) / idleSeconds * 100.0;
        const long offline = events->offline.load() - offlineBefore;
        std::printf("offline reports idle     %ld\n", offline);
        std::printf("threads                  %ld (before adding: %ld)\n", threads, threadsBefore);
        std::printf("RSS                      %.1f MB (before adding: %.1f MB, peak %.1f MB)\n",
                    static_cast<double>(rss) / 1024.0, static_cast<double>(rssBefore) / 1024.0,
                    static_cast<double>(hwm) / 1024.0);
        std::printf("CPU idle                 %.2f %% of one core (%.3f s over %.1f s)\n", cpuShare,
                    cpu1 - cpu0, idleSeconds);
        const bool pass = insidePeriods && offline == 0 && rss < 150 * 1024 && cpuShare < 5.0;
        std::printf("targets                  %s\n", pass ? "met" : "NOT MET");
        if (!pass) rc = 1;
    }
    ::kill(sim.pid, SIGTERM);
    ::waitpid(sim.pid, nullptr, 0);
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("none"));
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return rc;
}
