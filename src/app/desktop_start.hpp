#pragma once
// What the program does before anything else is set up, where the system needs it: on Windows
// `quorvel.exe` is a program without a console of its own (started from the menu it opens no
// console window), and one desktop program per user serves every window. Elsewhere both are
// nothing.
#include "bytex/result.hpp"

namespace quorvel::app {

// Standard output and standard error that go nowhere reach the console the program was
// started from, when there is one (`quorvel.exe --serve` typed in a console); output sent to a
// pipe or a file stays there.
void useParentConsole();

// For a start that opens the desktop window. When this user's desktop program runs already,
// opens another window on its pages and answers true: this process has nothing more to do (it
// must not load the controller list a second time). False: this process is the running one
// from now on and runs the window itself.
Result<bool> openOnRunningInstance();

}  // namespace quorvel::app
