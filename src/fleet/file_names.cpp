// Names of the fleet's files, safe on Linux and Windows file systems.
#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>

#include "fleet/fleet.hpp"
#include "platform/files.hpp"

namespace quorvel::fleet {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kExtension = ".yaml";

bool refused(unsigned char c) {
    return c < 0x20 || c == 0x7f ||
           std::string_view(R"(<>:"/\|?*)").find(static_cast<char>(c)) != std::string_view::npos;
}

// Windows takes these as devices whatever follows their first dot ("nul.yaml" is NUL).
bool deviceName(std::string_view stem) {
    std::string base(stem.substr(0, stem.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    std::transform(base.begin(), base.end(), base.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    static constexpr std::array<std::string_view, 6> kPlain{"CON", "PRN",    "AUX",
                                                            "NUL", "CONIN$", "CONOUT$"};
    if (std::find(kPlain.begin(), kPlain.end(), base) != kPlain.end()) return true;
    // COM0-9 and LPT0-9, and the superscript digits Windows also takes (¹ ² ³).
    if (base.size() < 4 || (base.rfind("COM", 0) != 0 && base.rfind("LPT", 0) != 0)) return false;
    std::string_view digit = std::string_view(base).substr(3);
    return (digit.size() == 1 && std::isdigit(static_cast<unsigned char>(digit[0]))) ||
           digit == "\xc2\xb9" || digit == "\xc2\xb2" || digit == "\xc2\xb3";
}

// The length of the UTF-8 sequence `lead` starts (1 for a byte that starts none).
std::size_t sequenceLength(unsigned char lead) {
    if (lead >= 0xf0 && lead < 0xf8) return 4;
    if (lead >= 0xe0) return lead < 0xf0 ? 3 : 1;
    if (lead >= 0xc0) return 2;
    return 1;
}

void trimEnd(std::string& s) {
    while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
}

}  // namespace

std::string safeFileStem(std::string_view text, std::size_t maxBytes) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t len = sequenceLength(lead);
        bool whole = i + len <= text.size();
        for (std::size_t k = 1; whole && k < len; ++k)
            whole = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
        if (!whole || (len == 1 && lead >= 0x80)) {
            out += '_';  // not UTF-8: no file system is sure to take it
            ++i;
            continue;
        }
        if (out.size() + len > maxBytes) break;
        if (len == 1 && refused(lead))
            out += '_';
        else
            out.append(text.substr(i, len));
        i += len;
    }
    trimEnd(out);
    while (!out.empty() && out.front() == ' ') out.erase(0, 1);
    if (out.empty()) out = "_";
    if (deviceName(out)) out.insert(0, "_");
    if (out.size() > maxBytes) {
        out.resize(maxBytes);
        while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xc0) == 0x80)
            out.pop_back();
        if (!out.empty() && sequenceLength(static_cast<unsigned char>(out.back())) > 1)
            out.pop_back();
        trimEnd(out);
    }
    return out;
}

std::string backupFileName(std::string_view name, std::string_view address) {
    const std::string where = safeFileStem(address, 64);
    if (name.empty()) return where + std::string(kExtension);
    // The address is kept whole: it tells two controllers of one name apart.
    return safeFileStem(std::string(name), 160 - where.size() - 1) + "@" + where +
           std::string(kExtension);
}

fs::path findSnapshot(const fs::path& folder, std::string_view name, std::string_view address) {
    std::error_code ec;
    const fs::path own = folder / platform::pathFromUtf8(backupFileName(name, address));
    if (fs::is_regular_file(own, ec)) return own;
    const std::string plain = backupFileName("", address);
    const std::string named = "@" + plain;
    fs::path found;
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::error_code kind;
        if (!entry.is_regular_file(kind)) continue;
        const std::string file = platform::utf8Of(entry.path().filename());
        if (file == plain || (file.size() > named.size() && file.ends_with(named))) {
            found = entry.path();
            ++count;
        }
    }
    // Two files that could be this controller's: none is taken for it.
    return count == 1 ? found : fs::path();
}

fs::path keptName(const fs::path& file, std::string_view taken) {
    std::string date;
    for (char c : taken)
        if (c != ':') date += c;
    std::string stem = platform::utf8Of(file.filename());
    if (stem.ends_with(kExtension)) stem.resize(stem.size() - kExtension.size());
    const std::string base = stem + "." + safeFileStem(date, 40);
    std::error_code ec;
    for (int n = 1;; ++n) {
        const std::string name =
            base + (n == 1 ? std::string() : "." + std::to_string(n)) + std::string(kExtension);
        fs::path candidate = file.parent_path() / platform::pathFromUtf8(name);
        if (!fs::exists(candidate, ec)) return candidate;
    }
}

}  // namespace quorvel::fleet
