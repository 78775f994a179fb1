/*
 * Holds the built-in configuration as TOML text, which serves both as the defaults under every
 * user file and as the documented example of each setting. The loader parses it into a partial
 * configuration and merges the user's partial over it; if this text failed to parse or validate,
 * the process would stop while the defaults are built. Its [keys] bindings are left out when the
 * user writes a [keys] section and default_keys stays false, and its window rules give way to any
 * list the user writes.
 */
#include "config/config_partial.h"

namespace tavro::config {

// Every setting needs a value here, because Config::default_config validates this text on its own
// and a missing leaf would stop the process. Commented lines starting with #", #[[window_rules]],
// #if. or #float are examples that must still read once the hash is removed, with <key> replaced
// by a distinct key; lines starting with a hash and blanks are prose. The toml delimiter keeps a )
// followed by a quote inside the text from ending the literal.
const std::string_view kDefaultConfigText =
    R"toml(# This is the default configuration. A ".tavro.toml" file in your home directory
# (or ".config/tavro/tavro.toml") can override any of these settings.

[settings]
# Enable animations.
animate = true

# Disable each space by default; the "toggle_space_activated" command enables a space.
default_disable = true

# Restore the layout and the enabled spaces saved when tavro last exited in the same login
# session. The --restore and --no-restore start-up options override this setting.
auto_restore = true

# Focus the window under the mouse as the mouse moves.
focus_follows_mouse = true

# Move the mouse to the middle of the window each time the focus changes.
mouse_follows_focus = true

# Hide the mouse each time a new window is focused. Ignored when mouse_follows_focus is false.
mouse_hides_on_focus = true

# Gap between windows and the screen edges, in pixels.
outer_gap = 0

# Gap between adjacent windows, in pixels.
inner_gap = 0

# Layout kind of new spaces: "tree" or "scroll". "scroll" requires
# settings.experimental.scroll.enable to be true.
default_layout_kind = "tree"

# Visual bars for window groups (tabbed and stacked containers).
group_bars.enable = true
group_bars.thickness = 6
group_bars.horizontal_placement = "top"
group_bars.vertical_placement = "right"

# Colours are written "#RRGGBB" or "#RRGGBBAA", the last byte being the opacity.
# The segment of the selected window, in the focused group and in other groups.
group_bars.selected_color = "#0080FF"
group_bars.inactive_selected_color = "#004D99"

# The rest of the bar, in the focused group and in other groups.
group_bars.background_color = "#CCCCCC"
group_bars.inactive_background_color = "#B3B3B3"

# The bar's border and the separators between segments.
group_bars.border_color = "#4D4D4D"

# Width of the bar's border, in points.
group_bars.border_width = 0.5

# Enables the status icon in the menu bar.
status_icon.enable = true

# Whether to include these default key bindings. They are always included when your file has
# no [keys] section; an empty [keys] section prevents that. To remove a single default binding,
# set its key to "disable".
default_keys = false

[keys]
# Modifier and key names must be capitalized. "Alt" and "Option" are interchangeable and mean
# the same key.
#
# Key names refer to physical key positions on a standard QWERTY keyboard, not to the characters
# that the active keyboard layout produces: if you use another layout, bind by the QWERTY name of
# the physical key. The arrow keys are "ArrowLeft", "ArrowDown", "ArrowUp" and "ArrowRight", for
# example:
#   "Alt + ArrowDown" = { move_focus = "down" }
# The complete list of key names is that of the W3C UI Events "code" values.

# Save the current state to the restore file and exit. The --restore start-up option restores
# it. The restore file is only useful when upgrading or restarting tavro itself; it is not valid
# after you log out or restart.
"Alt + Shift + E" = "save_and_exit"

# Toggle whether the current space is managed.
"Alt + Z" = "toggle_space_activated"

# Focus the window in the given direction.
"Alt + H" = { move_focus = "left" }
"Alt + J" = { move_focus = "down" }
"Alt + K" = { move_focus = "up" }
"Alt + L" = { move_focus = "right" }

# Move the focused window in the given direction.
"Alt + Shift + H" = { move_node = "left" }
"Alt + Shift + J" = { move_node = "down" }
"Alt + Shift + K" = { move_node = "up" }
"Alt + Shift + L" = { move_node = "right" }

# Resize the focused window in the given direction by a percentage.
"Alt + Ctrl + H" = { resize = { direction = "left", percent = 5 } }
"Alt + Ctrl + J" = { resize = { direction = "down", percent = 5 } }
"Alt + Ctrl + K" = { resize = { direction = "up", percent = 5 } }
"Alt + Ctrl + L" = { resize = { direction = "right", percent = 5 } }

# Increase or decrease the size of the focused node. The space comes from the next node, or from
# the previous node when this is the last node of its parent.
"Alt + Ctrl + Minus" = { resize = { percent = -5 } }
"Alt + Ctrl + Equal" = { resize = { percent = 5 } }

# Move up or down the tree, selecting the parent or a child node. These change which node is
# selected, as move_focus does, rather than moving windows. The selected node is what later
# move_node, split and group commands act on; it is not shown on screen.
"Alt + A" = "ascend"
"Alt + D" = "descend"

# Step through the saved layouts of the active space. This gives access to layouts made for other
# screen sizes.
"Alt + N" = "next_layout"
"Alt + P" = "prev_layout"

# Create a container above the current node in the given orientation. This splits the current
# window or node once a new node is added.
"Alt + Backslash" = { split = "horizontal" }
"Alt + Equal" = { split = "vertical" }

# Toggle the parent container between horizontal and vertical, or between tabbed and stacked.
#"<key>" = "toggle_orientation"

# Turn the parent node into a horizontal or vertical group, also called tabbed and stacked. A
# group shows one window at a time and gives it the whole frame. "ungroup" turns it back.
"Alt + T" = { group = "horizontal" }
"Alt + S" = { group = "vertical" }
"Alt + E" = "ungroup"

# Reset every container of the space to divide its space evenly, undoing any resizing.
"Alt + Ctrl + Digit0" = "balance"

# Float the current node. Floating windows may overlap and keep whatever size and position they
# are given, but they do not stay on top of other windows.
"Alt + Shift + Space" = "toggle_window_floating"

# Switch focus between floating and tiled windows. Switching to the floating windows puts them
# all on top; switching away hides them.
"Alt + Space" = "toggle_focus_floating"

# Toggle whether the focused node takes up the whole screen.
"Alt + F" = "toggle_fullscreen"

# Turn the window manager on or off.
#"<key>" = "toggle_global_enabled"
# Set the window manager on or off.
#"<key>" = { set_global_enabled = true }

# Focus the next or the previous window.
#"<key>" = "focus_next"
#"<key>" = "focus_prev"

# Utilities.
# Run a command. It takes an array of arguments or a space-delimited string.
#"<key>" = { exec = ["open", "-a", "Terminal"] }
# Run a command directly from tavro's own process, so that it inherits all of tavro's
# permissions (such as accessibility, which can read anything on the screen). Understand the
# risks before you use this.
#"<key>" = { exec = { cmd = ["open", "-a", "Terminal"], unsafe_privileged = true } }

# Developer commands.
# Print the current layout in the logs.
"Alt + Shift + D" = "debug"
#"<key>" = "show_timing"
#"<key>" = "serialize"

# Experimental commands.
# The scroll layout commands are not bound by default. If you enable scroll.enable under
# [settings.experimental], bind them here under [keys], for example:
#"Alt + Shift + S" = "change_layout_kind"
#"Alt + Shift + T" = "toggle_column_tabbed"
#"Alt + Shift + W" = "cycle_column_width"

# Experimental features. They may break or be removed in the future.
[settings.experimental]
# Show the current space index on the status icon.
status_icon.space_index = false
# Use colour in the icon.
status_icon.color = false
# Ignored; kept for compatibility.
status_icon.enable = true

# Scroll layout settings.
# Enable the experimental scroll layout and its commands.
scroll.enable = false
# When to centre the focused column: "never", "always" or "on_overflow".
scroll.center_focused_column = "never"
# Number of columns visible at once (1 to 5).
scroll.visible_columns = 2
# Preset column width proportions that "cycle_column_width" steps through.
scroll.column_width_presets = [0.333, 0.5, 0.667, 1.0]
# Where to place new windows: "new_column" or "same_column".
scroll.new_window_in_column = "new_column"
# Scroll sensitivity multiplier for trackpad and mouse wheel.
scroll.scroll_sensitivity = 20.0
# Invert the scroll direction (natural scrolling).
scroll.invert_scroll_direction = false
# Allow focus to wrap from the last column to the first and back.
scroll.infinite_loop = false
# Aspect ratio for single-column mode, such as "16:9". The empty text disables it.
scroll.single_column_aspect_ratio = ""

# Window rules override how windows are managed when they are first observed. Each rule nests
# its conditions under "if" and carries a "float" action. All given conditions must match;
# omitted ones are ignored. Rules are evaluated in order and the first match wins. A matching
# rule overrides the built-in floating heuristics.
#
# Conditions, all matched case-insensitively:
#   app_id          bundle identifier, exact match
#   app_name        substring of the application's localized name
#   title_regex     pattern searched in the window title (it must be a valid pattern)
#   title_substring substring of the window title
#   ax_role         accessibility role, for example "AXWindow"
#   ax_subrole      accessibility subrole, for example "AXDialog"
# Action:
#   float           true floats matching windows, false tiles them
#
#[[window_rules]]
#if.app_id = "com.example.app"
#if.title_regex = "Dialog"
#float = true
#
#[[window_rules]]
#if.app_id = "com.example.app"
#float = false
#
#[[window_rules]]
#if.title_substring = "Preferences"
#float = true
)toml";

}  // namespace tavro::config
