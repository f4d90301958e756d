/*
 * Turns a browser path, address, profile and size into one command line, and takes a stored
 * address apart to check it; no state is kept between calls. Each argument is quoted on its own
 * and then joined with a blank, so a profile path with blanks stays one argument. The address is
 * checked from left to right, and the first part that does not fit ends the check with no result.
 */
#include "bridge/app_window.hpp"

#include <algorithm>
#include <cctype>

namespace quorvel::bridge {

std::string quoteWindowsArgument(std::string_view arg) {
    // An empty argument must still be quoted, or it would vanish from the line.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos)
        return std::string(arg);
    // Backslashes are literal except before a quote: there each one is doubled, and so are
    // the ones before the closing quote.
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // n backslashes before a quote become 2n + 1, the last one escaping the quote: one
            // backslash and a quote come out as three and the quote.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string appWindowCommandLine(const AppWindow& w) {
    std::string line = quoteWindowsArgument(w.browser);
    for (const std::string& arg : {
             "--app=" + w.url,
             "--user-data-dir=" + w.profile,
             "--window-size=" + std::to_string(w.width) + "," + std::to_string(w.height),
             std::string("--no-first-run"),
             std::string("--no-default-browser-check"),
         }) {
        line += ' ';
        line += quoteWindowsArgument(arg);
    }
    return line;
}

std::optional<std::string> runningInstanceUrl(std::string_view text) {
    if (text.ends_with('\n')) text.remove_suffix(1);
    if (text.ends_with('\r')) text.remove_suffix(1);
    constexpr std::string_view kStart = "http://127.0.0.1:";
    constexpr std::string_view kToken = "/#token=";
    if (!text.starts_with(kStart)) return std::nullopt;
    std::string_view rest = text.substr(kStart.size());
    // With no slash the port takes all the rest, and the token check below then refuses the text.
    auto slash = rest.find('/');
    std::string_view port = rest.substr(0, slash);
    // Five digits at most keep std::stoi from throwing: 99999 still converts and fails the range
    // check.
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    int number = std::stoi(std::string(port));
    if (number < 1 || number > 65535) return std::nullopt;
    rest.remove_prefix(port.size());
    if (!rest.starts_with(kToken)) return std::nullopt;
    std::string_view token = rest.substr(kToken.size());
    // The token as the server writes it: percent-encoded, so letters, digits, -_.~ and %.
    if (token.empty() || !std::all_of(token.begin(), token.end(), [](unsigned char c) {
            return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '%';
        }))
        return std::nullopt;
    // The line end is already cut off here.
    return std::string(text);
}

}  // namespace quorvel::bridge
