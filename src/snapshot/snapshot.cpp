#include "snapshot/snapshot.hpp"

#include <yaml-cpp/yaml.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <set>
#include <type_traits>

namespace quorvel::snapshot {

namespace {

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
std::vector<std::int64_t> numbers(std::int64_t count) {
    std::vector<std::int64_t> v;
    for (std::int64_t n = 1; n <= count; ++n) v.push_back(n);
    return v;
}

// --- reading from the controller ------------------------------------------------------------

class Reader {
  public:
    Reader(signal::Client& c, const Progress& p) : client_(c), progress_(p) {}

    void family(std::string_view key) {
        family_ = key;
        if (progress_)
            progress_(++index_, std::size(kFamilies), key, client_.FramesSent() - start_);
    }

    // Keeps the value of a read, or its error (the first one wins, naming the family).
    template <class T>
    void into(Result<T> r, T& out) {
        if (failed()) return;
        if (!r) {
            error_ = Error{std::string(family_) + ": " + r.error().text};
            return;
        }
        out = std::move(*r);
    }

    bool failed() const { return error_.has_value(); }
    const Error& error() const { return *error_; }
    signal::Client& client() { return client_; }

  private:
    signal::Client& client_;
    const Progress& progress_;
    std::uint64_t start_ = client_.FramesSent();
    int index_ = 0;
    std::string_view family_;
    std::optional<Error> error_;
};

// --- the file: records walked by their declared fields --------------------------------------

struct Problem {
    std::string text;
};

std::string placeOf(const YAML::Node& node, const std::string& path) {
    std::string where;
    if (node.IsDefined() && node.Mark().line >= 0)
        where = "line " + std::to_string(node.Mark().line + 1) + ": ";
    return where + (path.empty() ? "file" : path);
}

template <class T>
void emit(YAML::Emitter& out, const T& value);

template <class T>
void emitRecord(YAML::Emitter& out, const T& r) {
    out << YAML::BeginMap;
    std::apply(
        [&](auto... f) {
            ((out << YAML::Key << f.key << YAML::Value, emit(out, r.*(f.member))), ...);
        },
        signal::jsonFieldsOf<T>());
    out << YAML::EndMap;
}

template <class T>
void emit(YAML::Emitter& out, const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        out << YAML::DoubleQuoted << value;
    } else if constexpr (std::is_integral_v<T>) {
        out << static_cast<long long>(value);
    } else if constexpr (IsVector<T>::value) {
        using E = typename T::value_type;
        if constexpr (std::is_integral_v<E>) out << YAML::Flow;
        out << YAML::BeginSeq;
        for (const auto& e : value) emit(out, e);
        out << YAML::EndSeq;
    } else {
        emitRecord(out, value);
    }
}

template <class T>
void decode(const YAML::Node& node, T& out, const std::string& path);

template <class T>
void decodeRecord(const YAML::Node& node, T& out, const std::string& path) {
    if (!node.IsMap()) throw Problem{placeOf(node, path) + ": must be a mapping of keys to values"};
    std::set<std::string> known;
    std::apply(
        [&](auto... f) {
            auto one = [&](auto fld) {
                known.insert(fld.key);
                const std::string at = path.empty() ? fld.key : path + "." + fld.key;
                YAML::Node v = node[fld.key];
                if (!v.IsDefined()) throw Problem{placeOf(node, path) + ": missing key " + at};
                decode(v, out.*(fld.member), at);
            };
            (one(f), ...);
        },
        signal::jsonFieldsOf<T>());
    for (const auto& kv : node) {
        auto key = kv.first.Scalar();
        if (!known.count(key))
            throw Problem{placeOf(kv.first, path) + ": unknown key \"" + key + "\""};
    }
}

template <class T>
void decode(const YAML::Node& node, T& out, const std::string& path) {
    if constexpr (std::is_same_v<T, std::string>) {
        if (node.IsNull()) return;
        if (!node.IsScalar()) throw Problem{placeOf(node, path) + ": must be a text"};
        out = node.Scalar();
    } else if constexpr (std::is_integral_v<T>) {
        const std::string& s = node.IsScalar() ? node.Scalar() : std::string();
        long long v = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (!node.IsScalar() || node.Tag() == "!" || s.empty() || ec != std::errc() ||
            end != s.data() + s.size())
            throw Problem{placeOf(node, path) + ": must be a whole number" +
                          (node.IsScalar() ? ", not \"" + s + "\"" : "")};
        out = static_cast<T>(v);
    } else if constexpr (IsVector<T>::value) {
        out.clear();
        if (node.IsNull()) return;
        if (!node.IsSequence()) throw Problem{placeOf(node, path) + ": must be a list"};
        out.resize(node.size());
        for (std::size_t i = 0; i < node.size(); ++i)
            decode(node[i], out[i], path + "[" + std::to_string(i) + "]");
    } else {
        decodeRecord(node, out, path);
    }
}

// Records that no write could send: refused here, before anything reaches a controller.
void check(bool ok, const std::string& path, const std::string& what) {
    if (!ok) throw Problem{path + ": " + what};
}

void checkSet(const std::vector<std::int64_t>& v, std::int64_t low, std::int64_t high,
              const std::string& path) {
    for (auto n : v)
        check(n >= low && n <= high, path,
              std::to_string(n) + " is outside " + std::to_string(low) + " to " +
                  std::to_string(high));
}

void checkConfiguration(const Configuration& c) {
    const std::string cfg = "configuration.";
    check(c.Ident.InstallCross.size() <= 251, cfg + "identity.install_cross",
          "longer than 251 bytes");
    for (std::size_t i = 0; i < c.Detectors.size(); ++i)
        check(c.Detectors[i].Position.size() <= 251,
              cfg + "detectors[" + std::to_string(i) + "].position", "longer than 251 bytes");
    for (std::size_t i = 0; i < c.Phase.Lamps.size(); ++i)
        checkSet(c.Phase.Lamps[i].Lamp, 1, 64, cfg + "phases.lamps[" + std::to_string(i) + "]");
    for (std::size_t i = 0; i < c.Phase.Conflicts.size(); ++i)
        checkSet(c.Phase.Conflicts[i].Conflict, 1, 64,
                 cfg + "phases.conflicts[" + std::to_string(i) + "]");
    for (std::size_t i = 0; i < c.Stage.List.size(); ++i)
        checkSet(c.Stage.List[i].Phase, 1, 64, cfg + "stages.stages[" + std::to_string(i) + "]");
    for (std::size_t i = 0; i < c.Plans.size(); ++i) {
        const auto& p = c.Plans[i];
        const std::string at = cfg + "plans[" + std::to_string(i) + "]";
        for (auto* chain : {&p.StageNoChain, &p.StageTimeChain, &p.AppearTypeChain})
            check(chain->size() <= 16, at, std::to_string(chain->size()) + " steps, at most 16");
    }
    for (std::size_t i = 0; i < c.DailyPlans.size(); ++i) {
        const auto& d = c.DailyPlans[i];
        const std::string at = cfg + "daily_plans[" + std::to_string(i) + "]";
        check(d.Interval.size() <= 48, at,
              std::to_string(d.Interval.size()) + " periods, at most 48");
        for (std::size_t k = 0; k < d.Interval.size(); ++k) {
            const auto& iv = d.Interval[k];
            check(iv.Hour >= 0 && iv.Hour <= 23 && iv.Minute >= 0 && iv.Minute <= 59,
                  at + ".interval[" + std::to_string(k) + "]", "not a time of day");
        }
    }
    for (std::size_t i = 0; i < c.AnnualPlans.size(); ++i) {
        const auto& y = c.AnnualPlans[i];
        const std::string at = cfg + "annual_plans[" + std::to_string(i) + "]";
        checkSet(y.Week, 1, 7, at + ".week");
        checkSet(y.Day, 1, 31, at + ".day");
        checkSet(y.Month, 1, 12, at + ".month");
    }
}

}  // namespace

Result<Configuration> take(signal::Client& client, const Progress& progress) {
    // Whole tables at once: the reads ask many items a frame (the file is the same).
    signal::ManyItemReads manyItems;
    Configuration c;
    Reader r(client, progress);

    r.family("identity");
    r.into(client.ReadProduct(), c.Ident.Product);
    r.into(client.ReadDeviceNo(), c.Ident.DeviceNo);
    r.into(client.ReadProductDate(), c.Ident.ProductDate);
    r.into(client.ReadParamDate(), c.Ident.ParamDate);
    r.into(client.ReadInstallCross(), c.Ident.InstallCross);
    r.into(client.ReadIPV4(), c.Ident.Network);
    r.into(client.ReadUpperComputerIPV4(), c.Ident.UpperComputer);
    r.into(client.ReadDeviceID(), c.Ident.DeviceId);
    r.into(client.ReadCrossNum(), c.Ident.CrossNum);

    if (!r.failed()) r.family("time_zone");
    r.into(client.ReadTimeZone(), c.TimeZone);

    if (!r.failed()) r.family("lamp_groups");
    r.into(client.ReadLightingGroupConfig(), c.Lamps.Config);
    r.into(client.ReadLightingGroupControl(), c.Lamps.Control);

    const auto phases = numbers<std::int64_t>(kPhases);
    const auto stages = numbers<std::int64_t>(kStages);
    if (!r.failed()) r.family("phases");
    r.into(client.ReadPhaseConfig(phases), c.Phase.Config);
    r.into(client.ReadPhaseLamp(), c.Phase.Lamps);
    r.into(client.ReadPhaseControl(), c.Phase.Control);
    r.into(client.ReadPhaseConflict(phases), c.Phase.Conflicts);
    r.into(client.ReadGreenSeptum(phases), c.Phase.GreenIntervals);
    r.into(client.ReadLaterStart(stages), c.Phase.LateStart);
    r.into(client.ReadEarlyEnd(), c.Phase.EarlyEnd);

    if (!r.failed()) r.family("detectors");
    std::int64_t detectors = 0;
    r.into(client.ReadDetectorNum(), detectors);
    for (std::int64_t d = 1; !r.failed() && d <= std::min(detectors, kMaxDetectors); ++d) {
        signal::DetectorConfig one;
        r.into(client.ReadDetectorConfig(d), one);
        if (!r.failed()) c.Detectors.push_back(std::move(one));
    }

    if (!r.failed()) r.family("countdown");
    r.into(client.ReadCountDown(), c.Count.Display);
    r.into(client.ReadFlashConfig(), c.Count.Flash);
    r.into(client.ReadJumperAddress(), c.Count.Jumpers);

    const auto entries = numbers<std::int64_t>(kRequestEntries);
    if (!r.failed()) r.family("stages");
    r.into(client.ReadPhaseStage(stages), c.Stage.List);
    r.into(client.ReadPhaseStageControl(stages), c.Stage.Control);
    r.into(client.ReadPriorityConfig(entries), c.Stage.Priority);
    r.into(client.ReadExigenceConfig(entries), c.Stage.Emergency);

    if (!r.failed()) r.family("plans");
    r.into(client.ReadPlan(numbers<std::int64_t>(kPlans)), c.Plans);
    if (!r.failed()) r.family("schemes");
    r.into(client.ReadScheme(numbers<std::int64_t>(kSchemes)), c.Schemes);
    if (!r.failed()) r.family("daily_plans");
    r.into(client.ReadDailyPlan(numbers<std::int64_t>(kDailyPlans)), c.DailyPlans);
    // The read's working table is not configuration.
    for (auto& d : c.DailyPlans) d.Temp.clear();
    if (!r.failed()) r.family("annual_plans");
    r.into(client.ReadSchedulingData(numbers<std::int64_t>(kAnnualPlans)), c.AnnualPlans);

    if (r.failed()) return std::unexpected(r.error());
    return c;
}

std::string toYaml(const Snapshot& s) {
    YAML::Emitter out;
    out.SetIndent(2);
    out << YAML::Comment("Quorvel controller configuration snapshot");
    emitRecord(out, s);
    return std::string(out.c_str()) + "\n";
}

Result<Snapshot> fromYaml(std::string_view text) {
    try {
        YAML::Node root = YAML::Load(std::string(text));
        if (!root.IsDefined() || root.IsNull())
            return std::unexpected(Error{"file: empty, not a configuration snapshot"});
        if (!root.IsMap() || !root["format"].IsDefined())
            return std::unexpected(Error{"file: not a configuration snapshot (no format)"});
        std::int64_t format = 0;
        decode(root["format"], format, "format");
        if (format != kFormatVersion)
            return std::unexpected(Error{placeOf(root["format"], "format") + ": format " +
                                         std::to_string(format) + " is not known (this program " +
                                         "reads format " + std::to_string(kFormatVersion) + ")"});
        Snapshot s;
        decode(root, s, "");
        checkConfiguration(s.Config);
        return s;
    } catch (const YAML::Exception& e) {
        return std::unexpected(Error{"line " + std::to_string(e.mark.line + 1) + ", column " +
                                     std::to_string(e.mark.column + 1) + ": " + e.msg});
    } catch (const Problem& p) {
        return std::unexpected(Error{p.text});
    }
}

nlohmann::json toJson(const Snapshot& s) {
    nlohmann::json j = s;
    return j;
}

std::string fingerprint(const Configuration& c) {
    const nlohmann::json j = c;
    // FNV-1a over the canonical text: a change detector, not a signature.
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char b : j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) {
        h ^= b;
        h *= 0x100000001b3ULL;
    }
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

std::string utcNow() {
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

}  // namespace quorvel::snapshot
