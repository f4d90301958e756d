#pragma once
// Registration of a typed member function in the method table: its JSON arguments are decoded
// in call order (missing ones are zero values, extra ones are ignored, a value of the wrong JSON
// type is an argument error) and its result goes back as JSON, its failure as its error text.
// `queue` says whether its calls wait behind those of the controller named by the first argument.
#include <string>

#include "bridge/method_table.hpp"
#include "signal/2017/kv4590/trace.hpp"
#include "signal/json_call.hpp"

namespace quorvel::bridge {

template <class Obj, class R, class... A>
void bind(MethodTable& table, std::string name, Obj& obj, R (Obj::*method)(A...),
          MethodTable::Queue queue = MethodTable::Queue::Shared) {
    // The protocol trace names each frame after the method that sent it.
    std::string label = name.substr(name.rfind('.') + 1);
    table.add(
        std::move(name),
        [&obj, method, label](const nlohmann::json& args) -> Result<nlohmann::json> {
            kv4590::TraceOperation traced(label);
            auto out = signal::callWithJson(obj, method, args);
            if (!out.argumentError.empty()) throw ArgumentError{out.argumentError};
            return out.result;
        },
        queue);
}

}  // namespace quorvel::bridge
