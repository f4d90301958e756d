// The order of the serial port picker: numbers by value, as a person reads them.
#include "platform/port_list.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// The expected lists are compared element by element, so names of equal value need a fixed order
// too. COM010 and COM10 both count as 10, and the spelling decides: '0' sorts before '1', so
// COM010 comes first.
TEST(PortNames, NumbersSortByValue) {
    struct Case {
        const char* what;
        std::vector<std::string> given, sorted;
    };
    // Text before the digits decides first: ttyUSB0 stays behind ttyS10 although 0 is less than
    // 10.
    const std::vector<Case> cases = {
        {"Windows ports",
         {"COM10", "COM3", "COM2", "COM1", "COM21"},
         {"COM1", "COM2", "COM3", "COM10", "COM21"}},
        {"Linux ports",
         {"/dev/ttyUSB0", "/dev/ttyS10", "/dev/ttyS2", "/dev/ttyACM1", "/dev/ttyS1"},
         {"/dev/ttyACM1", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS10", "/dev/ttyUSB0"}},
        {"a name that is another's start comes first",
         {"COM1a", "COM1", "COM"},
         {"COM", "COM1", "COM1a"}},
        {"leading zeros count by value, then by spelling",
         {"COM010", "COM9", "COM10"},
         {"COM9", "COM010", "COM10"}},
        {"a long digit run past any integer",
         {"COM99999999999999999999999", "COM3"},
         {"COM3", "COM99999999999999999999999"}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        // The sort works in place and the case is const, so it gets a copy.
        auto names = c.given;
        platform::sortPortNames(names);
        EXPECT_EQ(names, c.sorted) << c.what;
    }
}

}  // namespace
}  // namespace quorvel
