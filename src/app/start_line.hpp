#pragma once
// The one INFO line the program writes when it has started: what runs, where the pages are, and
// where the controller list is kept.
#include <filesystem>
#include <string>
#include <string_view>

#include "operation/operation.hpp"

#ifndef QUORVEL_VERSION
#define QUORVEL_VERSION "unknown"
#endif

namespace quorvel::app {

inline std::string startLine(std::string_view where) {
    std::error_code ec;
    auto history = std::filesystem::absolute(operation::kHistoryFile, ec);
    return "quorvel " QUORVEL_VERSION " started: " + std::string(where) + "; controller list in " +
           (ec ? std::string(operation::kHistoryFile) : history.string());
}

}  // namespace quorvel::app
