#pragma once
// The command-line client's fleet commands: back up, compare with their snapshots, and push one
// section to many controllers at once, through the same engine as the pages (fleet/fleet.hpp).
//   fleet backup DIR TARGET...
//   fleet diff DIR TARGET...
//   fleet push SECTION SNAPSHOT TARGET... [--apply] [--stop-at-first-failure] [--journal DIR]
// A TARGET is udp:HOST:PORT or serial:PORT; `--history FILE` stands for every controller of a
// history file. One line per target on standard output: a word (ok, failed, same, differs,
// missing, offline), the target as given, then details; progress on standard error.
#include <cstdint>
#include <string>
#include <vector>

struct FleetCommand {
    std::vector<std::string> args;  // what follows "fleet"
    long long id = 1;               // the controller id in the frames (a history entry's own)
    bool fixedWait = false;
};

// The usage problem, or empty.
std::string checkFleetCommand(const FleetCommand& cmd);
// 0 when every target is ok or same, 1 otherwise, 2 on a usage problem found only now (a history
// file that does not read, a target given twice).
int runFleetCommand(const FleetCommand& cmd);
