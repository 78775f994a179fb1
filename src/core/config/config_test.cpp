/*
 * Tests the parsers of single configuration values (aspect ratios, colours and title patterns) and
 * the field defaults of a default-constructed Config. Each parser returns a result whose error
 * text is compared word for word, so any change to a message must also be made here.
 */
#include "config/config.h"

#include <string>

#include <gtest/gtest.h>

namespace tavro::config {
namespace {

TEST(AspectRatio, ReadsTrimmedSides) {
    // Blanks around either side are trimmed, so " 16 : 9 " reads as 16 by 9. A decimal side and a
    // leading plus sign are accepted as well.
    EXPECT_EQ(AspectRatio::from_str(" 16 : 9 ").value(), (AspectRatio{16, 9}));
    EXPECT_EQ(AspectRatio::from_str("21:9").value(), (AspectRatio{21, 9}));
    EXPECT_EQ(AspectRatio::from_str("1.5:1").value(), (AspectRatio{1.5, 1}));
    EXPECT_EQ(AspectRatio::from_str("+4:3").value(), (AspectRatio{4, 3}));
}

struct BadRatio {
    std::string text;
    std::string message;
};

// Each BadRatio pairs an input with the exact error text that from_str must return for it.
class AspectRatioErrors : public ::testing::TestWithParam<BadRatio> {};

TEST_P(AspectRatioErrors, NamesTheFault) {
    auto result = AspectRatio::from_str(GetParam().text);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), GetParam().message);
}

// The text is split at its first colon, so "16:9:1" fails on the height "9:1" rather than as a
// format error. Zero, negative zero, infinity, NaN and values that overflow or underflow a double
// all give the positivity message. Quotes inside a side are escaped in the message.
INSTANTIATE_TEST_SUITE_P(
    Config, AspectRatioErrors,
    ::testing::Values(BadRatio{"16/9", R"(expected 'W:H' format, got "16/9")"},
                      BadRatio{"", R"(expected 'W:H' format, got "")"},
                      BadRatio{"16:", R"(invalid height: "")"},
                      BadRatio{"a:9", R"(invalid width: "a")"},
                      BadRatio{" x :9", R"(invalid width: " x ")"},
                      BadRatio{"16:9:1", R"(invalid height: "9:1")"},
                      BadRatio{"\"q:9", R"(invalid width: "\"q")"},
                      BadRatio{"0:9", "aspect ratio values must be positive"},
                      BadRatio{"-4:3", "aspect ratio values must be positive"},
                      BadRatio{"16:-0", "aspect ratio values must be positive"},
                      BadRatio{"inf:9", "aspect ratio values must be positive"},
                      BadRatio{"16:nan", "aspect ratio values must be positive"},
                      BadRatio{"1e400:1", "aspect ratio values must be positive"},
                      BadRatio{"1:1e-400", "aspect ratio values must be positive"}));

TEST(Color, ReadsBothCasesAndWritesAllFourChannels) {
    auto lower = Color::from_str("#0080ff");
    auto upper = Color::from_str("#0080FF");
    ASSERT_TRUE(lower.has_value());
    EXPECT_EQ(*lower, *upper);
    // Six digits leave the alpha at 255. 0x80 reads as 128, and to_string always writes uppercase
    // with all four bytes.
    EXPECT_EQ(*lower, (Color{0, 0x80, 0xff, 255}));
    EXPECT_EQ(lower->to_string(), "#0080FFFF");
    auto translucent = Color::from_str("#0080FF80");
    EXPECT_EQ(translucent->a, 128);
    EXPECT_EQ(translucent->to_string(), "#0080FF80");
    EXPECT_EQ(fmt::format("{}", *translucent), "Color { r: 0, g: 128, b: 255, a: 128 }");
}

// A missing '#', five, seven or ten digits, non-hex digits and the empty text all share one
// message.
TEST(Color, RefusesEveryOtherShapeWithOneMessage) {
    for (std::string text :
         {"0080FF", "#0080F", "#", "#0080FF8", "#0080FF8000", "#GG0000", "", "#\"\\0000"}) {
        auto result = Color::from_str(text);
        ASSERT_FALSE(result.has_value()) << text;
        // The message quotes the input with its quotes and backslashes escaped, which this loop
        // rebuilds for comparison.
        std::string quoted;
        for (char c : text) {
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        EXPECT_EQ(result.error(),
                  "invalid color \"" + quoted + "\"; expected \"#RRGGBB\" or \"#RRGGBBAA\"");
    }
}

TEST(ConfigRegex, SearchesAnywhereIgnoringCase) {
    auto re = ConfigRegex::from_str("dialog");
    ASSERT_TRUE(re.has_value());
    EXPECT_TRUE(re->is_match("Open Dialog"));
    EXPECT_TRUE(re->is_match("DIALOG box"));
    // The pattern is searched unanchored and case-insensitively, and "Dialling" does not contain
    // "dialog". Case folding also covers non-ASCII letters, and an empty pattern matches any
    // title.
    EXPECT_FALSE(re->is_match("Dialling"));
    EXPECT_TRUE(ConfigRegex::from_str("^ÄRGER$")->is_match("ärger"));
    EXPECT_TRUE(ConfigRegex::from_str("")->is_match("anything"));
    EXPECT_EQ(fmt::format("{}", *re), R"(ConfigRegex(Regex("dialog")))");
}

TEST(ConfigRegex, RefusesWithTheEnginesDescription) {
    auto re = ConfigRegex::from_str("(");
    ASSERT_FALSE(re.has_value());
    // The message is the regex engine's own description of the fault, passed through unchanged.
    EXPECT_EQ(re.error(), "missing ): (");
}

// These values come from the field initialisers, without reading the built-in text;
// single_column_aspect_ratio stays the unparsed empty string.
TEST(Config, BuiltInDefaultsOfTheLayoutSettings) {
    Config config;
    EXPECT_EQ(config.settings.outer_gap, 0.0);
    EXPECT_EQ(config.settings.inner_gap, 0.0);
    EXPECT_TRUE(config.settings.group_bars.enable);
    EXPECT_EQ(config.settings.group_bars.thickness, 6.0);
    EXPECT_EQ(config.settings.group_bars.horizontal_placement, HorizontalPlacement::Top);
    EXPECT_EQ(config.settings.group_bars.vertical_placement, VerticalPlacement::Right);
    const auto& scroll = config.settings.experimental.scroll;
    EXPECT_EQ(scroll.single_column_aspect_ratio, "");
    EXPECT_EQ(scroll.center_focused_column, CenterMode::Never);
    EXPECT_EQ(scroll.visible_columns, 2u);
    EXPECT_EQ(scroll.new_window_in_column, NewWindowPlacement::NewColumn);
    EXPECT_FALSE(scroll.infinite_loop);
    EXPECT_EQ(fmt::format("{}", CenterMode::OnOverflow), "OnOverflow");
}

}  // namespace
}  // namespace tavro::config
