#pragma once

// An error that passes through several layers: the root cause plus the context each layer adds,
// shown on one line, outermost first, each context followed by ": ".

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/result.h"

namespace tavro {

class Error {
public:
    Error() = default;
    explicit Error(std::string message) { chain_.push_back(std::move(message)); }

    // Wraps this error in one more layer of context.
    Error context(std::string message) && {
        chain_.push_back(std::move(message));
        return std::move(*this);
    }
    Error context(std::string message) const& {
        Error copy = *this;
        return std::move(copy).context(std::move(message));
    }

    // The innermost message: the cause itself, without context.
    const std::string& root_cause() const;
    // Messages outermost first.
    std::vector<std::string> chain() const { return {chain_.rbegin(), chain_.rend()}; }
    // "outer: middle: cause".
    std::string to_string() const;

    bool operator==(const Error&) const = default;

private:
    std::vector<std::string> chain_;  // innermost first, so adding context is cheap
};

// Adds context to the error of a failed result, leaving a success untouched.
template <class T>
Result<T, Error> with_context(Result<T, Error> result, std::string message) {
    return std::move(result).transform_error(
        [&](Error&& e) { return std::move(e).context(std::move(message)); });
}

}  // namespace tavro

template <>
struct fmt::formatter<tavro::Error> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::Error& e, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
    }
};
