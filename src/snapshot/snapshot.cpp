/*
 * Moves a controller's configuration between three forms: the live controller, the structs in
 * memory and a YAML text. take fills the structs through a Reader that stops asking at the first
 * error. toYaml and fromYaml walk the same declared field lists, so a field added to a record is
 * both written and required on reading. fromYaml works in a fixed order: size and nesting bounds,
 * parsing, format number, strict decoding, then unsendable, which holds values against the ranges
 * of the writes. Helpers of the decoding report trouble by throwing Problem, which fromYaml turns
 * into an ordinary error result.
 */
#include "snapshot/snapshot.hpp"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>
#include <sstream>
#include <type_traits>

#include "platform/calendar.hpp"
#include "signal/2017/kv4590/plan.hpp"
#include "signal/2017/kv4590/ranges.hpp"

namespace quorvel::snapshot {

namespace {

// Lets emit and decode pick their list branch at compile time.
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// The item numbers to ask for, counted from 1: a count of 3 gives 1, 2, 3, and a count of 0 gives
// an empty list.
template <class T>
std::vector<std::int64_t> numbers(std::int64_t count) {
    std::vector<std::int64_t> v;
    for (std::int64_t n = 1; n <= count; ++n) v.push_back(n);
    return v;
}

// --- reading from the controller ------------------------------------------------------------

class Reader {
  public:
    // Keeps references to the client and the callback, so both must outlive the reader.
    Reader(signal::Client& c, const Progress& p) : client_(c), progress_(p) {}

    // Call before the family's reads: the key goes in front of the error text of any read that
    // fails until the next call. The string is not copied, so it must stay alive as long as the
    // reader uses it; take passes literals.
    void family(std::string_view key) {
        family_ = key;
        if (progress_)
            progress_(++index_, std::size(kFamilies), key, client_.FramesSent() - start_);
    }

    // Runs a read and keeps its value, or its error (naming the family). After the first error
    // nothing more is asked: a controller that stopped answering would make every further read
    // wait out the link's time-out.
    template <class Read, class T>
    void into(Read&& read, T& out) {
        // `out` is assigned only on success, so after a failure it keeps the value it had before.
        if (failed()) return;
        auto r = std::forward<Read>(read)();
        if (!r) {
            error_ = Error{std::string(family_) + ": " + r.error().text};
            return;
        }
        out = std::move(*r);
    }

    bool failed() const { return error_.has_value(); }
    // To be called only once failed() is true, since it dereferences the optional without a check.
    const Error& error() const { return *error_; }
    signal::Client& client() { return client_; }

  private:
    signal::Client& client_;
    const Progress& progress_;
    // Initialised from client_, so it has to stay declared after it: members are initialised in
    // the order of their declaration.
    std::uint64_t start_ = client_.FramesSent();
    int index_ = 0;
    std::string_view family_;
    std::optional<Error> error_;
};

// --- the file: records walked by their declared fields --------------------------------------

struct Problem {
    // Thrown from deep inside the parsing or decoding and caught in fromYaml, which spares each
    // recursion level from passing an error up.
    std::string text;
};

std::string placeOf(const YAML::Node& node, const std::string& path) {
    std::string where;
    if (node.IsDefined() && node.Mark().line >= 0)
        where = "line " + std::to_string(node.Mark().line + 1) + ": ";
    return where + (path.empty() ? "file" : path);
}

std::string lineAndColumn(const YAML::Mark& m) {
    return "line " + std::to_string(m.line + 1) + ", column " + std::to_string(m.column + 1);
}

// A first pass over the file's events, before any node is built: it refuses a file whose nodes,
// counting each alias as the nodes it stands for, would make a tree far beyond any snapshot, and
// nesting deeper than a snapshot's records go. Reading then builds at most this many.
class Bounds : public YAML::EventHandler {
  public:
    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark& m, YAML::anchor_t anchor) override { leaf(m, 1, anchor); }
    // Mapping keys arrive here as well as values, so a mapping of two pairs counts as five nodes:
    // itself, two keys and two values.
    void OnScalar(const YAML::Mark& m, const std::string&, YAML::anchor_t anchor,
                  const std::string& value) override {
        if (value.size() > kMaxText)
            throw Problem{lineAndColumn(m) + ": a text of " + std::to_string(value.size()) +
                          " bytes; a snapshot's texts hold at most " +
                          std::to_string(framex::kMaxValueSize)};
        leaf(m, 1, anchor);
    }
    // An anchor is entered in sizes_ only when its node is closed, so one not found here belongs
    // to a list or mapping still open around the alias. Expanding that would never end.
    void OnAlias(const YAML::Mark& m, YAML::anchor_t anchor) override {
        auto it = sizes_.find(anchor);
        if (it == sizes_.end())
            throw Problem{lineAndColumn(m) + ": an alias to a list or mapping that contains it"};
        // Charges the full size of the repeated node. With an anchored list of three numbers (size
        // 4), a list of ten aliases to it counts 1 + 10 * 4 = 41, so aliases of aliases reach the
        // limit quickly though the text is short. Anchor 0 means that nothing new is recorded.
        leaf(m, it->second, 0);
    }
    void OnSequenceStart(const YAML::Mark& m, const std::string&, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value) override {
        open(m, anchor);
    }
    void OnSequenceEnd() override { close(); }
    void OnMapStart(const YAML::Mark& m, const std::string&, YAML::anchor_t anchor,
                    YAML::EmitterStyle::value) override {
        open(m, anchor);
    }
    void OnMapEnd() override { close(); }

  private:
    // A list or mapping whose end has not come yet; size starts at 1 for the node itself and grows
    // as its children finish.
    struct Open {
        YAML::anchor_t anchor;
        std::size_t size;
    };

    // Every recorded size was counted in built_ first, so none exceeds kMaxNodes and a single
    // addition cannot run far past the limit before the check stops it.
    void count(const YAML::Mark& m, std::size_t n) {
        built_ += n;
        if (built_ > kMaxNodes)
            throw Problem{lineAndColumn(m) + ": more than " + std::to_string(kMaxNodes) +
                          " values (aliases counted as what they repeat); a snapshot has a few "
                          "thousand"};
    }
    void leaf(const YAML::Mark& m, std::size_t size, YAML::anchor_t anchor) {
        count(m, size);
        finished(size, anchor);
    }
    void open(const YAML::Mark& m, YAML::anchor_t anchor) {
        // Tested before the push, so exactly kMaxDepth levels are accepted and the next one is
        // refused.
        if (stack_.size() >= kMaxDepth)
            throw Problem{lineAndColumn(m) + ": lists and mappings nested more than " +
                          std::to_string(kMaxDepth) + " deep; a snapshot's records lie at most " +
                          "8 deep"};
        // Counted at the start, so a file of many empty or unclosed lists is stopped as well. The
        // children count themselves, and close() therefore adds nothing to built_.
        count(m, 1);
        stack_.push_back({anchor, 1});
    }
    void close() {
        // Copied before the pop, which destroys the entry. The parser sends start and end events
        // in pairs, so the stack is not empty here.
        const Open done = stack_.back();
        stack_.pop_back();
        finished(done.size, done.anchor);
    }
    // Passes a completed node's size up to its parent, the new top of the stack. Anchor 0 is
    // yaml-cpp's mark for a node without an anchor.
    void finished(std::size_t size, YAML::anchor_t anchor) {
        if (anchor) sizes_[anchor] = size;
        if (!stack_.empty()) stack_.back().size += size;
    }

    std::size_t built_ = 0;
    std::vector<Open> stack_;
    std::map<YAML::anchor_t, std::size_t> sizes_;  // anchors whose node is complete
};

// The length is tested before the text is copied into the stream. Only the first YAML document is
// walked, the same one YAML::Load builds later. Syntax errors leave here as yaml-cpp exceptions,
// the limits as Problem.
void checkBounds(std::string_view text) {
    if (text.size() > kMaxFileSize)
        throw Problem{"file: larger than the " + std::to_string(kMaxFileSize) +
                      " bytes (4 MiB) a snapshot may have"};
    std::istringstream in{std::string(text)};
    YAML::Parser parser(in);
    Bounds bounds;
    parser.HandleNextDocument(bounds);
}

// The most entries each list of the file may hold, by its path without indexes: the slots a
// snapshot reads, and what the writes' layouts have room for. Checked as each list is read.
struct ListLimit {
    // Written without indexes and without the leading "configuration.", the form limitOf reduces a
    // path to.
    std::string_view path;
    std::size_t max;
    std::string_view unit;
    bool perRecord = false;  // the error names the record holding the list
};
constexpr ListLimit kListLimits[] = {
    {"phases.config", 64, "phases"},
    {"phases.config.demand", 64, "phases"},
    {"phases.lamps", 64, "phases"},
    {"phases.lamps.Lamp", 64, "lamp groups"},
    {"phases.control", 64, "phases"},
    {"phases.conflicts", 64, "phases"},
    {"phases.conflicts.conflict", 64, "phases"},
    {"phases.green_intervals", 64, "phases"},
    {"phases.green_intervals.second", 64, "phases"},
    {"phases.late_start.second", 64, "phases"},
    {"phases.early_end.second", 64, "phases"},
    {"detectors", static_cast<std::size_t>(kMaxDetectors), "detectors"},
    {"stages.stages.phase", 64, "phases"},
    {"plans", static_cast<std::size_t>(kPlans), "plans"},
    {"plans.stage_no_chain", 16, "steps", true},
    {"plans.stage_time_chain", 16, "steps", true},
    {"plans.appear_type_chain", 16, "steps", true},
    {"schemes", static_cast<std::size_t>(kSchemes), "schemes"},
    {"daily_plans", static_cast<std::size_t>(kDailyPlans), "daily plans"},
    {"daily_plans.interval", 48, "periods", true},
    {"annual_plans", static_cast<std::size_t>(kAnnualPlans), "annual plans"},
    {"annual_plans.week", 7, "weekdays"},
    {"annual_plans.day", 31, "days"},
    {"annual_plans.month", 12, "months"},
};
// Any other list: records are numbered by one byte.
constexpr ListLimit kOtherList{"", 255, "entries"};

// Turns "configuration.plans[3].stage_no_chain" into "plans.stage_no_chain" and looks that up, so
// one entry serves the lists of all records. The result refers to a table with static lifetime and
// may be kept.
const ListLimit& limitOf(const std::string& path) {
    std::string plain;
    for (std::size_t i = 0; i < path.size(); ++i) {
        // The inner loop stops on the closing bracket and the outer increment steps over it.
        if (path[i] == '[') {
            while (i < path.size() && path[i] != ']') ++i;
            continue;
        }
        plain += path[i];
    }
    constexpr std::string_view top = "configuration.";
    if (plain.starts_with(top)) plain.erase(0, top.size());
    for (const auto& l : kListLimits)
        if (l.path == plain) return l;
    return kOtherList;
}

void checkListSize(const YAML::Node& node, const std::string& path) {
    const auto& limit = limitOf(path);
    if (node.size() <= limit.max) return;
    // Cuts the last path element for lists inside a record: 17 steps in
    // "configuration.plans[3].stage_no_chain" are reported as "configuration.plans[3]: 17 steps,
    // at most 16".
    const std::string at = limit.perRecord ? path.substr(0, path.rfind('.')) : path;
    throw Problem{placeOf(node, at) + ": " + std::to_string(node.size()) + " " +
                  std::string(limit.unit) + ", at most " + std::to_string(limit.max)};
}

// Declared ahead because emitRecord and emit call each other. For strings, numbers and vectors of
// them, argument-dependent lookup would not find a definition that comes later.
template <class T>
void emit(YAML::Emitter& out, const T& value);

// Writes the fields in their declared order; the comma fold guarantees that each key is followed
// by its own value.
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
        // Quoted so that a text such as "12" or "null" comes back as a text and not as a number or
        // an empty value.
        out << YAML::DoubleQuoted << value;
    } else if constexpr (std::is_integral_v<T>) {
        // Widened because a one-byte integer type would otherwise go to the emitter as a
        // character.
        out << static_cast<long long>(value);
    } else if constexpr (IsVector<T>::value) {
        using E = typename T::value_type;
        // Lists of plain numbers go on one line; lists of records stay in block form, with each
        // record on its own lines.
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

// Strict in both directions: each declared key must be present, and each key present must be
// declared. A misspelt key is therefore reported as missing under its right name, not silently
// left at its default.
template <class T>
void decodeRecord(const YAML::Node& node, T& out, const std::string& path) {
    if (!node.IsMap()) throw Problem{placeOf(node, path) + ": must be a mapping of keys to values"};
    std::set<std::string> known;
    std::apply(
        [&](auto... f) {
            auto one = [&](auto fld) {
                known.insert(fld.key);
                // The path grows with the recursion, for example "configuration", then
                // "configuration.plans", then "configuration.plans[3]". It serves both the error
                // messages and the lookup of list limits.
                const std::string at = path.empty() ? fld.key : path + "." + fld.key;
                YAML::Node v = node[fld.key];
                if (!v.IsDefined()) throw Problem{placeOf(node, path) + ": missing key " + at};
                decode(v, out.*(fld.member), at);
            };
            (one(f), ...);
        },
        signal::jsonFieldsOf<T>());
    // Runs after the fold above, because `known` is complete only then.
    for (const auto& kv : node) {
        auto key = kv.first.Scalar();
        if (!known.count(key))
            throw Problem{placeOf(kv.first, path) + ": unknown key \"" + key + "\""};
    }
}

template <class T>
void decode(const YAML::Node& node, T& out, const std::string& path) {
    if constexpr (std::is_same_v<T, std::string>) {
        // A key with no value leaves the text as it was, which is its default in a freshly built
        // snapshot.
        if (node.IsNull()) return;
        if (!node.IsScalar()) throw Problem{placeOf(node, path) + ": must be a text"};
        out = node.Scalar();
    } else if constexpr (std::is_integral_v<T>) {
        const std::string& s = node.IsScalar() ? node.Scalar() : std::string();
        long long v = 0;
        // The whole scalar must be consumed: "12a", "1.5" and "+5" are refused, and so is a number
        // too large for long long. yaml-cpp gives quoted scalars the tag "!", so "12" in quotes is
        // refused as a text.
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (!node.IsScalar() || node.Tag() == "!" || s.empty() || ec != std::errc() ||
            end != s.data() + s.size())
            throw Problem{placeOf(node, path) + ": must be a whole number" +
                          (node.IsScalar() ? ", not \"" + s + "\"" : "")};
        out = static_cast<T>(v);
    } else if constexpr (IsVector<T>::value) {
        out.clear();
        // A key with no value reads as an empty list.
        if (node.IsNull()) return;
        if (!node.IsSequence()) throw Problem{placeOf(node, path) + ": must be a list"};
        // Must come before the resize, so that the file cannot ask for more entries than the list
        // may hold.
        checkListSize(node, path);
        out.resize(node.size());
        for (std::size_t i = 0; i < node.size(); ++i)
            decode(node[i], out[i], path + "[" + std::to_string(i) + "]");
    } else {
        decodeRecord(node, out, path);
    }
}

// Every value of a list of records against the writes' range table; `at` is the list's path.
template <class Record>
std::optional<Unsendable> outsideOf(std::string_view family, const std::string& at,
                                    const std::vector<Record>& records) {
    // Stops at the first value out of range and names it by list, index from 0 and field, as in
    // "configuration.plans[3].", then the field's name.
    for (std::size_t i = 0; i < records.size(); ++i)
        for (const auto& v : kv4590::fieldValues(records[i]))
            if (!v.range.holds(v.value))
                return Unsendable{std::string(family), "configuration." + at + "[" +
                                                           std::to_string(i) + "]." + v.field +
                                                           ": " + kv4590::outsideText(v)};
    return std::nullopt;
}

// The form for a single value. The family is the part of `field` before the first dot, so
// "identity.cross_num" gives "identity"; "time_zone" has no dot and is taken whole.
std::optional<Unsendable> outsideOf(std::string_view field, std::int64_t value,
                                    kv4590::Range range) {
    if (range.holds(value)) return std::nullopt;
    return Unsendable{std::string(field.substr(0, field.find('.'))),
                      "configuration." + std::string(field) + ": " +
                          kv4590::outsideText({std::string(field), value, range})};
}

// A size equal to `max` passes. The unit is only for the message.
std::optional<Unsendable> tooLong(std::string_view family, const std::string& at, std::size_t size,
                                  std::size_t max, std::string_view unit) {
    if (size <= max) return std::nullopt;
    return Unsendable{std::string(family), "configuration." + at + ": " + std::to_string(size) +
                                               " " + std::string(unit) + ", at most " +
                                               std::to_string(max)};
}

}  // namespace

// Checks the values that the writes send and returns the first that does not fit, or nothing when
// all do. Both fromYaml and restore call it, so a configuration that did not come from a file is
// checked as well.
std::optional<Unsendable> unsendable(const Configuration& c) {
    std::optional<Unsendable> found;
    // Keeps the first finding, in the order the families are restored.
    auto first = [&](std::optional<Unsendable> u) {
        // Later findings are dropped, but their checks still run, because the arguments are
        // evaluated before the call. The order of the calls below thus decides which message the
        // user sees.
        if (!found && u) found = std::move(u);
    };
    const auto& id = c.Ident;
    first(tooLong("identity", "identity.install_cross", id.InstallCross.size(),
                  framex::kMaxValueSize, "bytes"));
    first(outsideOf("identity.device_id", id.DeviceId, kv4590::kFourByteSigned));
    first(outsideOf("identity.cross_num", id.CrossNum, kv4590::kByte));
    first(
        outsideOf("identity.upper_computer.port", id.UpperComputer.Port, kv4590::kTwoByteUnsigned));
    first(outsideOf("time_zone", c.TimeZone, kv4590::kFourByteSigned));
    first(outsideOf("lamp_groups", "lamp_groups.config", c.Lamps.Config));
    first(outsideOf("lamp_groups", "lamp_groups.control", c.Lamps.Control));
    first(outsideOf("phases", "phases.config", c.Phase.Config));
    first(outsideOf("phases", "phases.lamps", c.Phase.Lamps));
    first(outsideOf("phases", "phases.control", c.Phase.Control));
    first(outsideOf("phases", "phases.conflicts", c.Phase.Conflicts));
    first(outsideOf("phases", "phases.green_intervals", c.Phase.GreenIntervals));
    first(outsideOf("phases", "phases.late_start", c.Phase.LateStart));
    first(outsideOf("phases", "phases.early_end", c.Phase.EarlyEnd));
    for (std::size_t i = 0; i < c.Detectors.size(); ++i)
        first(tooLong("detectors", "detectors[" + std::to_string(i) + "].position",
                      c.Detectors[i].Position.size(), framex::kMaxValueSize, "bytes"));
    first(outsideOf("detectors", "detectors", c.Detectors));
    // A single record is wrapped in a one-entry vector to reuse the list check, so its messages
    // carry the index [0].
    first(outsideOf("countdown", "countdown", std::vector{c.Count.Display}));
    first(outsideOf("countdown", "countdown", std::vector{c.Count.Flash}));
    first(outsideOf("countdown", "countdown.jumpers", c.Count.Jumpers));
    first(outsideOf("stages", "stages.stages", c.Stage.List));
    first(outsideOf("stages", "stages.control", c.Stage.Control));
    first(outsideOf("stages", "stages.priority", c.Stage.Priority));
    first(outsideOf("stages", "stages.emergency", c.Stage.Emergency));
    // Lengths are checked ahead of the ranges, so a plan with too many steps is reported as such
    // before any of its values.
    for (std::size_t i = 0; i < c.Plans.size(); ++i) {
        const auto& p = c.Plans[i];
        for (auto* chain : {&p.StageNoChain, &p.StageTimeChain, &p.AppearTypeChain})
            first(tooLong("plans", "plans[" + std::to_string(i) + "]", chain->size(),
                          kv4590::kMaxPlanSteps, "steps"));
    }
    first(outsideOf("plans", "plans", c.Plans));
    first(outsideOf("schemes", "schemes", c.Schemes));
    for (std::size_t i = 0; i < c.DailyPlans.size(); ++i)
        first(tooLong("daily_plans", "daily_plans[" + std::to_string(i) + "]",
                      c.DailyPlans[i].Interval.size(), 48, "periods"));
    first(outsideOf("daily_plans", "daily_plans", c.DailyPlans));
    first(outsideOf("annual_plans", "annual_plans", c.AnnualPlans));
    return found;
}

Result<Configuration> take(signal::Client& client, const Progress& progress) {
    // Whole tables at once, and the single objects read ahead: the reads ask many items a frame
    // (the file is the same).
    signal::ManyItemReads manyItems(signal::ManyItemReads::kWholeConfiguration);
    // Filled family by family. Every read below goes through `into`, so after a failure the rest
    // of the function runs through without asking the controller anything.
    Configuration c;
    Reader r(client, progress);

    r.family("identity");
    r.into([&] { return client.ReadProduct(); }, c.Ident.Product);
    r.into([&] { return client.ReadDeviceNo(); }, c.Ident.DeviceNo);
    r.into([&] { return client.ReadProductDate(); }, c.Ident.ProductDate);
    r.into([&] { return client.ReadParamDate(); }, c.Ident.ParamDate);
    r.into([&] { return client.ReadInstallCross(); }, c.Ident.InstallCross);
    r.into([&] { return client.ReadIPV4(); }, c.Ident.Network);
    r.into([&] { return client.ReadUpperComputerIPV4(); }, c.Ident.UpperComputer);
    r.into([&] { return client.ReadDeviceID(); }, c.Ident.DeviceId);
    r.into([&] { return client.ReadCrossNum(); }, c.Ident.CrossNum);

    // The guard, repeated for each family below, keeps the progress from announcing families that
    // will not be read after an error.
    if (!r.failed()) r.family("time_zone");
    r.into([&] { return client.ReadTimeZone(); }, c.TimeZone);

    if (!r.failed()) r.family("lamp_groups");
    r.into([&] { return client.ReadLightingGroupConfig(); }, c.Lamps.Config);
    r.into([&] { return client.ReadLightingGroupControl(); }, c.Lamps.Control);

    const auto phases = numbers<std::int64_t>(kPhases);
    const auto stages = numbers<std::int64_t>(kStages);
    if (!r.failed()) r.family("phases");
    r.into([&] { return client.ReadPhaseConfig(phases); }, c.Phase.Config);
    r.into([&] { return client.ReadPhaseLamp(); }, c.Phase.Lamps);
    r.into([&] { return client.ReadPhaseControl(); }, c.Phase.Control);
    r.into([&] { return client.ReadPhaseConflict(phases); }, c.Phase.Conflicts);
    r.into([&] { return client.ReadGreenSeptum(phases); }, c.Phase.GreenIntervals);
    r.into([&] { return client.ReadLaterStart(stages); }, c.Phase.LateStart);
    r.into([&] { return client.ReadEarlyEnd(); }, c.Phase.EarlyEnd);

    if (!r.failed()) r.family("detectors");
    // Stays 0 if reading the count fails, and the loop then does not run.
    std::int64_t detectors = 0;
    r.into([&] { return client.ReadDetectorNum(); }, detectors);
    // Detectors are asked for one by one, numbered from 1, up to the count the controller reports
    // but no further than kMaxDetectors. The first failed read ends the loop and adds no entry.
    for (std::int64_t d = 1; !r.failed() && d <= std::min(detectors, kMaxDetectors); ++d) {
        signal::DetectorConfig one;
        r.into([&] { return client.ReadDetectorConfig(d); }, one);
        if (!r.failed()) c.Detectors.push_back(std::move(one));
    }

    if (!r.failed()) r.family("countdown");
    r.into([&] { return client.ReadCountDown(); }, c.Count.Display);
    r.into([&] { return client.ReadFlashConfig(); }, c.Count.Flash);
    r.into([&] { return client.ReadJumperAddress(); }, c.Count.Jumpers);

    const auto entries = numbers<std::int64_t>(kRequestEntries);
    if (!r.failed()) r.family("stages");
    r.into([&] { return client.ReadPhaseStage(stages); }, c.Stage.List);
    r.into([&] { return client.ReadPhaseStageControl(stages); }, c.Stage.Control);
    r.into([&] { return client.ReadPriorityConfig(entries); }, c.Stage.Priority);
    r.into([&] { return client.ReadExigenceConfig(entries); }, c.Stage.Emergency);

    if (!r.failed()) r.family("plans");
    r.into([&] { return client.ReadPlan(numbers<std::int64_t>(kPlans)); }, c.Plans);
    if (!r.failed()) r.family("schemes");
    r.into([&] { return client.ReadScheme(numbers<std::int64_t>(kSchemes)); }, c.Schemes);
    if (!r.failed()) r.family("daily_plans");
    r.into([&] { return client.ReadDailyPlan(numbers<std::int64_t>(kDailyPlans)); }, c.DailyPlans);
    // The read's working table is not configuration.
    for (auto& d : c.DailyPlans) d.Temp.clear();
    if (!r.failed()) r.family("annual_plans");
    r.into([&] { return client.ReadSchedulingData(numbers<std::int64_t>(kAnnualPlans)); },
           c.AnnualPlans);

    // A partly read configuration is dropped, so a caller gets either all families or the error.
    if (r.failed()) return std::unexpected(r.error());
    return c;
}

// The comment line is for human readers; fromYaml recognises a snapshot by its format key.
std::string toYaml(const Snapshot& s) {
    YAML::Emitter out;
    out.SetIndent(2);
    out << YAML::Comment("Quorvel controller configuration snapshot");
    emitRecord(out, s);
    return std::string(out.c_str()) + "\n";
}

Result<Snapshot> fromYaml(std::string_view text) {
    try {
        // Must come before YAML::Load, which builds the tree in memory; the event pass only
        // counts.
        checkBounds(text);
        YAML::Node root = YAML::Load(std::string(text));
        if (!root.IsDefined() || root.IsNull())
            return std::unexpected(Error{"file: empty, not a configuration snapshot"});
        // The map test comes first because a key can be looked up only in a mapping. Without the
        // format key any other YAML file would be reported by its first missing field, which says
        // less.
        if (!root.IsMap() || !root["format"].IsDefined())
            return std::unexpected(Error{"file: not a configuration snapshot (no format)"});
        std::int64_t format = 0;
        // The format is decoded alone before the rest, so a file of another format gets that
        // message and not a complaint about keys that differ.
        decode(root["format"], format, "format");
        if (format != kFormatVersion)
            return std::unexpected(Error{placeOf(root["format"], "format") + ": format " +
                                         std::to_string(format) + " is not known (this program " +
                                         "reads format " + std::to_string(kFormatVersion) + ")"});
        Snapshot s;
        decode(root, s, "");
        // Decoding checks shape and list sizes only; the ranges of the values are checked here, so
        // a file that loads also passes the same check in restore.
        if (auto u = unsendable(s.Config)) return std::unexpected(Error{u->text});
        return s;
    } catch (const YAML::Exception& e) {
        return std::unexpected(Error{lineAndColumn(e.mark) + ": not valid YAML (" + e.msg + ")"});
    } catch (const Problem& p) {
        return std::unexpected(Error{p.text});
    }
}

nlohmann::json toJson(const Snapshot& s) {
    nlohmann::json j = s;
    return j;
}

// Covers the configuration alone, so two snapshots that differ only in their other fields share a
// fingerprint. nlohmann::json keeps object keys sorted, which makes the text independent of the
// order in which fields are declared.
std::string fingerprint(const Configuration& c) {
    const nlohmann::json j = c;
    // FNV-1a over the canonical text: a change detector, not a signature.
    std::uint64_t h = 0xcbf29ce484222325ULL;
    // The `replace` handler substitutes bytes that are not valid UTF-8, where the default would
    // throw on such a text from a controller. Reading as unsigned char keeps bytes from 0x80 up
    // from being sign-extended before the XOR.
    for (unsigned char b : j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) {
        h ^= b;
        // Unsigned multiplication wraps modulo 2^64, as the hash requires.
        h *= 0x100000001b3ULL;
    }
    // Sixteen hex digits and the terminator. Leading zeros are kept, so a hash of 0x1a gives
    // "000000000000001a" and all fingerprints have the same length.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

// Whole seconds in UTC with a trailing Z. With a four-digit year the text has 20 characters, which
// fits the buffer with its terminator.
std::string utcNow() {
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    const std::tm tm = platform::utcCalendar(t);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

}  // namespace quorvel::snapshot
