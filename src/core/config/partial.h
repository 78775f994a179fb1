#pragma once

// The interface of the partial configuration records: every leaf optional while the user's file
// and the built-in text are merged; validation turns a complete one into the full record.

#include <concepts>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/result.h"

namespace tavro::config::partial {

// The names of the absent fields as written in the file, in declared order, and where they are.
struct ValidationError {
    std::vector<std::string> missing_fields;
    std::vector<std::string> path;

    // Missing fields ["enable", "thickness"] at path settings.group_bars
    std::string to_string() const;
    bool operator==(const ValidationError&) const = default;
};

// merge: each field is the overriding record's value where it has one, else the base's.
// validate: the full record, or the absent fields.
template <class P>
concept PartialConfig = requires(P base, P over) {
    { P::merge(std::move(base), std::move(over)) } -> std::same_as<P>;
    typename P::Full;
    { std::move(base).validate() } -> std::same_as<Result<typename P::Full, ValidationError>>;
};

}  // namespace tavro::config::partial

template <>
struct fmt::formatter<tavro::config::partial::ValidationError> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::config::partial::ValidationError& e, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
    }
};
