#pragma once
// The serial ports this computer has, for the pages' port picker and `quorvel-cli ports`.
#include <string>
#include <vector>

namespace quorvel::platform {

// The names as the system gives them ("/dev/ttyUSB0", "COM3"), sorted by sortPortNames.
std::vector<std::string> serialPortNames();

// Sorts names the way a person reads them: runs of digits by their value, so COM2 comes before
// COM10 and ttyS2 before ttyS10; the rest by its characters.
void sortPortNames(std::vector<std::string>& names);

}  // namespace quorvel::platform
