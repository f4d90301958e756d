// Configuration snapshots for the pages: take, load, compare, restore, and the fingerprint of
// each controller's last snapshot.
#include <spdlog/spdlog.h>

#include "operation/operation.hpp"
#include "platform/files.hpp"
#include "snapshot/snapshot.hpp"

namespace quorvel::operation {

namespace fs = std::filesystem;

namespace {

SnapshotView viewOf(const snapshot::Snapshot& s) {
    return {snapshot::toJson(s), snapshot::toYaml(s), snapshot::fingerprint(s.Config)};
}

}  // namespace

void Operation::emitEvent(const std::string& event, const nlohmann::json& data) {
    std::shared_ptr<EventSink> sink;
    {
        std::lock_guard lock(sinkMutex_);
        sink = sink_;
    }
    if (!sink) return;
    try {
        sink->emit(event, data);
    } catch (const std::exception& e) {
        SPDLOG_ERROR("{} event: {}", event, e.what());
    }
}

Result<snapshot::Configuration> Operation::takeConfiguration(std::int64_t id, signal::Client& c) {
    auto config =
        snapshot::take(c, [&](int n, int of, std::string_view family, std::uint64_t frames) {
            emitEvent("snapshot", {{"id", id},
                                   {"stage", "take"},
                                   {"n", n},
                                   {"of", of},
                                   {"family", family},
                                   {"frames", frames}});
        });
    if (!config) {
        SPDLOG_ERROR("controller {}: snapshot: {}", id, config.error().text);
        return config;
    }
    const auto fp = snapshot::fingerprint(*config);
    {
        std::lock_guard lock(fingerprintsMutex_);
        fingerprints_[id] = fp;
    }
    emitEvent("fingerprint", {{"id", id}, {"fingerprint", fp}});
    return config;
}

Result<SnapshotView> Operation::TakeSnapshot(std::int64_t id) {
    auto c = client(id);
    if (!c) return SnapshotView{};
    snapshot::Snapshot s;
    {
        std::lock_guard lock(registry_);
        if (auto it = controllers_.find(id); it != controllers_.end())
            s.Controller = {it->second.Name, it->second.Address, it->second.Version};
    }
    s.Taken = snapshot::utcNow();
    auto config = takeConfiguration(id, *c);
    if (!config) return std::unexpected(config.error());
    s.Config = std::move(*config);
    SPDLOG_INFO("controller {}: snapshot taken, {} frames", id, c->FramesSent());
    return viewOf(s);
}

Result<SnapshotView> Operation::LoadSnapshot(const std::string& yaml) {
    auto s = snapshot::fromYaml(yaml);
    if (!s) return std::unexpected(s.error());
    return viewOf(*s);
}

Result<std::vector<snapshot::Difference>> Operation::CompareSnapshots(const SnapshotSide& a,
                                                                      const SnapshotSide& b) {
    auto side = [&](const SnapshotSide& one) -> Result<snapshot::Configuration> {
        if (!one.Yaml.empty()) {
            auto s = snapshot::fromYaml(one.Yaml);
            if (!s) return std::unexpected(s.error());
            return std::move(s->Config);
        }
        auto c = client(one.Id);
        if (!c) return std::unexpected(Error{"no link to controller " + std::to_string(one.Id)});
        return takeConfiguration(one.Id, *c);
    };
    auto left = side(a);
    if (!left) return std::unexpected(left.error());
    auto right = side(b);
    if (!right) return std::unexpected(right.error());
    return snapshot::diff(*left, *right);
}

fs::path Operation::journalDir() const {
    return historyFile_.has_parent_path() ? historyFile_.parent_path() : fs::path(".");
}

Result<snapshot::RestoreReport> Operation::restoreJournaled(std::int64_t id,
                                                            const snapshot::Snapshot& s,
                                                            snapshot::RestoreTarget target,
                                                            snapshot::RestoreOptions options) {
    auto c = client(id);
    if (!c) return fail("no link to controller " + std::to_string(id));
    {
        std::lock_guard lock(registry_);
        auto it = controllers_.find(id);
        if (it == controllers_.end()) return fail("no link to controller " + std::to_string(id));
        target.Controller = {it->second.Name, it->second.Address, it->second.Version};
    }
    target.Dir = journalDir();
    SPDLOG_INFO("controller {}: restoring {}, the snapshot taken {} from {}", id, target.File,
                s.Taken, s.Controller.Address);
    auto progressOf = [&](const char* stage) {
        return [this, id, stage](int n, int of, std::string_view family, std::uint64_t frames) {
            emitEvent("snapshot", {{"id", id},
                                   {"stage", stage},
                                   {"n", n},
                                   {"of", of},
                                   {"family", family},
                                   {"frames", frames}});
        };
    };
    auto report = snapshot::restoreWithJournal(*c, s, target, options, progressOf("restore"),
                                               progressOf("before"));
    emitEvent("restores", id);
    if (!report) {
        SPDLOG_ERROR("controller {}: restore: {}", id, report.error().text);
        return report;
    }
    // The screens' caches no longer say what the controller holds.
    {
        std::lock_guard lock(caches_);
        planCache_.erase(id);
        stageCache_.erase(id);
    }
    if (report->ReadBack && report->ReadBackError.empty()) {
        // The read-back is a snapshot of the controller as it now is.
        const auto fp = snapshot::fingerprint(report->Held);
        {
            std::lock_guard lock(fingerprintsMutex_);
            fingerprints_[id] = fp;
        }
        emitEvent("fingerprint", {{"id", id}, {"fingerprint", fp}});
    }
    if (!report->Failed.empty())
        SPDLOG_ERROR("controller {}: restore refused at {}: {}; the journal stays", id,
                     report->Failed, report->Error);
    else
        SPDLOG_INFO("controller {}: restore written, {} frames, {} differences after", id,
                    report->Frames, report->Remaining.size());
    return report;
}

Result<snapshot::RestoreReport> Operation::RestoreSnapshot(std::int64_t id, const std::string& yaml,
                                                           std::int64_t identity,
                                                           const std::string& file) {
    // Nothing reaches the controller from a file that does not read whole.
    auto s = snapshot::fromYaml(yaml);
    if (!s) return std::unexpected(s.error());
    snapshot::RestoreTarget target;
    target.File = file.empty() ? "snapshot.yaml" : file;
    target.Text = yaml;  // kept beside the journal, to be written again if need be
    snapshot::RestoreOptions options;
    options.identity = identity != 0;
    return restoreJournaled(id, *s, std::move(target), std::move(options));
}

std::vector<snapshot::InterruptedRestore> Operation::InterruptedRestores() {
    auto found = snapshot::interruptedRestores(journalDir());
    {
        std::lock_guard lock(registry_);
        for (auto& r : found)
            for (const auto& [id, info] : controllers_)
                if (!r.Journal.Address.empty() && info.Address == r.Journal.Address &&
                    info.Model != 1)
                    r.Id = id;
    }
    std::lock_guard lock(journalsLoggedMutex_);
    for (const auto& r : found) {
        if (!journalsLogged_.insert(r.Key).second) continue;
        if (!r.Problem.empty())
            SPDLOG_WARN("unfinished restore {}: {}", r.Path, r.Problem);
        else
            SPDLOG_WARN("unfinished restore of {} from {}: {} of {} families written, started {}",
                        r.Journal.Address, r.Journal.File, r.Journal.Done, r.Journal.Total,
                        r.Journal.Started);
    }
    return found;
}

Result<snapshot::RestoreReport> Operation::finishRestore(std::int64_t id, bool rollBack) {
    auto c = client(id);
    std::string address;
    {
        std::lock_guard lock(registry_);
        if (auto it = controllers_.find(id); it != controllers_.end()) address = it->second.Address;
    }
    if (!c || address.empty()) return fail("no link to controller " + std::to_string(id));
    auto unfinished = snapshot::interruptedRestore(journalDir(), snapshot::journalKey(address));
    if (!unfinished) return fail("no unfinished restore of controller " + std::to_string(id));
    if (!unfinished->Problem.empty()) return fail(unfinished->Problem);
    const auto& journal = unfinished->Journal;
    const std::string path = rollBack ? journal.Automatic : journal.Snapshot;
    const fs::path file = platform::pathFromUtf8(path);  // the journal keeps paths as UTF-8
    auto s = snapshot::readSnapshotFile(file);
    if (!s) return std::unexpected(s.error());
    snapshot::RestoreTarget target;
    target.File = rollBack ? platform::utf8Of(file.filename()) : journal.File;
    target.Snapshot = path;
    // A section pushed to many controllers is finished, or rolled back, in that section only.
    snapshot::RestoreOptions options;
    options.identity = journal.Identity;
    options.only = journal.Families;
    return restoreJournaled(id, *s, std::move(target), std::move(options));
}

Result<snapshot::RestoreReport> Operation::ResumeRestore(std::int64_t id) {
    return finishRestore(id, false);
}

Result<snapshot::RestoreReport> Operation::RollBackRestore(std::int64_t id) {
    return finishRestore(id, true);
}

Status Operation::DismissRestore(const std::string& key) {
    auto st = snapshot::dismissRestore(journalDir(), key);
    if (st) {
        SPDLOG_INFO("unfinished restore {} dismissed", key);
        emitEvent("restores", 0);
    }
    return st;
}

std::map<std::string, std::string> Operation::Fingerprints() {
    std::map<std::string, std::string> out;
    std::lock_guard registry(registry_);
    std::lock_guard lock(fingerprintsMutex_);
    for (const auto& [id, fp] : fingerprints_)
        if (controllers_.count(id)) out[std::to_string(id)] = fp;
    return out;
}

}  // namespace quorvel::operation
