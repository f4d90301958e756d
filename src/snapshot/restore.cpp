/*
 * Sends a stored configuration to a controller one family at a time, then reads the controller
 * again to see what still differs. The whole configuration is first checked with unsendable, and a
 * finding ends the call before the first write. Otherwise restoredFamilies picks the families and
 * their order, writesOf turns each into a list of deferred writes, and the loop runs them until
 * one is refused. The read-back through take and diff follows either way, so the report describes
 * the controller's state after a partial restore too.
 */
#include "snapshot/restore.hpp"

#include <algorithm>
#include <functional>
#include <utility>

namespace quorvel::snapshot {

namespace {

using Writes = std::vector<std::function<Status()>>;

// The writes of one family, in the order they go out. Empty lists are not sent: there is
// nothing in them to write.
Writes writesOf(std::string_view family, signal::Client& c, const Configuration& cfg) {
    // The closures refer to the client and the configuration instead of copying them, so both must
    // outlive the returned list. A family whose lists are all empty, or a name that matches no
    // branch, gives an empty result, which restore counts as written.
    Writes w;
    auto list = [&](const auto& v, auto write) {
        if (!v.empty()) w.push_back([&c, &v, write] { return (c.*write)(v); });
    };
    if (family == "identity") {
        const auto& id = cfg.Ident;
        w.push_back([&] { return c.WriteInstallCross(id.InstallCross); });
        w.push_back([&] { return c.WriteDeviceID(id.DeviceId); });
        w.push_back([&] { return c.WriteCrossNum(id.CrossNum); });
        w.push_back([&] { return c.WriteUpperComputerIPV4(id.UpperComputer); });
        // Last: a new address may end this link.
        w.push_back([&] { return c.WriteIPV4(id.Network); });
    } else if (family == "time_zone") {
        w.push_back([&] { return c.WriteTimeZone(cfg.TimeZone); });
    } else if (family == "lamp_groups") {
        list(cfg.Lamps.Config, &signal::Client::WriteLightingGroupConfig);
        list(cfg.Lamps.Control, &signal::Client::WriteLightingGroupControl);
    } else if (family == "phases") {
        list(cfg.Phase.Config, &signal::Client::WritePhaseConfig);
        list(cfg.Phase.Lamps, &signal::Client::WritePhaseLamp);
        list(cfg.Phase.Control, &signal::Client::WritePhaseControl);
        list(cfg.Phase.Conflicts, &signal::Client::WritePhaseConflict);
        list(cfg.Phase.GreenIntervals, &signal::Client::WriteGreenSeptum);
        list(cfg.Phase.LateStart, &signal::Client::WriteLaterStart);
        list(cfg.Phase.EarlyEnd, &signal::Client::WriteEarlyEnd);
    } else if (family == "detectors") {
        // Detectors go out one write each, unlike the lists above, so a refusal at the third
        // leaves the first two already sent.
        for (const auto& d : cfg.Detectors)
            w.push_back([&c, &d] { return c.WriteDetectorConfig(d); });
    } else if (family == "countdown") {
        w.push_back([&] { return c.WriteCountDown(cfg.Count.Display); });
        w.push_back([&] { return c.WriteFlashConfig(cfg.Count.Flash); });
        list(cfg.Count.Jumpers, &signal::Client::WriteJumperAddress);
    } else if (family == "stages") {
        list(cfg.Stage.List, &signal::Client::WritePhaseStage);
        list(cfg.Stage.Control, &signal::Client::WritePhaseStageControl);
        list(cfg.Stage.Priority, &signal::Client::WritePriorityConfig);
        list(cfg.Stage.Emergency, &signal::Client::WriteExigenceConfig);
    } else if (family == "plans") {
        list(cfg.Plans, &signal::Client::WritePlan);
    } else if (family == "schemes") {
        list(cfg.Schemes, &signal::Client::WriteScheme);
    } else if (family == "daily_plans") {
        list(cfg.DailyPlans, &signal::Client::WriteDailyPlan);
    } else if (family == "annual_plans") {
        list(cfg.AnnualPlans, &signal::Client::WriteSchedulingData);
    }
    return w;
}

}  // namespace

std::vector<std::string> restoredFamilies(const RestoreOptions& options) {
    std::vector<std::string> out;
    // The order comes from kFamilies, not from `only`: names given there in another order, twice
    // or unknown change nothing. Asking for identity in `only` without the `identity` option
    // yields no family.
    for (auto f : kFamilies) {
        if (f == "identity" && !options.identity) continue;
        if (!options.only.empty() &&
            std::find(options.only.begin(), options.only.end(), f) == options.only.end())
            continue;
        out.emplace_back(f);
    }
    return out;
}

RestoreReport restore(signal::Client& client, const Configuration& config,
                      const RestoreOptions& options, const Progress& progress,
                      const Progress& written) {
    // Nothing is sent of a configuration holding a value that a write would cut.
    if (auto bad = unsendable(config)) {
        // The check covers the whole configuration, so the family named here may be one the
        // options leave out. Frames stays 0 and ReadBack false.
        RestoreReport refused;
        refused.Failed = bad->family;
        refused.Error = bad->text;
        refused.NotWritten = restoredFamilies(options);
        return refused;
    }
    RestoreReport report;
    const auto families = restoredFamilies(options);
    // The client's counter keeps running across calls, so every frame figure here is a difference
    // from this starting value.
    const std::uint64_t start = client.FramesSent();
    const int total = static_cast<int>(families.size());
    for (int i = 0; i < total; ++i) {
        const std::string& family = families[i];
        // After a refusal the loop goes on only to list the families that were not reached.
        if (!report.Failed.empty()) {
            report.NotWritten.push_back(family);
            continue;
        }
        if (progress) progress(i + 1, total, family, client.FramesSent() - start);
        for (auto& write : writesOf(family, client, config)) {
            // The writes before the refused one have already gone out, so a family listed as not
            // written may be partly changed on the controller.
            if (auto st = write(); !st) {
                report.Failed = family;
                report.Error = st.error().text;
                report.NotWritten.push_back(family);
                break;
            }
        }
        if (!report.Failed.empty()) continue;
        report.Written.push_back(family);
        if (written) written(i + 1, total, family, client.FramesSent() - start);
    }
    // Taken before the read-back, whose frames would otherwise be counted as writes.
    report.Frames = client.FramesSent() - start;

    // Read back what was meant to be written, and compare it with the file.
    auto now = take(client);
    // Set even when the read fails; ReadBackError tells the two cases apart, and Matches() asks
    // for both.
    report.ReadBack = true;
    if (!now) {
        report.ReadBackError = now.error().text;
    } else {
        // Compares all the families chosen, including a failed one and those after it, so an
        // interrupted restore shows what is still to be done.
        report.Remaining = diff(config, *now, families);
        report.Held = std::move(*now);
    }
    return report;
}

}  // namespace quorvel::snapshot
