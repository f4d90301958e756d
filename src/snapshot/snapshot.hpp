#pragma once
// A controller's configuration as one file: everything the client can read of it, grouped by
// family, with a header saying when it was taken and from which controller. Live state (clock,
// running state, lamp states, detector data) is not configuration and is not in it.
//
// The families are plain records with their keys declared next to them, so the file, the
// pages' JSON and the comparison all use one form.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytex/result.hpp"
#include "signal/client.hpp"
#include "signal/json.hpp"

namespace quorvel::snapshot {

using signal::field;
// The records here bind to JSON the same way as the controller records.
using signal::from_json;
using signal::to_json;

// The format of the file; a file of another number is refused.
inline constexpr std::int64_t kFormatVersion = 1;

// The slots a snapshot reads, the ones the screens use.
inline constexpr std::int64_t kPhases = 4;
inline constexpr std::int64_t kStages = 4;
inline constexpr std::int64_t kRequestEntries = 4;  // priority and emergency tables
inline constexpr std::int64_t kPlans = 8;
inline constexpr std::int64_t kSchemes = 8;
inline constexpr std::int64_t kDailyPlans = 8;
inline constexpr std::int64_t kAnnualPlans = 8;
inline constexpr std::int64_t kMaxDetectors = 64;

struct Identity {
    std::string Product;
    std::string DeviceNo;
    std::string ProductDate;
    std::string ParamDate;
    std::string InstallCross;
    signal::IpAddr Network;
    signal::UpperIpInfo UpperComputer;
    std::int64_t DeviceId = 0;
    std::int64_t CrossNum = 0;

    bool operator==(const Identity&) const = default;
    static constexpr auto jsonFields() {
        using I = Identity;
        return std::tuple{field("product", &I::Product),
                          field("device_no", &I::DeviceNo),
                          field("product_date", &I::ProductDate),
                          field("param_date", &I::ParamDate),
                          field("install_cross", &I::InstallCross),
                          field("network", &I::Network),
                          field("upper_computer", &I::UpperComputer),
                          field("device_id", &I::DeviceId),
                          field("cross_num", &I::CrossNum)};
    }
};

struct LampGroups {
    std::vector<signal::LightingGroupConfig> Config;
    std::vector<signal::LightingGroupControl> Control;

    bool operator==(const LampGroups&) const = default;
    static constexpr auto jsonFields() {
        return std::tuple{field("config", &LampGroups::Config),
                          field("control", &LampGroups::Control)};
    }
};

struct Phases {
    std::vector<signal::PhaseConfig> Config;
    std::vector<signal::PhaseLamp> Lamps;
    std::vector<signal::PhaseControl> Control;
    std::vector<signal::PhaseConflict> Conflicts;
    std::vector<signal::GreenSeptum> GreenIntervals;
    std::vector<signal::LaterEarly> LateStart;
    std::vector<signal::LaterEarly> EarlyEnd;

    bool operator==(const Phases&) const = default;
    static constexpr auto jsonFields() {
        using P = Phases;
        return std::tuple{field("config", &P::Config),
                          field("lamps", &P::Lamps),
                          field("control", &P::Control),
                          field("conflicts", &P::Conflicts),
                          field("green_intervals", &P::GreenIntervals),
                          field("late_start", &P::LateStart),
                          field("early_end", &P::EarlyEnd)};
    }
};

struct Countdown {
    signal::CountDown Display;
    signal::FlashConfig Flash;
    std::vector<signal::JumperAddress> Jumpers;

    bool operator==(const Countdown&) const = default;
    static constexpr auto jsonFields() {
        return std::tuple{field("display", &Countdown::Display), field("flash", &Countdown::Flash),
                          field("jumpers", &Countdown::Jumpers)};
    }
};

struct Stages {
    std::vector<signal::Stage> List;
    std::vector<signal::StageControl> Control;
    std::vector<signal::StagePriority> Priority;
    std::vector<signal::StageExigence> Emergency;

    bool operator==(const Stages&) const = default;
    static constexpr auto jsonFields() {
        return std::tuple{field("stages", &Stages::List), field("control", &Stages::Control),
                          field("priority", &Stages::Priority),
                          field("emergency", &Stages::Emergency)};
    }
};

struct Configuration {
    Identity Ident;
    std::int64_t TimeZone = 0;
    LampGroups Lamps;
    Phases Phase;
    std::vector<signal::DetectorConfig> Detectors;
    Countdown Count;
    Stages Stage;
    std::vector<signal::Plan> Plans;
    std::vector<signal::Scheme> Schemes;
    std::vector<signal::DailyPlan> DailyPlans;
    std::vector<signal::YearlyPlan> AnnualPlans;

    bool operator==(const Configuration&) const = default;
    static constexpr auto jsonFields() {
        using C = Configuration;
        return std::tuple{field("identity", &C::Ident),
                          field("time_zone", &C::TimeZone),
                          field("lamp_groups", &C::Lamps),
                          field("phases", &C::Phase),
                          field("detectors", &C::Detectors),
                          field("countdown", &C::Count),
                          field("stages", &C::Stage),
                          field("plans", &C::Plans),
                          field("schemes", &C::Schemes),
                          field("daily_plans", &C::DailyPlans),
                          field("annual_plans", &C::AnnualPlans)};
    }
};

struct Source {
    std::string Name;
    std::string Address;
    std::string Version;

    bool operator==(const Source&) const = default;
    static constexpr auto jsonFields() {
        return std::tuple{field("name", &Source::Name), field("address", &Source::Address),
                          field("version", &Source::Version)};
    }
};

struct Snapshot {
    std::int64_t Format = kFormatVersion;
    std::string Taken;  // UTC, "2026-12-31T08:00:00Z"
    Source Controller;
    Configuration Config;

    static constexpr auto jsonFields() {
        return std::tuple{field("format", &Snapshot::Format), field("taken", &Snapshot::Taken),
                          field("controller", &Snapshot::Controller),
                          field("configuration", &Snapshot::Config)};
    }
};

// The families in the order they are read, restored and compared; their keys in the file.
inline constexpr std::string_view kFamilies[] = {
    "identity", "time_zone", "lamp_groups", "phases",      "detectors",   "countdown",
    "stages",   "plans",     "schemes",     "daily_plans", "annual_plans"};

// Called as each family starts: its index from 1, the count, its key, and the frames the client
// has sent so far in this run.
using Progress = std::function<void(int n, int of, std::string_view family, std::uint64_t frames)>;

// Reads every family from the controller; the first failed read ends it with its error, naming
// the family ("plans: read error").
Result<Configuration> take(signal::Client& client, const Progress& progress = {});

// What reading a file may cost, whatever it holds: a real snapshot is some 20 KB and a few
// thousand values, and its records lie at most 8 levels deep.
inline constexpr std::size_t kMaxFileSize = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxNodes = 50000;  // each alias counted as the nodes it repeats
inline constexpr std::size_t kMaxDepth = 16;
inline constexpr std::size_t kMaxText = 64 * 1024;  // one text; those sent hold at most 251 bytes

// The file's text (YAML) and back. Reading refuses, with a message naming the place, a file over
// the bounds above (before building anything of it), one that does not parse, one of another
// format number, values of the wrong type, lists longer than their slots (checked as each list
// is read: 8 plans, 16 steps, 48 periods, ...) and any value that a write could not send as it
// is (`unsendable`).
std::string toYaml(const Snapshot& s);
Result<Snapshot> fromYaml(std::string_view text);

// The first value of a configuration that its write would cut or could never read back (a stage
// time 40000, a plan number 258, a time zone beyond four bytes, a month 13), checked against the
// writes' own range table: the family it is in, and the error naming the field, the value and
// the range. A restore sends nothing of a configuration that has one.
struct Unsendable {
    std::string family;
    std::string text;  // "configuration.plans[0].stage_time_chain[2]: 40000 is outside 0 to 32767"
};
std::optional<Unsendable> unsendable(const Configuration& c);

// The JSON form the pages see.
nlohmann::json toJson(const Snapshot& s);

// A hash of the configuration's canonical form (keys sorted, no header): 16 hex digits. Two
// controllers holding the same configuration have the same fingerprint.
std::string fingerprint(const Configuration& c);

// The current time as the header writes it.
std::string utcNow();

}  // namespace quorvel::snapshot
