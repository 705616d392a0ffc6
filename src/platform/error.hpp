// Failures are values: every operation that can fail returns Result<T>, whose
// error carries the display text that log lines and reports quote.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace velquinor {

struct Error {
    std::string text;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) {
    return std::unexpected<Error>(Error{std::move(text)});
}

}  // namespace velquinor
