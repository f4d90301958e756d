#pragma once
// The simulated controller's object store: one value per object address
// (class.object.attribute.element), written from the object tables with the simulator's own
// byte layouts (it shares the frame codec with the client, never the value converters).
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include "bytex/bytex.hpp"

namespace quorvel::sim {

struct Key {
    std::uint8_t type = 0, obj = 0, prop = 0, item = 0;
    auto operator<=>(const Key&) const = default;
};

class Store {
  public:
    void put(Key k, bytex::Bytes value) {
        std::lock_guard l(m_);
        values_[k] = std::move(value);
    }
    std::optional<bytex::Bytes> get(Key k) const {
        std::lock_guard l(m_);
        auto it = values_.find(k);
        if (it == values_.end()) return std::nullopt;
        return it->second;
    }
    bool has(Key k) const { return get(k).has_value(); }
    // Attribute 0 or element 0 in a query means all of them: every stored object that matches.
    std::vector<std::pair<Key, bytex::Bytes>> match(Key q) const {
        std::lock_guard l(m_);
        std::vector<std::pair<Key, bytex::Bytes>> out;
        // Keys sort by class and object first, so the object's entries are one run.
        for (auto it = values_.lower_bound(Key{q.type, q.obj, 0, 0});
             it != values_.end() && it->first.type == q.type && it->first.obj == q.obj; ++it) {
            const auto& [k, v] = *it;
            if ((q.prop == 0 || k.prop == q.prop) && (q.item == 0 || k.item == q.item))
                out.emplace_back(k, v);
        }
        return out;
    }

  private:
    mutable std::mutex m_;
    std::map<Key, bytex::Bytes> values_;
};

// Each object family's starting data registers a seeder; the simulator runs them all on a
// fresh store for every controller it serves. `index` is the controller's position (0-based)
// under --count, so controllers can differ slightly.
using Seeder = std::function<void(Store&, int index)>;
inline std::vector<std::pair<const char*, Seeder>>& seeders() {
    static std::vector<std::pair<const char*, Seeder>> all;
    return all;
}

struct SeedRegistration {
    SeedRegistration(const char* family, Seeder seeder) {
        seeders().emplace_back(family, std::move(seeder));
    }
};

}  // namespace quorvel::sim
