// The app window's command line and the running instance's address, without a browser.
#include "bridge/app_window.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using quorvel::bridge::appWindowCommandLine;
using quorvel::bridge::quoteWindowsArgument;
using quorvel::bridge::runningInstanceUrl;

// An argument without blanks, tabs or quotes goes through untouched, even one ending in a
// backslash. The empty argument needs a pair of quotes, or it would vanish from the command line
// and shift the ones after it.
TEST(AppWindow, ArgumentsAreQuotedSoTheProgramReadsThemBackAsTheyAre) {
    struct Case {
        const char* arg;
        const char* quoted;
    };
    // A backslash is literal unless a quote follows. In the a\"b c case the one backslash before
    // the quote is doubled and the quote gets its own, so three backslashes stand before it in the
    // result.
    const Case cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"C:\\Program Files\\Edge\\msedge.exe", "\"C:\\Program Files\\Edge\\msedge.exe\""},
        {"C:\\no\\blanks\\", "C:\\no\\blanks\\"},
        // Backslashes before the closing quote are doubled, or they would escape it.
        {"C:\\Users\\李 明\\", "\"C:\\Users\\李 明\\\\\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\"b c", "\"a\\\\\\\"b c\""},
        {"tab\there", "\"tab\there\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quoteWindowsArgument(c.arg), c.quoted) << c.arg;
}

// Quotes go around a whole argument, switch name included: the profile path holds a blank, so the
// quote opens before --user-data-dir, while the --app argument has none and stays bare. The last
// two numbers, 1000 and 750, end up in --window-size.
TEST(AppWindow, OpensThePagesAsAnAppWindowWithItsOwnProfile) {
    quorvel::bridge::AppWindow w{
        "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
        "http://127.0.0.1:50123/#token=0f1e",
        "C:\\Users\\王 伟\\AppData\\Local\\Quorvel\\edge-profile", 1000, 750};
    EXPECT_EQ(appWindowCommandLine(w),
              "\"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe\" "
              "--app=http://127.0.0.1:50123/#token=0f1e "
              "\"--user-data-dir=C:\\Users\\王 伟\\AppData\\Local\\Quorvel\\edge-profile\" "
              "--window-size=1000,750 --no-first-run --no-default-browser-check");
}

// The text must match as a whole: scheme, host, a port from 1 to 65535, the root path and a token
// that is not empty.
TEST(AppWindow, OnlyOurOwnPagesOnThisMachineAreARunningInstancesAddress) {
    struct Case {
        const char* text;
        std::optional<std::string> url;
    };
    const std::string good = "http://127.0.0.1:50123/#token=0123abcd";
    // One line end after the address, LF or CRLF, is dropped from the result, but a line break
    // with more text behind it refuses the whole text. Ports 0 and 65536 lie just outside the
    // range on either side.
    const Case cases[] = {
        {"http://127.0.0.1:50123/#token=0123abcd", good},
        {"http://127.0.0.1:50123/#token=0123abcd\n", good},
        {"http://127.0.0.1:50123/#token=0123abcd\r\n", good},
        {"http://127.0.0.1:50123/#token=a%2Bb-c_d.e~f",
         "http://127.0.0.1:50123/#token=a%2Bb-c_d.e~f"},
        {"", std::nullopt},
        {"http://127.0.0.1:50123/#token=", std::nullopt},
        {"http://127.0.0.1:50123/#token=0123abcd\nhttp://evil", std::nullopt},
        {"http://127.0.0.1:50123/#token=0123 abcd", std::nullopt},
        {"http://127.0.0.1:50123/#token=\"&calc.exe", std::nullopt},
        {"http://127.0.0.1:0/#token=0123abcd", std::nullopt},
        {"http://127.0.0.1:65536/#token=0123abcd", std::nullopt},
        {"http://127.0.0.1:/#token=0123abcd", std::nullopt},
        {"http://127.0.0.1:50123/other#token=0123abcd", std::nullopt},
        {"http://example.com:50123/#token=0123abcd", std::nullopt},
        {"https://127.0.0.1:50123/#token=0123abcd", std::nullopt},
        {"file:///C:/Windows/System32/calc.exe", std::nullopt},
        {"http://127.0.0.1:50123", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(runningInstanceUrl(c.text), c.url) << c.text;
}

}  // namespace
