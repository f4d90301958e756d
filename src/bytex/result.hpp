#pragma once
// Errors travel as values: every fallible call returns Result<T>, whose error is the short
// English text the pages show after the localised word for error.
#include <expected>
#include <string>
#include <utility>

namespace quorvel {

struct Error {
    std::string text;
    bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text) {
    return std::unexpected(Error{std::move(text)});
}

}  // namespace quorvel
