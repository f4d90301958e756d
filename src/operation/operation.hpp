#pragma once
// `Operation`, the back-end object bound to the pages: the registry of controllers with their
// clients, online status and history file, and the bound operations that reach a controller's
// client by its registry id.
//
// Guarding: the controller table, the client table and the id counter sit behind one registry
// lock, taken around each table access and record update and never held across an exchange with
// a controller. The plan and stage caches have a lock of their own.
//
// The history file: `Add`, `Edit` and `Delete` answer only once the file on disk holds their
// change (written, flushed and renamed into place), so an acknowledged change survives a crash.
// One caller at a time writes, taking its snapshot of the table as it starts; callers that arrive
// meanwhile wait for the next write, which one of them does for all of them with a snapshot that
// holds every change made so far. A burst of adds therefore costs a few writes, not one per add.
// A write that fails (a full disk) fails every change it held: each is taken back from the table
// before another write may start, and its caller gets the error, so the table never lists what
// the file does not hold and no change answered as failed comes back after a restart.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bytex/result.hpp"
#include "fleet/fleet.hpp"
#include "operation/event_sink.hpp"
#include "operation/manual_control.hpp"
#include "operation/records.hpp"
#include "operation/snapshot_records.hpp"
#include "operation/tasks.hpp"
#include "operation/trace_methods.hpp"
#include "signal/client.hpp"
#include "snapshot/diff.hpp"
#include "snapshot/journal.hpp"
#include "snapshot/restore.hpp"

namespace quorvel::operation {

inline constexpr const char* kHistoryFile = "history.yaml";
// Sent with the id when a controller joins or leaves the list (not while loading the history
// file) or a reconnect fails, so that every open page fetches the list again; status changes
// reported by a link go out as "online".
inline constexpr const char* kListEvent = "list";

class Operation {
  public:
    explicit Operation(std::filesystem::path historyFile = kHistoryFile);
    // Closes every client (ending the heartbeats) and waits for all tasks to end. The event
    // sink must outlive the Operation.
    ~Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // Where "online" events go; none are sent until it is set.
    void setEventSink(std::shared_ptr<EventSink> sink);

    // --- Registry -------------------------------------------------------------------------------
    // Registers the controllers of the history file, once a run: later calls (a page opened
    // again) leave the registry as it is, so every open page keeps reaching a controller by the
    // id it holds. A stored controller already registered with the same link keeps its id.
    void LoadHistory();
    std::vector<SignalInfo> Get();
    // The stored record, or the error when the history file cannot hold it (nothing is listed
    // then).
    Result<SignalInfo> Add(SignalInfo info);
    Status Delete(std::int64_t id);
    Status ReConnect(std::int64_t id);
    Result<std::vector<std::string>> LoadComm();
    // Changes the name, link and sketch of the controller `info.ID` in place: the id stays, the
    // client is replaced (the old one closed first, so a serial port is free to be opened again),
    // it answers once the history file holds the change, and "online" is sent. A new link that
    // cannot be made leaves the controller listed with status 99, as Add does.
    Result<SignalInfo> Edit(SignalInfo info);

    // --- Monitoring and manual control ----------------------------------------------------------
    Result<RunState> RunStatus_4590(std::int64_t id);
    Result<std::int64_t> RunModel_4590(std::int64_t id);
    Result<Nullable<signal::Running>> ReadRunning(std::int64_t id);
    Status GPSTiming(std::int64_t id);
    Status AppointPlan(std::int64_t id, std::int64_t plan);
    Status AppointStage(std::int64_t id, const signal::AppointStage& stage);
    Status AppointRunModel(std::int64_t id, std::int64_t mode);
    Status QuitAppoint(std::int64_t id);

    // --- Basic settings -------------------------------------------------------------------------
    Result<std::string> Time_4590(std::int64_t id, std::int64_t flag);
    Result<std::int64_t> TimeZone_4590(std::int64_t id, std::int64_t flag, std::int64_t hours);
    // The zone as the controller keeps it, in seconds east of UTC (flag 0 reads, 1 writes
    // `seconds`), so half- and quarter-hour zones read and write exactly. A zone outside UTC-12
    // to UTC+14 is refused before anything is sent.
    Result<std::int64_t> TimeZoneSeconds_4590(std::int64_t id, std::int64_t flag,
                                              std::int64_t seconds);
    // How many phases the controller has (0 for an id without a client): the pages offer only
    // those in the channelisation sketch of a controller being edited.
    Result<std::int64_t> ReadPhaseNum_4590(std::int64_t id);
    Result<std::vector<signal::PhaseConfig>> ReadPhaseConfig_4590(std::int64_t id);
    Status WritePhaseConfig_4590(std::int64_t id, const std::vector<signal::PhaseConfig>& list);
    Result<Nullable<signal::CountDowns>> ReadCountDown_4590(std::int64_t id);
    Status WriteCountDown_4590(std::int64_t id, const signal::CountDowns& record);

    // --- Plans and stages -----------------------------------------------------------------------
    Result<std::vector<signal::Stage>> ReadStage_4590(std::int64_t id);
    Status WriteStage_4590(std::int64_t id, const std::vector<signal::Stage>& stages);
    Result<std::vector<Plan>> ReadPlan_4590(std::int64_t id);
    Status WritePlan_4590(std::int64_t id, const std::vector<Plan>& plans);
    Result<std::vector<signal::Scheme>> ReadScheme_4590(std::int64_t id);
    Status WriteScheme_4590(std::int64_t id, const std::vector<signal::Scheme>& schemes);
    // Drops the controller's cached plans and stages, so the next read asks the controller.
    Status ForgetCache(std::int64_t id);
    // When each cached copy was read from (or written to) the controller, as ISO-8601 UTC with
    // milliseconds: {"plans": time | null, "stages": time | null}.
    nlohmann::json CacheTimes(std::int64_t id);

    // --- Daily and annual plans -----------------------------------------------------------------
    Result<std::vector<signal::DailyPlan>> ReadDailyPlan_4590(std::int64_t id, std::int64_t no);
    Status WriteDailyPlan_4590(std::int64_t id, const signal::DailyPlan& plan);
    Result<std::vector<signal::YearlyPlan>> ReadYearPlan_4590(std::int64_t id, std::int64_t no);
    Status WriteYearPlan_4590(std::int64_t id, const signal::YearlyPlan& plan);

    // --- Configuration snapshots (snapshots.cpp) -------------------------------------------------
    // Reads the whole configuration of `id`; progress goes out as "snapshot" events.
    Result<SnapshotView> TakeSnapshot(std::int64_t id);
    // A file's text read whole, or the error naming the place.
    Result<SnapshotView> LoadSnapshot(const std::string& yaml);
    Result<std::vector<snapshot::Difference>> CompareSnapshots(const SnapshotSide& a,
                                                               const SnapshotSide& b);
    // Writes a file's configuration to `id` (identity and network only when `identity` is not
    // 0), then reads it back; nothing is sent for a file that does not read whole, nor to an id
    // without a link. `file` is the name the journal shows. The restore keeps the controller's
    // configuration as an automatic snapshot first and keeps a journal beside the history file
    // while it writes (snapshot/journal.hpp).
    Result<snapshot::RestoreReport> RestoreSnapshot(std::int64_t id, const std::string& yaml,
                                                    std::int64_t identity, const std::string& file);
    // The restores that did not finish (the program or the command-line client stopped in the
    // middle, or a write was refused), each with the id of the listed controller at its address.
    std::vector<snapshot::InterruptedRestore> InterruptedRestores();
    // The two ways out of an unfinished restore of `id`: write its file again, or write back
    // the configuration kept before it. Either keeps the same automatic snapshot.
    Result<snapshot::RestoreReport> ResumeRestore(std::int64_t id);
    Result<snapshot::RestoreReport> RollBackRestore(std::int64_t id);
    // Forgets an unfinished restore (by the key InterruptedRestores gives); its automatic
    // snapshot stays.
    Status DismissRestore(const std::string& key);
    // The fingerprint of each listed controller's last snapshot, by id.
    std::map<std::string, std::string> Fingerprints();

    // --- Fleet work (fleet_methods.cpp) ---------------------------------------------------------
    // Each starts a job over the controllers `ids` and answers at once with {"job": N}; the job
    // runs on threads of its own (fleet/fleet.hpp), reports each row as a "fleet" event and ends
    // with one carrying "finished". A backup writes one file per controller into `folder`
    // (made when missing); a drift compares each controller with its snapshot there; a preview
    // shows what writing `section` of the snapshot `file` would change, sending nothing; an
    // apply writes it with the restore journal, reads back, and logs one action per controller.
    Result<nlohmann::json> FleetBackup(const std::vector<std::int64_t>& ids,
                                       const std::string& folder);
    Result<nlohmann::json> FleetDrift(const std::vector<std::int64_t>& ids,
                                      const std::string& folder);
    Result<nlohmann::json> FleetPushPreview(const std::vector<std::int64_t>& ids,
                                            const std::string& section, const std::string& file);
    Result<nlohmann::json> FleetPushApply(const std::vector<std::int64_t>& ids,
                                          const std::string& section, const std::string& file,
                                          std::int64_t stopAtFirstFailure);
    // The job's rows and summary (also once it has ended, for the jobs of this run).
    Result<nlohmann::json> FleetJob(std::int64_t job);
    // Controllers not started yet are not started; those under way finish.
    Status FleetCancel(std::int64_t job);
    std::vector<std::string> FleetSections();
    // The file name a backup gives the controller `id`.
    Result<std::string> FleetFileName(std::int64_t id);

    // --- Inside the registry (public for the tests and tools) -----------------------------------
    // The client for `record` by its model: serial (2), UDP (3, filling in `Address`), or none
    // (a null client and no error) for a controller without a link.
    Result<std::shared_ptr<signal::Client>> makeClient(SignalInfo& record);
    // Makes the clients instead of makeClient; set before the first Add or LoadHistory. The
    // fuzz targets give in-memory links here, so that no input reaches a real port or address.
    using ClientMaker = std::function<Result<std::shared_ptr<signal::Client>>(SignalInfo&)>;
    void setClientMaker(ClientMaker maker) { clientMaker_ = std::move(maker); }
    // The heartbeat callback: a change of status updates the record (reading the version when
    // the controller comes online without one) and sends exactly one "online" event.
    void heartHandle(std::int64_t id, int status);
    // Writes the whole controller table to the history file and returns once the file holds it;
    // a failure is logged and returned (the registry itself is unaffected).
    Status writeHistory();

    // The client of `id`, or null.
    std::shared_ptr<signal::Client> client(std::int64_t id);
    // Whether the heartbeat last found the controller `id` not answering (status 0).
    bool offline(std::int64_t id);
    // Returns once no history write is in progress.
    void waitForHistoryWrites();
    const std::filesystem::path& historyFile() const { return historyFile_; }
    // The manual-control commands' log and automatic releases, kept beside the history file.
    ManualControl& manual() { return *manual_; }
    // The protocol trace's bound methods.
    TraceMethods& traceMethods() { return traceMethods_; }

  private:
    // heartHandle for a beat of `source`; a beat of a client no longer in the client table (one
    // replaced by ReConnect, still finishing its last beat) is ignored.
    void beat(const signal::Client* source, std::int64_t id, int status);
    void startClientTasks(std::int64_t id, const std::shared_ptr<signal::Client>& c);
    // Returns once the write that holds change number `change` (a value of `changes_` taken when
    // the change was made) has ended, writing it if no other caller is; that write's error when
    // it failed (the change has been taken back then).
    Status storeHistory(std::uint64_t change);
    // Writes a snapshot of the table, or takes back the changes it held when that fails; returns
    // the number of the newest change it held.
    std::uint64_t writeSnapshot();
    // Gives the controller `id` a client again when it has none (an edit taken back).
    void relink(std::int64_t id);
    bool registered(std::int64_t id);
    void emitOnline(std::int64_t status);
    void emitEvent(const std::string& event, const nlohmann::json& data);
    Result<snapshot::Configuration> takeConfiguration(std::int64_t id, signal::Client& c);
    // Where the restore journals and automatic snapshots are kept: beside the history file.
    std::filesystem::path journalDir() const;
    // A restore of `s` to `id` with its journal, its progress events and what a finished
    // restore changes (caches, fingerprint).
    Result<snapshot::RestoreReport> restoreJournaled(std::int64_t id, const snapshot::Snapshot& s,
                                                     snapshot::RestoreTarget target,
                                                     snapshot::RestoreOptions options);
    struct FleetJobState;
    // The job `job` of this run, or "no job N".
    Result<std::shared_ptr<FleetJobState>> fleetJob(std::int64_t job);
    // Cancels every fleet job and returns once they have ended.
    void endFleetJobs();
    // Starts `job` over `ids` on a task of its own; {"job": N}.
    Result<nlohmann::json> startFleetJob(fleet::Job job, const std::vector<std::int64_t>& ids,
                                         nlohmann::json about);
    // The unfinished restore of the controller `id`, with its file read whole; `rollBack` picks
    // the automatic snapshot instead of the file.
    Result<snapshot::RestoreReport> finishRestore(std::int64_t id, bool rollBack);

    const std::filesystem::path historyFile_;
    ClientMaker clientMaker_;

    std::mutex registry_;  // the two tables, the records and the id counter
    std::map<std::int64_t, SignalInfo> controllers_;
    std::map<std::int64_t, std::shared_ptr<signal::Client>> clients_;
    std::int64_t idCounter_ = 1;
    std::uint64_t changes_ = 0;  // changes the history file must hold, counted under registry_
    // How to take back each change no write has held yet, oldest first (under registry_).
    struct Undo {
        std::uint64_t change;
        std::function<void()> apply;
    };
    std::vector<Undo> undo_;

    std::mutex historyWriter_;    // held while the history file is read or replaced
    bool historyLoaded_ = false;  // under historyWriter_
    std::mutex historyState_;     // the two fields below
    std::condition_variable historyStored_;
    std::uint64_t settled_ = 0;  // the newest change a finished write held (or tried to)
    bool writing_ = false;       // a caller is writing for everyone waiting
    // The changes after `after` up to `through` were in a write that failed with `error`.
    struct Failure {
        std::uint64_t after, through;
        std::string error;
    };
    static constexpr std::size_t kKeptFailures = 1024;
    std::vector<Failure> failures_;

    // A cached copy and when the controller held it (read or written).
    template <class T>
    struct Cached {
        T value;
        std::chrono::system_clock::time_point at;
    };
    std::mutex caches_;
    std::map<std::int64_t, Cached<std::vector<Plan>>> planCache_;
    std::map<std::int64_t, Cached<std::vector<signal::Stage>>> stageCache_;

    std::mutex fingerprintsMutex_;
    std::map<std::int64_t, std::string> fingerprints_;

    std::mutex journalsLoggedMutex_;
    std::set<std::string> journalsLogged_;  // unfinished restores already logged this run

    std::mutex sinkMutex_;
    std::shared_ptr<EventSink> sink_;

    std::mutex fleetMutex_;
    std::map<std::int64_t, std::shared_ptr<FleetJobState>> fleetJobs_;
    std::int64_t fleetCounter_ = 1;
    TaskGroup fleetTasks_;  // running fleet jobs; ended before the tables go

    TaskGroup tasks_;  // start-up and heartbeat tasks

    std::unique_ptr<ManualControl> manual_;  // made last: it looks at the tables above
    TraceMethods traceMethods_{*this};
};

// Raises the soft limit of open files to the hard limit: every UDP controller holds a socket.
// Returns the limit now in force.
std::uint64_t raiseOpenFileLimit();

}  // namespace quorvel::operation
