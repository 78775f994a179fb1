#pragma once

// A configuration file as read, before merging: every leaf of every section optional, nested
// sections always present (a missing one has every field absent).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "config/config.h"
#include "config/partial.h"

namespace tavro::config {

// A reading or validation error of the user's configuration, with the byte range of the offending
// text when there is one.
struct SpannedError {
    struct Span {
        size_t start = 0;
        size_t end = 0;
        bool operator==(const Span&) const = default;
    };
    std::string message;
    std::optional<Span> span;
    bool operator==(const SpannedError&) const = default;
};

// Each partial record lists its fields, in declared order, through fields(f, records...): f(name,
// the field of each record) for every field. Readers, merging and validation are written once
// over that list.

struct GroupBarsPartial {
    using Full = GroupBars;
    static constexpr std::string_view kName = "GroupBarsPartial";
    std::optional<bool> enable;
    std::optional<double> thickness;
    std::optional<HorizontalPlacement> horizontal_placement;
    std::optional<VerticalPlacement> vertical_placement;
    std::optional<Color> selected_color;
    std::optional<Color> inactive_selected_color;
    std::optional<Color> background_color;
    std::optional<Color> inactive_background_color;
    std::optional<Color> border_color;
    std::optional<double> border_width;

    template <class F, class... Self>
    static void fields(F&& f, Self&... s) {
        f("enable", s.enable...);
        f("thickness", s.thickness...);
        f("horizontal_placement", s.horizontal_placement...);
        f("vertical_placement", s.vertical_placement...);
        f("selected_color", s.selected_color...);
        f("inactive_selected_color", s.inactive_selected_color...);
        f("background_color", s.background_color...);
        f("inactive_background_color", s.inactive_background_color...);
        f("border_color", s.border_color...);
        f("border_width", s.border_width...);
    }
    // Reads one TOML value; `source` is the whole text it was parsed from, for byte ranges.
    static Result<GroupBarsPartial, SpannedError> deserialize(const toml::node& value,
                                                              std::string_view source);
    static GroupBarsPartial merge(GroupBarsPartial base, GroupBarsPartial over);
    Result<GroupBars, partial::ValidationError> validate() &&;
    bool operator==(const GroupBarsPartial&) const = default;
};

struct StatusIconPartial {
    using Full = StatusIcon;
    static constexpr std::string_view kName = "StatusIconPartial";
    std::optional<bool> enable;

    template <class F, class... Self>
    static void fields(F&& f, Self&... s) {
        f("enable", s.enable...);
    }
    // Reads one TOML value; `source` is the whole text it was parsed from, for byte ranges.
    static Result<StatusIconPartial, SpannedError> deserialize(const toml::node& value,
                                                               std::string_view source);
    static StatusIconPartial merge(StatusIconPartial base, StatusIconPartial over);
    Result<StatusIcon, partial::ValidationError> validate() &&;
    bool operator==(const StatusIconPartial&) const = default;
};

struct StatusIconExperimentalPartial {
    using Full = StatusIconExperimental;
    static constexpr std::string_view kName = "StatusIconExperimentalPartial";
    std::optional<bool> space_index;
    std::optional<bool> color;
    std::optional<bool> enable;

    template <class F, class... Self>
    static void fields(F&& f, Self&... s) {
        f("space_index", s.space_index...);
        f("color", s.color...);
        f("enable", s.enable...);
    }
    // Reads one TOML value; `source` is the whole text it was parsed from, for byte ranges.
    static Result<StatusIconExperimentalPartial, SpannedError> deserialize(const toml::node& value,
                                                                           std::string_view source);
    static StatusIconExperimentalPartial merge(StatusIconExperimentalPartial base,
                                               StatusIconExperimentalPartial over);
    Result<StatusIconExperimental, partial::ValidationError> validate() &&;
    bool operator==(const StatusIconExperimentalPartial&) const = default;
};

// The aspect-ratio text is any text when read; it is parsed where it is used.
struct AspectRatioText {
    std::string text;
    bool operator==(const AspectRatioText&) const = default;
};

struct ScrollConfigPartial {
    using Full = ScrollConfig;
    static constexpr std::string_view kName = "ScrollConfigPartial";
    std::optional<bool> enable;
    std::optional<CenterMode> center_focused_column;
    std::optional<std::uint32_t> visible_columns;
    std::optional<std::vector<double>> column_width_presets;
    std::optional<NewWindowPlacement> new_window_in_column;
    std::optional<double> scroll_sensitivity;
    std::optional<bool> invert_scroll_direction;
    std::optional<bool> infinite_loop;
    std::optional<AspectRatioText> single_column_aspect_ratio;

    template <class F, class... Self>
    static void fields(F&& f, Self&... s) {
        f("enable", s.enable...);
        f("center_focused_column", s.center_focused_column...);
        f("visible_columns", s.visible_columns...);
        f("column_width_presets", s.column_width_presets...);
        f("new_window_in_column", s.new_window_in_column...);
        f("scroll_sensitivity", s.scroll_sensitivity...);
        f("invert_scroll_direction", s.invert_scroll_direction...);
        f("infinite_loop", s.infinite_loop...);
        f("single_column_aspect_ratio", s.single_column_aspect_ratio...);
    }
    // Reads one TOML value; `source` is the whole text it was parsed from, for byte ranges.
    static Result<ScrollConfigPartial, SpannedError> deserialize(const toml::node& value,
                                                                 std::string_view source);
    static ScrollConfigPartial merge(ScrollConfigPartial base, ScrollConfigPartial over);
    Result<ScrollConfig, partial::ValidationError> validate() &&;
    bool operator==(const ScrollConfigPartial&) const = default;
};

struct ExperimentalPartial {
    using Full = Experimental;
    static constexpr std::string_view kName = "ExperimentalPartial";
    StatusIconExperimentalPartial status_icon;
    ScrollConfigPartial scroll;

    template <class F, class... Self>
    static void fields(F&& f, Self&... s) {
        f("status_icon", s.status_icon...);
        f("scroll", s.scroll...);
    }
    // Reads one TOML value; `source` is the whole text it was parsed from, for byte ranges.
    static Result<ExperimentalPartial, SpannedError> deserialize(const toml::node& value,
                                                                 std::string_view source);
    static ExperimentalPartial merge(ExperimentalPartial base, ExperimentalPartial over);
    Result<Experimental, partial::ValidationError> validate() &&;
    bool operator==(const ExperimentalPartial&) const = default;
};

struct SettingsPartial {
    using Full = Settings;
    static constexpr std::string_view kName = "SettingsPartial";
    std::optional<bool> animate;
    std::optional<bool> default_disable;
    std::optional<bool> auto_restore;
    std::optional<bool> mouse_follows_focus;
    std::optional<bool> mouse_hides_on_focus;
    std::optional<bool> focus_follows_mouse;
    std::optional<double> outer_gap;
    std::optional<double> inner_gap;
    std::optional<bool> default_keys;
    std::optional<model::layout_tree::LayoutKind> default_layout_kind;
    GroupBarsPartial group_bars;
    StatusIconPartial status_icon;
    ExperimentalPartial experimental;

    template <class F, class... Self>
    static void fields(F&& f, Self&... s) {
        f("animate", s.animate...);
        f("default_disable", s.default_disable...);
        f("auto_restore", s.auto_restore...);
        f("mouse_follows_focus", s.mouse_follows_focus...);
        f("mouse_hides_on_focus", s.mouse_hides_on_focus...);
        f("focus_follows_mouse", s.focus_follows_mouse...);
        f("outer_gap", s.outer_gap...);
        f("inner_gap", s.inner_gap...);
        f("default_keys", s.default_keys...);
        f("default_layout_kind", s.default_layout_kind...);
        f("group_bars", s.group_bars...);
        f("status_icon", s.status_icon...);
        f("experimental", s.experimental...);
    }
    // Reads one TOML value; `source` is the whole text it was parsed from, for byte ranges.
    static Result<SettingsPartial, SpannedError> deserialize(const toml::node& value,
                                                             std::string_view source);
    static SettingsPartial merge(SettingsPartial base, SettingsPartial over);
    Result<Settings, partial::ValidationError> validate() &&;
    bool operator==(const SettingsPartial&) const = default;
};

static_assert(partial::PartialConfig<SettingsPartial>);
static_assert(partial::PartialConfig<GroupBarsPartial>);
static_assert(partial::PartialConfig<ScrollConfigPartial>);

struct ConfigPartial {
    SettingsPartial settings;
    // Absent when the file has no window_rules; present and possibly empty otherwise.
    std::optional<std::vector<WindowRule>> window_rules;
    // Keyed by the exact key text as written; absent when the file has no [keys] table.
    std::optional<std::map<std::string, WmCommandOrDisable>> keys;

    // Reads a whole TOML text; the error carries the byte range of the offending text.
    static Result<ConfigPartial, SpannedError> from_toml(std::string_view text);
    // The merged configuration checked and turned into the full one; errors have no range.
    Result<Config, SpannedError> validate() &&;
};

// Readers of one [[window_rules]] element and of its "if" table.
Result<WindowRule, SpannedError> deserialize_window_rule(const toml::node& value,
                                                         std::string_view source);
Result<WindowRuleConditions, SpannedError> deserialize_window_rule_conditions(
    const toml::node& value, std::string_view source);

// The built-in configuration text.
extern const std::string_view kDefaultConfigText;

}  // namespace tavro::config
