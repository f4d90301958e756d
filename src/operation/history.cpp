#include "operation/history.hpp"

#include <yaml-cpp/yaml.h>

#include <chrono>
#include <ctime>

#include "platform/calendar.hpp"

namespace quorvel::operation {

namespace {

void emitRecord(YAML::Emitter& out, const SignalInfo& s) {
    out << YAML::BeginMap;
    out << YAML::Key << "id" << YAML::Value << s.ID;
    out << YAML::Key << "name" << YAML::Value << YAML::DoubleQuoted << s.Name;
    out << YAML::Key << "address" << YAML::Value << YAML::DoubleQuoted << s.Address;
    out << YAML::Key << "status" << YAML::Value << s.Status;
    out << YAML::Key << "version" << YAML::Value << YAML::DoubleQuoted << s.Version;
    out << YAML::Key << "model" << YAML::Value << s.Model;
    out << YAML::Key << "ip" << YAML::Value << YAML::DoubleQuoted << s.Ip;
    out << YAML::Key << "port" << YAML::Value << s.Port;
    const auto& c = s.Canalization;
    out << YAML::Key << "canalization" << YAML::Value << YAML::BeginMap;
    out << YAML::Key << "type" << YAML::Value << c.Type;
    out << YAML::Key << "left_in" << YAML::Value << c.LeftIn;
    out << YAML::Key << "right_in" << YAML::Value << c.RightIn;
    out << YAML::Key << "sidewalk" << YAML::Value << c.Sidewalk;
    out << YAML::Key << "sidewalk2" << YAML::Value << c.Sidewalk2;
    out << YAML::EndMap;
    out << YAML::Key << "fixed_wait" << YAML::Value << s.FixedWait;
    out << YAML::EndMap;
}

// Reads one field; a value of the wrong type keeps the zero value and is noted.
template <class V>
void take(const YAML::Node& map, const char* key, V& v, std::string& problem) {
    const YAML::Node n = map[key];
    if (!n || n.IsNull()) return;
    try {
        v = n.as<V>();
    } catch (const YAML::Exception& e) {
        if (problem.empty()) problem = std::string("key \"") + key + "\": " + e.what();
    }
}

SignalInfo readRecord(const YAML::Node& n, std::string& problem) {
    SignalInfo s;
    take(n, "id", s.ID, problem);
    take(n, "name", s.Name, problem);
    take(n, "address", s.Address, problem);
    take(n, "status", s.Status, problem);
    take(n, "version", s.Version, problem);
    take(n, "model", s.Model, problem);
    take(n, "ip", s.Ip, problem);
    take(n, "port", s.Port, problem);
    const YAML::Node c = n["canalization"];
    if (c && c.IsMap()) {
        auto& k = s.Canalization;
        take(c, "type", k.Type, problem);
        take(c, "left_in", k.LeftIn, problem);
        take(c, "right_in", k.RightIn, problem);
        take(c, "sidewalk", k.Sidewalk, problem);
        take(c, "sidewalk2", k.Sidewalk2, problem);
    } else if (c && !c.IsNull() && problem.empty()) {
        problem = "key \"canalization\": not a mapping";
    }
    // Files written before the choice existed have no such key: off.
    take(n, "fixed_wait", s.FixedWait, problem);
    return s;
}

// Length of the UTF-8 character at the start of `t`, or 0 when its bytes are not one (a stray
// continuation byte, a cut or overlong sequence, a surrogate, a value past U+10FFFF).
std::size_t utf8Length(std::string_view t) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(t[i]); };
    const unsigned char c = b(0);
    if (c < 0x80) return 1;
    std::size_t n;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (t.size() < n || b(1) < low || b(1) > high) return 0;
    for (std::size_t i = 2; i < n; ++i)
        if (b(i) < 0x80 || b(i) > 0xBF) return 0;
    return n;
}

// `text` with each byte that is not part of a UTF-8 character replaced by U+FFFD; `firstBad`
// is the offset of the first such byte, or npos.
std::string asUtf8(std::string_view text, std::size_t& firstBad) {
    firstBad = std::string_view::npos;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (std::size_t n = utf8Length(text.substr(i)); n > 0) {
            out.append(text.substr(i, n));
            i += n;
            continue;
        }
        if (firstBad == std::string_view::npos) firstBad = i;
        out.append("\xEF\xBF\xBD");
        ++i;
    }
    return out;
}

}  // namespace

std::string historyToYaml(const History& history) {
    YAML::Emitter out;
    out << YAML::BeginMap << YAML::Key << "signal" << YAML::Value;
    if (history.Signal.empty()) {
        out << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
    } else {
        out << YAML::BeginSeq;
        for (const auto& s : history.Signal) emitRecord(out, s);
        out << YAML::EndSeq;
    }
    out << YAML::EndMap;
    return std::string(out.c_str()) + "\n";
}

ParsedHistory parseHistory(const std::string& original) {
    ParsedHistory out;
    std::size_t firstBad;
    const std::string text = asUtf8(original, firstBad);
    if (firstBad != std::string_view::npos)
        out.problem = "not UTF-8 text (byte " + std::to_string(firstBad) + ")";
    YAML::Node root;
    try {
        root = YAML::Load(text);
    } catch (const YAML::Exception& e) {
        if (out.problem.empty()) out.problem = e.what();
        return out;
    }
    if (!root || root.IsNull()) return out;  // an empty file: no controllers
    try {
        if (!root.IsMap()) {
            out.problem = "the top level is not a mapping";
            return out;
        }
        const YAML::Node list = root["signal"];
        if (!list || list.IsNull()) return out;
        if (!list.IsSequence()) {
            out.problem = "key \"signal\": not a list";
            return out;
        }
        for (const auto& n : list) {
            if (!n.IsMap()) {
                if (out.problem.empty())
                    out.problem = "a list entry of \"signal\" is not a mapping";
                continue;
            }
            out.history.Signal.push_back(readRecord(n, out.problem));
        }
    } catch (const YAML::Exception& e) {
        if (out.problem.empty()) out.problem = e.what();
    }
    return out;
}

Result<std::filesystem::path> preserveBadFile(const std::filesystem::path& path, bool move) {
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    const std::tm tm = platform::utcCalendar(now);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    // Built as a path, not through narrow text, which Windows would read in the ANSI code page.
    std::filesystem::path base = path;
    base += std::string(".bad-") + stamp;
    std::filesystem::path target = base;
    for (int i = 1; std::filesystem::exists(target); ++i) {
        target = base;
        target += "-" + std::to_string(i);
    }
    std::error_code ec;
    if (move)
        std::filesystem::rename(path, target, ec);
    else
        std::filesystem::copy_file(path, target, std::filesystem::copy_options::none, ec);
    if (ec)
        return fail((move ? "move " : "copy ") + path.string() + " to " + target.string() + ": " +
                    ec.message());
    return target;
}

}  // namespace quorvel::operation
