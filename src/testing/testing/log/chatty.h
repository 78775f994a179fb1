#pragma once

// A value whose display form logs an event of its own (with a field) while the outer message is
// formatted: for tests of events logged from inside a formatter.

#include <string_view>

#include <fmt/format.h>

#include "log/log.h"

namespace tavro::log::testing {
struct Chatty {
    int n;
};
}  // namespace tavro::log::testing

template <>
struct fmt::formatter<tavro::log::testing::Chatty> : fmt::formatter<int> {
    auto format(const tavro::log::testing::Chatty& c, fmt::format_context& ctx) const {
        constexpr std::string_view kLogTarget = "tavro::log::test";
        TAVRO_INFO(tavro::log::Fields{tavro::log::field("inner", true)}, "inner {}", c.n * 10);
        return fmt::formatter<int>::format(c.n, ctx);
    }
};
