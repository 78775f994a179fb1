#pragma once

// What the window manager says it manages, as plain data, for the scenario player's checks to
// hold against the simulated desktop. The server installs a source once its reactor runs; the
// player asks it and gets the answer on whichever thread the source answers from.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/geometry.h"

namespace tavro::host::managed {

struct Window {
    int32_t pid = 0;
    uint32_t number = 0;  // the window server's number
    std::string title;
    size_t tiled = 0;  // how many layouts of the shown spaces hold it
    bool floating = false;
    bool shown = false;  // tiled in a layout of a shown space and not hidden behind a tab
    std::optional<uint64_t> space;  // the space the server places it on
    bool fullscreen = false;        // it, or a group it is in, fills its screen over the others
    // Tiled in a scroll layout outside the stretch it shows: placed off its screen on purpose.
    bool parked = false;
    // Tiled in the layout of a space, shown or not.
    bool laid_out = false;

    bool operator==(const Window&) const = default;
};

struct Picture {
    std::vector<Window> windows;  // every window the server holds
    std::vector<uint64_t> shown_spaces;
    // The displays the server knows of, managed or not: none until it has taken in the desktop.
    size_t displays = 0;
    // The windows are on their way: a scroll layout's view still slides, or a frame the server
    // asked for is not set yet (an animation runs, or an application has yet to apply it).
    bool settling = false;
    // The configuration's gap between tiled neighbours; below zero they overlap by as much.
    double inner_gap = 0.0;

    bool operator==(const Picture&) const = default;
};

using Reply = std::function<void(Picture)>;
// Answers every call once, on any thread; a source that cannot answer drops the reply.
using Source = std::function<void(Reply)>;

// Process-wide; an empty source removes it.
void set_source(Source source);
// Whether a source is installed.
bool has_source();
// Asks the source; false (and the reply dropped) when none is installed.
bool ask(Reply reply);

}  // namespace tavro::host::managed
