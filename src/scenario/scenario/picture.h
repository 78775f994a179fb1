#pragma once

// A picture of the simulated desktop, for a person to look at: the displays, the windows on
// screen with their titles, the group bars, and the focused window marked. Taken from the desktop
// model as plain data, then drawn as SVG in global top-left coordinates (one SVG unit a point).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/geometry.h"

namespace tavro::host {
class Desktop;
}

namespace tavro::host::picture {

struct Display {
    CGRect bounds;
    double menu_bar_height = 0;

    bool operator==(const Display&) const = default;
};

struct Window {
    std::string title;
    std::string app;  // the application's name; empty when it has none
    CGRect frame;
    bool focused = false;

    bool operator==(const Window&) const = default;
};

// A tabbed (horizontal) or stacked (vertical) group's bar: one segment per member.
struct GroupBar {
    CGRect frame;
    size_t count = 0;
    size_t selected = 0;
    bool vertical = false;

    bool operator==(const GroupBar&) const = default;
};

struct Picture {
    std::vector<Display> displays;
    std::vector<Window> windows;  // back to front
    std::vector<GroupBar> group_bars;

    bool operator==(const Picture&) const = default;
};

// What the desktop shows now: windows on screen (visible, on a current space, of a live and
// unhidden application), the focused one being the front application's focused window, and our
// visible group bars. Takes the desktop's lock.
Picture take();
// The same without the group bars, from a desktop whose lock the caller holds.
Picture take(Desktop& desktop);

// Text made safe inside XML or HTML content and attribute values.
std::string escape_xml(std::string_view text);

// The picture as a standalone SVG document.
std::string render_svg(const Picture& picture);

}  // namespace tavro::host::picture
