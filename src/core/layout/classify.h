#pragma once

// Sorting a window into unmanaged, floating or tiled: the built-in exclusions first, then the
// user's window rules in file order, then the built-in heuristic. Pure; never logs, never fails.

#include <cstdint>
#include <span>

#include <fmt/format.h>

#include "layout/layout_window_info.h"
#include "config/config.h"

namespace tavro::actor::layout {

enum class WindowClass : uint8_t { Unmanaged = 0, Floating = 1, Tiled = 2 };

// True when every condition the rule gives holds for the window.
bool window_rule_matches(const config::WindowRule& rule, const LayoutWindowInfo& info);

WindowClass classify_window(std::span<const config::WindowRule> rules,
                            const LayoutWindowInfo& info);

}  // namespace tavro::actor::layout

template <>
struct fmt::formatter<tavro::actor::layout::WindowClass> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(tavro::actor::layout::WindowClass c, Ctx& ctx) const {
        using C = tavro::actor::layout::WindowClass;
        std::string_view name = c == C::Unmanaged  ? "Unmanaged"
                                : c == C::Floating ? "Floating"
                                                   : "Tiled";
        return fmt::formatter<std::string_view>::format(name, ctx);
    }
};
