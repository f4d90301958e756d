// A manual command's entry in the operator action log costs the same however long the log has
// grown. The same run starts the registry over a directory whose actions.jsonl is empty and over
// one whose actions.jsonl holds MIB mebibytes of earlier entries (as a log that was never
// rotated leaves it), and for each measures: the start (time, and memory taken), the read of a
// controller's last five entries, and COMMANDS manual commands sent to quorvel-sim (each logged
// with its line flushed to disk), as the median time of one once the long file, moved aside at
// start, has been compressed (and, shown apart, while it is). The ratios long / empty are the
// figures; target: a command and a read of the last five entries cost at most 1.5 times as much
// with the long log. The directories lie beside the working directory (on the disk the program
// uses, not a memory file system).
//
//   action_log_bench [MIB] [COMMANDS]
#include <fcntl.h>
#include <signal.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "operation/operation.hpp"
#include "sim_process.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace op = quorvel::operation;

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Resident memory of this process, in MiB.
double residentMiB() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

// Earlier entries of `address` and of other controllers, `mib` MiB of them.
void writeLongLog(const fs::path& file, const std::string& address, std::size_t mib) {
    std::ofstream out(file, std::ios::binary);
    const std::string mine =
        R"({"time":"2026-01-01T08:00:00+08:00","id":2,"name":"cross","address":")" + address +
        R"(","command":"AppointRunModel","value":49,"by":"operator","release":0,"result":"ok"})"
        "\n";
    const std::string other =
        R"({"time":"2026-01-01T08:00:00+08:00","id":3,"name":"other","address":"10.0.0.9:4001",)"
        R"("command":"AppointPlan","value":2,"by":"operator","release":30,"result":"ok"})"
        "\n";
    std::string block;
    for (int i = 0; i < 4096; ++i) block += i % 8 ? other : mine;
    const std::size_t bytes = mib * 1024 * 1024;
    for (std::size_t written = 0; written < bytes; written += block.size()) out << block;
    out.close();
    // On disk, as a log written over months is: not a gigabyte still to be flushed by the first
    // flush that comes.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

struct Run {
    double startMs = 0, startMiB = 0, readMs = 0, whileCompressingMs = 0, commandMs = 0;
};

// Whether a rotated file of `file` still waits for its compression.
bool compressing(const fs::path& file) {
    for (const auto& f : quorvel::logging::rotatedFiles(file))
        if (f.extension() != ".gz") return true;
    return false;
}

Run measure(const fs::path& dir, const std::string& address, std::size_t mib, int commands) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (mib > 0) writeLongLog(dir / op::kActionLogFile, address, mib);
    Run r;
    const double before = residentMiB();
    auto t = Clock::now();
    auto registry = std::make_unique<op::Operation>(dir / op::kHistoryFile);
    registry->LoadHistory();
    r.startMs = msSince(t);
    r.startMiB = residentMiB() - before;
    op::SignalInfo info;
    info.Name = "cross";
    info.Model = op::kModelUdp;
    info.Ip = address.substr(0, address.rfind(':'));
    info.Port = std::stoll(address.substr(address.rfind(':') + 1));
    const auto id = registry->Add(info).value().ID;
    auto& manual = registry->manual();
    // The last five entries, before and after the commands: from the end of the long file, then
    // from the file the first command began.
    t = Clock::now();
    auto seen = manual.ActionLog(id, 5);
    const double firstRead = msSince(t);
    auto median = [&] {
        std::vector<double> times;
        for (int i = 0; i < commands; ++i) {
            t = Clock::now();
            auto sent = manual.run(id, op::runModeCommand(i % 2 ? 49 : 50), 0);
            times.push_back(msSince(t));
            if (!sent) std::fprintf(stderr, "command: %s\n", sent.error().text.c_str());
        }
        std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
        return times[times.size() / 2];
    };
    // The start moved the long file aside; it is compressed behind these commands.
    r.whileCompressingMs = median();
    while (compressing(dir / op::kActionLogFile))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    r.commandMs = median();
    t = Clock::now();
    seen = manual.ActionLog(id, 5);
    r.readMs = std::max(firstRead, msSince(t));
    if (!seen || seen->size() != 5) std::fprintf(stderr, "read: not five entries\n");
    (void)manual.run(id, op::quitCommand(), 0);
    registry.reset();  // waits for the compression of the long file moved aside
    fs::remove_all(dir);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const int commands = argc > 2 ? std::max(1, std::atoi(argv[2])) : 41;
    spdlog::set_level(spdlog::level::off);
    std::string address;
    const pid_t sim = quorvel::bench::startSim(address);
    const auto dir = fs::current_path() / ("action-log-bench-" + std::to_string(::getpid()));
    const Run empty = measure(dir, address, 0, commands);
    const Run long_ = measure(dir, address, mib, commands);
    ::kill(sim, SIGTERM);
    ::waitpid(sim, nullptr, 0);
    std::printf("                          empty log   %zu MiB log   ratio\n", mib);
    std::printf("start (ms)                %9.2f   %11.2f   %5.2f\n", empty.startMs, long_.startMs,
                long_.startMs / empty.startMs);
    std::printf("start, memory taken (MiB) %9.2f   %11.2f\n", empty.startMiB, long_.startMiB);
    std::printf("last five entries (ms)    %9.3f   %11.3f   %5.2f\n", empty.readMs, long_.readMs,
                long_.readMs / empty.readMs);
    std::printf("one command (ms, median)  %9.3f   %11.3f   %5.2f\n", empty.commandMs,
                long_.commandMs, long_.commandMs / empty.commandMs);
    std::printf("  while the long file moved aside is compressed: %.3f ms (%.2f)\n",
                long_.whileCompressingMs, long_.whileCompressingMs / empty.whileCompressingMs);
    const bool met = long_.commandMs <= 1.5 * empty.commandMs && long_.readMs <= 1.5 * empty.readMs;
    std::printf("target (a command and a read cost at most 1.5 times as much): %s\n",
                met ? "met" : "NOT MET");
    return met ? 0 : 1;
}
