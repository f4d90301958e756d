#pragma once
// Calling a typed operation with its arguments as a JSON array in call order, and turning its
// result into JSON. Shared by the bridge's method table and the command-line client, so both
// decode arguments the same way: a missing argument is the zero value, extra arguments are
// ignored, a value of the wrong JSON type is a clear error text, never a crash.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "bytex/result.hpp"
#include "signal/client.hpp"
#include "signal/json.hpp"

namespace quorvel::signal {

namespace detail {

// Points in time travel as RFC 3339 text ("2026-12-31T08:30:00+08:00") or Unix seconds.
Result<TimePoint> parseTimePoint(const nlohmann::json& j);

template <class T>
Result<std::remove_cvref_t<T>> decodeArg(const nlohmann::json& args, std::size_t i) {
    using V = std::remove_cvref_t<T>;
    if (!args.is_array() || i >= args.size() || args[i].is_null()) return V{};
    try {
        if constexpr (std::is_same_v<V, TimePoint>) {
            return parseTimePoint(args[i]);
        } else if constexpr (std::is_integral_v<V> && !std::is_same_v<V, bool>) {
            const auto& a = args[i];
            if (a.is_number_integer()) return a.get<V>();
            if (a.is_number_float() && wholeNumberFits<V>(a.get<double>()))
                return static_cast<V>(a.get<double>());
            return fail("argument " + std::to_string(i + 1) + ": must be a whole number, but is " +
                        std::string(a.type_name()));
        } else {
            V v{};
            readValue(args[i], v);
            return v;
        }
    } catch (const nlohmann::json::exception& e) {
        // The library's text starts with its own tag ("[json.exception.type_error.302] ").
        std::string_view text = e.what();
        if (auto tag = text.find("] "); text.starts_with("[json.exception.") && tag != text.npos)
            text.remove_prefix(tag + 2);
        return fail("argument " + std::to_string(i + 1) + ": " + std::string(text));
    }
}

template <class R>
nlohmann::json toJson(const R& r) {
    if constexpr (requires { r.time_since_epoch(); })
        return std::chrono::duration_cast<std::chrono::seconds>(r.time_since_epoch()).count();
    else if constexpr (requires {
                           r.empty();
                           r.begin();
                       } &&
                       !std::is_same_v<R, std::string>)
        return r.empty() ? nlohmann::json(nullptr) : nlohmann::json(r);
    else
        return nlohmann::json(r);
}

}  // namespace detail

// Outcome of decoding and calling: either the arguments did not decode (`argumentError`) or the
// call ran and gave a result or its error text.
struct JsonCallOutcome {
    std::string argumentError;  // non-empty: nothing was called
    Result<nlohmann::json> result = nlohmann::json(nullptr);
};

template <class Obj, class R, class... A>
JsonCallOutcome callWithJson(Obj& obj, R (Obj::*method)(A...), const nlohmann::json& args) {
    std::tuple<Result<std::remove_cvref_t<A>>...> decoded;
    std::string argErr;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((std::get<I>(decoded) = detail::decodeArg<A>(args, I)), ...);
        ((argErr.empty() && !std::get<I>(decoded) ? (argErr = std::get<I>(decoded).error().text, 0)
                                                  : 0),
         ...);
    }
    (std::index_sequence_for<A...>{});
    if (!argErr.empty()) return {argErr, nlohmann::json(nullptr)};
    auto invoke = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (obj.*method)(std::move(*std::get<I>(decoded))...);
    };
    JsonCallOutcome out;
    try {
        if constexpr (std::is_void_v<R>) {
            invoke(std::index_sequence_for<A...>{});
        } else if constexpr (requires(R r) {
                                 r.has_value();
                                 r.error();
                             }) {
            auto r = invoke(std::index_sequence_for<A...>{});
            if (!r) {
                out.result = std::unexpected(r.error());
            } else if constexpr (!std::is_void_v<typename R::value_type>) {
                out.result = detail::toJson(*r);
            }
        } else {
            out.result = detail::toJson(invoke(std::index_sequence_for<A...>{}));
        }
    } catch (const std::exception& e) {
        // Nothing may escape to the caller; an operation that throws is a failed operation.
        out.result = fail(e.what());
    }
    return out;
}

}  // namespace quorvel::signal
