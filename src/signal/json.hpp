#pragma once
// JSON binding of the records. Each record lists its fields with their JSON keys in a static
// jsonFields() next to its members:
//
//   struct Plan {
//       std::int64_t No = 0;
//       static constexpr auto jsonFields() { return std::tuple{field("no", &Plan::No)}; }
//   };
//
// Reading: a missing key (or null) keeps the field's zero value, extra keys are ignored, and a
// value of the wrong JSON type throws nlohmann::json::type_error, which the caller turns into an
// error text. Writing: an empty list is written as null, the way the pages expect a list that
// received nothing.
#include <concepts>
#include <limits>
#include <nlohmann/json.hpp>
#include <tuple>
#include <type_traits>
#include <vector>

namespace quorvel::signal {

template <class T, class M>
struct Field {
    const char* key;
    M T::*member;
};

template <class T, class M>
constexpr Field<T, M> field(const char* key, M T::*member) {
    return {key, member};
}

template <class T>
concept HasJsonFields = requires {
    T::jsonFields();
};
// A record whose fields are still to come binds as an empty object.
template <class T>
concept JsonRecord = HasJsonFields<T> ||(std::is_class_v<T>&& std::is_empty_v<T>);

template <class T>
constexpr auto jsonFieldsOf() {
    if constexpr (HasJsonFields<T>)
        return T::jsonFields();
    else
        return std::tuple{};
}

namespace detail {

// A float that is a whole number inside V's range (3.0 from a page's number input); testing the
// range first keeps the cast defined.
template <class V>
bool wholeNumberFits(double d) {
    constexpr double low = static_cast<double>(std::numeric_limits<V>::min());
    constexpr double high = (static_cast<double>(std::numeric_limits<V>::max() / 2) + 1.0) * 2.0;
    return d >= low && d < high && d == static_cast<double>(static_cast<V>(d));
}

template <class V>
void put(nlohmann::json& j, const char* key, const V& v) {
    j[key] = v;
}
template <class V>
void put(nlohmann::json& j, const char* key, const std::vector<V>& v) {
    if (v.empty())
        j[key] = nullptr;
    else
        j[key] = v;
}

template <class V>
struct IsVector : std::false_type {};
template <class E, class A>
struct IsVector<std::vector<E, A>> : std::true_type {};

// Reads j into v as get_to does, except for whole numbers, which come from an integer or from a
// whole float inside V's range only (pages send 3.0 from their number inputs), in lists too: the
// library casts any float to the integer type, which is undefined out of range.
template <class V>
void readValue(const nlohmann::json& j, V& v) {
    if constexpr (std::is_integral_v<V> && !std::is_same_v<V, bool>) {
        if (j.is_number_float()) {
            double d = j.get<double>();
            if (!wholeNumberFits<V>(d))
                throw nlohmann::json::type_error::create(302, "not a whole number", &j);
            v = static_cast<V>(d);
        } else if (j.is_number_integer()) {
            v = j.get<V>();
        } else {
            throw nlohmann::json::type_error::create(
                302, std::string("must be a number, but is ") + j.type_name(), &j);
        }
    } else if constexpr (IsVector<V>::value) {
        if (!j.is_array())
            throw nlohmann::json::type_error::create(
                302, std::string("type must be array, but is ") + j.type_name(), &j);
        V out;
        out.reserve(j.size());
        for (const auto& e : j) {
            typename V::value_type x{};
            readValue(e, x);
            out.push_back(std::move(x));
        }
        v = std::move(out);
    } else {
        j.get_to(v);
    }
}

template <class V>
void take(const nlohmann::json& j, const char* key, V& v) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return;
    try {
        readValue(*it, v);
    } catch (const nlohmann::json::type_error& e) {
        // Name the key, so the page's author sees which field was wrong.
        std::string_view text = e.what();
        if (auto tag = text.find("] "); tag != text.npos) text.remove_prefix(tag + 2);
        throw nlohmann::json::type_error::create(
            302, std::string("key \"") + key + "\": " + std::string(text), &*it);
    }
}

}  // namespace detail

template <JsonRecord T>
void to_json(nlohmann::json& j, const T& r) {
    j = nlohmann::json::object();
    std::apply([&](auto... f) { (detail::put(j, f.key, r.*(f.member)), ...); }, jsonFieldsOf<T>());
}

template <JsonRecord T>
void from_json(const nlohmann::json& j, T& r) {
    if (j.is_null()) return;
    if (!j.is_object())
        throw nlohmann::json::type_error::create(
            302, std::string("must be an object, but is ") + j.type_name(), &j);
    std::apply([&](auto... f) { (detail::take(j, f.key, r.*(f.member)), ...); }, jsonFieldsOf<T>());
}

}  // namespace quorvel::signal
