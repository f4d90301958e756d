#pragma once
// Test support: a real quorvel-sim process and a temporary directory.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace spdlog {
class logger;
}

namespace quorvel::kv4590 {
class UdpClient;
}

namespace quorvel::test {

// Path of a built program (quorvel-sim, quorvel-cli, quorvel) in the build's bin directory.
std::string binPath(const std::string& program);

// Starts quorvel-sim with the given arguments and waits for its endpoint lines
// ("udp HOST:PORT" / "serial /dev/pts/N"). Stopped with SIGTERM when destroyed.
class Sim {
  public:
    // No arguments: one UDP controller on a free loopback port.
    explicit Sim(std::vector<std::string> args = {}, std::size_t endpoints = 1);
    ~Sim();
    Sim(const Sim&) = delete;
    Sim& operator=(const Sim&) = delete;

    // "127.0.0.1:40001" for UDP, "/dev/pts/7" for serial.
    const std::string& address(std::size_t i = 0) const { return addresses_.at(i); }
    const std::vector<std::string>& addresses() const { return addresses_; }
    void stop();
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    std::vector<std::string> addresses_;
};

// A client with controller id 2 of `address` (UDP unless `communication` is 1); fails the test
// when it cannot be made.
std::shared_ptr<kv4590::UdpClient> clientOf(const std::string& address, int communication = 2);

// A simulated controller on a free UDP port, with `options` (fault options and the like), and
// a client of it.
struct SimController {
    explicit SimController(std::vector<std::string> options = {});
    Sim sim;
    std::shared_ptr<kv4590::UdpClient> client;
};

// Takes the program log's lines as "level|message" while it lives (every level).
class LogLines {
  public:
    LogLines();
    ~LogLines();
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;
    std::vector<std::string> lines() const;

  private:
    std::ostringstream out_;
    std::shared_ptr<spdlog::logger> previous_;
};

// A fresh UDP port on 127.0.0.1 that nothing listens on at the moment.
int freeUdpPort();

// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// What a run of quorvel-cli printed and how it ended.
struct CliRun {
    int status = -1;
    std::string out, err;
};
// Runs quorvel-cli with `args` (shell-quoted by the caller), capturing both streams.
CliRun cli(const std::string& args);

// While it lives, a write of this process (and of the programs it starts) that would take a
// regular file past `bytes` fails with EFBIG, as writes to a full disk fail with ENOSPC; SIGXFSZ
// is ignored meanwhile so that the write fails instead of ending the process.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(std::uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    std::uint64_t previous_;
    void (*previousHandler_)(int);
};

// A temporary directory removed with everything in it when destroyed.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace quorvel::test
