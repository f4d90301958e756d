// The bound operations: each finds the controller's client by its registry id and calls one or
// more client operations. An id without a client gets the empty result and no error.
#include <spdlog/spdlog.h>

#include "operation/convert.hpp"
#include "operation/operation.hpp"

namespace quorvel::operation {

namespace {

// The fixed set every uncached stage read asks for. The plan numbers below serve both
// ReadPlan_4590 and ReadScheme_4590, so changing them changes both.
const std::vector<std::int64_t> kStageNumbers{1, 2, 3, 4};
const std::vector<std::int64_t> kPlanNumbers{1, 2, 3, 4, 5, 6, 7, 8};

// The JSON text of a record for the log; a text that is not UTF-8 is not a reason to fail.
template <class T>
std::string logText(const T& record) {
    // Indent -1 keeps the record on one log line. The replace handler puts U+FFFD where bytes are
    // not UTF-8; the default handler would throw, and a bad name in a plan would then stop the
    // write before it reached the controller.
    return nlohmann::json(record).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// --- Monitoring and manual control ------------------------------------------------------------

Result<RunState> Operation::RunStatus_4590(std::int64_t id) {
    // Two exchanges in a row, and both must succeed: when the lighting read fails, the Model
    // already read is dropped and the error returned, so a caller never gets a half-filled state.
    RunState state;
    auto c = client(id);
    if (!c) return state;
    auto status = c->RunState(id);
    if (!status) {
        SPDLOG_ERROR("{}", status.error().text);
        return std::unexpected(status.error());
    }
    state.Model = status->Model;
    auto lighting = c->ReadLightingGroupState();
    if (!lighting) {
        SPDLOG_ERROR("{}", lighting.error().text);
        return std::unexpected(lighting.error());
    }
    state.Lighting = std::move(*lighting);
    return state;
}

// The first exchange of RunStatus_4590 without the lighting read, for callers that need just the
// number. A result of 0 can also mean that the id has no client.
Result<std::int64_t> Operation::RunModel_4590(std::int64_t id) {
    auto c = client(id);
    if (!c) return 0;
    auto status = c->RunState(id);
    if (!status) {
        SPDLOG_ERROR("{}", status.error().text);
        return std::unexpected(status.error());
    }
    return status->Model;
}

// The Nullable tells a missing client apart from a record: it is empty when there is no client,
// while a failed read comes back as an error.
Result<Nullable<signal::Running>> Operation::ReadRunning(std::int64_t id) {
    auto c = client(id);
    if (!c) return Nullable<signal::Running>{};
    auto running = c->ReadRunning();
    if (!running) return std::unexpected(running.error());
    return Nullable<signal::Running>{std::move(*running)};
}

Status Operation::GPSTiming(std::int64_t id) {
    auto c = client(id);
    return c ? c->GpsTiming() : Status{};
}

// The manual commands go through the manual control, which logs them and keeps the pending
// automatic release of the controller in step.
Status Operation::AppointPlan(std::int64_t id, std::int64_t plan) {
    return manual_->run(id, planCommand(plan), 0);
}

Status Operation::AppointStage(std::int64_t id, const signal::AppointStage& stage) {
    return manual_->run(id, stageCommand(stage), 0);
}

Status Operation::AppointRunModel(std::int64_t id, std::int64_t mode) {
    return manual_->run(id, runModeCommand(mode), 0);
}

Status Operation::QuitAppoint(std::int64_t id) {
    return manual_->run(id, quitCommand(), 0);
}

// --- Basic settings ---------------------------------------------------------------------------

Result<std::string> Operation::Time_4590(std::int64_t id, std::int64_t flag) {
    // Flag 0 reads the controller's clock; any other value sets it from this computer's clock and
    // returns the time sent, as local text cut to whole seconds.
    auto c = client(id);
    if (!c) return std::string();
    if (flag == 0) return c->ReadTime();
    // One moment, written and shown: the screen shows exactly the time that was sent.
    const auto now = std::chrono::system_clock::now();
    if (auto written = c->WriteTime(now); !written) return std::unexpected(written.error());
    return localClockText(now);
}

// Flag 0 reads the zone, any other value writes it and returns 0. Reading drops a part hour: 19800
// s comes back as 5, and writing 5 sends 18000 s, so zones with a half hour need
// TimeZoneSeconds_4590. Negative hours survive the unsigned multiplication: -5 wraps, and the cast
// back gives -18000.
Result<std::int64_t> Operation::TimeZone_4590(std::int64_t id, std::int64_t flag,
                                              std::int64_t hours) {
    auto c = client(id);
    if (!c) return 0;
    if (flag == 0) {
        auto seconds = c->ReadTimeZone();
        if (!seconds) return std::unexpected(seconds.error());
        return zoneHours(*seconds);
    }
    // Wrapping arithmetic: an absurd hour count from a script must not overflow (the value
    // keeps its low 32 bits on the wire either way).
    const auto seconds = static_cast<std::int64_t>(static_cast<std::uint64_t>(hours) * 3600u);
    if (auto written = c->WriteTimeZone(seconds); !written) return std::unexpected(written.error());
    return 0;
}

Result<std::int64_t> Operation::TimeZoneSeconds_4590(std::int64_t id, std::int64_t flag,
                                                     std::int64_t seconds) {
    auto c = client(id);
    if (!c) return 0;
    if (flag == 0) return c->ReadTimeZone();
    // The limits are -43200 and 50400, both accepted; 50401 is refused before any exchange. Just
    // writes are checked, so a controller that already holds a zone outside the range can still be
    // read.
    constexpr std::int64_t kWest = -12 * 3600, kEast = 14 * 3600;
    if (seconds < kWest || seconds > kEast)
        return fail(fmt::format("time zone {} s is outside {} to {} (UTC-12 to UTC+14)", seconds,
                                kWest, kEast));
    if (auto written = c->WriteTimeZone(seconds); !written) return std::unexpected(written.error());
    return 0;
}

Result<std::int64_t> Operation::ReadPhaseNum_4590(std::int64_t id) {
    auto c = client(id);
    // The explicit Result gives both arms of the conditional one type; a bare 0 would leave the
    // conversion to the compiler.
    return c ? c->ReadPhaseNum() : Result<std::int64_t>(0);
}

Result<std::vector<signal::PhaseConfig>> Operation::ReadPhaseConfig_4590(std::int64_t id) {
    auto c = client(id);
    if (!c) return std::vector<signal::PhaseConfig>{};
    return c->ReadPhaseConfig({0});
}

Status Operation::WritePhaseConfig_4590(std::int64_t id,
                                        const std::vector<signal::PhaseConfig>& list) {
    auto c = client(id);
    return c ? c->WritePhaseConfig(list) : Status{};
}

// Three reads, in order, make up one record, and the first failure ends the call with its error.
// The parts are joined once all three are there.
Result<Nullable<signal::CountDowns>> Operation::ReadCountDown_4590(std::int64_t id) {
    auto c = client(id);
    if (!c) return Nullable<signal::CountDowns>{};
    auto countDown = c->ReadCountDown();
    if (!countDown) return std::unexpected(countDown.error());
    auto flash = c->ReadFlashConfig();
    if (!flash) return std::unexpected(flash.error());
    auto jumpers = c->ReadJumperAddress();
    if (!jumpers) return std::unexpected(jumpers.error());
    return Nullable<signal::CountDowns>{joinCountDowns(*countDown, *flash, *jumpers)};
}

// Writes up to three parts in turn: flash, jumpers, then the countdown itself. A failure returns
// at once, so later parts are not sent, and nothing here takes back the parts written before it. A
// record with Second 3 and all else at its unset value costs a single exchange.
Status Operation::WriteCountDown_4590(std::int64_t id, const signal::CountDowns& record) {
    auto c = client(id);
    if (!c) return {};
    // Only the parts that carry a value are written, so one setting can be saved alone.
    if (record.Second != 0) {
        if (auto w = c->WriteFlashConfig({.Phase = 0, .Second = record.Second}); !w) return w;
    }
    if (!record.Jumper.empty()) {
        if (auto w = c->WriteJumperAddress(record.Jumper); !w) return w;
    }
    // Type has -1 as its unset mark, so a Type of 0 counts as a value and is written. The three
    // fields travel together: once one is set, the whole CountDown part is passed on with the
    // others as they stand.
    if (record.Baudrate != 0 || record.Type != -1 || record.FlashTime != 0)
        return c->WriteCountDown(static_cast<const signal::CountDown&>(record));
    return {};
}

// --- Plans and stages -------------------------------------------------------------------------
//
// Stages and plans are cached per controller after the first successful read or write. The cache
// lock is never held across an exchange: two first reads of one controller may both reach it, and
// the later result stays.

Result<std::vector<signal::Stage>> Operation::ReadStage_4590(std::int64_t id) {
    // The client is looked up before the cache, so an id without a client gets an empty list even
    // if stages were cached for it earlier.
    auto c = client(id);
    if (!c) return std::vector<signal::Stage>{};
    {
        std::lock_guard lock(caches_);
        // The returned copy is made before the lock is released, so a write or ForgetCache on
        // another thread cannot change the entry halfway through.
        if (auto it = stageCache_.find(id); it != stageCache_.end()) return it->second.value;
    }
    auto stages = c->ReadPhaseStage(kStageNumbers);
    // A failed read leaves the cache untouched, so the next call tries the controller again.
    if (!stages) return std::unexpected(stages.error());
    std::lock_guard lock(caches_);
    stageCache_[id] = {*stages, std::chrono::system_clock::now()};
    return stages;
}

// The cache changes only after the controller has accepted the write. From then on ReadStage_4590
// answers with exactly this list, without an exchange, until another write, a fleet push or
// ForgetCache.
Status Operation::WriteStage_4590(std::int64_t id, const std::vector<signal::Stage>& stages) {
    auto c = client(id);
    if (!c) return {};
    if (auto w = c->WritePhaseStage(stages); !w) return w;
    std::lock_guard lock(caches_);
    stageCache_[id] = {stages, std::chrono::system_clock::now()};
    return {};
}

Result<std::vector<Plan>> Operation::ReadPlan_4590(std::int64_t id) {
    auto c = client(id);
    if (!c) return std::vector<Plan>{};
    {
        std::lock_guard lock(caches_);
        if (auto it = planCache_.find(id); it != planCache_.end()) return it->second.value;
    }
    auto plans = c->ReadPlan(kPlanNumbers);
    if (!plans) return std::unexpected(plans.error());
    // The cache holds the pages' form, so the conversion runs once per read from the controller
    // and cached answers skip it. Plans without stages are already gone from it.
    auto converted = plansForPages(*plans);
    std::lock_guard lock(caches_);
    planCache_[id] = {converted, std::chrono::system_clock::now()};
    return converted;
}

Status Operation::WritePlan_4590(std::int64_t id, const std::vector<Plan>& plans) {
    auto c = client(id);
    if (!c) return {};
    // The conversion is only for the exchange; the cache below gets the plans as the page gave
    // them.
    if (auto w = c->WritePlan(plansForController(plans)); !w) return w;
    std::lock_guard lock(caches_);
    planCache_[id] = {plans, std::chrono::system_clock::now()};
    return {};
}

// Makes the next stage and plan reads go to the controller. Both entries go under one lock, so
// CacheTimes cannot see one of them still there; an id with nothing cached is no error.
Status Operation::ForgetCache(std::int64_t id) {
    std::lock_guard lock(caches_);
    planCache_.erase(id);
    stageCache_.erase(id);
    return {};
}

// Tells when each cached list was stored, or null where nothing is cached. The lambda is generic
// because the two caches hold different value types, and it takes no lock itself: the caller below
// holds caches_ across both lookups.
nlohmann::json Operation::CacheTimes(std::int64_t id) {
    auto text = [](const auto& cache, std::int64_t id) -> nlohmann::json {
        auto it = cache.find(id);
        if (it == cache.end()) return nullptr;
        using namespace std::chrono;
        // The time is split by rounding down, first to milliseconds and then to the day; what
        // remains is the time of day. The system clock counts from the Unix epoch in UTC, hence
        // the Z: 2024-03-05T07:08:09.042Z.
        const auto ms = floor<milliseconds>(it->second.at);
        const auto day = floor<days>(ms);
        const year_month_day date{day};
        const hh_mm_ss time{ms - day};
        return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", int(date.year()),
                           unsigned(date.month()), unsigned(date.day()), time.hours().count(),
                           time.minutes().count(), time.seconds().count(),
                           time.subseconds().count());
    };
    std::lock_guard lock(caches_);
    // Each inner pair starts with a string, so the JSON library builds an object from the braces,
    // not an array of arrays.
    return {{"plans", text(planCache_, id)}, {"stages", text(stageCache_, id)}};
}

// Schemes are not cached: each call is an exchange with the controller.
Result<std::vector<signal::Scheme>> Operation::ReadScheme_4590(std::int64_t id) {
    auto c = client(id);
    if (!c) return std::vector<signal::Scheme>{};
    return c->ReadScheme(kPlanNumbers);
}

Status Operation::WriteScheme_4590(std::int64_t id, const std::vector<signal::Scheme>& schemes) {
    auto c = client(id);
    return c ? c->WriteScheme(schemes) : Status{};
}

// --- Daily and annual plans -------------------------------------------------------------------

Result<std::vector<signal::DailyPlan>> Operation::ReadDailyPlan_4590(std::int64_t id,
                                                                     std::int64_t no) {
    auto c = client(id);
    if (!c) return std::vector<signal::DailyPlan>{};
    auto plans = c->ReadDailyPlan({no});
    if (!plans) return std::unexpected(plans.error());
    // The text form of each interval's time is filled in here from its hour and minute, so 7 and 5
    // give "07:05" in Time.
    for (auto& plan : *plans)
        for (auto& interval : plan.Interval)
            interval.Time = intervalTimeText(interval.Hour, interval.Minute);
    return plans;
}

Status Operation::WriteDailyPlan_4590(std::int64_t id, const signal::DailyPlan& plan) {
    // Every record asked to be stored goes to the log, with or without a client.
    SPDLOG_DEBUG("{}", logText(plan));
    auto c = client(id);
    return c ? c->WriteDailyPlan({plan}) : Status{};
}

Result<std::vector<signal::YearlyPlan>> Operation::ReadYearPlan_4590(std::int64_t id,
                                                                     std::int64_t no) {
    auto c = client(id);
    if (!c) return std::vector<signal::YearlyPlan>{};
    return c->ReadSchedulingData({no});
}

Status Operation::WriteYearPlan_4590(std::int64_t id, const signal::YearlyPlan& plan) {
    SPDLOG_DEBUG("{}", logText(plan));
    auto c = client(id);
    return c ? c->WriteSchedulingData({plan}) : Status{};
}

}  // namespace quorvel::operation
