/*
 * Tests AspectRatio::from_str on accepted and rejected texts, with each rejection's exact message.
 * Also checks the built-in defaults of the layout settings and the enum formatter.
 */
#include "config/config.h"

#include <string>

#include <gtest/gtest.h>

namespace tavro::config {
namespace {

TEST(AspectRatio, ReadsTrimmedSides) {
    EXPECT_EQ(AspectRatio::from_str(" 16 : 9 ").value(), (AspectRatio{16, 9}));
    EXPECT_EQ(AspectRatio::from_str("21:9").value(), (AspectRatio{21, 9}));
    EXPECT_EQ(AspectRatio::from_str("1.5:1").value(), (AspectRatio{1.5, 1}));
    // A single leading plus sign is dropped before the number is read.
    EXPECT_EQ(AspectRatio::from_str("+4:3").value(), (AspectRatio{4, 3}));
}

struct BadRatio {
    std::string text;
    std::string message;
};

class AspectRatioErrors : public ::testing::TestWithParam<BadRatio> {};

TEST_P(AspectRatioErrors, NamesTheFault) {
    auto result = AspectRatio::from_str(GetParam().text);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), GetParam().message);
}

// Messages quote the bad side with debug escapes, as "\"q" shows, and a missing colon reports the
// whole text. 1e400 overflows and 1e-400 underflows a double; both read as NaN and so fail the
// positivity check rather than the number check.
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

// A default-built Config must hold the built-in values; the empty aspect ratio text means no cap.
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
    // fmt prints an enumeration through variant_name.
    EXPECT_EQ(fmt::format("{}", CenterMode::OnOverflow), "OnOverflow");
}

}  // namespace
}  // namespace tavro::config
