#pragma once
// `Operation`, the back-end object bound to the pages: the registry of controllers with their
// clients, online status and history file, and the bound operations that reach a controller's
// client by its registry id.
//
// Guarding: the controller table, the client table and the id counter sit behind one registry
// lock, taken around each table access and record update and never held across an exchange with
// a controller. The plan and stage caches have a lock of their own.
//
// The history file: `Add` and `Delete` answer only once the file on disk holds their change
// (written, flushed and renamed into place), so an acknowledged change survives a crash. One
// caller at a time writes, taking its snapshot of the table as it starts; callers that arrive
// meanwhile wait for the next write, which one of them does for all of them with a snapshot that
// holds every change made so far. A burst of adds therefore costs a few writes, not one per add.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bytex/result.hpp"
#include "operation/event_sink.hpp"
#include "operation/manual_control.hpp"
#include "operation/records.hpp"
#include "operation/snapshot_records.hpp"
#include "operation/tasks.hpp"
#include "operation/trace_methods.hpp"
#include "signal/client.hpp"
#include "snapshot/diff.hpp"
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
    SignalInfo Add(SignalInfo info);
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
    // 0), then reads it back; nothing is sent for a file that does not read whole.
    Result<snapshot::RestoreReport> RestoreSnapshot(std::int64_t id, const std::string& yaml,
                                                    std::int64_t identity);
    // The fingerprint of each listed controller's last snapshot, by id.
    std::map<std::string, std::string> Fingerprints();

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
    // a failure is logged (the registry itself is unaffected).
    void writeHistory();

    // The client of `id`, or null.
    std::shared_ptr<signal::Client> client(std::int64_t id);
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
    // Returns once the history file holds every change up to number `change` (a value of
    // `changes_` taken when the change was made), writing it if no other caller is.
    void storeHistory(std::uint64_t change);
    // Writes a snapshot of the table; returns the number of the newest change it holds.
    std::uint64_t writeSnapshot();
    void emitOnline(std::int64_t status);
    void emitEvent(const std::string& event, const nlohmann::json& data);
    Result<snapshot::Configuration> takeConfiguration(std::int64_t id, signal::Client& c);

    const std::filesystem::path historyFile_;
    ClientMaker clientMaker_;

    std::mutex registry_;  // the two tables, the records and the id counter
    std::map<std::int64_t, SignalInfo> controllers_;
    std::map<std::int64_t, std::shared_ptr<signal::Client>> clients_;
    std::int64_t idCounter_ = 1;
    std::uint64_t changes_ = 0;  // changes the history file must hold, counted under registry_

    std::mutex historyWriter_;    // held while the history file is read or replaced
    bool historyLoaded_ = false;  // under historyWriter_
    std::mutex historyState_;     // the two fields below
    std::condition_variable historyStored_;
    std::uint64_t stored_ = 0;  // the newest change a finished write held (or tried to)
    bool writing_ = false;      // a caller is writing for everyone waiting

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

    std::mutex sinkMutex_;
    std::shared_ptr<EventSink> sink_;

    TaskGroup tasks_;  // start-up and heartbeat tasks

    std::unique_ptr<ManualControl> manual_;  // made last: it looks at the tables above
    TraceMethods traceMethods_{*this};
};

// Raises the soft limit of open files to the hard limit: every UDP controller holds a socket.
// Returns the limit now in force.
std::uint64_t raiseOpenFileLimit();

}  // namespace quorvel::operation
