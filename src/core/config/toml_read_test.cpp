/*
 * Checks that ConfigPartial::from_toml either fills a partial config or returns an error whose
 * message and byte span can be checked against the source text. A parameterized suite feeds
 * malformed files and compares both the message and the exact substring the span covers. Separate
 * tests cover a span that starts at a table header, values accepted without range checks, the
 * dotted, inline and positional window rule forms, key bindings, and section readers called on a
 * single node. Spans are offsets into the whole text passed in, so taking a substring of that text
 * recovers the marked source.
 */
#include <string>

#include <gtest/gtest.h>

#include "config/config_partial.h"

namespace tavro::config {
namespace {

// One failing case: the input file, the exact message expected, and the source text the error span
// must cover, compared byte for byte.
struct BadFile {
    std::string text;
    std::string message;
    std::string marked;  // the text the error's range covers
};

class BadConfigFiles : public ::testing::TestWithParam<BadFile> {};

// Recovers the marked text as substr(start, end - start), so a span one byte too wide or too
// narrow fails the last comparison.
TEST_P(BadConfigFiles, ReportTheFirstFaultWithItsRange) {
    const auto& param = GetParam();
    auto partial = ConfigPartial::from_toml(param.text);
    // Must stop here on success, because error() is read on the next lines; the input text is
    // printed to tell failing cases apart.
    ASSERT_FALSE(partial.has_value()) << param.text;
    EXPECT_EQ(partial.error().message, param.message) << param.text;
    // Every case here expects a span, so an error without one fails rather than skipping the range
    // check.
    ASSERT_TRUE(partial.error().span.has_value());
    auto span = *partial.error().span;
    // Keeps substr below in range: with end at most the text size, end - start cannot run past the
    // text.
    ASSERT_LE(span.end, param.text.size());
    EXPECT_EQ(param.text.substr(span.start, span.end - span.start), param.marked) << param.text;
}

// In the byte-order cases, "zoom" comes first in the file, yet the type error on "animate" is
// reported because "animate" sorts first; "aaa" sorts before "animate", so the unknown key wins.
// Spans mark the source spelling even when the message reprints the value: "nan" shows as NaN,
// 1e20 prints in full with ".0", and a hex integer appears in decimal. The u32 range ends at
// 4294967295, so -1 and 4294967296 fail as invalid values rather than wrong types. Datetime values
// become a table with a private key (see from_toml), hence "map" and that unknown field.
INSTANTIATE_TEST_SUITE_P(
    Toml, BadConfigFiles,
    ::testing::Values(
        // Unknown keys, with the one, two and many key forms.
        BadFile{"setting = 1\n",
                "unknown field `setting`, expected one of `settings`, `window_rules`, `keys`",
                "setting"},
        BadFile{
            "[settings]\nAnimate = true\n",
            "unknown field `Animate`, expected one of `animate`, `default_disable`, "
            "`auto_restore`, "
            "`mouse_follows_focus`, `mouse_hides_on_focus`, `focus_follows_mouse`, `outer_gap`, "
            "`inner_gap`, `default_keys`, `default_layout_kind`, `group_bars`, `status_icon`, "
            "`experimental`",
            "Animate"},
        BadFile{"[settings]\nstatus_icon.visible = true\n",
                "unknown field `visible`, expected `enable`", "visible"},
        BadFile{"[settings.experimental]\nscrol.enable = true\n",
                "unknown field `scrol`, expected `status_icon` or `scroll`", "scrol"},
        BadFile{"[settings.experimental.status_icon]\nsize = 1\n",
                "unknown field `size`, expected one of `space_index`, `color`, `enable`", "size"},
        BadFile{
            "[settings.group_bars]\nthick = 1\n",
            "unknown field `thick`, expected one of `enable`, `thickness`, `horizontal_placement`, "
            "`vertical_placement`, `selected_color`, `inactive_selected_color`, "
            "`background_color`, "
            "`inactive_background_color`, `border_color`, `border_width`",
            "thick"},
        BadFile{"[settings.experimental.scroll]\nspeed = 1\n",
                "unknown field `speed`, expected one of `enable`, `center_focused_column`, "
                "`visible_columns`, "
                "`column_width_presets`, `new_window_in_column`, `scroll_sensitivity`, "
                "`invert_scroll_direction`, `infinite_loop`, `single_column_aspect_ratio`",
                "speed"},
        BadFile{"[[window_rules]]\niff.app_id = \"x\"\nfloat = true\n",
                "unknown field `iff`, expected `if` or `float`", "iff"},
        BadFile{"[[window_rules]]\nif.title = \"x\"\nfloat = true\n",
                "unknown field `title`, expected one of `app_id`, `app_name`, `title_regex`, "
                "`title_substring`, "
                "`ax_role`, `ax_subrole`",
                "title"},
        // Keys are looked at in byte order: the first fault in that order is reported.
        BadFile{"[settings]\nzoom = 1\nanimate = 3\n",
                "invalid type: integer `3`, expected a boolean", "3"},
        BadFile{"[settings]\nanimate = 3\naaa = 1\n",
                "unknown field `aaa`, expected one of `animate`, "
                "`default_disable`, `auto_restore`, `mouse_follows_focus`, `mouse_hides_on_focus`, "
                "`focus_follows_mouse`, `outer_gap`, `inner_gap`, `default_keys`, "
                "`default_layout_kind`, "
                "`group_bars`, `status_icon`, `experimental`",
                "aaa"},
        BadFile{"[settings]\nanimate = 1\n[keys]\n\"Alt + H\" = \"dsable\"\n",
                "data did not match any variant of untagged enum WmCommandOrDisable", "\"dsable\""},
        // Wrong kinds, with each description of what was found.
        BadFile{"[settings]\nanimate = \"true\"\n",
                "invalid type: string \"true\", expected a boolean", "\"true\""},
        BadFile{"[settings]\nanimate = 1.5\n",
                "invalid type: floating point `1.5`, expected a boolean", "1.5"},
        BadFile{"[settings]\nanimate = [true]\n", "invalid type: sequence, expected a boolean",
                "[true]"},
        BadFile{"[settings]\nanimate = { a = 1 }\n", "invalid type: map, expected a boolean",
                "{ a = 1 }"},
        BadFile{"[settings]\nanimate = 1979-05-27T07:32:00Z\n",
                "invalid type: map, expected a boolean", "1979-05-27T07:32:00Z"},
        BadFile{"[settings]\nouter_gap = true\n", "invalid type: boolean `true`, expected f64",
                "true"},
        BadFile{"[settings]\nouter_gap = \"4\"\n", "invalid type: string \"4\", expected f64",
                "\"4\""},
        BadFile{"[settings.experimental.scroll]\nvisible_columns = 2.0\n",
                "invalid type: floating point `2.0`, expected u32", "2.0"},
        BadFile{"[settings.experimental.scroll]\nvisible_columns = inf\n",
                "invalid type: floating point `inf`, expected u32", "inf"},
        BadFile{"[settings.experimental.scroll]\nvisible_columns = nan\n",
                "invalid type: floating point `NaN`, expected u32", "nan"},
        BadFile{"[settings.experimental.scroll]\nvisible_columns = 1e20\n",
                "invalid type: floating point `100000000000000000000.0`, expected u32", "1e20"},
        BadFile{"[settings.experimental.scroll]\nvisible_columns = -1\n",
                "invalid value: integer `-1`, expected u32", "-1"},
        BadFile{"[settings.experimental.scroll]\nvisible_columns = 4294967296\n",
                "invalid value: integer `4294967296`, expected u32", "4294967296"},
        BadFile{"[settings.experimental.scroll]\ncolumn_width_presets = 0.5\n",
                "invalid type: floating point `0.5`, expected a sequence", "0.5"},
        BadFile{"[settings.experimental.scroll]\ncolumn_width_presets = [0.5, \"1\"]\n",
                "invalid type: string \"1\", expected f64", "\"1\""},
        BadFile{"[settings.experimental.scroll]\nsingle_column_aspect_ratio = 16\n",
                "invalid type: integer `16`, expected a string", "16"},
        BadFile{"[settings]\ngroup_bars = true\n",
                "invalid type: boolean `true`, expected struct GroupBarsPartial", "true"},
        BadFile{"settings = 3\n", "invalid type: integer `3`, expected struct SettingsPartial",
                "3"},
        BadFile{"[settings]\nexperimental = \"x\"\n",
                "invalid type: string \"x\", expected struct ExperimentalPartial", "\"x\""},
        BadFile{"[settings]\nstatus_icon = 1\n",
                "invalid type: integer `1`, expected struct StatusIconPartial", "1"},
        BadFile{"[settings.experimental]\nstatus_icon = 1\n",
                "invalid type: integer `1`, expected struct StatusIconExperimentalPartial", "1"},
        BadFile{"[settings.experimental]\nscroll = 1\n",
                "invalid type: integer `1`, expected struct ScrollConfigPartial", "1"},
        BadFile{"window_rules = [1]\n", "invalid type: integer `1`, expected struct WindowRule",
                "1"},
        BadFile{"window_rules = [{ if = 1, float = true }]\n",
                "invalid type: integer `1`, expected struct WindowRuleConditions", "1"},
        BadFile{"window_rules = { float = true }\n", "invalid type: map, expected a sequence",
                "{ float = true }"},
        BadFile{"keys = [1]\n", "invalid type: sequence, expected a map", "[1]"},
        BadFile{"[settings]\nstatus_icon = 1979-05-27\n",
                "unknown field `$__toml_private_datetime`, expected `enable`", "1979-05-27"},
        // Enumeration words.
        BadFile{"[settings.group_bars]\nhorizontal_placement = \"Top\"\n",
                "unknown variant `Top`, expected `top` or `bottom`", "\"Top\""},
        BadFile{"[settings.experimental.scroll]\ncenter_focused_column = \"sometimes\"\n",
                "unknown variant `sometimes`, expected one of `never`, `always`, `on_overflow`",
                "\"sometimes\""},
        BadFile{"[settings]\ndefault_layout_kind = \"Tree\"\n",
                "unknown variant `Tree`, expected `tree` or `scroll`", "\"Tree\""},
        BadFile{"[settings.experimental.scroll]\nnew_window_in_column = \"below\"\n",
                "unknown variant `below`, expected `new_column` or `same_column`", "\"below\""},
        // Colours and patterns.
        BadFile{"[settings.group_bars]\nborder_color = \"#GG0000\"\n",
                "invalid color \"#GG0000\"; expected \"#RRGGBB\" or \"#RRGGBBAA\"", "\"#GG0000\""},
        BadFile{"[settings.group_bars]\nborder_color = 0xFF00FF\n",
                "invalid type: integer `16711935`, expected a string", "0xFF00FF"},
        BadFile{"[[window_rules]]\nif.title_regex = \"(\"\nfloat = true\n", "missing ): (",
                "\"(\""},
        // Window rules.
        BadFile{"window_rules = [[{}]]\n",
                "invalid length 1, expected struct WindowRule with 2 elements", "[{}]"},
        BadFile{"window_rules = [[]]\n",
                "invalid length 1, expected struct WindowRule with 2 elements", "[]"},
        BadFile{"window_rules = [{ if = { app_id = \"x\" } }]\n", "missing field `float`",
                "{ if = { app_id = \"x\" } }"},
        // The reader's own messages carry a range too.
        BadFile{"[settings]\nanimate = true\nanimate = false\n",
                "Error while parsing key-value pair: cannot redefine existing boolean 'animate'",
                "f"},
        BadFile{"[settings.group_bars]\nhorizontal_placement = {}\n",
                "wanted exactly 1 element, found 0 elements", "{}"}));

// A missing required key has no value of its own to mark, so the span starts at the header of the
// array table that lacks it rather than at its last line.
TEST(BadConfigFiles, MissingFloatPointsAtTheRuleTable) {
    std::string text =
        "[settings]\nanimate = true\n\n[[window_rules]]\nif.app_id = \"com.example.X\"\n";
    auto partial = ConfigPartial::from_toml(text);
    ASSERT_FALSE(partial.has_value());
    EXPECT_EQ(partial.error().message, "missing field `float`");
    ASSERT_TRUE(partial.error().span.has_value());
    // Only the span's first 16 bytes are compared, the length of the header text; where the span
    // ends is not checked.
    EXPECT_EQ(text.substr(partial.error().span->start, 16), "[[window_rules]]");
}

// Reading keeps values as written: no range checks, no defaults filled in, no parsing of the ratio
// text. Enumerations also accept a one-key table naming the variant, and a section accepts a
// positional array.
TEST(TomlSections, ReadValuesWithoutLimitsOrDefaults) {
    // The three-element status_icon array sets enable from its first element; the extra elements
    // leave nothing behind that the test checks.
    auto partial = ConfigPartial::from_toml(R"(
[settings]
outer_gap = 4
status_icon = [false, 1, 2]
group_bars = {}
[settings.experimental.scroll]
column_width_presets = [0.5, 1]
scroll_sensitivity = inf
visible_columns = 4000000000
new_window_in_column = { same_column = [] }
center_focused_column = { always = {} }
single_column_aspect_ratio = "not a ratio"
[settings.experimental.status_icon]
# An empty positional form sets nothing.
)");
    // The message is streamed only when the assertion fails, so error() is never read on success.
    ASSERT_TRUE(partial.has_value()) << partial.error().message;
    const auto& s = partial->settings;
    EXPECT_EQ(s.outer_gap, 4.0);
    EXPECT_EQ(s.status_icon.enable, false);
    // An empty table gives a partial equal to a default-constructed one, with every field unset.
    EXPECT_EQ(s.group_bars, GroupBarsPartial{});
    const auto& scroll = s.experimental.scroll;
    EXPECT_EQ(scroll.column_width_presets, (std::vector<double>{0.5, 1.0}));
    // Infinity passes with no finiteness check; the optional is dereferenced, so it must be set.
    EXPECT_TRUE(std::isinf(*scroll.scroll_sensitivity));
    // 4000000000 is below the u32 limit of 4294967295, so it is kept even though it is far beyond
    // any useful column count.
    EXPECT_EQ(scroll.visible_columns, 4000000000u);
    EXPECT_EQ(scroll.new_window_in_column, NewWindowPlacement::SameColumn);
    EXPECT_EQ(scroll.center_focused_column, CenterMode::Always);
    // The ratio is kept as raw text; an unparsable string is not rejected at this stage.
    EXPECT_EQ(scroll.single_column_aspect_ratio->text, "not a ratio");
    // Sections that do not appear in the file stay unset rather than becoming empty.
    EXPECT_FALSE(partial->keys.has_value());
    EXPECT_FALSE(partial->window_rules.has_value());

    // An empty positional array is accepted and leaves enable unset; the result is dereferenced
    // without a has_value check.
    auto positional = ConfigPartial::from_toml("[settings]\nstatus_icon = []\n");
    EXPECT_FALSE(positional->settings.status_icon.enable.has_value());
}

// The dotted array-table, inline-table and positional-array spellings must all produce the same
// rule.
TEST(TomlSections, WindowRulesInEveryForm) {
    auto dotted =
        ConfigPartial::from_toml("[[window_rules]]\nif.app_id = \"com.example.X\"\nfloat = true\n");
    auto inline_form = ConfigPartial::from_toml(
        "window_rules = [{ if = { app_id = \"com.example.X\" }, float = true }]\n");
    // A positional rule reads the conditions table and the float flag in that order; the test
    // expects the trailing 3 to have no effect, while a one-element array is an error in the
    // parameterized cases.
    auto positional =
        ConfigPartial::from_toml("window_rules = [[{ app_id = \"com.example.X\" }, true, 3]]\n");
    ASSERT_TRUE(dotted.has_value());
    // Only app_id is set among the conditions, so equality also requires every other condition to
    // stay unset.
    WindowRule expected;
    expected.conditions.app_id = "com.example.X";
    expected.float_ = true;
    EXPECT_EQ(*dotted->window_rules, std::vector<WindowRule>{expected});
    EXPECT_EQ(*inline_form->window_rules, std::vector<WindowRule>{expected});
    EXPECT_EQ(*positional->window_rules, std::vector<WindowRule>{expected});

    // A rule with no conditions and float set to false equals a default rule; in classify_window
    // such a rule matches every window and tiles it.
    auto everything = ConfigPartial::from_toml("[[window_rules]]\nfloat = false\n");
    EXPECT_EQ(*everything->window_rules, std::vector<WindowRule>{WindowRule{}});
    // An explicit empty array gives a set but empty list, unlike an absent key, which leaves
    // window_rules unset.
    auto empty = ConfigPartial::from_toml("window_rules = []\n");
    EXPECT_TRUE(empty->window_rules->empty());
}

// Each binding maps a key-chord string to either a command or the disable marker; a misspelled
// word matches no variant and fails, as in the parameterized cases.
TEST(TomlSections, KeysHoldCommandsOrDisable) {
    auto partial = ConfigPartial::from_toml(R"([keys]
"Alt + A" = "ascend"
"Alt + Z" = "toggle_space_activated"
"Alt + H" = "disable"
)");
    ASSERT_TRUE(partial.has_value());
    const auto& keys = *partial->keys;
    // Three entries are required so that each at() lookup below finds its chord.
    ASSERT_EQ(keys.size(), 3u);
    // The formatted output shows which command family each word resolves to: a layout command
    // wrapped as a reactor command, or a window-manager command.
    EXPECT_EQ(fmt::format("{}", keys.at("Alt + A")), "ReactorCommand(Layout(Ascend))");
    EXPECT_EQ(fmt::format("{}", keys.at("Alt + Z")), "Wm(ToggleSpaceActivated)");
    EXPECT_TRUE(keys.at("Alt + H").is_disable());
}

}  // namespace
}  // namespace tavro::config

namespace tavro::config {
namespace {

// Section readers can run on one node of a larger document; they take the full text so that error
// spans are offsets into it.
TEST(TomlSections, EachSectionReadsOnItsOwn) {
    std::string text =
        "bars = { thickness = 2, border_color = \"#010203\" }\nrule = { float = true }\nbad = 1\n";
    auto table = toml::parse(text);
    auto bars = GroupBarsPartial::deserialize(*table.get("bars"), text);
    ASSERT_TRUE(bars.has_value());
    EXPECT_EQ(bars->thickness, 2.0);
    // A six-digit colour gets an opaque alpha: "#010203" becomes red 1, green 2, blue 3 and alpha
    // 255.
    EXPECT_EQ(bars->border_color, (Color{1, 2, 3, 255}));
    auto rule = deserialize_window_rule(*table.get("rule"), text);
    ASSERT_TRUE(rule.has_value());
    EXPECT_TRUE(rule->float_);
    // An integer where a table is expected fails with the struct name in the message, and the span
    // covers just the value.
    auto bad = ScrollConfigPartial::deserialize(*table.get("bad"), text);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message,
              "invalid type: integer `1`, expected struct ScrollConfigPartial");
    EXPECT_EQ(text.substr(bad.error().span->start, bad.error().span->end - bad.error().span->start),
              "1");
}

}  // namespace
}  // namespace tavro::config
