/*
 * Pulls font family names out of a stylesheet's var() fallback and builds a CSS value from those
 * the machine has. fontStackIn cuts the text into names; installedFontFamily takes such a list and
 * asks the caller's `installed` callback about the names that are not generic, so the font lookup
 * itself stays with the caller. Neither keeps state between calls, and both preserve the order of
 * the names.
 */
#include "bridge/font_stack.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace quorvel::bridge {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// The web view's own aliases, tried when a family is not found under its name.
std::optional<std::string> alternateName(std::string_view family) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kAlternates{{
        {"helvetica", "Arial"},
        {"arial", "Helvetica"},
        {"times", "Times New Roman"},
        {"times new roman", "Times"},
        {"courier", "Courier New"},
        {"courier new", "Courier"},
    }};
    std::string key = lower(family);
    for (const auto& [name, alternate] : kAlternates)
        if (name == key) return std::string(alternate);
    return std::nullopt;
}

std::string quoted(std::string_view family) {
    std::string out = "\"";
    for (char c : family) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

}  // namespace

std::optional<std::vector<std::string>> fontStackIn(std::string_view css) {
    std::string opening = "var(" + std::string(kInstalledFontProperty) + ",";
    // Only the first exact match counts; a space after "var(" or before the comma means no match.
    auto at = css.find(opening);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = css.substr(at + opening.size());
    auto end = rest.find(')');
    if (end == std::string_view::npos) return std::nullopt;
    std::vector<std::string> families;
    std::string_view list = rest.substr(0, end);
    while (!list.empty()) {
        auto comma = list.find(',');
        std::string_view item = trim(list.substr(0, comma));
        // The length check stops a lone quote mark from passing as both ends of a pair.
        if (item.size() >= 2 && (item.front() == '"' || item.front() == '\'') &&
            item.back() == item.front())
            item = item.substr(1, item.size() - 2);
        if (!item.empty()) families.emplace_back(item);
        // Without this break, npos + 1 would wrap to 0, remove nothing and repeat the last item
        // forever.
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    if (families.empty()) return std::nullopt;
    return families;
}

bool isGenericFamily(std::string_view family) {
    static constexpr std::array<std::string_view, 13> kGeneric{
        "serif",     "sans-serif", "monospace",     "cursive",      "fantasy",
        "system-ui", "ui-serif",   "ui-sans-serif", "ui-monospace", "ui-rounded",
        "math",      "emoji",      "fangsong"};
    std::string key = lower(family);
    return key.starts_with("-webkit-") || std::ranges::find(kGeneric, key) != kGeneric.end();
}

std::string installedFontFamily(const std::vector<std::string>& stack,
                                const std::function<bool(const std::string&)>& installed) {
    std::string value;
    for (const auto& family : stack) {
        bool keep = isGenericFamily(family) || installed(family);
        // With only Arial installed, "Helvetica" fails by name, its alternate "Arial" is found,
        // and the value still gets "Helvetica", the name the stack used.
        if (!keep)
            if (auto alternate = alternateName(family)) keep = installed(*alternate);
        if (!keep) continue;
        if (!value.empty()) value += ", ";
        // Generic names must stay bare, since CSS reads a quoted "sans-serif" as the name of an
        // ordinary family.
        value += isGenericFamily(family) ? family : quoted(family);
    }
    return value;
}

}  // namespace quorvel::bridge
