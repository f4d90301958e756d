#include "snapshot/diff.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace quorvel::snapshot {

namespace {

using nlohmann::json;

// The lists of records inside the families: what each record is called and which key numbers it.
struct Table {
    std::string_view path;  // family key, then the record path inside it
    std::string_view kind;
    std::string_view idKey;
};
constexpr Table kTables[] = {
    {"lamp_groups.config", "lamp_group", "no"},
    {"lamp_groups.control", "lamp_group", "no"},
    {"phases.config", "phase", "no"},
    {"phases.lamps", "phase", "No"},
    {"phases.control", "phase", "no"},
    {"phases.conflicts", "phase", "no"},
    {"phases.green_intervals", "phase", "no"},
    {"phases.green_intervals.second", "to_phase", "phase"},
    {"phases.late_start", "stage", "no"},
    {"phases.late_start.second", "phase", "phase"},
    {"phases.early_end", "stage", "no"},
    {"phases.early_end.second", "phase", "phase"},
    {"detectors", "detector", "no"},
    {"countdown.jumpers", "phase", "phase"},
    {"stages.stages", "stage", "no"},
    {"stages.control", "stage", "no"},
    {"stages.priority", "priority_entry", "no"},
    {"stages.emergency", "emergency_entry", "no"},
    {"plans", "plan", "plan_no"},
    {"schemes", "scheme", "plan_no"},
    {"daily_plans", "daily_plan", "no"},
    {"annual_plans", "annual_plan", "no"},
};

const Table* tableAt(const std::string& path) {
    for (const auto& t : kTables)
        if (t.path == path) return &t;
    return nullptr;
}

std::vector<std::int64_t> numberList(const json& j) {
    std::vector<std::int64_t> v;
    if (j.is_array())
        for (const auto& e : j)
            if (e.is_number_integer()) v.push_back(e.get<std::int64_t>());
    return v;
}

bool isNumberList(const json& j) {
    if (!j.is_array() && !j.is_null()) return false;
    return std::all_of(j.begin(), j.end(), [](const json& e) { return e.is_number_integer(); });
}

class Walker {
  public:
    Walker(std::string family, std::vector<Difference>& out)
        : family_(std::move(family)), out_(out) {}

    // `path` is the record path from the family key (for the table lookup), `field` the name of
    // what is compared inside the current item.
    void compare(const json& a, const json& b, const std::string& path, const std::string& field,
                 std::vector<ItemRef> item) {
        if (a == b) return;
        const bool arrays = (a.is_array() || a.is_null()) && (b.is_array() || b.is_null());
        if (a.is_object() && b.is_object()) {
            for (auto it = a.begin(); it != a.end(); ++it) {
                const json& other = b.contains(it.key()) ? b[it.key()] : json();
                compareMember(it.key(), it.value(), other, path, field, item);
            }
            for (auto it = b.begin(); it != b.end(); ++it)
                if (!a.contains(it.key()))
                    compareMember(it.key(), json(), it.value(), path, field, item);
            return;
        }
        if (arrays) {
            if (const Table* t = tableAt(path)) return compareTable(a, b, *t, path, field, item);
            if (isNumberList(a) && isNumberList(b)) return compareSet(a, b, field, item);
            if (path == "daily_plans.interval") return comparePeriods(a, b, item);
        }
        add(item, field, a, b);
    }

  private:
    void compareMember(const std::string& key, const json& a, const json& b,
                       const std::string& path, const std::string& field,
                       const std::vector<ItemRef>& item) {
        const std::string sub = path.empty() ? key : path + "." + key;
        const std::string name = field.empty() ? key : field + "." + key;
        compare(a, b, sub, name, item);
    }

    void compareTable(const json& a, const json& b, const Table& t, const std::string& path,
                      const std::string& field, const std::vector<ItemRef>& item) {
        std::map<std::int64_t, const json*> left, right;
        auto index = [&](const json& list, auto& into) {
            if (!list.is_array()) return;
            for (const auto& r : list) {
                std::int64_t no = 0;
                if (r.is_object() && r.contains(t.idKey) && r[t.idKey].is_number_integer())
                    no = r[t.idKey].get<std::int64_t>();
                into[no] = &r;
            }
        };
        index(a, left);
        index(b, right);
        std::set<std::int64_t> keys;
        for (auto& [k, _] : left) keys.insert(k);
        for (auto& [k, _] : right) keys.insert(k);
        // Inside a record, what is compared is named after the table (beside other tables of
        // the same family), not after the record's own keys alone.
        const std::string table = std::string(t.path.substr(
            t.path.find('.') == std::string_view::npos ? t.path.size() : t.path.find('.') + 1));
        const std::string inner = field.empty() ? table : field;
        for (auto k : keys) {
            auto at = item;
            at.push_back({std::string(t.kind), k});
            const json* l = left.count(k) ? left[k] : nullptr;
            const json* r = right.count(k) ? right[k] : nullptr;
            if (!l || !r) {
                add(at, inner, l ? *l : json(), r ? *r : json());
                continue;
            }
            json lc = *l, rc = *r;
            lc.erase(std::string(t.idKey));
            rc.erase(std::string(t.idKey));
            compare(lc, rc, path, inner, at);
        }
    }

    void compareSet(const json& a, const json& b, const std::string& field,
                    const std::vector<ItemRef>& item) {
        auto l = numberList(a), r = numberList(b);
        std::set<std::int64_t> ls(l.begin(), l.end()), rs(r.begin(), r.end());
        Difference d{family_, item, field, a, b, {}, {}};
        std::set_difference(rs.begin(), rs.end(), ls.begin(), ls.end(),
                            std::back_inserter(d.Added));
        std::set_difference(ls.begin(), ls.end(), rs.begin(), rs.end(),
                            std::back_inserter(d.Removed));
        if (d.Added.empty() && d.Removed.empty()) return;  // the same set in another order
        out_.push_back(std::move(d));
    }

    void comparePeriods(const json& a, const json& b, const std::vector<ItemRef>& item) {
        const std::size_t n = std::max(a.is_array() ? a.size() : 0, b.is_array() ? b.size() : 0);
        for (std::size_t k = 0; k < n; ++k) {
            const json l = a.is_array() && k < a.size() ? a[k] : json();
            const json r = b.is_array() && k < b.size() ? b[k] : json();
            if (l == r) continue;
            auto at = item;
            at.push_back({"period", static_cast<std::int64_t>(k + 1)});
            add(at, "", l, r);
        }
    }

  public:
    // A plan's three chains read as its steps: stage, time and appearance of step k together.
    void comparePlan(const json& a, const json& b, const std::vector<ItemRef>& item) {
        auto chain = [](const json& p, const char* key) {
            return p.is_object() && p.contains(key) ? numberList(p[key])
                                                    : std::vector<std::int64_t>{};
        };
        const auto sa = chain(a, "stage_no_chain"), sb = chain(b, "stage_no_chain");
        const auto ta = chain(a, "stage_time_chain"), tb = chain(b, "stage_time_chain");
        const auto pa = chain(a, "appear_type_chain"), pb = chain(b, "appear_type_chain");
        const std::size_t n =
            std::max({sa.size(), sb.size(), ta.size(), tb.size(), pa.size(), pb.size()});
        auto at = [](const std::vector<std::int64_t>& v, std::size_t k) {
            return k < v.size() ? json(v[k]) : json();
        };
        for (std::size_t k = 0; k < n; ++k) {
            auto step = item;
            step.push_back({"step", static_cast<std::int64_t>(k + 1)});
            if (at(sa, k) != at(sb, k)) add(step, "step.stage", at(sa, k), at(sb, k));
            if (at(ta, k) != at(tb, k)) add(step, "step.time", at(ta, k), at(tb, k));
            if (at(pa, k) != at(pb, k)) add(step, "step.appearance", at(pa, k), at(pb, k));
        }
    }

    void add(const std::vector<ItemRef>& item, const std::string& field, const json& a,
             const json& b) {
        out_.push_back(Difference{family_, item, field, a, b, {}, {}});
    }

  private:
    std::string family_;
    std::vector<Difference>& out_;
};

// Plans compare their steps as a whole; every other record by its keys.
void comparePlans(const json& a, const json& b, std::vector<Difference>& out) {
    Walker w("plans", out);
    std::map<std::int64_t, json> left, right;
    for (const auto* side : {&a, &b})
        if (side->is_array())
            for (const auto& p : *side)
                (side == &a ? left : right)[p.value("plan_no", std::int64_t{0})] = p;
    std::set<std::int64_t> keys;
    for (auto& [k, _] : left) keys.insert(k);
    for (auto& [k, _] : right) keys.insert(k);
    for (auto k : keys) {
        std::vector<ItemRef> item{{"plan", k}};
        if (!left.count(k) || !right.count(k)) {
            w.add(item, "", left.count(k) ? left[k] : json(), right.count(k) ? right[k] : json());
            continue;
        }
        json l = left[k], r = right[k];
        w.comparePlan(l, r, item);
        for (auto* p : {&l, &r})
            for (const char* key :
                 {"plan_no", "stage_no_chain", "stage_time_chain", "appear_type_chain"})
                p->erase(key);
        w.compare(l, r, "plan_fields", "", item);
    }
}

std::string valueText(const json& v, const std::string& field) {
    if (v.is_null()) return "none";
    if (v.is_string()) return "\"" + v.get<std::string>() + "\"";
    if (v.is_number_integer()) {
        static const std::set<std::string> seconds{"step.time", "period",   "offset",
                                                   "motorized", "sidewalk", "second"};
        const std::string leaf = field.substr(field.rfind('.') + 1);
        const bool timed = seconds.count(field) || seconds.count(leaf) ||
                           leaf.find("_time") != std::string::npos ||
                           leaf.find("green") != std::string::npos;
        return std::to_string(v.get<std::int64_t>()) + (timed ? " s" : "");
    }
    if (v.is_object() && v.contains("hour") && v.contains("minute")) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%02lld:%02lld mode %lld plan %lld",
                      static_cast<long long>(v.value("hour", 0LL)),
                      static_cast<long long>(v.value("minute", 0LL)),
                      static_cast<long long>(v.value("model", 0LL)),
                      static_cast<long long>(v.value("plan_no", 0LL)));
        return buf;
    }
    return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string joinNumbers(const std::vector<std::int64_t>& v, char sign) {
    std::string s;
    for (auto n : v) s += std::string(s.empty() ? "" : " ") + sign + std::to_string(n);
    return s;
}

std::string words(std::string s) {
    std::replace(s.begin(), s.end(), '_', ' ');
    return s;
}

}  // namespace

std::vector<Difference> diff(const Configuration& a, const Configuration& b,
                             const std::vector<std::string>& families) {
    const json ja = a, jb = b;
    std::vector<Difference> out;
    for (auto family : kFamilies) {
        const std::string key(family);
        if (!families.empty() && std::find(families.begin(), families.end(), key) == families.end())
            continue;
        const json& l = ja[key];
        const json& r = jb[key];
        if (l == r) continue;
        if (key == "plans") {
            comparePlans(l, r, out);
            continue;
        }
        Walker w(key, out);
        w.compare(l, r, key, "", {});
    }
    return out;
}

std::string describe(const Difference& d) {
    static const std::map<std::string, std::string> labels{
        {"month", "months"},
        {"week", "weekdays"},
        {"day", "days"},
        {"step.time", ""},
        {"step.stage", "stage"},
        {"step.appearance", "appearance"},
        {"lamps.Lamp", "lamp groups"},
        {"conflicts.conflict", "conflicting phases"},
        {"green_intervals.second", "green interval"},
        {"late_start.second", "late start"},
        {"early_end.second", "early end"},
        {"stages.phase", "phases"},
    };
    std::string where;
    for (const auto& i : d.Item)
        where += std::string(where.empty() ? "" : " ") + words(i.Kind) + " " + std::to_string(i.No);
    if (where.empty()) where = words(d.Family);
    std::string label;
    if (auto it = labels.find(d.Field); it != labels.end()) {
        label = it->second;
    } else {
        label = d.Field;
        // A table's own name adds nothing once the item is named: "phase 1: min green".
        for (const char* table : {"config.", "control.", "display.", "flash."})
            if (label.rfind(table, 0) == 0) label.erase(0, std::string_view(table).size());
        std::replace(label.begin(), label.end(), '.', ' ');
        label = words(label);
    }
    const std::string head = where + ": " + (label.empty() ? "" : label + " ");
    if (!d.Added.empty() || !d.Removed.empty()) {
        std::string s = joinNumbers(d.Added, '+');
        auto minus = joinNumbers(d.Removed, '-');
        return head + s + (s.empty() || minus.empty() ? "" : " ") + minus;
    }
    if (d.Field.empty() && d.Before.is_null()) return where + ": only in the second";
    if (d.Field.empty() && d.After.is_null()) return where + ": only in the first";
    return head + valueText(d.Before, d.Field) + " → " + valueText(d.After, d.Field);
}

}  // namespace quorvel::snapshot
