#pragma once

// What the layout manager knows of a window when it has to decide whether and how to manage it.
// The reactor builds it from the accessibility record, the application and the window server.

#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "common/debug.h"
#include "common/redacted.h"
#include "sys/geometry.h"

namespace tavro::actor::layout {

struct LayoutWindowInfo {
    CGRect frame;
    std::optional<std::string> bundle_id;
    std::optional<std::string> app_name;
    std::optional<Redacted<std::string>> title;  // never shown in log output
    std::optional<int32_t> layer;
    bool is_standard = false;
    bool is_resizable = false;
    std::string ax_role;
    std::optional<std::string> ax_subrole;

    bool operator==(const LayoutWindowInfo&) const = default;
};

}  // namespace tavro::actor::layout

template <>
struct fmt::formatter<tavro::actor::layout::LayoutWindowInfo> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::actor::layout::LayoutWindowInfo& w, Ctx& ctx) const {
        return fmt::format_to(ctx.out(),
                              "LayoutWindowInfo {{ frame: {}, bundle_id: {}, app_name: {}, "
                              "title: {}, layer: {}, is_standard: {}, is_resizable: {}, "
                              "ax_role: {}, ax_subrole: {} }}",
                              w.frame, tavro::dbg(w.bundle_id), tavro::dbg(w.app_name),
                              tavro::dbg(w.title), tavro::dbg(w.layer), w.is_standard,
                              w.is_resizable, tavro::dbg(w.ax_role), tavro::dbg(w.ax_subrole));
    }
};
