#pragma once
// The pages' records of configuration snapshots.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "signal/json.hpp"

namespace quorvel::operation {

// A snapshot as the pages see it: the file's content as JSON, its text, and its fingerprint.
struct SnapshotView {
    nlohmann::json Snapshot;
    std::string Yaml;
    std::string Fingerprint;

    static constexpr auto jsonFields() {
        return std::tuple{signal::field("snapshot", &SnapshotView::Snapshot),
                          signal::field("yaml", &SnapshotView::Yaml),
                          signal::field("fingerprint", &SnapshotView::Fingerprint)};
    }
};

// One side of a comparison: a file's text, or (when it is empty) the live controller `id`.
struct SnapshotSide {
    std::int64_t Id = 0;
    std::string Yaml;

    static constexpr auto jsonFields() {
        return std::tuple{signal::field("id", &SnapshotSide::Id),
                          signal::field("yaml", &SnapshotSide::Yaml)};
    }
};

}  // namespace quorvel::operation
