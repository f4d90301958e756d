#pragma once
// The one table through which the pages reach the back end. Each bound method is registered
// once under its page-facing name ("operation.Operation.ReadPlan_4590", "main.App.Version")
// with a decoder of its JSON arguments in call order. Transports call nothing but this table.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytex/result.hpp"
#include "operation/event_sink.hpp"

namespace quorvel::bridge {

// What one call came to.
struct CallResult {
    enum class Kind {
        Ok,           // `value` holds the method's JSON result
        Failed,       // the method ran and failed: `error` is its text
        UnknownName,  // no such method
        BadArguments  // the arguments did not decode: `error` says why
    };
    Kind kind = Kind::Ok;
    nlohmann::json value;
    std::string error;
};

// The transports implement the registry's event sink.
using operation::EventSink;

// Thrown by argument decoders only; the table turns it into BadArguments.
struct ArgumentError {
    std::string text;
};

// The error of a call refused at once because its controller already has as many calls
// running and waiting as it may (or the table has as many calls waiting as it may).
inline constexpr const char* kBusy = "busy";

// How deep the JSON of a call may nest: far beyond any record the pages send, and far below
// what would exhaust a thread's stack when the value is copied or converted.
inline constexpr std::size_t kMaxCallNesting = 64;

// One call as a transport receives it.
struct Call {
    std::string name;
    nlohmann::json args;  // an array
};

// Decodes the JSON text {"name": text, "args": [...]} of a call (no or null "args": none). The
// error says why it is not one; text nested deeper than kMaxCallNesting is refused before it
// is parsed. Never throws.
Result<Call> decodeCall(std::string_view text);

class CallPool;

class MethodTable {
  public:
    // args is the JSON array of the call's arguments (missing ones decode as zero values).
    using Handler = std::function<Result<nlohmann::json>(const nlohmann::json& args)>;

    // Where callAsync queues a method's calls: with every other call, or behind the calls of
    // one controller, whose registry id is the call's first argument. Of one controller's
    // calls one runs at a time (its exchanges do anyway).
    enum class Queue {
        Shared,
        // Behind the controller's calls, in arrival order.
        ByController,
        // A read that only the controller can answer. While the heartbeat shows the controller
        // offline and a call of it is running, it is not queued: it fails at once with the
        // error of the controller's last failed read; and when a read of an offline controller
        // fails, the reads waiting behind it fail with its error there and then.
        ControllerRead,
        // A manual-control command: ahead of the reads and writes waiting for the controller,
        // with room of its own (a backlog of reads never makes it "busy"), and always sent.
        ManualCommand,
    };

    MethodTable();
    // Refuses the calls still waiting and waits for the running ones.
    ~MethodTable();
    MethodTable(const MethodTable&) = delete;
    MethodTable& operator=(const MethodTable&) = delete;

    // Each name is registered once; a second registration of a name is a programming error
    // (std::logic_error).
    void add(std::string name, Handler handler, Queue queue = Queue::Shared);
    // Whether the heartbeat shows the controller with this registry id offline; ControllerRead
    // calls are never failed early without it. Set before the first call.
    void setOfflineCheck(std::function<bool(std::int64_t id)> offline);
    bool has(std::string_view name) const;
    std::vector<std::string> names() const;

    // Runs the method on the calling thread. Never throws.
    CallResult call(std::string_view name, const nlohmann::json& args) const;
    // Runs the method on a thread of the table's bounded pool and hands the outcome to `done`
    // there. A call of a controller that already has its share of running and waiting calls,
    // or one that finds the shared queue full, is answered at once, on the calling thread,
    // with the error kBusy. What the handlers use must outlive the table.
    void callAsync(std::string name, nlohmann::json args,
                   std::function<void(CallResult)> done) const;

  private:
    struct Entry {
        Handler handler;
        Queue queue;
    };
    // The error of `controller`'s last failed read, when it has not answered since.
    std::optional<std::string> readFailure(std::int64_t controller) const;
    // A call of `controller` ended as `r`; `read` when it was a ControllerRead.
    void settled(std::int64_t controller, bool read, const CallResult& r) const;

    std::map<std::string, Entry, std::less<>> handlers_;
    std::function<bool(std::int64_t)> offline_;
    mutable std::mutex failuresMutex_;
    mutable std::map<std::int64_t, std::string> readFailures_;
    std::unique_ptr<CallPool> pool_;
};

}  // namespace quorvel::bridge
