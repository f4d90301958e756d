#include "bridge/method_table.hpp"

#include <stdexcept>
#include <system_error>
#include <thread>

namespace quorvel::bridge {

void MethodTable::add(std::string name, Handler handler) {
    if (handlers_.contains(name)) throw std::logic_error("method registered twice: " + name);
    handlers_.emplace(std::move(name), std::move(handler));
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
        auto result = it->second(args.is_null() ? kNoArguments : args);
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

void MethodTable::callAsync(std::string name, nlohmann::json args,
                            std::function<void(CallResult)> done) const {
    auto run = [this, name = std::move(name), args = std::move(args), done]() {
        auto result = call(name, args);
        try {
            done(std::move(result));
        } catch (...) {
            // The transport's own failure to deliver; nothing is left to tell.
        }
    };
    try {
        std::thread(std::move(run)).detach();
    } catch (const std::system_error& e) {
        try {
            done({CallResult::Kind::Failed, nullptr,
                  std::string("cannot start the call: ") + e.what()});
        } catch (...) {
        }
    }
}

}  // namespace quorvel::bridge
