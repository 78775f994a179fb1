#pragma once

// Our own windows on the simulated platform (the group bars): borderless windows with a content
// view that draws with layers. The platform layer makes and changes them on the main thread;
// tests and the desktop picture read them back with windows() and group_bars().
//
// Coordinates are the platform's: window frames in the window server's bottom-left global space,
// view bounds and layer frames inside the view with the origin at its bottom-left corner.

#include <cstdint>
#include <optional>
#include <vector>

#include "common/geometry.h"

namespace tavro::host::scene {

using WindowId = std::uint64_t;
using ViewId = std::uint64_t;
using LayerId = std::uint64_t;

// Channels from 0 to 1.
struct Rgba {
    double r = 0;
    double g = 0;
    double b = 0;
    double a = 0;
    bool operator==(const Rgba&) const = default;
};

// What a group-bar view shows, as the view itself describes it for the picture of the desktop.
struct GroupDescription {
    std::uint64_t total_count = 0;
    std::uint64_t selected_index = 0;
    bool horizontal = true;
    bool is_selected = false;
    bool operator==(const GroupDescription&) const = default;
};

// ---- Layers ----
LayerId new_layer();
// Drops our reference: the layer goes once it is in no layer tree either.
void release_layer(LayerId layer);
void set_frame(LayerId layer, CGRect frame);
void set_background_color(LayerId layer, Rgba color);
void set_border_color(LayerId layer, Rgba color);
void set_border_width(LayerId layer, double width);
void set_corner_radius(LayerId layer, double radius);
void set_mask(LayerId layer, std::optional<LayerId> mask);
std::optional<LayerId> mask(LayerId layer);
// Appends the child on top of the parent's sublayers (taking it out of its old parent).
void add_sublayer(LayerId parent, LayerId child);
void remove_from_superlayer(LayerId layer);
bool has_superlayer(LayerId layer);
std::vector<LayerId> sublayers(LayerId layer);

// ---- Views ----
ViewId new_view(CGRect frame);
void release_view(ViewId view);
// A layer-backed view gets a root layer that follows its bounds; none before.
void make_backing_layer(ViewId view);
std::optional<LayerId> layer(ViewId view);
// The view's bounds: its size, at the origin.
CGRect bounds(ViewId view);
void describe_group(ViewId view, std::optional<GroupDescription> group);

// ---- Windows ----
struct WindowStyle {
    CGRect content_rect{};
    std::uint64_t style_mask = 0;
    std::uint64_t backing = 2;
    bool defer = true;
};
WindowId new_window(WindowStyle style);
void set_released_when_closed(WindowId window, bool released);
void set_level(WindowId window, std::int64_t level);
void set_window_background_color(WindowId window, Rgba color);
void set_opaque(WindowId window, bool opaque);
void set_ignores_mouse_events(WindowId window, bool ignores);
// The view fills the window: its frame follows the window's size.
void set_content_view(WindowId window, ViewId view);
void set_window_frame(WindowId window, CGRect frame, bool display);
CGRect window_frame(WindowId window);
void set_visible(WindowId window, bool visible);
// Brings the window in front of our other windows (and shows it).
void make_key_and_order_front(WindowId window);
void close(WindowId window);
// Our last reference: a window that is not released when closed is gone only now.
void release_window(WindowId window);

// ---- Reading ----

struct LayerSnapshot {
    LayerId id = 0;
    CGRect frame{};
    std::optional<Rgba> background{};
    std::optional<Rgba> border_color{};
    double border_width = 0;
    double corner_radius = 0;
};

struct WindowSnapshot {
    WindowId id = 0;
    CGRect frame{};  // bottom-left global coordinates
    std::uint64_t style_mask = 0;
    std::uint64_t backing = 0;
    bool defer = false;
    bool released_when_closed = true;
    std::int64_t level = 0;
    std::optional<Rgba> background{};
    bool opaque = true;
    bool ignores_mouse_events = false;
    bool visible = false;
    std::uint64_t front_order = 0;  // how recently it was ordered front; 0 never
    CGRect view_bounds{};
    std::optional<LayerSnapshot> root{};
    std::optional<LayerSnapshot> mask{};
    std::vector<LayerSnapshot> layers{};  // the root's sublayers, bottom to top
    std::optional<GroupDescription> group{};
};

// Every window that is not closed, oldest first.
std::vector<WindowSnapshot> windows();

// A group bar as the desktop picture draws it.
struct GroupBar {
    CGRect frame{};  // top-left global coordinates
    std::uint64_t total_count = 0;
    std::uint64_t selected_index = 0;
    bool horizontal = true;
    bool is_selected = false;
    std::int64_t level = 0;
};
// The visible group-bar windows, back to front (levels, then the order they came to the front),
// with their frames flipped by the height of the desktop's main display.
std::vector<GroupBar> group_bars();

// No windows, views or layers.
void reset();

}  // namespace tavro::host::scene
