#pragma once
// The command-line client's configuration snapshots: backup, diff and restore.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::kv4590 {
class UdpClient;
}

struct SnapshotCommand {
    std::string name;               // "backup", "diff" or "restore"
    std::vector<std::string> args;  // what follows the name
    std::string address;            // HOST:PORT or a serial port; empty for two files
    bool serial = false;
    long long id = 1;
    bool fixedWait = false;  // serial: keep the fixed 200 ms wait of every exchange
    // Given each client the command makes (the protocol trace is taken from it at the end).
    std::function<void(const std::shared_ptr<quorvel::kv4590::UdpClient>&)> onClient;
};

bool isSnapshotCommand(const std::string& name);
// A usage problem, or empty.
std::string checkSnapshotCommand(const SnapshotCommand& cmd);
// The exit status: backup 0 or 1; diff 0 same, 1 different, 2 trouble; restore 0 when the
// read-back matches, 1 otherwise.
int runSnapshotCommand(const SnapshotCommand& cmd);
