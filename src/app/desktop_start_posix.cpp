#include "app/desktop_start.hpp"

namespace quorvel::app {

// A program started from a terminal writes to it as it is, and each start opens a window of
// its own.
void useParentConsole() {}

Result<bool> openOnRunningInstance() {
    return false;
}

}  // namespace quorvel::app
