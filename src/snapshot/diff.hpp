#pragma once
// Differences between two configurations, by family and item: "plan 2 step 3: 40 s → 35 s",
// "annual plan 4: months +12". Each difference is structured (the pages word it in their
// language); describe() words it in English for the command line.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "snapshot/snapshot.hpp"

namespace quorvel::snapshot {

struct ItemRef {
    std::string Kind;  // "plan", "step", "phase", "lamp_group", ...
    std::int64_t No = 0;

    bool operator==(const ItemRef&) const = default;
    static constexpr auto jsonFields() {
        return std::tuple{field("kind", &ItemRef::Kind), field("no", &ItemRef::No)};
    }
};

struct Difference {
    std::string Family;         // a key of kFamilies
    std::vector<ItemRef> Item;  // outermost first; empty for a family's own value
    // What differs inside the item: "config.min_green", "network.ip", "step.time", "month";
    // empty when the whole item is only on one side.
    std::string Field;
    nlohmann::json Before;  // null when the item is only on the second side
    nlohmann::json After;   // null when the item is only on the first side
    // For sets of numbers (months, phases of a stage, ...): what the second side adds and lacks.
    std::vector<std::int64_t> Added;
    std::vector<std::int64_t> Removed;

    static constexpr auto jsonFields() {
        using D = Difference;
        return std::tuple{field("family", &D::Family),  field("item", &D::Item),
                          field("field", &D::Field),    field("before", &D::Before),
                          field("after", &D::After),    field("added", &D::Added),
                          field("removed", &D::Removed)};
    }
};

// What changes from `a` to `b`, family by family in file order; empty when they are the same.
// `families` limits the comparison to those keys (all when empty).
std::vector<Difference> diff(const Configuration& a, const Configuration& b,
                             const std::vector<std::string>& families = {});

// One line of English: "plan 2 step 3: 40 s → 35 s".
std::string describe(const Difference& d);

}  // namespace quorvel::snapshot
