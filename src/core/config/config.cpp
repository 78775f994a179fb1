/*
 * Parses and prints the configuration's value types. Colours come from "#RRGGBB" or "#RRGGBBAA"
 * text, aspect ratios from "W:H" text, and title patterns are compiled once with RE2 and shared
 * between copies by reference count. Local helpers for hex digits, trimming and number parsing
 * feed the two text parsers, whose failures are messages ready for the user. The enumerations get
 * their printed names here, and the fmt formatters declared in the header are defined at the end,
 * each writing a record-like debug form.
 */
#include "config/config.h"

#include <charconv>
#include <cmath>
#include <optional>

#include <re2/re2.h>

#include "common/debug.h"

namespace tavro::config {
namespace {

// Gives 0 to 15 for a hex digit of either case and -1 for any other character; callers treat a
// negative result as the failure mark.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Strips ASCII whitespace from both ends, so " 16 " becomes "16"; inner blanks stay and make
// parse_number fail.
std::string_view trim(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(kBlanks);
    // An all-blank or empty text has no first non-blank, and an empty view is returned so that the
    // substr arithmetic below never sees npos.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// The whole trimmed text must be one decimal number: "16" gives 16.0, while "16x" or "" give
// nullopt. A value beyond double's range gives NaN rather than nullopt, so the caller reports it
// as an unusable side instead of as text that is no number.
std::optional<double> parse_number(std::string_view text) {
    text = trim(text);
    // from_chars refuses a leading plus sign that a decimal reader accepts.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') {
        text.remove_prefix(1);
    }
    // Catches an empty or all-blank side, as in ":9", before from_chars runs.
    if (text.empty()) return std::nullopt;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing characters fail the parse; for example "1.5.2" stops after "1.5" and is refused
    // here.
    if (end != text.data() + text.size()) return std::nullopt;
    // A number too large or too small for a double is still a number, just not a usable side.
    if (ec == std::errc::result_out_of_range) return std::nan("");
    if (ec != std::errc{}) return std::nullopt;
    return value;
}

}  // namespace

// The length must be odd: "#" plus pairs of digits. "#FF8000" (7 characters) gives three bytes,
// r=255, g=128, b=0, with opacity 255, and a 9-character text gives four bytes. Any other odd
// length, such as "#" alone or "#FFFFFFFFFF", reads fine but is refused after the loop.
Result<Color, std::string> Color::from_str(std::string_view text) {
    auto refuse = [&] {
        return unexpected(fmt::format("invalid color {}; expected \"#RRGGBB\" or \"#RRGGBBAA\"",
                                      debug_str(text)));
    };
    // An even length rules out a trailing half pair, so the loop below always reads whole pairs.
    if (text.empty() || text.front() != '#' || text.size() % 2 == 0) return refuse();
    std::vector<std::uint8_t> bytes;
    for (size_t i = 1; i + 1 < text.size(); i += 2) {
        int hi = hex_digit(text[i]);
        int lo = hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0) return refuse();
        bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    if (bytes.size() == 3) return Color{bytes[0], bytes[1], bytes[2], 255};
    if (bytes.size() == 4) return Color{bytes[0], bytes[1], bytes[2], bytes[3]};
    return refuse();
}

// Always prints four upper-case pairs, so "#ff8000" prints as "#FF8000FF"; from_str reads that
// text back to an equal Color.
std::string Color::to_string() const {
    return fmt::format("#{:02X}{:02X}{:02X}{:02X}", r, g, b, a);
}

// Splits at the first colon only: "16:9" gives 16 and 9, while "4:3:1" leaves "3:1" as the height
// text, which parse_number refuses.
Result<AspectRatio, std::string> AspectRatio::from_str(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        return unexpected(fmt::format("expected 'W:H' format, got {}", debug_str(text)));
    }
    const std::string_view width_text = text.substr(0, colon);
    const std::string_view height_text = text.substr(colon + 1);
    const auto width = parse_number(width_text);
    if (!width) return unexpected(fmt::format("invalid width: {}", debug_str(width_text)));
    const auto height = parse_number(height_text);
    if (!height) return unexpected(fmt::format("invalid height: {}", debug_str(height_text)));
    // Infinite or NaN sides would give an infinite or NaN cap on a window's width.
    const auto usable = [](double v) { return std::isfinite(v) && v > 0.0; };
    // Zero, negative, infinite and NaN sides are all refused here; "1e999:1" parses its width to
    // NaN and ends here.
    if (!usable(*width) || !usable(*height)) {
        return unexpected(std::string("aspect ratio values must be positive"));
    }
    return AspectRatio{*width, *height};
}

std::string_view variant_name(HorizontalPlacement value) {
    return value == HorizontalPlacement::Top ? "Top" : "Bottom";
}

std::string_view variant_name(VerticalPlacement value) {
    return value == VerticalPlacement::Left ? "Left" : "Right";
}

std::string_view variant_name(CenterMode value) {
    switch (value) {
    case CenterMode::Never: return "Never";
    case CenterMode::Always: return "Always";
    case CenterMode::OnOverflow: return "OnOverflow";
    }
    // Reached only for a value outside the three enumerators.
    return "?";
}

std::string_view variant_name(NewWindowPlacement value) {
    return value == NewWindowPlacement::NewColumn ? "NewColumn" : "SameColumn";
}

// Compiles the pattern case-insensitively without RE2 logging to stderr; on failure, RE2's own
// error text becomes the message. The memory bound is 8 << 20 bytes, that is 8 MiB.
Result<ConfigRegex, std::string> ConfigRegex::from_str(std::string_view pattern) {
    RE2::Options options;
    options.set_case_sensitive(false);
    options.set_log_errors(false);
    // Patterns come from outside; bound the compiled program's memory.
    options.set_max_mem(8 << 20);
    // The compiled RE2 is const and held by shared_ptr, so copies of a ConfigRegex share one
    // program.
    auto re =
        std::make_shared<const RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
    if (!re->ok()) return unexpected(re->error());
    return ConfigRegex(std::move(re));
}

// PartialMatch finds the pattern anywhere in the text; a pattern must carry its own ^ and $ to
// match a whole title.
bool ConfigRegex::is_match(std::string_view text) const {
    return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re_);
}

// The pattern as it was written, which equality and the formatters use.
const std::string& ConfigRegex::pattern() const { return re_->pattern(); }

}  // namespace tavro::config

using namespace tavro;
using namespace tavro::config;

// Defines the format member that the header declares for T, with v bound to the value and the
// arguments forwarded to format_to.
#define FORMAT_AS(T, ...)                                                \
    auto fmt::formatter<T>::format(const T& v, fmt::format_context& ctx) \
        const->decltype(ctx.out()) {                                     \
        return fmt::format_to(ctx.out(), __VA_ARGS__);                   \
    }

FORMAT_AS(Color, "Color {{ r: {}, g: {}, b: {}, a: {} }}", v.r, v.g, v.b, v.a)
FORMAT_AS(AspectRatio, "AspectRatio {{ width: {}, height: {} }}", dbg(v.width), dbg(v.height))
FORMAT_AS(ConfigRegex, "ConfigRegex(Regex({}))", dbg(v.pattern()))
FORMAT_AS(
    GroupBars,
    "GroupBars {{ enable: {}, thickness: {}, horizontal_placement: {}, vertical_placement: {}, "
    "selected_color: {}, inactive_selected_color: {}, background_color: {}, "
    "inactive_background_color: {}, border_color: {}, border_width: {} }}",
    v.enable, dbg(v.thickness), v.horizontal_placement, v.vertical_placement, v.selected_color,
    v.inactive_selected_color, v.background_color, v.inactive_background_color, v.border_color,
    dbg(v.border_width))
FORMAT_AS(StatusIcon, "StatusIcon {{ enable: {} }}", v.enable)
FORMAT_AS(StatusIconExperimental,
          "StatusIconExperimental {{ space_index: {}, color: {}, enable: {} }}", v.space_index,
          v.color, v.enable)
FORMAT_AS(ScrollConfig,
          "ScrollConfig {{ enable: {}, center_focused_column: {}, visible_columns: {}, "
          "column_width_presets: {}, new_window_in_column: {}, scroll_sensitivity: {}, "
          "invert_scroll_direction: {}, infinite_loop: {}, single_column_aspect_ratio: {} }}",
          v.enable, v.center_focused_column, v.visible_columns, dbg(v.column_width_presets),
          v.new_window_in_column, dbg(v.scroll_sensitivity), v.invert_scroll_direction,
          v.infinite_loop, dbg(v.single_column_aspect_ratio))
FORMAT_AS(Experimental, "Experimental {{ status_icon: {}, scroll: {} }}", v.status_icon, v.scroll)
FORMAT_AS(
    Settings,
    "Settings {{ animate: {}, default_disable: {}, auto_restore: {}, mouse_follows_focus: {}, "
    "mouse_hides_on_focus: {}, focus_follows_mouse: {}, outer_gap: {}, inner_gap: {}, "
    "default_keys: {}, default_layout_kind: {}, group_bars: {}, status_icon: {}, "
    "experimental: {} }}",
    v.animate, v.default_disable, v.auto_restore, v.mouse_follows_focus, v.mouse_hides_on_focus,
    v.focus_follows_mouse, dbg(v.outer_gap), dbg(v.inner_gap), v.default_keys,
    v.default_layout_kind, v.group_bars, v.status_icon, v.experimental)
FORMAT_AS(WindowRuleConditions,
          "WindowRuleConditions {{ app_id: {}, app_name: {}, title_regex: {}, title_substring: {}, "
          "ax_role: {}, ax_subrole: {} }}",
          dbg(v.app_id), dbg(v.app_name), dbg(v.title_regex), dbg(v.title_substring),
          dbg(v.ax_role), dbg(v.ax_subrole))
FORMAT_AS(WindowRule, "WindowRule {{ conditions: {}, float: {} }}", v.conditions, v.float_)
FORMAT_AS(Disabled, "{}", (static_cast<void>(v), "Disable"))

auto fmt::formatter<WmCommandOrDisable>::format(const WmCommandOrDisable& v,
                                                fmt::format_context& ctx) const
    -> decltype(ctx.out()) {
    // The command alternative prints through its own formatter, and the Disabled alternative
    // prints as "Disable".
    if (auto* c = std::get_if<actor::wm_controller::WmCommand>(&v.value)) {
        return fmt::format_to(ctx.out(), "{}", *c);
    }
    return fmt::format_to(ctx.out(), "Disable");
}

// Builds the key list by hand as "[(hotkey, command), ...]", separated by ", "; each binding's
// kept key text is left out.
auto fmt::formatter<Config>::format(const Config& v, fmt::format_context& ctx) const
    -> decltype(ctx.out()) {
    std::string keys = "[";
    for (size_t i = 0; i < v.keys.size(); ++i) {
        if (i) keys += ", ";
        keys += fmt::format("({}, {})", v.keys[i].hotkey, v.keys[i].command);
    }
    keys += "]";
    return fmt::format_to(ctx.out(), "Config {{ settings: {}, window_rules: {}, keys: {} }}",
                          v.settings, dbg(v.window_rules), keys);
}
