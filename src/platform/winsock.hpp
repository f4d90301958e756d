#pragma once
// Winsock helpers shared by the Windows files of the client and the simulator (Windows only).
#include <string>

#include "bytex/result.hpp"

namespace quorvel::platform {

// Starts Winsock 2 the first time it is called; the later calls say how that went.
Status startWinsock();

// The text of a Winsock error code, in the words the POSIX system gives for the same error
// ("Connection refused"), so that the pages read both alike.
std::string socketErrorText(int code);

}  // namespace quorvel::platform
