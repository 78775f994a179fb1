#pragma once

// A scenario for the simulated desktop: the displays it starts with and a script of user actions,
// each with a caption, so that a person can watch the server at work. Scenario files are plain
// TOML:
//
//   title = "Tiling demo"          # the page's heading (optional)
//   settle = 0.5                   # seconds from a step to its picture (optional, default 0.5)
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
//   [[step]]
//   check = true                   # holds what the server manages against the desktop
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

// What the window manager says it manages, held against the desktop (scenario/check.h).
struct Check {
    bool operator==(const Check&) const = default;
};

using Action = std::variant<Launch, OpenWindow, PressKey, ClickMenuItem, Wait, Check>;

struct Step {
    Action action;
    std::string caption;
    size_t line = 0;  // where the step starts in its file

    bool operator==(const Step&) const = default;
};

inline constexpr double kDefaultSettle = 0.5;

struct Scenario {
    std::string title = "Tavro on the simulated desktop";
    std::vector<DisplaySpec> displays{DisplaySpec{}};
    double settle = kDefaultSettle;
    std::vector<Step> steps;
};

// What a step does, in words: the caption a step without one gets.
std::string describe(const Action& action);

// Reads a scenario from its text; `file_name` only names it in errors ("demo.toml:12: ...").
Result<Scenario, Error> parse(std::string_view text, std::string_view file_name);
// Reads a scenario file.
Result<Scenario, Error> read_file(const std::filesystem::path& path);

}  // namespace tavro::host::scenario
