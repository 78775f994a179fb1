#pragma once

// A scenario for the simulated desktop: the displays it starts with and a script of user actions,
// each with a caption, so that a person can watch the server at work. Scenario files are plain
// TOML:
//
//   title = "Tiling demo"          # the page's heading (optional)
//   settle = 0.5                   # seconds from a step to its picture (optional, default 0.5)
//   patience = 5                   # most seconds a picture or a check waits for the server's
//                                  # answer, and for its windows to rest (optional, default 5)
//
//   [[display]]                    # optional; without any, one 1440x900 display
//   width = 1440
//   height = 900
//   x = 0                          # optional, global top-left coordinates
//   y = 0
//   spaces = 1                     # optional
//
//   [[step]]
//   caption = "Start the editor"   # optional; a description of the action without it
//   launch = { name = "Editor", bundle_id = "com.example.editor" }   # bundle_id optional
//
//   [[step]]
//   open = { app = "Editor", title = "notes.txt", frame = [100, 100, 800, 600] }  # frame optional
//
//   [[step]]
//   press = "Alt + H"              # a key combination, as key bindings write it
//
//   [[step]]
//   click = "Quit"                 # the status menu's item with this title
//
//   [[step]]
//   wait = 1.5                     # seconds
//
//   close = { app = "Editor", title = "notes.txt" }        # the window's close button
//   quit = "Editor"                # the application quits cleanly
//   crash = "Editor"               # the application dies without a word of its own
//   drag = { app = "Editor", title = "notes.txt", by = [dx, dy] }   # by its title bar
//   resize = { app = "Editor", title = "notes.txt", edge = "right", by = 120 }
//                                  # an edge with the mouse: "left", "right", "top", "bottom"
//   add_display = { width = 1920, height = 1080, x = 1440, y = 0, spaces = 2, id = 2 }
//                                  # x, y, spaces, id optional; without x and y, right of the
//                                  # rightmost display; with an id (the displays listed first
//                                  # are 1, 2, ...), that display, itself again if it was
//                                  # plugged in before, as a desk's display is
//   remove_display = 2             # unplugged: 1 is the first display listed now (the main
//                                  # one: when it goes, all move so the next sits at the origin)
//   space = 2                      # the focused display switches to its space 2
//   mission_control = true         # opens Mission Control; false closes it
//   check = true                   # holds what the server manages against the desktop
//
// Applications that run before the server starts, with their windows:
//
//   [[app]]
//   name = "Editor"
//   bundle_id = "com.example.editor"          # optional
//   windows = [ { title = "notes.txt", frame = [100, 100, 800, 600], space = 1 } ]
//                                  # frame and space optional; space N of the display that
//                                  # holds the window's centre
//
// Every step has exactly one action. Errors name the file and the line.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.h"
#include "common/geometry.h"
#include "common/hotkey.h"
#include "common/result.h"

namespace tavro::host::scenario {

struct DisplaySpec {
    CGRect bounds{{0, 0}, {1440, 900}};
    int spaces = 1;

    bool operator==(const DisplaySpec&) const = default;
};

// An application starts; it has no window yet.
struct Launch {
    std::string name;
    std::optional<std::string> bundle_id;

    bool operator==(const Launch&) const = default;
};

// A launched application opens a window and comes to the front with it.
struct OpenWindow {
    std::string app;
    std::string title;
    std::optional<CGRect> frame;  // none: a cascade from the top-left corner

    bool operator==(const OpenWindow&) const = default;
};

struct PressKey {
    std::string text;  // as written in the file
    hotkey::HotKey key;

    bool operator==(const PressKey&) const = default;
};

// A click on the status menu's item with this title.
struct ClickMenuItem {
    std::string title;

    bool operator==(const ClickMenuItem&) const = default;
};

struct Wait {
    double seconds = 0;

    bool operator==(const Wait&) const = default;
};

// A window is named by its application and its title; the front one of that title is meant.
struct WindowName {
    std::string app;
    std::string title;

    bool operator==(const WindowName&) const = default;
};

// A click on the window's close button.
struct CloseWindow {
    WindowName window;

    bool operator==(const CloseWindow&) const = default;
};

struct Quit {
    std::string app;

    bool operator==(const Quit&) const = default;
};

// The application dies: no goodbye from it, only the window server's and the workspace's reports
// of its end.
struct Crash {
    std::string app;

    bool operator==(const Crash&) const = default;
};

// The window dragged by its title bar with the mouse.
struct Drag {
    WindowName window;
    CGPoint by;

    bool operator==(const Drag&) const = default;
};

enum class Edge { Left, Right, Top, Bottom };

// One edge of the window dragged with the mouse: the edge follows the mouse by `by` along its
// axis, right or down for a positive distance.
struct Resize {
    WindowName window;
    Edge edge = Edge::Right;
    double by = 0;

    bool operator==(const Resize&) const = default;
};

struct AddDisplay {
    CGSize size;
    std::optional<CGPoint> origin;  // none: right of the rightmost display, at the top
    int spaces = 1;
    std::optional<uint32_t> id;  // none: a new display

    bool operator==(const AddDisplay&) const = default;
};

struct RemoveDisplay {
    int number = 1;  // 1-based in the display list of the moment

    bool operator==(const RemoveDisplay&) const = default;
};

// The focused display switches to its space with this number (1-based).
struct SwitchSpace {
    int number = 1;

    bool operator==(const SwitchSpace&) const = default;
};

struct MissionControl {
    bool open = true;

    bool operator==(const MissionControl&) const = default;
};

// What the window manager says it manages, held against the desktop (scenario/check.h).
struct Check {
    bool operator==(const Check&) const = default;
};

using Action =
    std::variant<Launch, OpenWindow, PressKey, ClickMenuItem, Wait, CloseWindow, Quit, Crash, Drag,
                 Resize, AddDisplay, RemoveDisplay, SwitchSpace, MissionControl, Check>;

struct Step {
    Action action;
    std::string caption;
    size_t line = 0;  // where the step starts in its file

    bool operator==(const Step&) const = default;
};

// A window of an application that runs before the server starts.
struct WindowSpec {
    std::string title;
    std::optional<CGRect> frame;  // none: a cascade from the first display's top-left corner
    int space = 1;                // of the display that holds the window's centre

    bool operator==(const WindowSpec&) const = default;
};

struct AppSpec {
    std::string name;
    std::optional<std::string> bundle_id;
    std::vector<WindowSpec> windows;

    bool operator==(const AppSpec&) const = default;
};

inline constexpr double kDefaultSettle = 0.5;
// A window that never comes to rest, or a server that does not answer, costs a step no more; a
// test on a busy machine gives a hang guard's worth instead.
inline constexpr double kDefaultPatience = 5.0;

struct Scenario {
    std::string title = "Tavro on the simulated desktop";
    std::vector<DisplaySpec> displays{DisplaySpec{}};
    std::vector<AppSpec> apps;  // running before the server starts, in this order
    double settle = kDefaultSettle;
    double patience = kDefaultPatience;
    std::vector<Step> steps;
};

// What a step does, in words: the caption a step without one gets.
std::string describe(const Action& action);

// Reads a scenario from its text; `file_name` only names it in errors ("demo.toml:12: ...").
Result<Scenario, Error> parse(std::string_view text, std::string_view file_name);
// Reads a scenario file.
Result<Scenario, Error> read_file(const std::filesystem::path& path);

}  // namespace tavro::host::scenario
