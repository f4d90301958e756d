#include "bridge/method_table.hpp"

#include <optional>
#include <stdexcept>
#include <string>

#include "bridge/call_pool.hpp"

namespace quorvel::bridge {

namespace {

// Calls run on at most this many threads. A controller that does not answer holds one of them
// however fast the pages ask, so a hundred dead controllers leave the pool to the others.
constexpr std::size_t kCallThreads = 256;
// One: a controller's client does one exchange at a time, so a second thread of the same
// controller would only wait for its lock.
constexpr std::size_t kRunningPerController = 1;
// Room for every call a screen makes at once when it opens; a controller whose calls pile up
// beyond this is answered "busy" until it catches up. Manual commands have as much room again.
constexpr std::size_t kWaitingPerController = 8;
constexpr std::size_t kWaitingShared = 256;

// Whether JSON text nests its arrays and objects at most `limit` deep. Brackets in strings do
// not count; for text that is not JSON the answer does not matter, as it does not parse.
bool nestsWithin(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

// The controller a call of a ByController method is for: its first argument, when that is an
// integer. Anything else goes to the shared queue, and fails to decode there.
std::optional<std::int64_t> controllerOf(const nlohmann::json& args) {
    if (!args.is_array() || args.empty()) return std::nullopt;
    const auto& first = args[0];
    if (first.is_number_integer()) return first.get<std::int64_t>();
    return std::nullopt;
}

}  // namespace

Result<Call> decodeCall(std::string_view text) {
    using nlohmann::json;
    if (!nestsWithin(text, kMaxCallNesting))
        return fail("the call nests deeper than " + std::to_string(kMaxCallNesting) + " levels");
    json body = json::parse(text, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("name") ||
        !body["name"].is_string())
        return fail("a call is a JSON object {\"name\": text, \"args\": [...]}");
    Call call{body["name"].get<std::string>(), json::array()};
    if (auto args = body.find("args"); args != body.end() && !args->is_null()) {
        if (!args->is_array()) return fail("args must be a JSON array");
        call.args = std::move(*args);
    }
    return call;
}

MethodTable::MethodTable()
    : pool_(std::make_unique<CallPool>(CallPool::Limits{kCallThreads, kRunningPerController,
                                                        kWaitingPerController, kWaitingShared})) {}

MethodTable::~MethodTable() = default;

void MethodTable::add(std::string name, Handler handler, Queue queue) {
    if (handlers_.contains(name)) throw std::logic_error("method registered twice: " + name);
    handlers_.emplace(std::move(name), Entry{std::move(handler), queue});
}

bool MethodTable::has(std::string_view name) const {
    return handlers_.find(name) != handlers_.end();
}

std::vector<std::string> MethodTable::names() const {
    std::vector<std::string> out;
    out.reserve(handlers_.size());
    for (const auto& [name, handler] : handlers_) out.push_back(name);
    return out;
}

CallResult MethodTable::call(std::string_view name, const nlohmann::json& args) const {
    using Kind = CallResult::Kind;
    auto it = handlers_.find(name);
    if (it == handlers_.end())
        return {Kind::UnknownName, nullptr, "unknown method \"" + std::string(name) + "\""};
    static const nlohmann::json kNoArguments = nlohmann::json::array();
    if (!args.is_null() && !args.is_array())
        return {Kind::BadArguments, nullptr,
                std::string("the arguments must be a JSON array, but are ") + args.type_name()};
    try {
        auto result = it->second.handler(args.is_null() ? kNoArguments : args);
        if (!result) return {Kind::Failed, nullptr, result.error().text};
        return {Kind::Ok, std::move(*result), {}};
    } catch (const ArgumentError& e) {
        return {Kind::BadArguments, nullptr, e.text};
    } catch (const std::exception& e) {
        return {Kind::Failed, nullptr, e.what()};
    } catch (...) {
        return {Kind::Failed, nullptr, "unknown failure"};
    }
}

void MethodTable::setOfflineCheck(std::function<bool(std::int64_t id)> offline) {
    offline_ = std::move(offline);
}

std::optional<std::string> MethodTable::readFailure(std::int64_t controller) const {
    std::lock_guard lock(failuresMutex_);
    auto it = readFailures_.find(controller);
    if (it == readFailures_.end()) return std::nullopt;
    return it->second;
}

void MethodTable::settled(std::int64_t controller, bool read, const CallResult& r) const {
    if (r.kind == CallResult::Kind::Ok) {
        std::lock_guard lock(failuresMutex_);
        readFailures_.erase(controller);
        return;
    }
    // Only a read's failure speaks for the controller: a write may be refused for its values.
    if (!read || r.kind != CallResult::Kind::Failed) return;
    {
        std::lock_guard lock(failuresMutex_);
        readFailures_[controller] = r.error;
    }
    // The reads behind it would wait their full deadline each to come to the same.
    if (offline_ && offline_(controller)) pool_->shed(controller, r.error);
}

void MethodTable::callAsync(std::string name, nlohmann::json args,
                            std::function<void(CallResult)> done) const {
    std::optional<std::int64_t> controller;
    Queue queue = Queue::Shared;
    if (auto it = handlers_.find(name);
        it != handlers_.end() && it->second.queue != Queue::Shared) {
        controller = controllerOf(args);
        if (controller) queue = it->second.queue;
    }
    auto deliver = [](const std::function<void(CallResult)>& to, CallResult r) {
        try {
            to(std::move(r));
        } catch (...) {
            // The transport's own failure to deliver; nothing is left to tell.
        }
    };
    const bool read = queue == Queue::ControllerRead;
    // A read that would wait behind a running call of a controller the heartbeat finds not
    // answering gets what the controller's last read got, now. With nothing running it goes
    // out, and tells whether the controller is back.
    if (read && offline_ && pool_->busy(*controller) && offline_(*controller)) {
        if (auto failure = readFailure(*controller))
            return deliver(done, {CallResult::Kind::Failed, nullptr, std::move(*failure)});
    }
    const auto kind = read                            ? CallPool::Kind::Sheddable
                      : queue == Queue::ManualCommand ? CallPool::Kind::Urgent
                                                      : CallPool::Kind::Ordinary;
    pool_->submit(
        controller,
        [this, name = std::move(name), args = std::move(args), done = std::move(done), deliver,
         controller, read](const CallPool::Turn& turn) {
            if (!turn.run) {
                std::string why = turn.refusal.empty() ? kBusy : std::string(turn.refusal);
                return deliver(done, {CallResult::Kind::Failed, nullptr, std::move(why)});
            }
            CallResult r = call(name, args);
            if (controller) settled(*controller, read, r);
            deliver(done, std::move(r));
        },
        kind);
}

}  // namespace quorvel::bridge
