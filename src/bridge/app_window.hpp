#pragma once
// What opening the served pages as an app window takes, worked out without the system: the
// browser's command line and the check of an address another instance left for us.
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::bridge {

// One argument quoted for a Windows command line, so that the program's argument parser
// (CommandLineToArgvW, the C runtime) reads it back as it is: blanks, quotes and backslashes
// before a quote included.
std::string quoteWindowsArgument(std::string_view arg);

struct AppWindow {
    std::string browser;  // the browser's program path
    std::string url;      // the pages, with their token
    std::string profile;  // a profile folder of the program's own
    int width = 1000, height = 750;
};

// The command line that opens `window.url` as an app window of its own (no tabs, no address
// bar) in a Chromium-based browser, with its own profile so that the user's browser and its
// extensions stay apart: "BROWSER" --app=URL --user-data-dir=PROFILE --window-size=W,H ...
std::string appWindowCommandLine(const AppWindow& window);

// The address of the pages that a running instance wrote for the next start, when the text
// is one: "http://127.0.0.1:PORT/#token=TOKEN" and a line end at most. Anything else (a file
// someone edited, cut short or left over) is none, so that nothing but our own pages on this
// machine is ever handed to a browser or the shell.
std::optional<std::string> runningInstanceUrl(std::string_view text);

}  // namespace quorvel::bridge
