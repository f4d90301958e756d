#pragma once
// The user's request to stop a program that has no window: SIGINT or SIGTERM on POSIX; on
// Windows Ctrl+C, Ctrl+Break, or the console closing, logging off or shutting down.
#include "bytex/result.hpp"

namespace quorvel::platform {

// Starts catching the stop requests (once, before any waitForStop). On POSIX SIGPIPE is
// ignored from then on as well: a peer that goes away mid-answer does not end the program.
Status catchStopRequests();

// Blocks the calling thread until a stop was requested (at once when one came already).
void waitForStop();

}  // namespace quorvel::platform
