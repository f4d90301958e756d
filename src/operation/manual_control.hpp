#pragma once
// Manual control that cannot be left on by accident: every manual command sent to a controller
// goes through here, is appended to the operator action log, and a force may carry an automatic
// release (`QuitAppoint` after a chosen number of minutes) that this class owns and sends.
//
// Both files live beside the history file:
//   "manual-control.json"  the pending releases, {"pending": [ … ]}, replaced atomically on
//                          every change;
//   "actions.jsonl"        the action log, one JSON object a line, oldest first, appended to
//                          and rotated by size (action_log.hpp).
// Each change reaches the disk before it is acted on or answered: a force is sent only once its
// release (or the end of the one it replaces) is in the file, and a release is marked in the
// file as being sent ("sending") before it goes, so that a release whose end could not be
// written is never sent again blindly. A write that fails fails the call with its error.
// A controller is named by its link address and model, not by its registry id: ids are given
// anew in every run of the program, while a release must survive restarts. At start only the
// releases of controllers the history file holds (by that address and model) and whose values
// are in range are taken; any other entry is set aside with a log line naming it (the file is
// kept as a ".bad-<time>" copy). A release that fell due while the program was down is sent as
// soon as this class starts; for a controller that is not registered (yet) it is sent over a
// link of its own. One that was being sent when the program ended is not sent again: it stays
// listed, with an error saying so, until the operator gives control back or forces anew.
//
// Test hook: the environment variable QUORVEL_RELEASE_MINUTE_MS, read once at start, sets the
// length of one "minute" of the release timer in milliseconds, so that tests need not wait whole
// minutes. It is meant for tests only; without it a minute is 60000 ms.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bytex/result.hpp"
#include "operation/action_log.hpp"
#include "operation/tasks.hpp"
#include "signal/client.hpp"

namespace quorvel::operation {

class Operation;

inline constexpr const char* kPendingReleaseFile = "manual-control.json";
inline constexpr const char* kActionLogFile = "actions.jsonl";
inline constexpr std::int64_t kMaxReleaseMinutes = 1440;

// One manual command as the pages asked for it.
struct ManualCommand {
    std::string name;      // the bound method: "AppointPlan", "AppointStage", ...
    nlohmann::json value;  // what was asked (plan number, {"no","time"}, run mode, null)
    bool force = true;     // false for a command that gives control back
    std::function<Status(signal::Client&)> send;
};

// The four manual commands, with the first argument the client is given for each.
ManualCommand planCommand(std::int64_t plan);
ManualCommand stageCommand(const signal::AppointStage& stage);
ManualCommand runModeCommand(std::int64_t mode);
ManualCommand quitCommand();

class ManualControl {
  public:
    using Clock = std::chrono::system_clock;

    // `dir`: where the two files live. `minute`: the length of one release minute.
    ManualControl(Operation& registry, std::filesystem::path dir,
                  std::chrono::milliseconds minute = minuteFromEnvironment());
    // Stops the timer and waits for releases in flight.
    ~ManualControl();
    ManualControl(const ManualControl&) = delete;
    ManualControl& operator=(const ManualControl&) = delete;

    // Sends `command` to controller `id` and logs it. A successful force replaces the pending
    // release of that controller with one after `minutes` (0: none); a successful give-back
    // clears it. A failed command leaves the pending release as it was. An id without a client
    // sends nothing, logs nothing and succeeds. A force whose release cannot be stored is not
    // sent; a command sent whose log line or give-back cannot be stored fails with an error that
    // says it was sent.
    Status run(std::int64_t id, const ManualCommand& command, std::int64_t minutes);

    // --- Bound to the pages -----------------------------------------------------------------
    // The forces of the manual-control operations with an automatic release after `minutes`
    // (0: none, else 1 to 1440); the frames sent are exactly those of the plain operations.
    Status AppointPlanTimed(std::int64_t id, std::int64_t plan, std::int64_t minutes);
    Status AppointStageTimed(std::int64_t id, const signal::AppointStage& stage,
                             std::int64_t minutes);
    Status AppointRunModelTimed(std::int64_t id, std::int64_t mode, std::int64_t minutes);
    // [{"id", "name", "address", "command", "value", "minutes", "due", "left", "error"}]:
    // "id" is the controller's registry id now (0 when it is not registered), "due" the Unix
    // time in milliseconds, "left" the milliseconds still to go, "error" the last failed
    // attempt's text (empty while none failed).
    Result<nlohmann::json> PendingReleases();
    // The action-log entries of controller `id`, newest first, at most `limit` (0: 50).
    Result<nlohmann::json> ActionLog(std::int64_t id, std::int64_t limit);

    // Logs a command sent to controller `id` by other means than run() (a fleet push) as run()
    // logs its own: time, controller, command, value, by the operator, and "ok" or the error.
    // Returns once the line is on disk.
    Status logCommand(std::int64_t id, const std::string& command, const nlohmann::json& value,
                      const std::string& result);

    // Where "manual" events (the pending releases changed) go.
    void setEventSink(std::function<void(const nlohmann::json&)> emit);

    static std::chrono::milliseconds minuteFromEnvironment();

    // One pending release, as the file holds it.
    struct Pending {
        std::string address;
        std::int64_t model = 0;
        std::int64_t id = 0;  // registry id when it was asked for
        std::string name;
        std::string command;
        nlohmann::json value;
        std::int64_t minutes = 0;
        Clock::time_point due;
        // When its QuitAppoint began to be sent (kept in the file): set while it is on its way, or
        // for one whose outcome is unknown (sent when a run ended, or its end not stored).
        std::optional<Clock::time_point> sending;
        bool sent = false;  // it went through; only its end still has to reach the file
        std::uint64_t generation = 0;
        bool inFlight = false;
        std::string error;  // last failed attempt
    };

  private:
    struct Target {
        std::int64_t id = 0;
        std::string address;
        std::int64_t model = 0;
        std::string name;
    };

    std::optional<Target> byId(std::int64_t id);
    std::optional<std::int64_t> currentId(const std::string& address, std::int64_t model);
    void loadPending();
    Status savePending();  // under mu_
    Status appendLog(const nlohmann::json& entry);
    void timerLoop();
    void release(std::string key, std::uint64_t generation);
    // Puts `previous` (or nothing) back as the pending release of `key` and stores that; when it
    // cannot be stored, memory keeps what the file holds.
    void restore(const std::string& key, std::optional<Pending> previous);  // under mu_
    void changed();

    Operation& registry_;
    const std::filesystem::path pendingFile_;
    const std::chrono::milliseconds minute_;
    ActionLogFile log_;

    std::mutex mu_;
    std::condition_variable wake_;
    std::map<std::string, Pending> pending_;  // by address and model
    std::uint64_t generation_ = 0;
    bool stopping_ = false;

    // One command at a time per controller, automatic releases included: a release that falls
    // due while the operator's new force is on its way must not overtake it.
    std::mutex* sendLock(const std::string& key);
    std::mutex sendLocksMu_;
    std::map<std::string, std::unique_ptr<std::mutex>> sendLocks_;

    std::mutex sinkMu_;
    std::function<void(const nlohmann::json&)> emit_;

    TaskGroup releases_;
    std::thread timer_;
};

}  // namespace quorvel::operation
