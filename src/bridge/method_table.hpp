#pragma once
// The one table through which the pages reach the back end. Each bound method is registered
// once under its page-facing name ("operation.Operation.ReadPlan_4590", "main.App.Version")
// with a decoder of its JSON arguments in call order. Transports call nothing but this table.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bytex/result.hpp"
#include "operation/event_sink.hpp"

namespace quorvel::bridge {

// What one call came to.
struct CallResult {
    enum class Kind {
        Ok,          // `value` holds the method's JSON result
        Failed,      // the method ran and failed: `error` is its text
        UnknownName, // no such method
        BadArguments // the arguments did not decode: `error` says why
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

class MethodTable {
public:
    // args is the JSON array of the call's arguments (missing ones decode as zero values).
    using Handler = std::function<Result<nlohmann::json>(const nlohmann::json& args)>;

    // Each name is registered once; a second registration of a name is a programming error
    // (std::logic_error).
    void add(std::string name, Handler handler);
    bool has(std::string_view name) const;
    std::vector<std::string> names() const;

    // Runs the method on the calling thread. Never throws.
    CallResult call(std::string_view name, const nlohmann::json& args) const;
    // Runs the method on a task of its own and hands the outcome to `done` on that task. The
    // table and what its handlers use must outlive the task.
    void callAsync(std::string name, nlohmann::json args,
                   std::function<void(CallResult)> done) const;

private:
    std::map<std::string, Handler, std::less<>> handlers_;
};

}  // namespace quorvel::bridge
