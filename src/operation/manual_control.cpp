#include "operation/manual_control.hpp"

#include <spdlog/spdlog.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>

#include "operation/history.hpp"
#include "operation/operation.hpp"
#include "platform/calendar.hpp"
#include "signal/2017/kv4590/udp_client.hpp"

namespace quorvel::operation {

namespace {

// The first argument of the client's manual commands (the client does not use it).
constexpr std::int64_t kStagePlan = 0;
constexpr std::int64_t kManual = 1;
// The run mode that gives control back, which AppointRunModel may carry too.
constexpr std::int64_t kGiveBackMode = 32;
constexpr int kSerialLink = 1;
constexpr int kUdpLink = 2;
// A release that could not be sent (controller offline) is tried again this often, until it
// goes through or the operator forces or releases anew.
constexpr std::chrono::seconds kRetry{10};
constexpr std::int64_t kDefaultLogLimit = 50;

std::string keyOf(const std::string& address, std::int64_t model) {
    return std::to_string(model) + "|" + address;
}

std::int64_t unixMs(ManualControl::Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// "2026-12-31T08:30:00+08:00": this computer's local time with its offset.
std::string rfc3339(ManualControl::Clock::time_point t) {
    std::time_t secs = ManualControl::Clock::to_time_t(t);
    return platform::localRfc3339(secs);
}

std::string dump(const nlohmann::json& j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::string> readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("open " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return fail("read " + path.string());
    return text.str();
}

// The controllers of the history file, as the keys of their releases.
std::set<std::string> storedControllers(const std::filesystem::path& historyFile) {
    std::set<std::string> keys;
    auto text = readText(historyFile);
    if (!text) return keys;
    for (const auto& s : parseHistory(*text).history.Signal) {
        if (s.Model == kModelUdp)
            keys.insert(keyOf(s.Ip + ":" + std::to_string(s.Port), s.Model));
        else if (s.Model == kModelSerial)
            keys.insert(keyOf(s.Address, s.Model));
    }
    return keys;
}

// An integer of the file, or nothing when the value is not one that fits.
std::optional<std::int64_t> integerOf(const nlohmann::json& j, const char* key) {
    if (!j.contains(key)) return std::nullopt;
    const auto& v = j[key];
    if (v.is_number_integer() &&
        !(v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)))
        return v.get<std::int64_t>();
    return std::nullopt;
}

// Reads one entry of the pending-release file into `r`; the reason it cannot be used, or empty.
// A due time is at most the longest release from now (a later one was never set by a force),
// and any point in time is in the range the clock holds.
std::string readPending(const nlohmann::json& p, ManualControl::Clock::time_point now,
                        ManualControl::Pending& r) {
    if (!p.is_object()) return "not an object";
    if (!p.contains("address") || !p["address"].is_string() ||
        p["address"].get<std::string>().empty())
        return "no address";
    r.address = p["address"].get<std::string>();
    const auto model = integerOf(p, "model");
    if (!model || (*model != kModelSerial && *model != kModelUdp))
        return "model not 2 (serial) or 3 (UDP)";
    r.model = *model;
    const auto id = p.contains("id") ? integerOf(p, "id") : std::optional<std::int64_t>(0);
    if (!id || *id < 0) return "id not a registry id";
    r.id = *id;
    if (p.contains("name") && !p["name"].is_string()) return "name not a text";
    r.name = p.value("name", std::string());
    static const std::set<std::string> forces{"AppointPlan", "AppointStage", "AppointRunModel"};
    if (!p.contains("command") || !p["command"].is_string() ||
        !forces.contains(p["command"].get<std::string>()))
        return "command not a force";
    r.command = p["command"].get<std::string>();
    r.value = p.value("value", nlohmann::json());
    const auto minutes = integerOf(p, "minutes");
    if (!minutes || *minutes < 1 || *minutes > kMaxReleaseMinutes)
        return "minutes not 1 to " + std::to_string(kMaxReleaseMinutes);
    r.minutes = *minutes;
    const std::int64_t latest = unixMs(now) + kMaxReleaseMinutes * 60 * 1000;
    auto pointInTime = [&](const char* key) -> std::optional<ManualControl::Clock::time_point> {
        const auto ms = integerOf(p, key);
        if (!ms || *ms < 0 || *ms > latest) return std::nullopt;
        return ManualControl::Clock::time_point(std::chrono::milliseconds(*ms));
    };
    const auto due = pointInTime("due");
    if (!due)
        return "due not a time in the next " + std::to_string(kMaxReleaseMinutes) +
               " minutes or before (Unix milliseconds)";
    r.due = *due;
    if (p.contains("sending")) {
        const auto sending = pointInTime("sending");
        if (!sending) return "sending not a time (Unix milliseconds)";
        r.sending = *sending;
    }
    return {};
}

// How a log line names an entry of the file: its controller and command as far as they read.
std::string describe(const nlohmann::json& p) {
    if (!p.is_object()) return dump(p).substr(0, 80);
    std::string out;
    for (const char* key : {"name", "address", "model", "command", "minutes", "due"})
        if (p.contains(key))
            out += (out.empty() ? "" : ", ") + std::string(key) + " " + dump(p[key]).substr(0, 80);
    return out.empty() ? dump(p).substr(0, 80) : out;
}

}  // namespace

ManualCommand planCommand(std::int64_t plan) {
    return {"AppointPlan", plan, true,
            [plan](signal::Client& c) { return c.AppointPlan(kStagePlan, plan); }};
}

ManualCommand stageCommand(const signal::AppointStage& stage) {
    return {"AppointStage", stage, true,
            [stage](signal::Client& c) { return c.AppointStage(kManual, stage); }};
}

ManualCommand runModeCommand(std::int64_t mode) {
    return {"AppointRunModel", mode, mode != kGiveBackMode,
            [mode](signal::Client& c) { return c.AppointRunModel(kManual, mode); }};
}

ManualCommand quitCommand() {
    return {"QuitAppoint", nullptr, false,
            [](signal::Client& c) { return c.QuitAppoint(kManual); }};
}

Status ManualControl::AppointPlanTimed(std::int64_t id, std::int64_t plan, std::int64_t minutes) {
    return run(id, planCommand(plan), minutes);
}

Status ManualControl::AppointStageTimed(std::int64_t id, const signal::AppointStage& stage,
                                        std::int64_t minutes) {
    return run(id, stageCommand(stage), minutes);
}

Status ManualControl::AppointRunModelTimed(std::int64_t id, std::int64_t mode,
                                           std::int64_t minutes) {
    return run(id, runModeCommand(mode), minutes);
}

std::chrono::milliseconds ManualControl::minuteFromEnvironment() {
    if (const char* v = std::getenv("QUORVEL_RELEASE_MINUTE_MS")) {
        char* end = nullptr;
        long long ms = std::strtoll(v, &end, 10);
        if (end != v && *end == '\0' && ms > 0 && ms <= 60000) return std::chrono::milliseconds(ms);
    }
    return std::chrono::minutes(1);
}

ManualControl::ManualControl(Operation& registry, std::filesystem::path dir,
                             std::chrono::milliseconds minute)
    : registry_(registry),
      pendingFile_(dir / kPendingReleaseFile),
      minute_(minute),
      log_(dir / kActionLogFile) {
    loadPending();
    timer_ = std::thread([this] { timerLoop(); });
}

ManualControl::~ManualControl() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (timer_.joinable()) timer_.join();
    releases_.wait();
}

void ManualControl::setEventSink(std::function<void(const nlohmann::json&)> emit) {
    std::lock_guard lock(sinkMu_);
    emit_ = std::move(emit);
}

void ManualControl::changed() {
    std::function<void(const nlohmann::json&)> emit;
    std::size_t count;
    {
        std::lock_guard lock(sinkMu_);
        emit = emit_;
    }
    {
        std::lock_guard lock(mu_);
        count = pending_.size();
    }
    if (!emit) return;
    try {
        emit(count);
    } catch (const std::exception& e) {
        SPDLOG_ERROR("manual event: {}", e.what());
    }
}

std::optional<ManualControl::Target> ManualControl::byId(std::int64_t id) {
    for (const auto& s : registry_.Get())
        if (s.ID == id) return Target{s.ID, s.Address, s.Model, s.Name};
    return std::nullopt;
}

std::optional<std::int64_t> ManualControl::currentId(const std::string& address,
                                                     std::int64_t model) {
    for (const auto& s : registry_.Get())
        if (s.Address == address && s.Model == model) return s.ID;
    return std::nullopt;
}

void ManualControl::loadPending() {
    // Nothing writes the file yet: temporaries there were left by a run that ended mid-write.
    for (const auto& stale : removeStaleTemporaries(pendingFile_))
        SPDLOG_INFO("removed {}, left by an unfinished write", stale.string());
    std::error_code ec;
    if (!std::filesystem::exists(pendingFile_, ec)) return;
    auto text = readText(pendingFile_);
    nlohmann::json j;
    std::string problem;
    if (!text) {
        problem = text.error().text;
    } else {
        j = nlohmann::json::parse(*text, nullptr, false);
        if (j.is_discarded() || !j.is_object() || !j.contains("pending") ||
            !j["pending"].is_array())
            problem = "not a list of pending releases";
    }
    std::vector<std::string> setAside;
    if (problem.empty()) {
        const auto stored = storedControllers(registry_.historyFile());
        const auto now = Clock::now();
        std::size_t n = 0;
        for (const auto& entry : j["pending"]) {
            ++n;
            Pending r;
            std::string why = readPending(entry, now, r);
            const auto key = keyOf(r.address, r.model);
            if (why.empty() && !stored.contains(key))
                why = "names no controller of " + registry_.historyFile().string();
            if (why.empty() && pending_.contains(key)) why = "a second release of that controller";
            if (!why.empty()) {
                setAside.push_back("entry " + std::to_string(n) + " (" + describe(entry) +
                                   "): " + why);
                continue;
            }
            r.generation = ++generation_;
            if (r.sending) {
                // It may have reached the controller or not: sending it again could end a
                // force made since.
                r.error = "was being sent at " + rfc3339(*r.sending) +
                          " when the program ended, so it is not sent again: give control back "
                          "or force anew";
                SPDLOG_WARN("release of {} [{}]: {}", r.name, r.address, r.error);
            }
            pending_[key] = std::move(r);
        }
    }
    if (problem.empty() && setAside.empty()) return;
    // The next change would rewrite the file from what could be used: keep the original.
    auto kept = preserveBadFile(pendingFile_);
    const std::string where = kept ? "kept in " + kept->string() : kept.error().text;
    if (!problem.empty())
        SPDLOG_ERROR("{} does not parse: {}; {}", pendingFile_.string(), problem, where);
    for (const auto& line : setAside)
        SPDLOG_ERROR("{}: {} set aside, never acted on; {}", pendingFile_.string(), line, where);
    // Rewritten at once, so that the next start does not set the same entries aside again;
    // only once the original is safe.
    if (kept) {
        std::lock_guard lock(mu_);
        if (auto saved = savePending(); !saved) SPDLOG_ERROR("{}", saved.error().text);
    }
}

Status ManualControl::savePending() {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [key, p] : pending_) {
        nlohmann::json entry{{"address", p.address}, {"model", p.model},     {"id", p.id},
                             {"name", p.name},       {"command", p.command}, {"value", p.value},
                             {"minutes", p.minutes}, {"due", unixMs(p.due)}};
        if (p.sending) entry["sending"] = unixMs(*p.sending);
        list.push_back(std::move(entry));
    }
    const std::string text = dump(nlohmann::json{{"pending", list}}) + "\n";
    auto written = writeFileReplacing(pendingFile_, text);
    if (!written) SPDLOG_ERROR("{}", written.error().text);
    return written;
}

Status ManualControl::appendLog(const nlohmann::json& entry) {
    auto written = log_.append(dump(entry));
    if (!written) SPDLOG_ERROR("action log: {}: {}", written.error().text, dump(entry));
    return written;
}

void ManualControl::restore(const std::string& key, std::optional<Pending> previous) {
    auto now = pending_.extract(key);
    if (previous) pending_[key] = *previous;
    if (!savePending()) {
        // The file keeps what it held; so does memory.
        pending_.erase(key);
        if (now) pending_.insert(std::move(now));
    }
}

std::mutex* ManualControl::sendLock(const std::string& key) {
    std::lock_guard lock(sendLocksMu_);
    auto& m = sendLocks_[key];
    if (!m) m = std::make_unique<std::mutex>();
    return m.get();
}

Status ManualControl::run(std::int64_t id, const ManualCommand& command, std::int64_t minutes) {
    if (minutes < 0 || minutes > kMaxReleaseMinutes)
        return fail("release after must be 0 to " + std::to_string(kMaxReleaseMinutes) +
                    " minutes");
    auto c = registry_.client(id);
    if (!c) return {};
    auto target = byId(id);
    std::unique_lock<std::mutex> busy;
    const auto key = target ? keyOf(target->address, target->model) : std::string();
    if (target) busy = std::unique_lock(*sendLock(key));
    const auto when = Clock::now();

    // A force goes out only once the file holds what follows it: its own release, or none.
    std::optional<Pending> previous;
    bool stores = false;  // the force changes the pending releases
    if (target && command.force) {
        std::lock_guard lock(mu_);
        if (auto it = pending_.find(key); it != pending_.end()) previous = it->second;
        stores = previous || minutes > 0;
    }
    if (stores) {
        std::lock_guard lock(mu_);
        if (minutes > 0) {
            Pending p;
            p.address = target->address;
            p.model = target->model;
            p.id = id;
            p.name = target->name;
            p.command = command.name;
            p.value = command.value;
            p.minutes = minutes;
            p.due = when + minutes * minute_;
            p.generation = ++generation_;
            pending_[key] = std::move(p);
        } else {
            pending_.erase(key);
        }
        if (auto saved = savePending(); !saved) {
            pending_.erase(key);
            if (previous) pending_[key] = *previous;
            return fail(command.name +
                        " not sent: the automatic release cannot be stored: " + saved.error().text);
        }
    }

    Status sent = command.send(*c);

    nlohmann::json entry{{"time", rfc3339(when)},
                         {"id", id},
                         {"name", target ? target->name : std::string()},
                         {"address", target ? target->address : std::string()},
                         {"command", command.name},
                         {"value", command.value},
                         {"by", "operator"}};
    if (command.force) entry["release"] = minutes;
    entry["result"] = sent ? std::string("ok") : sent.error().text;
    const Status logged = appendLog(entry);

    Status ended;  // a give-back's end of the pending release
    if (target) {
        std::lock_guard lock(mu_);
        if (stores && !sent) {
            restore(key, previous);
        } else if (!command.force && sent) {
            auto gone = pending_.extract(key);
            if (gone) {
                if (ended = savePending(); !ended) pending_.insert(std::move(gone));
            }
        }
    }
    if (target && sent) {
        wake_.notify_all();
        changed();
    }
    if (!sent) return sent;
    if (!ended)
        return fail(command.name +
                    " sent, but the automatic release still stands: " + ended.error().text);
    if (!logged)
        return fail(command.name +
                    " sent, but not written to the action log: " + logged.error().text);
    return {};
}

void ManualControl::timerLoop() {
    std::unique_lock lock(mu_);
    while (!stopping_) {
        auto next = Clock::time_point::max();
        const auto now = Clock::now();
        std::vector<std::pair<std::string, std::uint64_t>> due;
        for (auto& [key, p] : pending_) {
            // One whose outcome is unknown waits for the operator.
            if (p.inFlight || (p.sending && !p.sent)) continue;
            if (p.due <= now) {
                p.inFlight = true;
                due.emplace_back(key, p.generation);
            } else if (p.due < next) {
                next = p.due;
            }
        }
        if (!due.empty()) {
            lock.unlock();
            for (auto& [key, generation] : due) {
                auto started =
                    releases_.start([this, key, generation] { release(key, generation); });
                if (!started) release(key, generation);
            }
            lock.lock();
            continue;
        }
        if (next == Clock::time_point::max())
            wake_.wait(lock);
        else
            wake_.wait_until(lock, next);
    }
}

void ManualControl::release(std::string key, std::uint64_t generation) {
    std::lock_guard busy(*sendLock(key));
    Pending p;
    {
        std::lock_guard lock(mu_);
        auto it = pending_.find(key);
        if (it == pending_.end() || it->second.generation != generation) return;
        auto& r = it->second;
        if (!r.sent) {
            // Marked in the file before it goes: a run that ends before the end of this release
            // is stored does not send it again.
            r.sending = Clock::now();
            if (auto saved = savePending(); !saved) {
                r.sending.reset();
                r.error = "not sent: " + saved.error().text;
                r.due = Clock::now() + kRetry;
                r.inFlight = false;
                wake_.notify_all();
                return;
            }
        }
        p = r;
    }
    const auto when = Clock::now();
    const auto id = currentId(p.address, p.model);
    Status sent;
    if (!p.sent) {
        if (auto c = id ? registry_.client(*id) : nullptr) {
            sent = c->QuitAppoint(kManual);
        } else {
            // Not registered (yet): the release must not wait for the pages to load the list.
            auto made = kv4590::NewUdpClient(p.id, p.address,
                                             p.model == kModelSerial ? kSerialLink : kUdpLink);
            if (!made) {
                sent = std::unexpected(made.error());
            } else {
                sent = (*made)->QuitAppoint(kManual);
                (*made)->Close();
            }
        }
        // Logged before the pending release goes, so whoever sees it gone finds the log line. A
        // failure is logged once per kind, not on every retry.
        if (sent || p.error != sent.error().text)
            (void)appendLog(
                {{"time", rfc3339(when)},
                 {"id", id.value_or(0)},
                 {"name", p.name},
                 {"address", p.address},
                 {"command", "QuitAppoint"},
                 {"value", nullptr},
                 {"by", "release"},
                 {"after", {{"command", p.command}, {"value", p.value}, {"minutes", p.minutes}}},
                 {"result", sent ? std::string("ok") : sent.error().text}});
    }
    {
        // Nothing else changes this release meanwhile: commands to the controller wait for
        // `busy`, and a release in flight is not started again.
        std::lock_guard lock(mu_);
        auto it = pending_.find(key);
        if (it != pending_.end() && it->second.generation == generation) {
            auto& r = it->second;
            r.inFlight = false;
            if (sent) {
                auto gone = pending_.extract(it);
                if (auto saved = savePending(); !saved) {
                    // Sent, but the file still holds it as being sent: kept so (never sent
                    // again), and its end is stored on the next try.
                    gone.mapped().sent = true;
                    gone.mapped().error =
                        "sent, but not yet struck from the file: " + saved.error().text;
                    gone.mapped().due = Clock::now() + kRetry;
                    pending_.insert(std::move(gone));
                }
            } else {
                r.error = sent.error().text;
                r.due = Clock::now() + kRetry;
                // Known not to have gone through: tried again, marked anew before it goes.
                r.sending.reset();
                (void)savePending();
            }
        }
    }
    wake_.notify_all();
    changed();
}

Result<nlohmann::json> ManualControl::PendingReleases() {
    std::vector<Pending> list;
    {
        std::lock_guard lock(mu_);
        for (const auto& [key, p] : pending_) list.push_back(p);
    }
    const auto now = Clock::now();
    const auto controllers = registry_.Get();
    nlohmann::json out = nlohmann::json::array();
    for (const auto& p : list) {
        std::int64_t id = 0;
        for (const auto& s : controllers)
            if (s.Address == p.address && s.Model == p.model) {
                id = s.ID;
                break;
            }
        out.push_back({{"id", id},
                       {"name", p.name},
                       {"address", p.address},
                       {"command", p.command},
                       {"value", p.value},
                       {"minutes", p.minutes},
                       {"due", unixMs(p.due)},
                       {"left", std::max<std::int64_t>(0, unixMs(p.due) - unixMs(now))},
                       {"error", p.error}});
    }
    return out;
}

Result<nlohmann::json> ManualControl::ActionLog(std::int64_t id, std::int64_t limit) {
    if (limit <= 0) limit = kDefaultLogLimit;
    auto target = byId(id);
    nlohmann::json out = nlohmann::json::array();
    if (!target) return out;
    // Every line of this controller holds its address as the log writes it.
    const std::string mentions = "\"address\":" + dump(target->address);
    auto entry = [](std::string_view line) { return nlohmann::json::parse(line, nullptr, false); };
    auto lines = log_.newest(static_cast<std::size_t>(limit), mentions, [&](std::string_view line) {
        auto j = entry(line);
        return j.is_object() && j.contains("address") && j["address"].is_string() &&
               j["address"].get<std::string>() == target->address;
    });
    for (const auto& line : lines) out.push_back(entry(line));
    return out;
}

}  // namespace quorvel::operation
