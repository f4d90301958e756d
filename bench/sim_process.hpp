#pragma once
// A quorvel-sim process for the benchmarks: by default one UDP controller on a free loopback
// port.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace quorvel::bench {

// Starts quorvel-sim with `args` and returns its process id, with the endpoints its first
// `lines` lines name ("HOST:PORT", or the serial device with --pty) in `addresses`; ends the
// benchmark when it does not start.
inline pid_t startSimEndpoints(std::vector<std::string>& addresses, std::vector<std::string> args,
                               std::size_t lines) {
    int out[2];
    if (::pipe(out) != 0) std::exit(1);
    std::string bin = std::string(QUORVEL_BIN_DIR) + "/quorvel-sim";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        std::vector<char*> argv{bin.data()};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(bin.c_str(), argv.data());
        std::_Exit(127);
    }
    ::close(out[1]);
    FILE* f = ::fdopen(out[0], "r");
    for (std::size_t i = 0; i < lines; ++i) {
        char line[256] = {};
        const char* blank = nullptr;
        if (!std::fgets(line, sizeof line, f) || !(blank = std::strchr(line, ' '))) {
            std::fprintf(stderr, "quorvel-sim did not start\n");
            std::exit(1);
        }
        std::string address(blank + 1);  // after "udp " or "serial "
        while (!address.empty() && address.back() == '\n') address.pop_back();
        addresses.push_back(std::move(address));
    }
    std::fclose(f);
    return pid;
}

// One endpoint: by default one UDP controller on a free loopback port.
inline pid_t startSim(std::string& address,
                      std::vector<std::string> args = {"--udp", "127.0.0.1:0"}) {
    std::vector<std::string> one;
    const pid_t pid = startSimEndpoints(one, std::move(args), 1);
    address = one.front();
    return pid;
}

}  // namespace quorvel::bench
