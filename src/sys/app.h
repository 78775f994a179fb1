/*
 * Plain value records of an application and a window, compared field by field through defaulted
 * equality, written to object notation by serialize, and printed for logs by the fmt formatters
 * below.
 */
#pragma once

// An application and a window as read through the accessibility interface.

#include <optional>
#include <string>

#include <fmt/format.h>

#include "common/debug.h"
#include "notation/fwd.h"
#include "common/redacted.h"
#include "sys/geometry.h"
#include "sys/window_server.h"

namespace tavro::sys::app {

struct AppInfo {
    // Either name may be absent; equality then needs the other record's field to be absent too.
    std::optional<std::string> bundle_id;
    std::optional<std::string> localized_name;

    bool operator==(const AppInfo&) const = default;

    notation::WriteResult serialize(notation::Writer& writer) const;
};

struct WindowInfo {
    bool is_standard = false;
    Redacted<std::string> title;  // never shown in log output
    CGRect frame;
    // Absent when the window server gave no number for the window.
    std::optional<window_server::WindowServerId> sys_id;
    bool is_resizable = false;
    std::string ax_role;
    std::optional<std::string> ax_subrole;

    bool operator==(const WindowInfo&) const = default;

    // The title is written in full: redaction is for log output only.
    notation::WriteResult serialize(notation::Writer& writer) const;
};

}  // namespace tavro::sys::app

// Only parse comes from the string_view formatter, so a format spec is accepted but format ignores
// it.
template <>
struct fmt::formatter<tavro::sys::app::AppInfo> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::sys::app::AppInfo& a, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), "AppInfo {{ bundle_id: {}, localized_name: {} }}",
                              tavro::dbg(a.bundle_id), tavro::dbg(a.localized_name));
    }
};

template <>
struct fmt::formatter<tavro::sys::app::WindowInfo> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::sys::app::WindowInfo& w, Ctx& ctx) const {
        // The title goes to the Redacted formatter as it is, and the frame to the CGRect
        // formatter.
        return fmt::format_to(ctx.out(),
                              "WindowInfo {{ is_standard: {}, title: {}, frame: {}, sys_id: {}, "
                              "is_resizable: {}, ax_role: {}, ax_subrole: {} }}",
                              w.is_standard, w.title, w.frame, tavro::dbg(w.sys_id),
                              w.is_resizable, tavro::dbg(w.ax_role), tavro::dbg(w.ax_subrole));
    }
};
