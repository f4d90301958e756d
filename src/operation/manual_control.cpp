#include "operation/manual_control.hpp"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "operation/history.hpp"
#include "operation/operation.hpp"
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
    std::tm tm{};
    ::localtime_r(&secs, &tm);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &tm);
    std::string out = text;
    if (out.size() >= 5) out.insert(out.size() - 2, ":");
    return out;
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
      logFile_(dir / kActionLogFile),
      minute_(minute) {
    loadFiles();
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

void ManualControl::loadFiles() {
    // Nothing writes either file yet: temporaries there were left by a run that ended mid-write.
    for (const auto& file : {pendingFile_, logFile_})
        for (const auto& stale : removeStaleTemporaries(file))
            SPDLOG_INFO("removed {}, left by an unfinished write", stale.string());
    std::error_code ec;
    if (std::filesystem::exists(pendingFile_, ec)) {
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
        if (problem.empty()) {
            for (const auto& p : j["pending"]) {
                try {
                    Pending r;
                    r.address = p.at("address").get<std::string>();
                    r.model = p.at("model").get<std::int64_t>();
                    r.id = p.value("id", std::int64_t{0});
                    r.name = p.value("name", std::string());
                    r.command = p.value("command", std::string());
                    r.value = p.value("value", nlohmann::json());
                    r.minutes = p.value("minutes", std::int64_t{0});
                    r.due = Clock::time_point(
                        std::chrono::milliseconds(p.at("due").get<std::int64_t>()));
                    r.generation = ++generation_;
                    pending_[keyOf(r.address, r.model)] = std::move(r);
                } catch (const nlohmann::json::exception& e) {
                    if (problem.empty()) problem = std::string("an entry: ") + e.what();
                }
            }
        }
        if (!problem.empty()) {
            // The next change rewrites the file from what could be read: keep the original.
            auto kept = preserveBadFile(pendingFile_);
            SPDLOG_ERROR("{} does not parse: {}; {}", pendingFile_.string(), problem,
                         kept ? "kept as " + kept->string() : kept.error().text);
        }
    }
    if (std::filesystem::exists(logFile_, ec)) {
        auto text = readText(logFile_);
        if (!text) {
            SPDLOG_ERROR("{}", text.error().text);
        } else {
            std::istringstream in(*text);
            for (std::string line; std::getline(in, line);)
                if (!line.empty()) logLines_.push_back(line);
        }
    }
}

void ManualControl::savePending() {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [key, p] : pending_)
        list.push_back({{"address", p.address},
                        {"model", p.model},
                        {"id", p.id},
                        {"name", p.name},
                        {"command", p.command},
                        {"value", p.value},
                        {"minutes", p.minutes},
                        {"due", unixMs(p.due)}});
    const std::string text = dump(nlohmann::json{{"pending", list}}) + "\n";
    if (auto written = writeFileReplacing(pendingFile_, text); !written)
        SPDLOG_ERROR("{}", written.error().text);
}

void ManualControl::appendLog(nlohmann::json entry) {
    const std::string line = dump(entry);
    std::lock_guard lock(logMu_);
    logLines_.push_back(line);
    std::string text;
    for (const auto& l : logLines_) text += l + "\n";
    if (auto written = writeFileReplacing(logFile_, text); !written)
        SPDLOG_ERROR("{}", written.error().text);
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
    if (target) busy = std::unique_lock(*sendLock(keyOf(target->address, target->model)));
    const auto when = Clock::now();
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
    appendLog(std::move(entry));

    if (sent && target) {
        {
            std::lock_guard lock(mu_);
            const auto key = keyOf(target->address, target->model);
            if (command.force && minutes > 0) {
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
            savePending();
        }
        wake_.notify_all();
        changed();
    }
    return sent;
}

void ManualControl::timerLoop() {
    std::unique_lock lock(mu_);
    while (!stopping_) {
        auto next = Clock::time_point::max();
        const auto now = Clock::now();
        std::vector<std::pair<std::string, std::uint64_t>> due;
        for (auto& [key, p] : pending_) {
            if (p.inFlight) continue;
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
        p = it->second;
    }
    const auto when = Clock::now();
    const auto id = currentId(p.address, p.model);
    Status sent;
    if (auto c = id ? registry_.client(*id) : nullptr) {
        sent = c->QuitAppoint(kManual);
    } else {
        // Not registered (yet): the release must not wait for the pages to load the list.
        auto made =
            kv4590::NewUdpClient(p.id, p.address, p.model == kModelSerial ? kSerialLink : kUdpLink);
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
        appendLog({{"time", rfc3339(when)},
                   {"id", id.value_or(0)},
                   {"name", p.name},
                   {"address", p.address},
                   {"command", "QuitAppoint"},
                   {"value", nullptr},
                   {"by", "release"},
                   {"after", {{"command", p.command}, {"value", p.value}, {"minutes", p.minutes}}},
                   {"result", sent ? std::string("ok") : sent.error().text}});
    {
        // Nothing else changes this release meanwhile: commands to the controller wait for
        // `busy`, and a release in flight is not started again.
        std::lock_guard lock(mu_);
        auto it = pending_.find(key);
        if (it != pending_.end() && it->second.generation == generation) {
            if (sent) {
                pending_.erase(it);
            } else {
                it->second.error = sent.error().text;
                it->second.due = Clock::now() + kRetry;
                it->second.inFlight = false;
            }
            savePending();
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
    std::lock_guard lock(logMu_);
    for (auto it = logLines_.rbegin(); it != logLines_.rend(); ++it) {
        auto j = nlohmann::json::parse(*it, nullptr, false);
        if (j.is_discarded() || !j.is_object()) continue;
        if (j.value("address", std::string()) != target->address) continue;
        out.push_back(std::move(j));
        if (static_cast<std::int64_t>(out.size()) >= limit) break;
    }
    return out;
}

}  // namespace quorvel::operation
