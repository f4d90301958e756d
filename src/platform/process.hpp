#pragma once
// What a program asks of the system about itself: its executable, its arguments, the folders
// kept for its user, and how many files it may hold open.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bytex/result.hpp"

namespace quorvel::platform {

// The running program's file. POSIX: `argv0` when it names a folder (a program started as
// ./bin/quorvel keeps the folder it was started from, a link included), else the executable
// the system started. Windows: the module's own path (the narrow argv[0] would lose a folder
// named outside the ANSI code page).
std::filesystem::path executablePath(const char* argv0);

// The command line as UTF-8 text, one argument an element, the program's name first. POSIX:
// argv as it is. Windows: read again as wide characters, since the narrow argv holds the ANSI
// code page's rendering of them.
std::vector<std::string> utf8Arguments(int argc, char** argv);

// The folder for this user's program state (the log when the program's own folder cannot be
// written): "$XDG_STATE_HOME/quorvel" (~/.local/state/quorvel when unset; the temporary folder
// without a home), or on Windows "%LOCALAPPDATA%\Quorvel".
std::filesystem::path userStateFolder();

// The folder for this user's data (`--in-data-folder`): "$XDG_DATA_HOME/quorvel"
// (~/.local/share/quorvel when unset), or on Windows "%LOCALAPPDATA%\Quorvel".
Result<std::filesystem::path> userDataFolder();

// Raises the limit of open files (sockets included) to what the system lets this process have,
// and returns it: every controller holds a socket or a port, the pages a few connections.
std::uint64_t raiseOpenFileLimit();

// Lowers the calling thread's priority (for the processor and, on Windows, for the disk), for
// work kept behind the program's commands.
void lowerThreadPriority();

}  // namespace quorvel::platform
