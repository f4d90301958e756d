#pragma once
// Where the registry sends the back end's events ("online" with the new status). The transports
// that show the pages implement it.
#include <string>

#include <nlohmann/json.hpp>

namespace quorvel::operation {

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(const std::string& event, const nlohmann::json& data) = 0;
};

}  // namespace quorvel::operation
