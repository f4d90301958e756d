// Configuration snapshots for the pages: take, load, compare, restore, and the fingerprint of
// each controller's last snapshot.
#include <spdlog/spdlog.h>

#include "operation/operation.hpp"
#include "snapshot/snapshot.hpp"

namespace quorvel::operation {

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

Result<snapshot::RestoreReport> Operation::RestoreSnapshot(std::int64_t id, const std::string& yaml,
                                                           std::int64_t identity) {
    // Nothing reaches the controller from a file that does not read whole.
    auto s = snapshot::fromYaml(yaml);
    if (!s) return std::unexpected(s.error());
    auto c = client(id);
    if (!c) return snapshot::RestoreReport{};
    SPDLOG_INFO("controller {}: restoring the snapshot taken {} from {}", id, s->Taken,
                s->Controller.Address);
    auto report =
        snapshot::restore(*c, s->Config, {.identity = identity != 0},
                          [&](int n, int of, std::string_view family, std::uint64_t frames) {
                              emitEvent("snapshot", {{"id", id},
                                                     {"stage", "restore"},
                                                     {"n", n},
                                                     {"of", of},
                                                     {"family", family},
                                                     {"frames", frames}});
                          });
    // The screens' caches no longer say what the controller holds.
    {
        std::lock_guard lock(caches_);
        planCache_.erase(id);
        stageCache_.erase(id);
    }
    if (report.ReadBack && report.ReadBackError.empty()) {
        // The read-back is a snapshot of the controller as it now is.
        const auto fp = snapshot::fingerprint(report.Held);
        {
            std::lock_guard lock(fingerprintsMutex_);
            fingerprints_[id] = fp;
        }
        emitEvent("fingerprint", {{"id", id}, {"fingerprint", fp}});
    }
    if (!report.Failed.empty())
        SPDLOG_ERROR("controller {}: restore refused at {}: {}", id, report.Failed, report.Error);
    else
        SPDLOG_INFO("controller {}: restore written, {} frames, {} differences after", id,
                    report.Frames, report.Remaining.size());
    return report;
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
