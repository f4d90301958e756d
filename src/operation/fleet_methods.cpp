// Fleet work for the pages: jobs over many listed controllers, their rows as "fleet" events.
#include <spdlog/spdlog.h>

#include <chrono>
#include <set>
#include <system_error>

#include "operation/operation.hpp"
#include "platform/files.hpp"
#include "snapshot/journal.hpp"

namespace quorvel::operation {

namespace fs = std::filesystem;

inline constexpr const char* kFleetEvent = "fleet";
// The limit counts running jobs too, but only ended ones are removed, so more than 32 stay while
// that many are running.
inline constexpr std::size_t kKeptFleetJobs = 32;

// A job of this run: what it was asked, its rows as they stand, and whether it is still running.
struct Operation::FleetJobState {
    // The id and the fields down to the start time are set before the job enters fleetJobs_ and
    // stay unchanged after that, so they are read without the lock.
    std::int64_t id = 0;
    fleet::Kind kind = fleet::Kind::Backup;
    nlohmann::json about;  // folder, section, file as asked
    std::string started;
    // A steady clock, so that setting the computer's time during a job does not distort its
    // duration.
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    // Atomic because it is set without `mu`, by FleetCancel and endFleetJobs, while the job is
    // running.
    std::atomic<bool> cancel{false};

    // Guards the rows, the running flag and the final seconds, which the job's task writes while
    // pages ask for reports.
    std::mutex mu;
    std::vector<fleet::Row> rows;
    bool running = true;
    double seconds = 0;

    // Takes no lock: both callers already hold `mu`, and locking it a second time on the same
    // thread would be undefined.
    double elapsed() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Everything is taken under one lock, so rows, summary and running flag describe the same
    // moment. The seconds grow while the job runs and stay fixed once it has ended.
    nlohmann::json report() {
        std::lock_guard lock(mu);
        const double s = running ? elapsed() : seconds;
        nlohmann::json out = about;
        out["job"] = id;
        out["kind"] = fleet::kindName(kind);
        out["running"] = running;
        out["cancelled"] = cancel.load();
        out["started"] = started;
        out["seconds"] = s;
        out["rows"] = rows;
        out["summary"] = fleet::summarize(rows, s);
        return out;
    }
};

namespace {

// Gives the folder as an absolute path, so that a job working later on another thread does not
// depend on the current directory. With `make` a missing folder is created along with its parents;
// without it a missing folder is an error.
Result<fs::path> folderOf(const std::string& folder, bool make) {
    if (folder.empty()) return fail("no folder chosen");
    std::error_code ec;
    fs::path path = fs::absolute(platform::pathFromUtf8(folder), ec).lexically_normal();
    if (ec) return fail(folder + ": " + ec.message());
    if (make && !fs::exists(path, ec)) {
        fs::create_directories(path, ec);
        if (ec) return fail(folder + ": cannot be made: " + ec.message());
    }
    // Also catches a path that exists but is a plain file, which the creation step above passes
    // over.
    if (!fs::is_directory(path, ec)) return fail(folder + ": not a folder");
    return path;
}

}  // namespace

// Collects the targets, registers the job, then starts its task and returns the job number without
// waiting for the work. Progress and the end arrive as events. The job is registered before it
// starts, so that a page can ask for it by the number in its very first event.
Result<nlohmann::json> Operation::startFleetJob(fleet::Job job,
                                                const std::vector<std::int64_t>& ids,
                                                nlohmann::json about) {
    if (ids.empty()) return fail("no controllers chosen");
    std::vector<fleet::Target> targets;
    std::set<std::int64_t> chosen;
    {
        std::lock_guard lock(registry_);
        for (auto id : ids) {
            // A controller chosen twice is worked on once: two at once would race on its file.
            if (!chosen.insert(id).second) continue;
            // An id the registry does not know still becomes a target, without a name and with an
            // Open that fails, so each distinct id gets a row: 5, 7, 5 gives rows for 5 and 7.
            fleet::Target t;
            t.Id = id;
            std::shared_ptr<signal::Client> c;
            if (auto it = controllers_.find(id); it != controllers_.end()) {
                t.Name = it->second.Name;
                t.Address = it->second.Address;
                t.Version = it->second.Version;
                if (it->second.Model == kModelSerial) t.Lane = it->second.Address;
            }
            // The client is copied now, under the registry lock. The job thus keeps it alive if
            // the registry drops it meanwhile, and Open needs no lock.
            if (auto it = clients_.find(id); it != clients_.end()) c = it->second;
            t.Open = [id, c]() -> Result<std::shared_ptr<signal::Client>> {
                if (!c) return fail("no link to controller " + std::to_string(id));
                return c;
            };
            targets.push_back(std::move(t));
        }
    }
    auto state = std::make_shared<FleetJobState>();
    state->kind = job.kind;
    state->about = std::move(about);
    state->started = snapshot::utcNow();
    // Rows are made in the order of the targets, because OnRow later replaces them by position.
    for (const auto& t : targets) {
        fleet::Row row;
        row.Id = t.Id;
        row.Name = t.Name;
        row.Address = t.Address;
        state->rows.push_back(std::move(row));
    }
    {
        std::lock_guard lock(fleetMutex_);
        state->id = fleetCounter_++;
        fleetJobs_[state->id] = state;
        // The oldest ended jobs go once there are more than the pages could still be showing.
        for (auto it = fleetJobs_.begin();
             fleetJobs_.size() > kKeptFleetJobs && it != fleetJobs_.end();) {
            // The new job counts as running, so this loop cannot remove it. With 33 jobs of which
            // the first has ended, that one goes and the loop stops at 32. The locks are taken in
            // the order fleetMutex_, then the job's own; taking them the other way round elsewhere
            // could deadlock.
            bool running = false;
            {
                std::lock_guard job(it->second->mu);
                running = it->second->running;
            }
            it = running ? std::next(it) : fleetJobs_.erase(it);
        }
    }
    const std::int64_t jobId = state->id;
    const std::string kind(fleet::kindName(job.kind));
    // Points into the shared state, which the task below also holds, so the flag outlives the run
    // even if the job is dropped from the map.
    job.Cancel = &state->cancel;
    job.OnRow = [this, state, jobId, kind](std::size_t index, const fleet::Row& row) {
        {
            std::lock_guard lock(state->mu);
            if (index < state->rows.size()) state->rows[index] = row;
        }
        // Sent after the lock is released, so a receiver that asks for the job's report at once
        // does not block on it.
        emitEvent(kFleetEvent, {{"job", jobId}, {"kind", kind}, {"index", index}, {"row", row}});
    };
    // The fingerprint is stored before the event goes out, so whoever reacts to the event finds
    // the new value already in place.
    job.OnRead = [this](const fleet::Target& t, const snapshot::Configuration& c) {
        const auto fp = snapshot::fingerprint(c);
        {
            std::lock_guard lock(fingerprintsMutex_);
            fingerprints_[t.Id] = fp;
        }
        emitEvent("fingerprint", {{"id", t.Id}, {"fingerprint", fp}});
    };
    SPDLOG_INFO("fleet job {}: {} of {} controllers", jobId, kind, targets.size());
    auto started = fleetTasks_.start(
        [this, state, job = std::move(job), targets = std::move(targets), jobId, kind] {
            // Runs the whole job on this task. Its returned rows replace those gathered through
            // OnRow, and the summary is made from them under the same lock that marks the job as
            // ended.
            auto rows = fleet::run(job, targets);
            nlohmann::json summary;
            {
                std::lock_guard lock(state->mu);
                state->rows = std::move(rows);
                state->running = false;
                state->seconds = state->elapsed();
                summary = fleet::summarize(state->rows, state->seconds);
            }
            // Done for all targets, whatever became of their rows, and before the closing events,
            // so that a page reading again on those events reaches the controllers instead of the
            // old cache.
            if (job.kind == fleet::Kind::Push) {
                // The screens' caches no longer say what the controllers hold.
                std::lock_guard lock(caches_);
                for (const auto& t : targets) {
                    planCache_.erase(t.Id);
                    stageCache_.erase(t.Id);
                }
            }
            SPDLOG_INFO("fleet job {}: {} ended: {}", jobId, kind, summary.dump());
            if (job.kind == fleet::Kind::Push) emitEvent("restores", 0);
            emitEvent(kFleetEvent, {{"job", jobId},
                                    {"kind", kind},
                                    {"finished", true},
                                    {"cancelled", state->cancel.load()},
                                    {"summary", summary}});
        });
    // Without a task nothing would ever mark the job as ended, and the cleanup above would keep it
    // for good, so it is taken out again.
    if (!started) {
        std::lock_guard lock(fleetMutex_);
        fleetJobs_.erase(jobId);
        return std::unexpected(started.error());
    }
    return nlohmann::json{{"job", jobId}};
}

// Asks every job to stop before waiting for any of them, so they wind down side by side. The lock
// is released before the wait so that FleetJob can still answer meanwhile.
void Operation::endFleetJobs() {
    {
        std::lock_guard lock(fleetMutex_);
        for (auto& [id, job] : fleetJobs_) job->cancel = true;
    }
    fleetTasks_.wait();
}

Result<nlohmann::json> Operation::FleetBackup(const std::vector<std::int64_t>& ids,
                                              const std::string& folder) {
    // Checked here as well as in startFleetJob, so that an empty choice does not leave a newly
    // made folder behind.
    if (ids.empty()) return fail("no controllers chosen");
    auto dir = folderOf(folder, true);
    if (!dir) return std::unexpected(dir.error());
    fleet::Job job;
    job.kind = fleet::Kind::Backup;
    job.Folder = *dir;
    return startFleetJob(std::move(job), ids, {{"folder", dir->string()}});
}

Result<nlohmann::json> Operation::FleetDrift(const std::vector<std::int64_t>& ids,
                                             const std::string& folder) {
    if (ids.empty()) return fail("no controllers chosen");
    // Unlike a backup, this does not create the folder: a missing one is refused.
    auto dir = folderOf(folder, false);
    if (!dir) return std::unexpected(dir.error());
    fleet::Job job;
    job.kind = fleet::Kind::Drift;
    job.Folder = *dir;
    return startFleetJob(std::move(job), ids, {{"folder", dir->string()}});
}

namespace {

// Shared by preview and apply. The snapshot is read once, before the job starts, so a bad section
// or unreadable file is returned to the caller directly, and later changes to the file do not
// affect a running job.
Result<fleet::Job> pushJob(fleet::Kind kind, const std::string& section, const std::string& file) {
    if (auto why = fleet::checkSection(section); !why.empty()) return fail(why);
    if (file.empty()) return fail("no snapshot file chosen");
    std::error_code ec;
    const fs::path given = platform::pathFromUtf8(file);
    const fs::path path = fs::absolute(given, ec).lexically_normal();
    // If the absolute path cannot be formed, the path is used as given, both for reading and for
    // the name reported.
    auto s = snapshot::readSnapshotFile(ec ? given : path);
    if (!s) return std::unexpected(s.error());
    fleet::Job job;
    job.kind = kind;
    job.Section = section;
    job.Source = std::move(*s);
    job.SourceFile = ec ? file : platform::utf8Of(path);
    return job;
}

}  // namespace

Result<nlohmann::json> Operation::FleetPushPreview(const std::vector<std::int64_t>& ids,
                                                   const std::string& section,
                                                   const std::string& file) {
    if (ids.empty()) return fail("no controllers chosen");
    auto job = pushJob(fleet::Kind::Preview, section, file);
    if (!job) return std::unexpected(job.error());
    // Built before the job is moved into startFleetJob, since the file name is read from it.
    nlohmann::json about{{"section", section}, {"file", job->SourceFile}};
    return startFleetJob(std::move(*job), ids, std::move(about));
}

Result<nlohmann::json> Operation::FleetPushApply(const std::vector<std::int64_t>& ids,
                                                 const std::string& section,
                                                 const std::string& file,
                                                 std::int64_t stopAtFirstFailure) {
    if (ids.empty()) return fail("no controllers chosen");
    auto job = pushJob(fleet::Kind::Push, section, file);
    if (!job) return std::unexpected(job.error());
    job->StopAtFirstFailure = stopAtFirstFailure != 0;
    job->JournalDir = journalDir();
    // Writes a target's outcome to the action log through the manual control. A row in state
    // "done" is logged as "ok", any other with its error text; a row without sections logs an
    // empty section name.
    job->LogAction = [this](const fleet::Target& t, const fleet::Row& row) {
        const nlohmann::json value{{"section", row.Sections.empty() ? "" : row.Sections.front()},
                                   {"file", row.File}};
        return manual_->logCommand(t.Id, "PushSection", value,
                                   row.State == "done" ? std::string("ok") : row.Error);
    };
    nlohmann::json about{{"section", section},
                         {"file", job->SourceFile},
                         {"stop_at_first_failure", job->StopAtFirstFailure}};
    return startFleetJob(std::move(*job), ids, std::move(about));
}

// Returns shared ownership, so the caller can go on using the job after the lock is released, even
// if a newer job pushes it out of the map. Jobs already removed give the same error as unknown
// numbers.
Result<std::shared_ptr<Operation::FleetJobState>> Operation::fleetJob(std::int64_t job) {
    std::lock_guard lock(fleetMutex_);
    if (auto it = fleetJobs_.find(job); it != fleetJobs_.end()) return it->second;
    return fail("no job " + std::to_string(job));
}

Result<nlohmann::json> Operation::FleetJob(std::int64_t job) {
    auto state = fleetJob(job);
    if (!state) return std::unexpected(state.error());
    return (*state)->report();
}

// Only raises the flag and returns; it does not wait for the job to end.
Status Operation::FleetCancel(std::int64_t job) {
    auto state = fleetJob(job);
    if (!state) return std::unexpected(state.error());
    (*state)->cancel = true;
    return {};
}

std::vector<std::string> Operation::FleetSections() {
    return fleet::pushableSections();
}

Result<std::string> Operation::FleetFileName(std::int64_t id) {
    std::lock_guard lock(registry_);
    auto it = controllers_.find(id);
    if (it == controllers_.end()) return fail("no controller " + std::to_string(id));
    return fleet::backupFileName(it->second.Name, it->second.Address);
}

}  // namespace quorvel::operation
