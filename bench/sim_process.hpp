#pragma once
// A quorvel-sim process for the benchmarks: one UDP controller on a free loopback port.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quorvel::bench {

// Starts quorvel-sim and returns its process id, with its "HOST:PORT" in `address`; ends the
// benchmark when it does not start.
inline pid_t startSim(std::string& address) {
    int out[2];
    if (::pipe(out) != 0) std::exit(1);
    std::string bin = std::string(QUORVEL_BIN_DIR) + "/quorvel-sim";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::execl(bin.c_str(), bin.c_str(), "--udp", "127.0.0.1:0", static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    ::close(out[1]);
    FILE* f = ::fdopen(out[0], "r");
    char line[256] = {};
    if (!std::fgets(line, sizeof line, f)) {
        std::fprintf(stderr, "quorvel-sim did not start\n");
        std::exit(1);
    }
    std::fclose(f);
    address = std::string(line + 4);  // after "udp "
    while (!address.empty() && address.back() == '\n') address.pop_back();
    return pid;
}

}  // namespace quorvel::bench
