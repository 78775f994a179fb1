/*
 * Reads aspect ratio text into two positive, finite sides, and gives the printed names of the
 * configuration's enumerations, which the fmt formatter uses.
 */
#include "config/config.h"

#include <charconv>
#include <cmath>
#include <optional>

#include "common/debug.h"

namespace tavro::config {
namespace {

std::string_view trim(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(kBlanks);
    // All-blank or empty input trims to the empty view.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

std::optional<double> parse_number(std::string_view text) {
    text = trim(text);
    // from_chars refuses a leading plus sign that a decimal reader accepts.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing characters make the whole text invalid; for example, "9:1" stops at the colon.
    if (end != text.data() + text.size()) return std::nullopt;
    // A number too large or too small for a double is still a number, just not a usable side.
    if (ec == std::errc::result_out_of_range) return std::nan("");
    if (ec != std::errc{}) return std::nullopt;
    return value;
}

}  // namespace

Result<AspectRatio, std::string> AspectRatio::from_str(std::string_view text) {
    // Splits at the first colon, so in "16:9:1" the height text is "9:1", which fails as a number.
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

}  // namespace tavro::config
