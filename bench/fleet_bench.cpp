// Fleet work on 200 simulated UDP controllers (a few quorvel-sim processes, each serving a run of
// consecutive ports), in one run:
//   - the fleet backup against the same backups one after another, both through the engine in
//     this process and through quorvel-cli (200 `backup` runs against one `fleet backup`);
//     target: the fleet at least 10 times faster;
//   - the peak memory of `quorvel-cli fleet backup` of them all against one `backup`;
//   - the exchanges of the drift check of an unchanged controller against a full snapshot asked
//     one item a frame (a simulator that refuses many-item queries); target: at most a fifth.
//     The drift check reads each controller whole (nothing is called the same unread) and
//     compares fingerprints before it compares field by field.
// usage: fleet_bench [CONTROLLERS] [SIM_PROCESSES] [DIR]   (200, 8 and /tmp: the files go to a
// folder made in DIR)
#include <fcntl.h>
#include <signal.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fleet/fleet.hpp"
#include "signal/2017/kv4590/udp_client.hpp"
#include "sim_process.hpp"

namespace fleet = quorvel::fleet;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::vector<pid_t> sims;  // the simulator processes started

double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// A simulator serving `count` controllers; their addresses are appended to `addresses`.
pid_t startSims(std::vector<std::string>& addresses, int count,
                std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--udp", "127.0.0.1:0", "--count", std::to_string(count)};
    args.insert(args.end(), extra.begin(), extra.end());
    return quorvel::bench::startSimEndpoints(addresses, std::move(args),
                                             static_cast<std::size_t>(count));
}

// Processor time of this process so far (user and system), in seconds.
double cpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

// Runs a program to its end; its exit status, and its peak resident memory in KiB.
int runProgram(std::vector<std::string> args, long* maxRssKb = nullptr) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        std::_Exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (maxRssKb) *maxRssKb = usage.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

fleet::Target targetOf(const std::string& address, int i) {
    fleet::Target t;
    t.Id = i + 1;
    t.Name = "Cross " + std::to_string(i + 1);
    t.Address = address;
    t.CloseAfter = true;
    t.Open = [address]() -> quorvel::Result<std::shared_ptr<quorvel::signal::Client>> {
        auto c = quorvel::kv4590::NewUdpClientTyped(1, address, 2);
        if (!c) return std::unexpected(c.error());
        return std::shared_ptr<quorvel::signal::Client>(*c);
    };
    return t;
}

// Every row in `want`, else the benchmark says which one was not and ends.
void expectAll(const std::vector<fleet::Row>& rows, const char* want, const char* what) {
    for (const auto& r : rows)
        if (r.State != want) {
            std::fprintf(stderr, "%s: %s %s: %s\n", what, r.Address.c_str(), r.State.c_str(),
                         r.Error.c_str());
            std::exit(1);
        }
}

}  // namespace

int main(int argc, char** argv) {
    const int controllers = argc > 1 ? std::atoi(argv[1]) : 200;
    const int processes = argc > 2 ? std::atoi(argv[2]) : 8;
    if (controllers < 1 || processes < 1 || processes > controllers) {
        std::fprintf(stderr, "usage: fleet_bench [CONTROLLERS] [SIM_PROCESSES] [DIR]\n");
        return 2;
    }
    spdlog::set_level(spdlog::level::off);
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);

    std::vector<std::string> addresses;
    // However the run ends (a failed step ends it with std::exit), the simulators end with it.
    std::atexit([] {
        for (pid_t pid : sims) ::kill(pid, SIGTERM);
        for (pid_t pid : sims) ::waitpid(pid, nullptr, 0);
        sims.clear();
    });
    for (int p = 0; p < processes; ++p) {
        const int count = controllers / processes + (p < controllers % processes ? 1 : 0);
        sims.push_back(startSims(addresses, count));
    }
    std::vector<std::string> single;
    // A controller that refuses the many-item queries of a snapshot: it is asked one item a
    // frame (but for the few queries that always ask several; 16 lets those through).
    sims.push_back(startSims(single, 1, {"--max-items", "16"}));

    std::string pattern = std::string(argc > 3 ? argv[3] : "/tmp") + "/fleet-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path dir = pattern;
    std::vector<fleet::Target> targets;
    for (int i = 0; i < controllers; ++i) targets.push_back(targetOf(addresses[i], i));

    // 1. The engine in this process: one after another (one lane), then the fleet.
    fleet::Job backup;
    backup.kind = fleet::Kind::Backup;
    backup.Folder = dir / "one-by-one";
    fs::create_directories(backup.Folder);
    auto oneByOne = targets;
    for (auto& t : oneByOne) t.Lane = "one";
    auto t0 = Clock::now();
    expectAll(fleet::run(backup, oneByOne), "done", "one after another");
    const double sequential = since(t0);
    backup.Folder = dir / "fleet";
    fs::create_directories(backup.Folder);
    const double cpuBefore = cpuSeconds();
    t0 = Clock::now();
    expectAll(fleet::run(backup, targets), "done", "fleet");
    const double parallel = since(t0);
    const double fleetCpu = cpuSeconds() - cpuBefore;

    // 2. The command-line client: 200 backups one after another, then one fleet backup.
    const std::string cliBin = std::string(QUORVEL_BIN_DIR) + "/quorvel-cli";
    fs::create_directories(dir / "cli");
    t0 = Clock::now();
    long oneRss = 0;
    for (int i = 0; i < controllers; ++i) {
        const auto file = (dir / "cli" / (std::to_string(i) + ".yaml")).string();
        if (runProgram({cliBin, "--udp", addresses[i], "backup", file}, &oneRss) != 0) {
            std::fprintf(stderr, "quorvel-cli backup %s failed\n", addresses[i].c_str());
            return 1;
        }
    }
    const double cliSequential = since(t0);
    std::vector<std::string> fleetArgs{cliBin, "fleet", "backup", (dir / "cli-fleet").string()};
    for (const auto& a : addresses) fleetArgs.push_back("udp:" + a);
    long fleetRss = 0;
    t0 = Clock::now();
    if (runProgram(fleetArgs, &fleetRss) != 0) {
        std::fprintf(stderr, "quorvel-cli fleet backup failed\n");
        return 1;
    }
    const double cliFleet = since(t0);

    // 3. Drift of unchanged controllers, against a full snapshot one item a frame.
    fleet::Job drift;
    drift.kind = fleet::Kind::Drift;
    drift.Folder = dir / "fleet";
    t0 = Clock::now();
    const auto rows = fleet::run(drift, targets);
    const double driftSeconds = since(t0);
    expectAll(rows, "same", "drift");
    std::uint64_t exchanges = 0;
    for (const auto& r : rows) exchanges += r.Frames;
    const double perController = static_cast<double>(exchanges) / controllers;
    auto one = quorvel::kv4590::NewUdpClientTyped(1, single[0], 2);
    if (!one || !quorvel::snapshot::take(**one)) return 1;
    // The first many-item query is refused and asked again one item a frame: not counted.
    const double singleItem = static_cast<double>((*one)->FramesSent()) - 1;
    (*one)->Close();

    std::printf("controllers: %d on %d simulator processes\n", controllers, processes);
    std::printf(
        "engine backup one after another: %.3f s; fleet: %.3f s; ratio %.1f "
        "(target >= 10); the fleet's processor time %.3f s (%.1f cores busy)\n",
        sequential, parallel, sequential / parallel, fleetCpu, fleetCpu / parallel);
    std::printf(
        "quorvel-cli: %d backups one after another %.3f s; fleet backup %.3f s; ratio "
        "%.1f (target >= 10)\n",
        controllers, cliSequential, cliFleet, cliSequential / cliFleet);
    std::printf(
        "peak memory: quorvel-cli fleet backup of %d %.1f MiB, one backup %.1f MiB; "
        "ratio %.2f\n",
        controllers, fleetRss / 1024.0, oneRss / 1024.0,
        static_cast<double>(fleetRss) / static_cast<double>(oneRss));
    std::printf(
        "drift of %d unchanged controllers: %.3f s, %.1f exchanges each; a full snapshot "
        "one item a frame: %.0f; ratio %.3f (target <= 0.2)\n",
        controllers, driftSeconds, perController, singleItem, perController / singleItem);

    std::error_code ec;
    fs::remove_all(dir, ec);
    const bool met = sequential / parallel >= 10 && cliSequential / cliFleet >= 10 &&
                     perController / singleItem <= 0.2;
    return met ? 0 : 1;
}
