// The device registry: controllers, their clients and online status, and the history file.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "operation/history.hpp"
#include "operation/operation.hpp"
#include "platform/process.hpp"
#include "signal/2017/kv4590/link.hpp"
#include "signal/2017/kv4590/udp_client.hpp"

namespace quorvel::operation {

namespace {

constexpr int kSerialLink = 1;
constexpr int kUdpLink = 2;

Result<std::string> readWholeFile(const std::filesystem::path& path) {
    // A directory would open and read as nothing.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return fail("read " + path.string() + ": is a directory");
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("open " + path.string() + ": " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return fail("read " + path.string() + ": " + std::strerror(errno));
    return text.str();
}

// How the log names a controller: its name and where it is reached.
std::string named(const SignalInfo& s) {
    return fmt::format("\"{}\" [{}]", s.Name, s.Address);
}

bool sameLink(const SignalInfo& a, const SignalInfo& b) {
    if (a.Model != b.Model) return false;
    if (a.Model == kModelUdp) return a.Ip == b.Ip && a.Port == b.Port;
    if (a.Model == kModelSerial) return a.Address == b.Address;
    return true;
}

// Whether a stored record is the controller already registered as `listed`: the same link, and
// for a controller without one, the same name and address as well.
bool sameController(const SignalInfo& listed, const SignalInfo& stored) {
    if (!sameLink(listed, stored)) return false;
    if (listed.Model == kModelUdp || listed.Model == kModelSerial) return true;
    return listed.Name == stored.Name && listed.Address == stored.Address;
}

}  // namespace

Operation::Operation(std::filesystem::path historyFile) : historyFile_(std::move(historyFile)) {
    const auto dir =
        historyFile_.has_parent_path() ? historyFile_.parent_path() : std::filesystem::path(".");
    manual_ = std::make_unique<ManualControl>(*this, dir);
}

Operation::~Operation() {
    manual_.reset();  // its timer reaches into the tables
    std::map<std::int64_t, std::shared_ptr<signal::Client>> clients;
    {
        std::lock_guard lock(registry_);
        clients.swap(clients_);
    }
    for (auto& [id, c] : clients) c->Close();
    tasks_.wait();
}

void Operation::setEventSink(std::shared_ptr<EventSink> sink) {
    {
        std::lock_guard lock(sinkMutex_);
        sink_ = sink;
    }
    // The pages hear about every change of the pending releases as "manual".
    std::weak_ptr<EventSink> weak = sink;
    manual_->setEventSink([weak](const nlohmann::json& data) {
        if (auto s = weak.lock()) s->emit("manual", data);
    });
}

void Operation::emitOnline(std::int64_t status) {
    emitEvent("online", status);
}

Result<std::shared_ptr<signal::Client>> Operation::makeClient(SignalInfo& record) {
    if (clientMaker_) return clientMaker_(record);
    switch (record.Model) {
        case kModelSerial:
            return kv4590::NewUdpClient(record.ID, record.Address, kSerialLink,
                                        {.fixedWait = record.FixedWait});
        case kModelUdp:
            record.Address = fmt::format("{}:{}", record.Ip, record.Port);
            return kv4590::NewUdpClient(record.ID, record.Address, kUdpLink);
        default:
            return std::shared_ptr<signal::Client>();
    }
}

Result<SignalInfo> Operation::Add(SignalInfo info) {
    SignalInfo record = std::move(info);
    {
        std::lock_guard lock(registry_);
        record.ID = ++idCounter_;
    }
    auto made = makeClient(record);
    // A link that cannot be made now (say, a serial adapter not plugged in) still names the
    // operator's controller: it is listed and stored like any other, and can be reconnected.
    if (!made) record.Status = kStatusLinkFailed;
    std::shared_ptr<signal::Client> client = made ? *made : nullptr;
    // Loading puts back what the file already holds.
    const bool store = record.Version != kVersionLoading;
    std::uint64_t change = 0;
    {
        std::lock_guard lock(registry_);
        controllers_[record.ID] = record;
        if (client) clients_[record.ID] = client;
        if (store) {
            change = ++changes_;
            undo_.push_back({change, [this, id = record.ID, client] {
                                 controllers_.erase(id);
                                 if (auto c = clients_.find(id);
                                     c != clients_.end() && c->second == client)
                                     clients_.erase(c);
                             }});
        }
    }
    const auto linkError = made ? std::string() : made.error().text;
    if (!store) {
        // A load says how many it read in one line (see LoadHistory); a link that fails has
        // its own.
        if (!made)
            SPDLOG_INFO("controller {} loaded: the link cannot be made: {}", named(record),
                        linkError);
        if (client) startClientTasks(record.ID, client);
        return record;
    }
    if (auto stored = storeHistory(change); !stored) {
        // Not in the file, so not listed either: the table is as the file has it.
        if (client) client->Close();
        SPDLOG_ERROR("controller {} not added: {}", named(record), stored.error().text);
        return std::unexpected(stored.error());
    }
    if (!made)
        SPDLOG_INFO("controller {} added: the link cannot be made: {}", named(record), linkError);
    else
        SPDLOG_INFO("controller {} added", named(record));
    // Every open page learns of the new row, whatever its link does.
    emitEvent(kListEvent, record.ID);
    if (client) startClientTasks(record.ID, client);
    return record;
}

void Operation::startClientTasks(std::int64_t id, const std::shared_ptr<signal::Client>& c) {
    // Start-up: the version, then "online" so that the pages fetch the list again.
    auto startup = tasks_.start([this, id, c] {
        auto version = c->ReadDeviceVersion();
        bool listed;
        {
            std::lock_guard lock(registry_);
            auto it = controllers_.find(id);
            listed = it != controllers_.end();
            if (listed) it->second.Version = version ? *version : std::string();
        }
        if (listed) emitOnline(kStatusOnline);
    });
    if (!startup) SPDLOG_ERROR("controller {}: start-up task: {}", id, startup.error().text);
    auto heart = tasks_.start([this, c] {
        c->Heart(
            [this, source = c.get()](std::int64_t id, int status) { beat(source, id, status); });
    });
    if (!heart) SPDLOG_ERROR("controller {}: heartbeat task: {}", id, heart.error().text);
}

void Operation::heartHandle(std::int64_t id, int status) {
    beat(nullptr, id, status);
}

void Operation::beat(const signal::Client* source, std::int64_t id, int status) {
    std::shared_ptr<signal::Client> versionFrom;
    {
        std::lock_guard lock(registry_);
        if (source) {
            auto c = clients_.find(id);
            if (c == clients_.end() || c->second.get() != source) return;
        }
        auto it = controllers_.find(id);
        if (it == controllers_.end() || it->second.Status == status) return;
        it->second.Status = status;
        SPDLOG_INFO("controller {} {}", named(it->second),
                    status == kStatusOnline ? "online" : "offline");
        if (status == kStatusOnline && it->second.Version.empty()) {
            auto c = clients_.find(id);
            if (c != clients_.end()) versionFrom = c->second;
        }
    }
    if (versionFrom) {
        // The exchange runs without the registry lock; the record may be gone by then.
        auto version = versionFrom->ReadDeviceVersion();
        std::lock_guard lock(registry_);
        auto it = controllers_.find(id);
        if (it != controllers_.end() && it->second.Version.empty())
            it->second.Version = version ? *version : std::string();
    }
    emitOnline(status);
}

Status Operation::ReConnect(std::int64_t id) {
    SignalInfo record;
    {
        std::lock_guard lock(registry_);
        auto it = controllers_.find(id);
        // Deleted meanwhile: there is nothing to reconnect.
        if (it == controllers_.end()) return {};
        record = it->second;
    }
    auto made = makeClient(record);
    if (!made) {
        {
            std::lock_guard lock(registry_);
            auto it = controllers_.find(id);
            if (it != controllers_.end()) it->second.Status = kStatusReconnectFailed;
        }
        SPDLOG_INFO("controller {} not reconnected: {}", named(record), made.error().text);
        // The other pages show the failed status too; no beat will tell them.
        emitEvent(kListEvent, id);
        return fail("Conenct error :" + made.error().text);
    }
    std::shared_ptr<signal::Client> replaced;
    {
        std::lock_guard lock(registry_);
        auto it = controllers_.find(id);
        if (it == controllers_.end() || !*made) {
            // Deleted while the link was being made, or a controller without a link.
            if (*made) (*made)->Close();
            return {};
        }
        it->second.Address = record.Address;
        auto& slot = clients_[id];
        replaced = std::exchange(slot, *made);
    }
    // The replaced client must stop beating and let go of its port or socket.
    if (replaced) replaced->Close();
    SPDLOG_INFO("controller {} reconnected", named(record));
    startClientTasks(id, *made);
    return {};
}

Result<SignalInfo> Operation::Edit(SignalInfo info) {
    const std::int64_t id = info.ID;
    SignalInfo record;
    std::shared_ptr<signal::Client> old;
    {
        std::lock_guard lock(registry_);
        auto it = controllers_.find(id);
        if (it == controllers_.end()) return fail(fmt::format("no controller with id {}", id));
        record = it->second;
        // Out of the table first: the old client's last beats are ignored from here on.
        if (auto ci = clients_.find(id); ci != clients_.end()) {
            old = std::move(ci->second);
            clients_.erase(ci);
        }
    }
    // Closed before the new link is made: a serial adapter that comes back under the same name
    // must be free to be opened again.
    if (old) old->Close();

    const bool relinked = !sameLink(record, info);
    record.Name = std::move(info.Name);
    record.Model = info.Model;
    record.Address = std::move(info.Address);
    record.Ip = std::move(info.Ip);
    record.Port = info.Port;
    record.Canalization = info.Canalization;
    record.FixedWait = info.FixedWait;
    if (relinked) {
        // Nothing is known of the new link until its first beat.
        record.Status = kStatusOffline;
        record.Version.clear();
    }
    auto made = makeClient(record);
    if (!made) record.Status = kStatusLinkFailed;
    std::shared_ptr<signal::Client> client = made ? *made : nullptr;
    std::uint64_t change;
    SignalInfo before;
    {
        std::lock_guard lock(registry_);
        auto it = controllers_.find(id);
        if (it == controllers_.end()) {
            // Deleted while the link was being made.
            if (client) client->Close();
            return fail(fmt::format("no controller with id {}", id));
        }
        before = std::exchange(it->second, record);
        if (client) clients_[id] = client;
        change = ++changes_;
        undo_.push_back({change, [this, before, client] {
                             if (auto r = controllers_.find(before.ID); r != controllers_.end())
                                 r->second = before;
                             if (auto c = clients_.find(before.ID);
                                 c != clients_.end() && c->second == client)
                                 clients_.erase(c);
                         }});
    }
    // Answered once the file holds the change, as Add and Delete are.
    if (auto stored = storeHistory(change); !stored) {
        // The table holds the controller as the file has it again; so does its link.
        if (client) client->Close();
        relink(id);
        SPDLOG_ERROR("controller {} not edited: {}", named(before), stored.error().text);
        return std::unexpected(stored.error());
    }
    if (made)
        SPDLOG_INFO("controller {} edited", named(record));
    else
        SPDLOG_INFO("controller {} edited: the link cannot be made: {}", named(record),
                    made.error().text);
    if (client) startClientTasks(id, client);
    emitOnline(record.Status);
    return record;
}

void Operation::relink(std::int64_t id) {
    SignalInfo record;
    {
        std::lock_guard lock(registry_);
        auto it = controllers_.find(id);
        if (it == controllers_.end() || clients_.contains(id)) return;
        record = it->second;
    }
    auto made = makeClient(record);
    std::shared_ptr<signal::Client> client = made ? *made : nullptr;
    {
        std::lock_guard lock(registry_);
        auto it = controllers_.find(id);
        if (it == controllers_.end() || clients_.contains(id)) {
            if (client) client->Close();
            return;
        }
        if (!made) it->second.Status = kStatusLinkFailed;
        if (client) clients_[id] = client;
    }
    if (client) startClientTasks(id, client);
    emitOnline(record.Status);
}

Status Operation::Delete(std::int64_t id) {
    std::shared_ptr<signal::Client> c;
    std::optional<SignalInfo> gone;
    std::uint64_t change;
    {
        std::lock_guard lock(registry_);
        if (auto it = controllers_.find(id); it != controllers_.end()) {
            gone = it->second;
            if (auto ci = clients_.find(id); ci != clients_.end()) {
                c = std::move(ci->second);
                clients_.erase(ci);
            }
            controllers_.erase(it);
            change = ++changes_;
            // The client is closed once the file no longer holds the controller; until then
            // its beats are ignored, and it is put back if the file cannot be written.
            undo_.push_back({change, [this, record = *gone, c] {
                                 controllers_.emplace(record.ID, record);
                                 if (c) clients_.emplace(record.ID, c);
                             }});
        } else {
            // Gone already, perhaps by a Delete on another thread whose write is still on its
            // way: answered, as that one is, once the file holds every change made so far.
            change = changes_;
        }
    }
    if (!gone) {
        auto stored = storeHistory(change);
        // That other Delete failed and the controller is listed again.
        if (!stored && registered(id)) return stored;
        return {};
    }
    if (auto stored = storeHistory(change); !stored) {
        SPDLOG_ERROR("controller {} not deleted: {}", named(*gone), stored.error().text);
        return stored;
    }
    if (c) c->Close();
    SPDLOG_INFO("controller {} deleted", named(*gone));
    emitEvent(kListEvent, id);
    return {};
}

bool Operation::registered(std::int64_t id) {
    std::lock_guard lock(registry_);
    return controllers_.contains(id);
}

std::vector<SignalInfo> Operation::Get() {
    std::lock_guard lock(registry_);
    std::vector<SignalInfo> out;
    out.reserve(controllers_.size());
    for (const auto& [id, s] : controllers_) out.push_back(s);
    return out;
}

std::shared_ptr<signal::Client> Operation::client(std::int64_t id) {
    std::lock_guard lock(registry_);
    auto it = clients_.find(id);
    return it == clients_.end() ? nullptr : it->second;
}

bool Operation::offline(std::int64_t id) {
    std::lock_guard lock(registry_);
    auto it = controllers_.find(id);
    return it != controllers_.end() && it->second.Status == kStatusOffline;
}

Result<std::vector<std::string>> Operation::LoadComm() {
    return kv4590::listSerialPorts();
}

Status Operation::storeHistory(std::uint64_t change) {
    std::unique_lock lock(historyState_);
    historyStored_.wait(lock, [&] { return settled_ >= change || !writing_; });
    if (settled_ < change) {
        writing_ = true;
        lock.unlock();
        writeSnapshot();
        lock.lock();
        writing_ = false;
        historyStored_.notify_all();
    }
    // Settled by this write or by one that began after the change.
    for (auto it = failures_.rbegin(); it != failures_.rend(); ++it)
        if (change > it->after && change <= it->through) return fail(it->error);
    return {};
}

void Operation::waitForHistoryWrites() {
    std::unique_lock lock(historyState_);
    historyStored_.wait(lock, [&] { return !writing_; });
}

Status Operation::writeHistory() {
    std::uint64_t change;
    {
        std::lock_guard lock(registry_);
        change = ++changes_;
    }
    return storeHistory(change);
}

std::uint64_t Operation::writeSnapshot() {
    std::lock_guard writer(historyWriter_);
    History history;
    std::uint64_t held;
    {
        std::lock_guard lock(registry_);
        held = changes_;
        history.Signal.reserve(controllers_.size());
        for (const auto& [id, s] : controllers_) history.Signal.push_back(s);
    }
    Status written;
    try {
        written = writeFileReplacing(historyFile_, historyToYaml(history));
    } catch (const std::exception& e) {
        // The text could not be made (out of memory, say): a write that failed.
        written = fail("write " + historyFile_.string() + ": " + e.what());
    }
    std::uint64_t after;
    {
        std::lock_guard lock(historyState_);
        after = settled_;
    }
    {
        std::lock_guard lock(registry_);
        // The changes the snapshot held are on disk now, or, when the file could not be written,
        // taken back (newest first) before any other write can take a snapshot: the table holds
        // what the file holds, and nothing a caller is told failed comes back later.
        auto end = std::find_if(undo_.begin(), undo_.end(),
                                [&](const Undo& u) { return u.change > held; });
        if (!written)
            for (auto it = std::make_reverse_iterator(end); it != undo_.rend(); ++it) it->apply();
        undo_.erase(undo_.begin(), end);
    }
    std::lock_guard lock(historyState_);
    if (!written) {
        SPDLOG_ERROR("{}", written.error().text);
        failures_.push_back({after, held, "not saved: " + written.error().text});
        // A caller reads its outcome as soon as the write it waited for ends.
        if (failures_.size() > kKeptFailures) failures_.erase(failures_.begin());
    }
    settled_ = std::max(settled_, held);
    return held;
}

void Operation::LoadHistory() {
    // Held until every stored controller is back in the table: a write asked for meanwhile (an
    // Add on another thread) waits, instead of storing a half-loaded table over the file; and
    // no writer may replace the file between reading it and keeping a bad one aside.
    std::lock_guard writer(historyWriter_);
    // Every page loads the file when it opens (another tab, the window reloaded), but the file
    // is read once a run: from then on each change is in the table before it is in the file,
    // so the table is the newer of the two, and loading again would bring back a controller
    // deleted meanwhile or renumber the list under the pages already open.
    if (std::exchange(historyLoaded_, true)) return;
    ParsedHistory parsed;
    {
        // Only a write of this program could still be using a temporary file, and none runs
        // now: any that are there were left by a run that ended in the middle of a write.
        for (const auto& stale : removeStaleTemporaries(historyFile_))
            SPDLOG_INFO("removed {}, left by an unfinished write", stale.string());
        std::error_code missing;
        if (!std::filesystem::exists(historyFile_, missing) && !missing) {
            // Every first start: nothing stored yet.
            SPDLOG_INFO("{} does not exist yet: no controllers stored", historyFile_.string());
            return;
        }
        auto text = readWholeFile(historyFile_);
        if (!text) {
            SPDLOG_ERROR("{}", text.error().text);
            // A file that is there but cannot be read would be replaced by the next add or
            // delete: move it aside so that nothing it holds is lost.
            std::error_code ec;
            if (std::filesystem::is_regular_file(historyFile_, ec)) {
                auto moved = preserveBadFile(historyFile_, true);
                if (moved)
                    SPDLOG_ERROR("{} cannot be read; moved to {}", historyFile_.string(),
                                 moved->string());
                else
                    SPDLOG_ERROR("{}", moved.error().text);
            }
            return;
        }
        parsed = parseHistory(*text);
        if (!parsed.problem.empty()) {
            // The next add or delete rewrites the file from what could be read: keep the
            // original for the operator.
            auto kept = preserveBadFile(historyFile_);
            if (kept)
                SPDLOG_ERROR("{} does not parse: {}; kept as {}", historyFile_.string(),
                             parsed.problem, kept->string());
            else
                SPDLOG_ERROR("{} does not parse: {}; {}", historyFile_.string(), parsed.problem,
                             kept.error().text);
        }
    }
    // A controller registered before the file was read (an add on another thread, answered
    // once the file held it) keeps its id, client and status; only what is not registered yet
    // is added, and nothing registered is dropped.
    const std::vector<SignalInfo> listed = Get();
    std::vector<bool> matched(listed.size(), false);
    std::size_t added = 0;
    for (const auto& stored : parsed.history.Signal) {
        bool known = false;
        for (std::size_t i = 0; i < listed.size() && !known; ++i) {
            if (!matched[i] && sameController(listed[i], stored)) matched[i] = known = true;
        }
        if (known) continue;
        SignalInfo info;
        info.Name = stored.Name;
        info.Address = stored.Address;
        info.Status = stored.Status;
        info.Model = stored.Model;
        info.Ip = stored.Ip;
        info.Port = stored.Port;
        info.Canalization = stored.Canalization;
        info.FixedWait = stored.FixedWait;
        info.Version = kVersionLoading;
        (void)Add(std::move(info));  // a load writes nothing, so it cannot fail
        ++added;
    }
    std::error_code ec;
    const auto where = std::filesystem::absolute(historyFile_, ec);
    const auto n = parsed.history.Signal.size();
    const auto kept = n - added;
    if (kept == 0)
        SPDLOG_INFO("{} controller{} loaded from {}", n, n == 1 ? "" : "s",
                    (ec ? historyFile_ : where).string());
    else
        SPDLOG_INFO("{} controller{} loaded from {}, {} already listed", added,
                    added == 1 ? "" : "s", (ec ? historyFile_ : where).string(), kept);
    // Pages already open learn of the new rows (one without a link sends no "online").
    if (added > 0 && !listed.empty()) emitEvent(kListEvent, 0);
}

std::uint64_t raiseOpenFileLimit() {
    return platform::raiseOpenFileLimit();
}

}  // namespace quorvel::operation
