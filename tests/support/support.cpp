/*
 * Runs the simulator and the command line program as child processes and gives tests the clients,
 * ports and limits to go with them. Sim forks, reads endpoint lines from the child's standard
 * output until it has as many as asked for, and keeps the process id for stop(). SimController
 * joins a Sim to a client of its first address. cli() runs one command to its end, while
 * FileSizeLimit changes the whole process until it is destroyed.
 */
#include "support/support.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "signal/2017/kv4590/udp_client.hpp"

namespace quorvel::test {

std::string binPath(const std::string& program) {
    return std::string(QUORVEL_BIN_DIR) + "/" + program;
}

Sim::Sim(std::vector<std::string> args, std::size_t endpoints) {
    // Tests run in parallel: never the simulator's fixed default port.
    if (args.empty()) args = {"--udp", "127.0.0.1:0"};
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    std::string bin = binPath("quorvel-sim");
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        // The pointers refer to bin and args, which live until execv replaces the process.
        std::vector<char*> argv{bin.data()};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(bin.c_str(), argv.data());
        // execv returns only when it failed. _Exit skips the exit handlers and stream buffers
        // inherited from the parent, and the pipe it closes ends the parent's read loop.
        std::_Exit(127);
    }
    ::close(out[1]);
    FILE* f = ::fdopen(out[0], "r");
    char line[512];
    while (addresses_.size() < endpoints && std::fgets(line, sizeof line, f)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        if (s.rfind("udp ", 0) == 0)
            addresses_.push_back(s.substr(4));
        else if (s.rfind("serial ", 0) == 0)
            addresses_.push_back(s.substr(7));
    }
    // The simulator prints nothing else on standard output and ignores SIGPIPE.
    std::fclose(f);
    // The destructor does not run when a constructor throws, so the child is ended and reaped
    // here.
    if (addresses_.size() < endpoints) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        throw std::runtime_error("quorvel-sim did not start");
    }
}

Sim::~Sim() {
    stop();
}

void Sim::stop() {
    // Makes a second call do nothing, and keeps -1 from reaching kill, where it means every
    // process that may be signalled.
    if (pid_ <= 0) return;
    int status = 0;
    // A simulator that is gone before it is stopped explains the failures around it: say how it
    // ended (a signal from outside the test, or a crash).
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        ADD_FAILURE() << "quorvel-sim " << pid_ << " ended before it was stopped: "
                      << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                              : "exit " + std::to_string(WEXITSTATUS(status)));
        pid_ = -1;
        return;
    }
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::shared_ptr<kv4590::UdpClient> clientOf(const std::string& address, int communication) {
    auto c = kv4590::NewUdpClientTyped(2, address, communication);
    EXPECT_TRUE(c) << c.error().text;
    return c ? *c : nullptr;
}

static std::vector<std::string> onFreeUdpPort(std::vector<std::string> options) {
    options.insert(options.begin(), {"--udp", "127.0.0.1:0"});
    return options;
}

// sim is declared before client, so its address is known when client is made, and client is
// destroyed first.
SimController::SimController(std::vector<std::string> options)
    : sim(onFreeUdpPort(std::move(options))), client(clientOf(sim.address())) {}

int freeUdpPort() {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

CliRun cli(const std::string& args) {
    TempDir dir;
    auto errFile = dir.path() / "err";
    // Standard error goes to a file so that only one pipe has to be drained; with two, the child
    // could block on the one not being read.
    std::string cmd = binPath("quorvel-cli") + " " + args + " 2>" + errFile.string();
    CliRun r;
    FILE* p = ::popen(cmd.c_str(), "r");
    std::array<char, 4096> buf;
    while (auto n = std::fread(buf.data(), 1, buf.size(), p)) r.out.append(buf.data(), n);
    int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    FILE* e = std::fopen(errFile.c_str(), "r");
    while (auto n = std::fread(buf.data(), 1, buf.size(), e)) r.err.append(buf.data(), n);
    std::fclose(e);
    return r;
}

FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
    previousHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit r{};
    ::getrlimit(RLIMIT_FSIZE, &r);
    previous_ = r.rlim_cur;
    // Only the soft limit changes; raising it again up to the hard limit needs no privilege.
    r.rlim_cur = bytes;
    if (::setrlimit(RLIMIT_FSIZE, &r) != 0) ADD_FAILURE() << "setrlimit(RLIMIT_FSIZE) failed";
}

FileSizeLimit::~FileSizeLimit() {
    rlimit r{};
    ::getrlimit(RLIMIT_FSIZE, &r);
    // The limit goes back before the signal handler, so no write can raise SIGXFSZ under the old
    // handler while the small limit still holds.
    r.rlim_cur = previous_;
    ::setrlimit(RLIMIT_FSIZE, &r);
    ::signal(SIGXFSZ, previousHandler_);
}

}  // namespace quorvel::test
