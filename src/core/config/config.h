#pragma once

// The validated configuration. It is built once (from the user's file over the built-in defaults,
// or whole from the object notation) and never changed; holders share it by reference count.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "command/layout_kinds.h"
#include "command/wm_command.h"
#include "common/result.h"
#include "notation/fwd.h"
#include "sys/hotkey.h"

namespace re2 {
class RE2;
}

namespace tavro::config {

// Where a tabbed group's bar lies.
enum class HorizontalPlacement : std::uint8_t { Top, Bottom };
// Where a stacked group's bar lies.
enum class VerticalPlacement : std::uint8_t { Left, Right };
// When the scroll viewport centres the focused column.
enum class CenterMode : std::uint8_t { Never, Always, OnOverflow };
// Where a new window goes in a scroll layout.
enum class NewWindowPlacement : std::uint8_t { NewColumn, SameColumn };

struct Color {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;

    // "#RRGGBB" or "#RRGGBBAA", hex digits of either case.
    static Result<Color, std::string> from_str(std::string_view text);
    // "#" and eight upper-case hex digits, always with the opacity.
    std::string to_string() const;
    // Reads a colour text from the object notation; a bad text fails with the parser's message.
    static notation::ReadResult<Color> deserialize(notation::Reader& reader);
    bool operator==(const Color&) const = default;
};

struct AspectRatio {
    double width = 0.0;
    double height = 0.0;

    // "W:H", each side trimmed; both sides must be finite and greater than zero.
    static Result<AspectRatio, std::string> from_str(std::string_view text);
    bool operator==(const AspectRatio&) const = default;
};

// A window-title pattern: compiled once, case-insensitive, searched anywhere in the title. Safe to
// search from several threads at once.
class ConfigRegex {
public:
    static Result<ConfigRegex, std::string> from_str(std::string_view pattern);

    bool is_match(std::string_view text) const;
    const std::string& pattern() const;

    bool operator==(const ConfigRegex& other) const { return pattern() == other.pattern(); }

private:
    explicit ConfigRegex(std::shared_ptr<const re2::RE2> re) : re_(std::move(re)) {}
    std::shared_ptr<const re2::RE2> re_;
};

struct GroupBars {
    bool enable = true;
    double thickness = 6.0;
    HorizontalPlacement horizontal_placement = HorizontalPlacement::Top;
    VerticalPlacement vertical_placement = VerticalPlacement::Right;
    Color selected_color;
    Color inactive_selected_color;
    Color background_color;
    Color inactive_background_color;
    Color border_color;
    double border_width = 0.5;
    // Reads the record from the object notation (see Config::deserialize).
    static notation::ReadResult<GroupBars> deserialize(notation::Reader& reader);
    bool operator==(const GroupBars&) const = default;
};

struct StatusIcon {
    bool enable = true;
    // Reads the record from the object notation (see Config::deserialize).
    static notation::ReadResult<StatusIcon> deserialize(notation::Reader& reader);
    bool operator==(const StatusIcon&) const = default;
};

struct StatusIconExperimental {
    bool space_index = false;
    bool color = false;
    bool enable = true;
    // Reads the record from the object notation (see Config::deserialize).
    static notation::ReadResult<StatusIconExperimental> deserialize(notation::Reader& reader);
    bool operator==(const StatusIconExperimental&) const = default;
};

struct ScrollConfig {
    bool enable = false;
    CenterMode center_focused_column = CenterMode::Never;
    std::uint32_t visible_columns = 2;
    std::vector<double> column_width_presets;
    NewWindowPlacement new_window_in_column = NewWindowPlacement::NewColumn;
    double scroll_sensitivity = 20.0;
    bool invert_scroll_direction = false;
    bool infinite_loop = false;
    // Kept as written; empty means no aspect ratio. Parsed with AspectRatio::from_str where used.
    std::string single_column_aspect_ratio;

    // The experimental scroll section of the built-in configuration.
    static ScrollConfig default_config();
    // Reads the record from the object notation (see Config::deserialize).
    static notation::ReadResult<ScrollConfig> deserialize(notation::Reader& reader);
    bool operator==(const ScrollConfig&) const = default;
};

struct Experimental {
    StatusIconExperimental status_icon;
    ScrollConfig scroll;
    // Reads the record from the object notation (see Config::deserialize).
    static notation::ReadResult<Experimental> deserialize(notation::Reader& reader);
    bool operator==(const Experimental&) const = default;
};

struct Settings {
    bool animate = true;
    bool default_disable = true;
    bool auto_restore = true;
    bool mouse_follows_focus = true;
    bool mouse_hides_on_focus = true;
    bool focus_follows_mouse = true;
    // Inset of a layout from each screen edge, and of every fullscreen node. The readers take
    // gaps from -kMaxLength to kMaxLength only (config/number_range.h); a negative one reaches
    // past the edges.
    double outer_gap = 0.0;
    // Gap between neighbouring children of split containers (negative: they overlap), and the
    // scroll viewport's margin.
    double inner_gap = 0.0;
    bool default_keys = false;
    model::layout_tree::LayoutKind default_layout_kind = model::layout_tree::LayoutKind::Tree;
    GroupBars group_bars;
    StatusIcon status_icon;
    Experimental experimental;
    // Reads the record from the object notation (see Config::deserialize).
    static notation::ReadResult<Settings> deserialize(notation::Reader& reader);
    bool operator==(const Settings&) const = default;
};

struct WindowRuleConditions {
    std::optional<std::string> app_id;
    std::optional<std::string> app_name;
    std::optional<ConfigRegex> title_regex;
    std::optional<std::string> title_substring;
    std::optional<std::string> ax_role;
    std::optional<std::string> ax_subrole;
    // Reads the record from the object notation (see Config::deserialize).
    static notation::ReadResult<WindowRuleConditions> deserialize(notation::Reader& reader);
    bool operator==(const WindowRuleConditions&) const = default;
};

struct WindowRule {
    // Written "if" in the configuration.
    WindowRuleConditions conditions;
    bool float_ = false;
    // Reads the record from the object notation (see Config::deserialize).
    static notation::ReadResult<WindowRule> deserialize(notation::Reader& reader);
    bool operator==(const WindowRule&) const = default;
};

// One key binding. The key text is kept as the user wrote it, for messages only: two bindings
// are the same when their key combination and command are.
struct KeyBinding {
    sys::hotkey::HotKey hotkey;
    actor::wm_controller::WmCommand command;
    std::string text;

    bool operator==(const KeyBinding& other) const {
        return hotkey == other.hotkey && command == other.command;
    }
};

// The value of one [keys] entry before validation: "disable" removes a built-in binding written
// with exactly the same key text.
enum class Disabled { Disable };
struct WmCommandOrDisable {
    std::variant<actor::wm_controller::WmCommand, Disabled> value;
    bool is_disable() const { return std::holds_alternative<Disabled>(value); }
    bool operator==(const WmCommandOrDisable&) const = default;
};

struct Config {
    Settings settings;
    std::vector<WindowRule> window_rules;
    std::vector<KeyBinding> keys;

    // The built-in configuration alone, read and validated anew on each call.
    static Config default_config();
    // The user's file (the given path, or the first default location that exists) merged over the
    // built-in configuration and validated. The error text is the whole report for the user.
    static Result<Config, std::string> load(const std::optional<std::filesystem::path>& path);

    // The object-notation form: one compact line, every field in declared order, no type names.
    // The writer should be set up with the default nesting limit; it fails only on its own limit.
    notation::WriteResult serialize(notation::Writer& writer) const;
    // Reads a whole configuration, the reader standing at it: optional "Config", "(", fields,
    // ")". Unknown top-level fields are read and dropped; every record below refuses them.
    static notation::ReadResult<Config> deserialize(notation::Reader& reader);
    // Reads the data of a request variant that carries a configuration, the reader standing
    // after the variant's name: "(" configuration ")", or, when the text switched
    // unwrap_variant_newtypes on, the configuration's fields directly inside the variant's
    // parentheses (their errors then name no record).
    static notation::ReadResult<Config> deserialize_variant_data(notation::Reader& reader);
    bool operator==(const Config&) const = default;
};

std::string_view variant_name(HorizontalPlacement value);
std::string_view variant_name(VerticalPlacement value);
std::string_view variant_name(CenterMode value);
std::string_view variant_name(NewWindowPlacement value);

}  // namespace tavro::config

template <class T>
requires(std::is_same_v<T, tavro::config::HorizontalPlacement> ||
         std::is_same_v<T, tavro::config::VerticalPlacement> ||
         std::is_same_v<T, tavro::config::CenterMode> ||
         std::is_same_v<T, tavro::config::NewWindowPlacement>) struct fmt::formatter<T>
    : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(T value, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(tavro::config::variant_name(value), ctx);
    }
};

#define TAVRO_CONFIG_FORMATTER(T)                                                       \
    template <>                                                                         \
    struct fmt::formatter<T> : fmt::formatter<std::string_view> {                       \
        auto format(const T& v, fmt::format_context& ctx) const -> decltype(ctx.out()); \
    }
TAVRO_CONFIG_FORMATTER(tavro::config::Color);
TAVRO_CONFIG_FORMATTER(tavro::config::AspectRatio);
TAVRO_CONFIG_FORMATTER(tavro::config::ConfigRegex);
TAVRO_CONFIG_FORMATTER(tavro::config::GroupBars);
TAVRO_CONFIG_FORMATTER(tavro::config::StatusIcon);
TAVRO_CONFIG_FORMATTER(tavro::config::StatusIconExperimental);
TAVRO_CONFIG_FORMATTER(tavro::config::ScrollConfig);
TAVRO_CONFIG_FORMATTER(tavro::config::Experimental);
TAVRO_CONFIG_FORMATTER(tavro::config::Settings);
TAVRO_CONFIG_FORMATTER(tavro::config::WindowRuleConditions);
TAVRO_CONFIG_FORMATTER(tavro::config::WindowRule);
TAVRO_CONFIG_FORMATTER(tavro::config::Disabled);
TAVRO_CONFIG_FORMATTER(tavro::config::WmCommandOrDisable);
TAVRO_CONFIG_FORMATTER(tavro::config::Config);
#undef TAVRO_CONFIG_FORMATTER
