/*
 * Declares the events the layout manager receives, each a plain struct of fields with defaulted
 * equality, gathered into one std::variant. LayoutEvent wraps that variant through Message, and
 * print_to renders any case as text. Adding a case means listing it in Variant and giving
 * print_to's visitor an overload for it.
 */
#pragma once

// What the reactor tells the layout manager about applications, windows, spaces, focus and the
// mouse.

#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "layout/layout_window_info.h"
#include "common/message.h"
#include "sys/geometry.h"
#include "sys/screen.h"
#include "sys/window_server.h"

namespace tavro::actor::layout {

using sys::screen::SpaceId;
using sys::window_server::WindowId;

struct LayoutEventCases {
    struct AppsRunningUpdated {
        // A std::set keeps the process ids ordered and free of duplicates.
        std::set<int32_t> pids;
        bool operator==(const AppsRunningUpdated&) const = default;
    };
    struct AppClosed {
        int32_t pid = 0;
        bool operator==(const AppClosed&) const = default;
    };
    struct WindowsOnScreenUpdated {
        SpaceId space;
        int32_t pid = 0;
        // The windows of process pid on space, each paired with its layout info.
        std::vector<std::pair<WindowId, LayoutWindowInfo>> windows;
        bool operator==(const WindowsOnScreenUpdated&) const = default;
    };
    struct WindowAdded {
        SpaceId space;
        WindowId wid;
        LayoutWindowInfo info;
        bool operator==(const WindowAdded&) const = default;
    };
    struct WindowRemoved {
        WindowId wid;
        bool operator==(const WindowRemoved&) const = default;
    };
    struct WindowSpaceChanged {
        WindowId wid;
        // Each of added and removed may be absent, independently of the other.
        std::optional<SpaceId> added;
        std::optional<SpaceId> removed;
        LayoutWindowInfo info;
        bool operator==(const WindowSpaceChanged&) const = default;
    };
    struct WindowFocused {
        std::vector<SpaceId> spaces;
        WindowId wid;
        bool operator==(const WindowFocused&) const = default;
    };
    struct WindowResized {
        WindowId wid;
        CGRect old_frame;
        CGRect new_frame;
        // Each entry pairs a space with a frame.
        std::vector<std::pair<SpaceId, CGRect>> screens;
        bool operator==(const WindowResized&) const = default;
    };
    struct WindowFrameChanged {
        WindowId wid;
        CGRect frame;
        bool operator==(const WindowFrameChanged&) const = default;
    };
    struct SpaceExposed {
        SpaceId space;
        CGSize size;
        bool operator==(const SpaceExposed&) const = default;
    };
    struct MouseMovedOverWindow {
        std::pair<SpaceId, WindowId> over;
        std::optional<std::pair<SpaceId, WindowId>> current_main;
        bool operator==(const MouseMovedOverWindow&) const = default;
    };

    using Variant = std::variant<AppsRunningUpdated, AppClosed, WindowsOnScreenUpdated, WindowAdded,
                                 WindowRemoved, WindowSpaceChanged, WindowFocused, WindowResized,
                                 WindowFrameChanged, SpaceExposed, MouseMovedOverWindow>;
};

// LayoutEvent takes Message's constructors and adds only defaulted equality.
struct LayoutEvent : Message<LayoutEventCases> {
    using Message::Message;

    bool operator==(const LayoutEvent&) const = default;
};

fmt::appender print_to(fmt::appender out, const LayoutEvent& e);

}  // namespace tavro::actor::layout
