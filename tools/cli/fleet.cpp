#include "fleet.hpp"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>

#include "fleet/fleet.hpp"
#include "operation/action_log.hpp"
#include "operation/history.hpp"
#include "platform/files.hpp"
#include "signal/2017/kv4590/udp_client.hpp"
#include "snapshot/journal.hpp"

namespace fs = std::filesystem;
namespace fleet = quorvel::fleet;
namespace snap = quorvel::snapshot;

namespace {

struct Usage {
    std::string text;
};

struct Parsed {
    std::string verb;  // backup, diff, push
    std::string dir;
    std::string section, snapshot;
    bool apply = false, stop = false;
    std::string journal = ".";
    std::vector<std::string> targets;    // as given; "--history FILE" expanded later
    std::vector<std::string> histories;  // the files, in the order given
    std::vector<std::size_t> historyAt;  // where each one's controllers go among the targets
};

Parsed parse(const std::vector<std::string>& args) {
    Parsed p;
    if (args.empty()) throw Usage{"fleet needs backup, diff or push"};
    p.verb = args[0];
    if (p.verb != "backup" && p.verb != "diff" && p.verb != "push")
        throw Usage{"unknown fleet command " + p.verb + " (backup, diff or push)"};
    std::vector<std::string> words;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const auto& a = args[i];
        auto value = [&](const char* what) {
            if (i + 1 >= args.size()) throw Usage{a + " needs " + what};
            return args[++i];
        };
        if (a == "--history") {
            p.histories.push_back(value("a history file"));
            p.historyAt.push_back(words.size());
            words.push_back({});  // its place among the targets
        } else if (p.verb == "push" && a == "--apply") {
            p.apply = true;
        } else if (p.verb == "push" && a == "--stop-at-first-failure") {
            p.stop = true;
        } else if (p.verb == "push" && a == "--journal") {
            p.journal = value("a directory");
        } else if (a.rfind("-", 0) == 0) {
            throw Usage{"unknown option " + a + " for fleet " + p.verb};
        } else {
            words.push_back(a);
        }
    }
    std::size_t fixed = p.verb == "push" ? 2 : 1;
    // The leading words are the directory (or section and snapshot), then the targets.
    std::size_t lead = 0;
    std::vector<std::string> head;
    std::vector<std::size_t> moved;
    for (std::size_t i = 0; i < words.size() && head.size() < fixed; ++i) {
        bool isHistory = false;
        for (auto at : p.historyAt) isHistory |= at == i;
        if (isHistory)
            throw Usage{"fleet " + p.verb + ": " +
                        (p.verb == "push" ? "SECTION and SNAPSHOT" : "DIR") +
                        " come before the targets"};
        head.push_back(words[i]);
        lead = i + 1;
    }
    if (head.size() < fixed)
        throw Usage{p.verb == "push" ? "fleet push needs SECTION SNAPSHOT TARGET..."
                                     : "fleet " + p.verb + " needs DIR TARGET..."};
    if (p.verb == "push") {
        p.section = head[0];
        p.snapshot = head[1];
        if (auto why = fleet::checkSection(p.section); !why.empty()) throw Usage{why};
    } else {
        p.dir = head[0];
    }
    p.targets.assign(words.begin() + static_cast<long>(lead), words.end());
    for (auto& at : p.historyAt) at -= lead;
    if (p.targets.empty()) throw Usage{"fleet " + p.verb + " needs at least one target"};
    for (std::size_t i = 0; i < p.targets.size(); ++i) {
        bool isHistory = false;
        for (auto at : p.historyAt) isHistory |= at == i;
        const auto& t = p.targets[i];
        if (!isHistory && !t.starts_with("udp:") && !t.starts_with("serial:"))
            throw Usage{"target " + t + ": give udp:HOST:PORT, serial:PORT or --history FILE"};
        if (!isHistory && t.find(':') + 1 == t.size()) throw Usage{"target " + t + ": no address"};
    }
    return p;
}

// A controller of the run: the engine's target and the words the output names it by.
struct Entry {
    fleet::Target target;
    std::string given;
};

fleet::Target targetOf(std::string name, std::string address, bool serial, long long id,
                       bool fixedWait) {
    fleet::Target t;
    t.Name = std::move(name);
    t.Address = std::move(address);
    if (serial) t.Lane = t.Address;
    t.CloseAfter = true;
    t.Open = [address = t.Address, serial, id,
              fixedWait]() -> quorvel::Result<std::shared_ptr<quorvel::signal::Client>> {
        auto c = quorvel::kv4590::NewUdpClientTyped(
            id, address, serial ? quorvel::kv4590::kSerial : 2, {.fixedWait = fixedWait});
        if (!c) return std::unexpected(c.error());
        return std::shared_ptr<quorvel::signal::Client>(*c);
    };
    return t;
}

std::vector<Entry> entriesOf(const Parsed& p, const FleetCommand& cmd) {
    std::vector<Entry> out;
    std::set<std::string> seen;
    auto add = [&](Entry e) {
        if (!seen.insert(e.target.Address).second)
            throw Usage{"target " + e.given + ": " + e.target.Address + " is given twice"};
        out.push_back(std::move(e));
    };
    std::size_t h = 0;
    for (std::size_t i = 0; i < p.targets.size(); ++i) {
        if (h < p.historyAt.size() && p.historyAt[h] == i) {
            const auto& file = p.histories[h++];
            std::ifstream in(quorvel::platform::pathFromUtf8(file), std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            if (!in) throw Usage{"--history " + file + ": cannot be read"};
            auto parsed = quorvel::operation::parseHistory(text.str());
            if (!parsed.problem.empty()) throw Usage{"--history " + file + ": " + parsed.problem};
            for (const auto& s : parsed.history.Signal) {
                if (s.Model != quorvel::operation::kModelSerial &&
                    s.Model != quorvel::operation::kModelUdp)
                    continue;  // no link: nothing to reach
                const bool serial = s.Model == quorvel::operation::kModelSerial;
                std::string address =
                    serial || !s.Address.empty() ? s.Address : s.Ip + ":" + std::to_string(s.Port);
                Entry e{targetOf(s.Name, address, serial, s.ID > 0 ? s.ID : cmd.id,
                                 cmd.fixedWait && serial),
                        (serial ? "serial:" : "udp:") + address};
                add(std::move(e));
            }
            continue;
        }
        const auto& t = p.targets[i];
        const bool serial = t.starts_with("serial:");
        add({targetOf("", t.substr(t.find(':') + 1), serial, cmd.id, cmd.fixedWait && serial), t});
    }
    if (out.empty()) throw Usage{"fleet " + p.verb + ": the history files list no controller"};
    return out;
}

std::string joined(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += (out.empty() ? "" : ", ") + s;
    return out;
}

std::string differences(const std::vector<snap::Difference>& d) {
    std::string out;
    for (const auto& one : d) out += (out.empty() ? "" : "; ") + snap::describe(one);
    return out;
}

// The line's word and details for a finished row.
std::pair<std::string, std::string> outcome(const Parsed& p, const fleet::Row& r) {
    const std::string n = std::to_string(r.Differences.size());
    if (r.State == "skipped") return {"failed", "skipped: " + r.Error};
    if (r.State == "failed" || r.State == "offline" || r.State == "missing" ||
        r.State == "cancelled") {
        std::string word = r.State == "cancelled" ? "failed" : r.State;
        std::string text = r.Error;
        if (!r.Differences.empty()) text += ": " + differences(r.Differences);
        if (!r.Automatic.empty())
            text += " (the configuration before is kept in " + r.Automatic + ")";
        return {word, text};
    }
    if (p.verb == "backup")
        return {"ok", r.File + " (" + std::to_string(r.Frames) + " frames, fingerprint " +
                          r.Fingerprint +
                          (r.Kept.empty() ? "" : ", the old one kept as " + r.Kept) + ")"};
    if (p.verb == "diff") {
        const std::string of = r.File + ", taken " + r.Taken;
        if (r.State == "same") return {"same", of + " (" + std::to_string(r.Frames) + " frames)"};
        return {"differs", n + " fields differ in " + joined(r.Sections) + " (" + of +
                               "): " + differences(r.Differences)};
    }
    if (!p.apply) {
        if (r.State == "same") return {"same", p.section + ": nothing would change"};
        return {"differs",
                p.section + ": " + n + " fields would change: " + differences(r.Differences)};
    }
    return {"ok", p.section + " written and read back (the configuration before is kept in " +
                      r.Automatic + ")"};
}

}  // namespace

std::string checkFleetCommand(const FleetCommand& cmd) {
    try {
        parse(cmd.args);
    } catch (const Usage& u) {
        return u.text;
    }
    return {};
}

int runFleetCommand(const FleetCommand& cmd) {
    Parsed p;
    std::vector<Entry> entries;
    try {
        p = parse(cmd.args);
        entries = entriesOf(p, cmd);
    } catch (const Usage& u) {
        std::cerr << "quorvel-cli: " << u.text << "\n";
        return 2;
    }

    fleet::Job job;
    std::unique_ptr<quorvel::operation::ActionLogFile> log;
    if (p.verb == "backup" || p.verb == "diff") {
        job.kind = p.verb == "backup" ? fleet::Kind::Backup : fleet::Kind::Drift;
        std::error_code ec;
        job.Folder = fs::absolute(quorvel::platform::pathFromUtf8(p.dir), ec);
        if (ec) job.Folder = quorvel::platform::pathFromUtf8(p.dir);
        if (job.kind == fleet::Kind::Backup && !fs::exists(job.Folder, ec))
            fs::create_directories(job.Folder, ec);
        if (!fs::is_directory(job.Folder, ec)) {
            std::cerr << p.dir << ": not a folder\n";
            return 2;
        }
    } else {
        auto s = snap::readSnapshotFile(quorvel::platform::pathFromUtf8(p.snapshot));
        if (!s) {
            std::cerr << s.error().text << "\n";
            return 2;
        }
        job.kind = p.apply ? fleet::Kind::Push : fleet::Kind::Preview;
        job.Section = p.section;
        job.Source = std::move(*s);
        std::error_code ec;
        job.SourceFile = quorvel::platform::utf8Of(
            fs::absolute(quorvel::platform::pathFromUtf8(p.snapshot), ec));
        if (ec) job.SourceFile = p.snapshot;
        job.StopAtFirstFailure = p.stop;
        job.JournalDir = quorvel::platform::pathFromUtf8(p.journal);
        if (p.apply) {
            // The operator action log of the program run in that directory.
            log = std::make_unique<quorvel::operation::ActionLogFile>(job.JournalDir /
                                                                      "actions.jsonl");
            job.LogAction = [&log, &p](const fleet::Target& t, const fleet::Row& r) {
                nlohmann::json entry{{"time", snap::utcNow()},
                                     {"id", 0},
                                     {"name", t.Name},
                                     {"address", t.Address},
                                     {"command", "PushSection"},
                                     {"value", {{"section", p.section}, {"file", r.File}}},
                                     {"by", "operator"},
                                     {"result", r.State == "done" ? std::string("ok") : r.Error}};
                return log->append(
                    entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
            };
        }
    }

    std::vector<fleet::Target> targets;
    for (const auto& e : entries) targets.push_back(e.target);
    std::mutex out;
    job.OnRow = [&](std::size_t i, const fleet::Row& r) {
        std::lock_guard lock(out);
        if (!r.finished())
            std::cerr << entries[i].given << ": " << r.State << " " << r.N << " of " << r.Of << " ("
                      << r.Family << ")\n";
        else
            std::cerr << entries[i].given << ": " << r.State << "\n";
    };
    const auto start = std::chrono::steady_clock::now();
    const auto rows = fleet::run(job, targets);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    bool good = true;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto [word, details] = outcome(p, rows[i]);
        good &= word == "ok" || word == "same";
        std::cout << word << ' ' << entries[i].given << ' ' << details << "\n";
    }
    const auto sum = fleet::summarize(rows, seconds);
    std::cerr << "fleet " << p.verb << ": " << rows.size() << " controllers in "
              << fmt::format("{:.2f}", seconds) << " s: " << nlohmann::json(sum).dump() << "\n";
    return good ? 0 : 1;
}
