// Serial exchanges over `quorvel-sim --pty --pace` (requests taken and replies written at 9600
// baud): the wall time of a whole configuration snapshot and of the plan screen's reads (plans
// 1 to 8, 16 exchanges), against the time the bytes they exchanged need on a 9600 baud 8N1 line
// (10 bits a byte), with and without the fixed 200 ms wait, in one run. Also the snapshot's
// bytes with many items a frame against one item a frame, the form every read had before.
// Targets: without the fixed wait at most 1.15 times the bytes-alone time; a snapshot's bytes
// at most 0.6 times those of one item a frame.
#include <signal.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "signal/2017/kv4590/request.hpp"
#include "signal/2017/kv4590/udp_client.hpp"
#include "sim_process.hpp"
#include "snapshot/snapshot.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace quorvel;

constexpr double kSecondsPerByte = 10.0 / 9600.0;

// The simulator this run started, stopped on every way out.
pid_t simPid = -1;

[[noreturn]] void failWith(const char* why) {
    std::fprintf(stderr, "serial_ratio_bench: %s\n", why);
    if (simPid > 0) ::kill(simPid, SIGTERM);
    std::exit(1);
}

struct Measure {
    double wall = 0;          // seconds
    std::uint64_t bytes = 0;  // on the line, both ways
    double ratio() const { return wall / (static_cast<double>(bytes) * kSecondsPerByte); }
};

Measure measure(kv4590::UdpClient& client, const std::function<bool()>& work) {
    const auto bytes = client.LineBytes();
    const auto t0 = Clock::now();
    if (!work()) failWith("an operation failed");
    Measure m;
    m.wall = std::chrono::duration<double>(Clock::now() - t0).count();
    m.bytes = client.LineBytes() - bytes;
    return m;
}

void show(const char* what, const Measure& m) {
    std::printf("%-44s %7.2f s wall, %6llu bytes = %6.2f s on the line, ratio %.2f\n", what, m.wall,
                static_cast<unsigned long long>(m.bytes),
                static_cast<double>(m.bytes) * kSecondsPerByte, m.ratio());
}

}  // namespace

int main() {
    spdlog::set_level(std::getenv("BENCH_DEBUG") ? spdlog::level::debug : spdlog::level::err);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string port;
    simPid = bench::startSim(port, {"--pty", "--pace"});
    const std::vector<std::int64_t> plans{1, 2, 3, 4, 5, 6, 7, 8};
    auto snapshot = [](kv4590::UdpClient& c) { return bool(snapshot::take(c)); };
    auto planScreen = [&](kv4590::UdpClient& c) { return bool(c.ReadPlan(plans)); };

    std::printf("serial_ratio_bench: quorvel-sim --pty --pace on %s, 9600 baud 8N1\n",
                port.c_str());
    Measure snap[2], plan[2];
    for (int fixed = 0; fixed < 2; ++fixed) {
        auto client =
            kv4590::NewUdpClientTyped(2, port, kv4590::kSerial, {.fixedWait = fixed == 1}).value();
        snap[fixed] = measure(*client, [&] { return snapshot(*client); });
        show(fixed ? "snapshot, fixed 200 ms wait" : "snapshot, ends with the reply frame",
             snap[fixed]);
        plan[fixed] = measure(*client, [&] { return planScreen(*client); });
        show(fixed ? "plan screen reads (16), fixed 200 ms wait"
                   : "plan screen reads (16), ends with the frame",
             plan[fixed]);
        client->Close();
    }

    // The same snapshot with one item a frame, on a link marked so (as after a refusal; the
    // mark holds for the rest of the run, so these come last): as every read was before, and
    // with the fixed wait as well, as every exchange was.
    Measure single[2];
    for (int fixed = 0; fixed < 2; ++fixed) {
        auto client =
            kv4590::NewUdpClientTyped(2, port, kv4590::kSerial, {.fixedWait = fixed == 1}).value();
        kv4590::askOneItemAFrame(*client);
        single[fixed] = measure(*client, [&] { return snapshot(*client); });
        show(fixed ? "snapshot, one item a frame, fixed wait" : "snapshot, one item a frame",
             single[fixed]);
        client->Close();
    }
    std::printf(
        "snapshot bytes, many items a frame / one item a frame: %.3f (target 0.6); "
        "wall time against one item a frame with the fixed wait: %.2f\n",
        static_cast<double>(snap[0].bytes) / static_cast<double>(single[0].bytes),
        snap[0].wall / single[1].wall);
    std::printf(
        "without the fixed wait, wall / bytes-alone: snapshot %.2f, plan screen %.2f "
        "(target 1.15); with it: %.2f, %.2f\n",
        snap[0].ratio(), plan[0].ratio(), snap[1].ratio(), plan[1].ratio());

    ::kill(simPid, SIGTERM);
    ::waitpid(simPid, nullptr, 0);
    return 0;
}
