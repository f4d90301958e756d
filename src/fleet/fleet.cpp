#include "fleet/fleet.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#include "platform/calendar.hpp"
#include "platform/durable_file.hpp"
#include "platform/files.hpp"
#include "snapshot/journal.hpp"
#include "snapshot/restore.hpp"

namespace quorvel::fleet {

std::string_view kindName(Kind k) {
    switch (k) {
        case Kind::Backup:
            return "backup";
        case Kind::Drift:
            return "drift";
        case Kind::Preview:
            return "preview";
        case Kind::Push:
            return "push";
    }
    return "";
}

bool Row::finished() const {
    return State != "waiting" && State != "reading" && State != "writing";
}

Summary summarize(const std::vector<Row>& rows, double seconds) {
    Summary s;
    s.Seconds = seconds;
    for (const auto& r : rows) {
        const auto& st = r.State;
        if (st == "done")
            ++s.Done;
        else if (st == "failed")
            ++s.Failed;
        else if (st == "same")
            ++s.Same;
        else if (st == "differs")
            ++s.Differs;
        else if (st == "missing")
            ++s.Missing;
        else if (st == "offline")
            ++s.Offline;
        else if (st == "skipped")
            ++s.Skipped;
        else if (st == "cancelled")
            ++s.Cancelled;
        else
            ++s.Waiting;
    }
    return s;
}

std::vector<std::string> pushableSections() {
    std::vector<std::string> out;
    for (auto f : snapshot::kFamilies)
        if (f != "identity") out.emplace_back(f);
    return out;
}

std::string checkSection(std::string_view section) {
    if (section == "identity") return "identity belongs to one controller; it is never pushed";
    std::string known;
    for (const auto& f : pushableSections()) {
        if (f == section) return {};
        known += (known.empty() ? "" : ", ") + f;
    }
    return "unknown section " + std::string(section) + " (one of " + known + ")";
}

namespace {

namespace fs = std::filesystem;

// A controller that did not answer (or could not be reached), as the link words it.
bool noAnswer(std::string_view error) {
    for (std::string_view t : {"no response", "i/o timeout", "Connection refused"})
        if (error.find(t) != std::string_view::npos) return true;
    return false;
}

std::vector<std::string> sectionsOf(const std::vector<snapshot::Difference>& d) {
    std::vector<std::string> out;
    for (const auto& one : d)
        if (std::find(out.begin(), out.end(), one.Family) == out.end()) out.push_back(one.Family);
    return out;
}

// The date a snapshot file was taken, for the name it is kept under: its header's, or the
// file's own modification time when it does not read.
// Only the header's line is looked at (a whole file is parsed only where its content matters).
std::string takenOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    for (int n = 0; n < 8 && std::getline(in, line); ++n) {
        // taken: "2026-12-31T08:00:00Z", as the file is written
        constexpr std::string_view key = "taken: \"";
        if (!line.starts_with(key) || line.size() != key.size() + 21 || line.back() != '"')
            continue;
        std::string date = line.substr(key.size(), 20);
        bool shaped = date[4] == '-' && date[7] == '-' && date[10] == 'T' && date[13] == ':' &&
                      date[16] == ':' && date[19] == 'Z';
        for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
            shaped = shaped && date[i] >= '0' && date[i] <= '9';
        if (shaped) return date;
    }
    std::error_code ec;
    const auto written = std::filesystem::last_write_time(file, ec);
    if (ec) return snapshot::utcNow();
    const auto seconds =
        std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(written));
    const std::tm tm =
        platform::utcCalendar(static_cast<std::time_t>(seconds.time_since_epoch().count()));
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// Keeps the file about to be replaced under `kept`: a second name for the same content where the
// file system allows one, else a copy written whole.
Status keep(const fs::path& file, const fs::path& kept) {
    std::error_code linked;
    fs::create_hard_link(file, kept, linked);
    if (!linked) return platform::syncDirectory(kept.parent_path());
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) return fail(platform::utf8Of(file) + ": cannot be read to keep it");
    return platform::writeFileReplacing(kept, text.str());
}

class Worker {
  public:
    Worker(const Job& job, const Target& target, Row& row, std::size_t index)
        : job_(job), target_(target), row_(row), index_(index) {}

    void run() {
        auto opened = target_.Open ? target_.Open() : fail("no link");
        if (!opened) return finish("failed", opened.error().text);
        client_ = *opened;
        start_ = client_->FramesSent();
        switch (job_.kind) {
            case Kind::Backup:
                backup();
                break;
            case Kind::Drift:
                drift();
                break;
            case Kind::Preview:
                preview();
                break;
            case Kind::Push:
                push();
                break;
        }
        if (target_.CloseAfter) client_->Close();
    }

  private:
    void report() {
        if (client_) row_.Frames = client_->FramesSent() - start_;
        if (job_.OnRow) job_.OnRow(index_, row_);
    }
    void finish(std::string state, std::string error = {}) {
        row_.State = std::move(state);
        row_.Error = std::move(error);
        row_.Step.clear();
        row_.Family.clear();
        row_.N = row_.Of = 0;
        report();
    }
    snapshot::Progress progress(std::string state, std::string step) {
        return [this, state, step](int n, int of, std::string_view family, std::uint64_t) {
            row_.State = state;
            row_.Step = step;
            row_.N = n;
            row_.Of = of;
            row_.Family = family;
            report();
        };
    }
    // The controller read whole, or the row ended as offline or failed.
    std::optional<snapshot::Configuration> read() {
        auto now = snapshot::take(*client_, progress("reading", "read"));
        if (!now) {
            const auto& text = now.error().text;
            finish(noAnswer(text) ? "offline" : "failed", text);
            return std::nullopt;
        }
        row_.Fingerprint = snapshot::fingerprint(*now);
        if (job_.OnRead) job_.OnRead(target_, *now);
        return std::move(*now);
    }

    void backup() {
        auto now = read();
        if (!now) return;
        snapshot::Snapshot s;
        s.Taken = snapshot::utcNow();
        s.Controller = {target_.Name, target_.Address, target_.Version};
        if (s.Controller.Version.empty())
            if (auto v = client_->ReadDeviceVersion()) s.Controller.Version = *v;
        s.Config = std::move(*now);
        const fs::path file =
            job_.Folder / platform::pathFromUtf8(backupFileName(target_.Name, target_.Address));
        std::error_code ec;
        fs::path kept;
        if (fs::exists(file, ec)) {
            kept = keptName(file, takenOf(file));
            if (auto st = keep(file, kept); !st)
                return finish("failed", st.error().text + "; the snapshot was not written");
        }
        if (auto st = platform::writeFileReplacing(file, snapshot::toYaml(s)); !st) {
            // The old file is still in place: its second name says nothing new.
            if (!kept.empty()) fs::remove(kept, ec);
            return finish("failed",
                          platform::utf8Of(file) + ": cannot be written: " + st.error().text);
        }
        row_.File = platform::utf8Of(file);
        row_.Kept = platform::utf8Of(kept);
        row_.Taken = s.Taken;
        finish("done");
    }

    void drift() {
        const fs::path file = findSnapshot(job_.Folder, target_.Name, target_.Address);
        if (file.empty())
            return finish("missing", "no snapshot of " + target_.Address + " in " +
                                         platform::utf8Of(job_.Folder));
        row_.File = platform::utf8Of(file);
        auto kept = snapshot::readSnapshotFile(file);
        if (!kept) return finish("failed", kept.error().text);
        row_.Taken = kept->Taken;
        auto now = read();
        if (!now) return;
        // Equal fingerprints: the canonical forms are the same, so no field can differ.
        if (row_.Fingerprint != snapshot::fingerprint(kept->Config)) {
            row_.Differences = snapshot::diff(kept->Config, *now);
            row_.Sections = sectionsOf(row_.Differences);
        }
        finish(row_.Differences.empty() ? "same" : "differs");
    }

    void preview() {
        row_.File = job_.SourceFile;
        auto now = read();
        if (!now) return;
        row_.Differences = snapshot::diff(*now, job_.Source.Config, {job_.Section});
        row_.Sections = sectionsOf(row_.Differences);
        finish(row_.Differences.empty() ? "same" : "differs");
    }

    void push() {
        row_.File = job_.SourceFile;
        row_.Sections = {job_.Section};
        snapshot::RestoreTarget target;
        target.Dir = job_.JournalDir;
        target.Controller = {target_.Name, target_.Address, target_.Version};
        target.File = job_.SourceFile;
        target.Snapshot = job_.SourceFile;
        auto written = progress("writing", "write");
        snapshot::RestoreOptions options;
        options.only = {job_.Section};
        auto report = snapshot::restoreWithJournal(
            *client_, job_.Source, target, options,
            [&](int n, int of, std::string_view family, std::uint64_t frames) {
                written(n, of, family, frames);
            },
            progress("reading", "before"));
        if (!report) {
            finish(noAnswer(report.error().text) ? "offline" : "failed", report.error().text);
            return logged();
        }
        row_.Automatic = report->Automatic;
        row_.Differences = report->Remaining;
        if (report->ReadBack && report->ReadBackError.empty()) {
            row_.Fingerprint = snapshot::fingerprint(report->Held);
            if (job_.OnRead) job_.OnRead(target_, report->Held);
        }
        if (report->Matches())
            finish("done");
        else if (!report->Failed.empty())
            finish("failed", report->Failed + ": " + report->Error);
        else if (!report->ReadBackError.empty())
            finish("failed", "written, but the read-back failed: " + report->ReadBackError);
        else
            finish("failed", "written, but " + std::to_string(report->Remaining.size()) +
                                 " fields differ from the file on the read-back");
        logged();
    }

    // One action-log entry for the controller; a line that cannot be written fails the row.
    void logged() {
        if (!job_.LogAction) return;
        if (auto st = job_.LogAction(target_, row_); !st) {
            const bool wrote = row_.State == "done";
            finish("failed", (wrote ? "written, but the action log failed: "
                                    : row_.Error + "; the action log failed: ") +
                                 st.error().text);
        }
    }

    const Job& job_;
    const Target& target_;
    Row& row_;
    const std::size_t index_;
    std::shared_ptr<signal::Client> client_;
    std::uint64_t start_ = 0;
};

}  // namespace

std::vector<Row> run(const Job& job, const std::vector<Target>& targets) {
    std::vector<Row> rows(targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        rows[i].Id = targets[i].Id;
        rows[i].Name = targets[i].Name;
        rows[i].Address = targets[i].Address;
    }
    // Lanes: a network controller each, one per serial port; a push that stops at the first
    // failure goes one controller at a time, so that the failure stops every later one.
    std::vector<std::vector<std::size_t>> lanes;
    std::map<std::string, std::size_t> laneOf;
    const bool oneByOne = job.kind == Kind::Push && job.StopAtFirstFailure;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const std::string& lane = oneByOne ? std::string("all") : targets[i].Lane;
        if (lane.empty()) {
            lanes.push_back({i});
            continue;
        }
        auto [it, added] = laneOf.try_emplace(lane, lanes.size());
        if (added) lanes.emplace_back();
        lanes[it->second].push_back(i);
    }

    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopped{false};
    auto work = [&] {
        for (std::size_t l; (l = next++) < lanes.size();) {
            for (std::size_t i : lanes[l]) {
                Row& row = rows[i];
                if (job.Cancel && job.Cancel->load()) {
                    row.State = "cancelled";
                } else if (stopped) {
                    row.State = "skipped";
                    row.Error = "not written: an earlier controller failed";
                } else {
                    Worker(job, targets[i], row, i).run();
                    if (job.kind == Kind::Push && job.StopAtFirstFailure && row.State != "done")
                        stopped = true;
                    continue;
                }
                if (job.OnRow) job.OnRow(i, row);
            }
        }
    };
    std::vector<std::thread> threads;
    const std::size_t count = std::min(kMaxParallel, lanes.size());
    // Every lane on a thread of its own size: the caller may be a task with a small stack.
    for (std::size_t t = 0; t < count; ++t) threads.emplace_back(work);
    for (auto& t : threads) t.join();
    return rows;
}

}  // namespace quorvel::fleet
