#pragma once
// The folder an installed program keeps its files in when started from the desktop menu:
// history.yaml, the manual-control file and the action log are read and written there.
#include <filesystem>

#include "bytex/result.hpp"

namespace quorvel::app {

// "$XDG_DATA_HOME/quorvel", or "~/.local/share/quorvel" when XDG_DATA_HOME is unset or not an
// absolute path; on Windows "%LOCALAPPDATA%\Quorvel".
Result<std::filesystem::path> userDataFolder();

// Makes the folder when missing and makes it the working directory.
Status enterUserDataFolder();

}  // namespace quorvel::app
